inspect {build}/tests/plugins/vorlax_no_init.so
