run --check-leaks --plugin {build}/tests/plugins/greet.so -
