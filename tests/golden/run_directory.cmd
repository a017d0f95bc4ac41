run --check-leaks {golden}
