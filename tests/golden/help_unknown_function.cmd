help io.prnt
