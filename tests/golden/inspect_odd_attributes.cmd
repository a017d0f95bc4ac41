inspect {build}/tests/plugins/vorlax_odd_attributes.so
