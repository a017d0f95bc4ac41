help sis
