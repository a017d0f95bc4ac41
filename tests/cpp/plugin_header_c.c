/* The public plug-in header compiled as C11 (with -pedantic-errors): the records' layout and the
 * constants as a C compiler sees them, for the C++ side to compare. */
#include <stddef.h>

#include "plugin_header_view.h"
#include "vorlax/plugin.h"
#include "vorlax/signatures.h" /* its records assert their offsets as a C11 compiler lays them out */

size_t vorlax_c_view_of_plugin_header(uint64_t* out, size_t max);

size_t vorlax_c_view_of_plugin_header(uint64_t* out, size_t max) {
    const uint64_t view[] = {VORLAX_PLUGIN_HEADER_VIEW};
    size_t count = sizeof view / sizeof view[0];
    size_t i;
    for (i = 0; i < count && i < max; ++i) out[i] = view[i];
    return count;
}
