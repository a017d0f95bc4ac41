inspect {build}/tests/plugins/vorlax_wrong_abi.so
