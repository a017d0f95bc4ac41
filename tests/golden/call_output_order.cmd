call io print "'x'" "end=''"
