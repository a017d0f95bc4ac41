help io
