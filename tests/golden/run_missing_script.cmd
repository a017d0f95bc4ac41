run --check-leaks no-such-script.vx
