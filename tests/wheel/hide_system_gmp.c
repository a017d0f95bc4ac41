/* A dynamic-linker audit module (LD_AUDIT) that makes every GMP outside a wheel's own library folder
 * unreachable for the process it is loaded into: the loader is told to skip each place where it
 * would look for a file named libgmp*, unless that place is inside a `*.libs` folder (where
 * auditwheel puts the libraries it copies into a wheel). A module that still needs the machine's
 * GMP then fails to load, as it would on a machine without GMP.
 *
 * It calls nothing from the C library: an audit module is loaded into a link namespace of its own,
 * where the private interpreter's loader would otherwise have to find a second C library. */
#define _GNU_SOURCE 1 /* the rtld-audit interface of <link.h> */
#include <link.h>
#include <stddef.h>
#include <stdint.h>

unsigned int la_version(unsigned int version) {
    return version < LAV_CURRENT ? version : LAV_CURRENT;
}

static int starts_with(const char* text, const char* prefix) {
    while (*prefix != '\0') {
        if (*text++ != *prefix++) return 0;
    }
    return 1;
}

/* Whether the folder part text[0, end) ends with ".libs". */
static int folder_is_wheel_libs(const char* text, size_t end) {
    static const char suffix[] = ".libs";
    size_t length = sizeof suffix - 1;
    if (end < length) return 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[end - length + i] != suffix[i]) return 0;
    }
    return 1;
}

char* la_objsearch(const char* name, uintptr_t* cookie, unsigned int flag) {
    (void)cookie;
    if (flag == LA_SER_ORIG) return (char*)name; /* the name as asked for: let the search run */
    size_t slash = 0, length = 0;
    for (; name[length] != '\0'; ++length) {
        if (name[length] == '/') slash = length + 1;
    }
    if (!starts_with(name + slash, "libgmp")) return (char*)name;
    /* A candidate path whose folder is a wheel's library folder is allowed; any other is skipped. */
    return slash > 0 && folder_is_wheel_libs(name, slash - 1) ? (char*)name : NULL;
}
