help --plugin {build}/tests/plugins/vorlax_two_kinds.so kinds.writer.name
