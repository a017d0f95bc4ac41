run --check-leaks --plugin {build}/tests/plugins/vorlax_two_kinds.so -
