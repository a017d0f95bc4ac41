run --check-leaks --sys {build}/tests/plugins/vorlax_fake_plugin.so -
