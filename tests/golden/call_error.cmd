call --check-leaks {build}/tests/plugins/vorlax_fake_plugin.so fail
