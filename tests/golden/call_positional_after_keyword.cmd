call {build}/tests/plugins/vorlax_fake_plugin.so count sep=1 2
