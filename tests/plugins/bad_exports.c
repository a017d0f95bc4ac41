/* A library that breaks both rules of the export check: a strong reference to a CPython symbol
 * and an export that no version script names. It is only inspected, never loaded successfully. */
extern void* PyLong_FromLong(long value);

__attribute__((visibility("default"))) void* vorlax_unlisted_export(void) { return PyLong_FromLong(1); }
