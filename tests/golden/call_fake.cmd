call --check-leaks {build}/tests/plugins/vorlax_fake_plugin.so count 1 "'two'" "[3, (4,)]" 123456789012345678901234567890 flag=True
