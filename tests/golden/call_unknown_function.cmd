call io prnt 1
