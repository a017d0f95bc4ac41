help file.write
