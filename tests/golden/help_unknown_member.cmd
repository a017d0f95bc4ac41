help file.wrte
