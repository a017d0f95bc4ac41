inspect {build}/tests/plugins/vorlax_wrong_magic.so
