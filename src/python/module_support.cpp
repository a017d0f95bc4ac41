// Helpers shared by the CPython modules vorlax_io and vorlax_sys.
#include <Python.h>
