inspect {build}/tests/plugins/vorlax_bad_signatures.so
