help --plugin {build}/tests/plugins/vorlax_fake_plugin.so fake
