inspect {build}/tests/plugins/no_such_plugin.so
