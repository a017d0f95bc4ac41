help io.print
