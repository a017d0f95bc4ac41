/* What keys_host.c prints, through the host library: the same dicts and sets made by
 * vorlax_host_make_dict and vorlax_host_make_set (the library has no removal: the contents after
 * the removals are made directly, in the order they end in), the same sys.environ, and the value of
 * VORLAX_EXAMPLE from the process's environment. The CTest test embed_examples compares the two. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlax/host.h"

/* Stays NULL until main has loaded the io plug-in; print calls through it, so no print may come
   before that load. */
static VxHostPlugin* io;

static ValueWord str(const char* text) { return vorlax_host_make_str(text, strlen(text)); }
/* Takes digits as text because some values here pass 64 bits: 1267650600228229401496703205376 is 2
   to the power 100. */
static ValueWord big(const char* digits) { return vorlax_host_make_int_text(digits, 10); }
static ValueWord f(double x) { return vorlax_make_float(x); }
static ValueWord i(int64_t n) { return vorlax_make_int(n); }

/* Unwraps a result so that calls can be nested. A failure ends the process with status 1, so
   callers go on only with a valid value, which they then have to release or hand on. */
static ValueWord expect(VxHostResult result) {
    if (result.status != VORLAX_HOST_OK) {
        fprintf(stderr, "error: %s\n", result.message);
        exit(1);
    }
    return result.value;
}

/* Gives up the caller's reference to value, so a caller that passes a borrowed value must retain
   it first. The result of the io call is released as well. */
static void print(const char* label, ValueWord value) {
    ValueWord args[2];
    args[0] = str(label);
    args[1] = value;
    vorlax_host_release(expect(vorlax_host_call(io, "print", args, 2, NULL, NULL, 0)));
    vorlax_host_release(args[0]);
    vorlax_host_release(args[1]);
}

/* The second number goes into the inner tuple: nested(i(1), i(2)) gives (1, (2, 'x')). */
static ValueWord nested(ValueWord one, ValueWord two) {
    ValueWord inner[2], outer[2];
    inner[0] = two;
    inner[1] = str("x");
    outer[0] = one;
    outer[1] = vorlax_host_make_tuple(inner, 2);
    return vorlax_host_make_tuple(outer, 2);
}

/* The length is explicit because the third byte is zero: strlen would stop at 2 instead of 6. */
static ValueWord by_tes(void) { return vorlax_host_make_bytes((const uint8_t*)"by\0tes", 6); }

static ValueWord two_list(void) {
    ValueWord items[2];
    items[0] = i(1);
    items[1] = str("two");
    return vorlax_host_make_list(items, 2);
}

int main(void) {
    const char* error = NULL;
    VxHostPlugin* sys;
    ValueWord environ_dict;
    const char* example = getenv("VORLAX_EXAMPLE");

    io = vorlax_host_load(IO_PLUGIN, &error);
    /* sys is tried only once io has loaded, so one NULL test covers both loads and error still
       holds the message of the one that failed. */
    sys = io == NULL ? NULL : vorlax_host_load(SYS_PLUGIN, &error);
    if (sys == NULL) {
        fprintf(stderr, "%s\n", error);
        return 2;
    }
    {
        /* Keys and values pair up by position, and the count comes from keys alone. The 17 pairs
           leave 12 entries: true, 3, 2, -0.0 and the second nested tuple each equal an earlier
           key. */
        ValueWord keys[] = {str("b"), i(1), f(2.0), big("1267650600228229401496703205376"),
                            big("-1180591620717411303424"), VORLAX_TRUE, VORLAX_NIL, nested(i(1), i(2)),
                            vorlax_host_make_tuple(NULL, 0), big("3"), i(3), str(""), i(2), f(1.5), i(0), f(-0.0),
                            nested(f(1.0), f(2.0))};
        ValueWord values[] = {i(1), str("one"), str("two as float"), str("big"), str("negative big"),
                              str("true replaces one"), by_tes(), two_list(), f(0.5), str("big three"),
                              str("three replaces big three"), str("empty"), str("int two replaces 2.0"), VORLAX_NIL,
                              str("zero"), str("minus zero replaces zero"), str("equal tuple replaces")};
        print("dict:", expect(vorlax_host_make_dict(keys, values, sizeof keys / sizeof keys[0])));
    }
    {
        /* 13 items leave 9, since true, 3, 2 and the second nested tuple are repeats. */
        ValueWord items[] = {str("b"), i(1), f(2.0), big("1267650600228229401496703205376"), VORLAX_TRUE, VORLAX_NIL,
                             nested(i(1), i(2)), vorlax_host_make_tuple(NULL, 0), big("3"), i(3), str(""), i(2),
                             nested(f(1.0), f(2.0))};
        print("set:", expect(vorlax_host_make_set(items, sizeof items / sizeof items[0])));
    }
    {
        /* 2.0 leads because "b" and 1 were removed ahead of it. The last key is true, not 1,
           because the entry of 1 was gone when true was inserted. */
        ValueWord keys[] = {f(2.0), big("1267650600228229401496703205376"), big("-1180591620717411303424"), VORLAX_NIL,
                            vorlax_host_make_tuple(NULL, 0), big("3"), str(""), f(1.5), i(0), str("b"), VORLAX_TRUE};
        ValueWord values[] = {str("int two replaces 2.0"), str("big"), str("negative big"), by_tes(), f(0.5),
                              str("three replaces big three"), str("empty"), VORLAX_NIL, str("minus zero replaces zero"),
                              i(2), str("back")};
        print("dict after removals:", expect(vorlax_host_make_dict(keys, values, sizeof keys / sizeof keys[0])));
    }
    {
        ValueWord items[] = {i(1), big("1267650600228229401496703205376"), VORLAX_NIL, nested(i(1), i(2)),
                             vorlax_host_make_tuple(NULL, 0), big("3"), str(""), str("b")};
        print("set after removals:", expect(vorlax_host_make_set(items, sizeof items / sizeof items[0])));
    }
    vorlax_host_attribute(sys, "environ", &environ_dict);
    /* Balances the release inside print. */
    vorlax_host_retain(environ_dict);
    print("environ:", environ_dict);
    /* An unset variable prints as an empty string, since str cannot take NULL. */
    print("VORLAX_EXAMPLE:", str(example != NULL ? example : ""));

    vorlax_host_unload(io);
    vorlax_host_unload(sys);
    return 0;
}
