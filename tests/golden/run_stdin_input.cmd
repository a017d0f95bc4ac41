run --check-leaks
