inspect {build}/tests/plugins/vorlax_odd_signatures.so
