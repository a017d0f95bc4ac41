/* A host for the io and sys plug-ins built on the host library (vorlax/host.h, -lvorlax_host): the
 * same calls as headers_only_host.c, with the values, dicts and handles made by the library.
 * sys.environ comes from the library's make_dict. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlax/host.h"

static VxHostPlugin* load(const char* path) {
    const char* error = NULL;
    VxHostPlugin* plugin = vorlax_host_load(path, &error);
    if (plugin == NULL) {
        fprintf(stderr, "%s\n", error);
        exit(2);
    }
    return plugin;
}

/* A result's value, owned by the caller, or the end of the program with its message. */
static ValueWord expect(VxHostResult result) {
    if (result.status != VORLAX_HOST_OK) {
        fprintf(stderr, "error: %s\n", result.message);
        exit(1);
    }
    return result.value;
}

static ValueWord str(const char* text) { return vorlax_host_make_str(text, strlen(text)); }

/* Calls [function] of [plugin] with [argc] arguments and gives up the arguments and the result. */
static void call(VxHostPlugin* plugin, const char* function, ValueWord* args, size_t argc, const char* keyword,
                 ValueWord keyword_value) {
    size_t i;
    vorlax_host_release(expect(vorlax_host_call(plugin, function, args, argc, &keyword, &keyword_value,
                                                keyword != NULL ? 1 : 0)));
    for (i = 0; i < argc; ++i) vorlax_host_release(args[i]);
    vorlax_host_release(keyword_value);
}

static ValueWord method(ValueWord object, const char* name, ValueWord* args, size_t argc) {
    ValueWord result = expect(vorlax_host_call_method(object, name, args, argc, NULL, NULL, 0));
    size_t i;
    for (i = 0; i < argc; ++i) vorlax_host_release(args[i]);
    return result;
}

int main(void) {
    VxHostPlugin* io = load(IO_PLUGIN);
    VxHostPlugin* sys = load(SYS_PLUGIN);
    ValueWord two[2] = {vorlax_make_int(1), str("two")};
    ValueWord args[9], file, environ_dict;
    VxHostResult exit_request;

    args[0] = str("values:");
    args[1] = str("hello");
    args[2] = vorlax_make_int(42);
    args[3] = vorlax_make_int(-7);
    args[4] = vorlax_make_float(2.5);
    args[5] = VORLAX_NIL;
    args[6] = VORLAX_TRUE;
    args[7] = vorlax_host_make_list(two, 2);
    args[8] = vorlax_host_make_bytes((const uint8_t*)"by\0tes", 6);
    call(io, "print", args, 9, NULL, VORLAX_NIL);

    /* A file through a handle: the handle comes back as a plug-in object that gives it back to io
     * when it is released. */
    args[0] = str("embed-example.txt");
    args[1] = str("w");
    file = expect(vorlax_host_call(io, "open", args, 2, NULL, NULL, 0));
    vorlax_host_release(args[1]);
    args[2] = str("first line\nsecond line\n");
    args[1] = method(file, "write", &args[2], 1);
    vorlax_host_release(method(file, "close", NULL, 0));
    vorlax_host_release(file);
    args[2] = str("written:");
    args[3] = args[1];
    call(io, "print", &args[2], 2, NULL, VORLAX_NIL);
    file = expect(vorlax_host_call(io, "open", args, 1, NULL, NULL, 0));
    vorlax_host_release(args[0]);
    args[0] = str("line 1:");
    args[1] = method(file, "readline", NULL, 0);
    call(io, "print", args, 2, "end", str(""));
    args[0] = str("rest:");
    args[1] = method(file, "read", NULL, 0);
    call(io, "print", args, 2, "end", str(""));
    vorlax_host_release(method(file, "close", NULL, 0));
    vorlax_host_release(file);

    /* The with statement: __enter__ answers the same file, as a second plug-in object with a
     * reference of its own; __exit__ closes the file and answers False. */
    args[0] = str("embed-example.txt");
    file = expect(vorlax_host_call(io, "open", args, 1, NULL, NULL, 0));
    vorlax_host_release(args[0]);
    {
        ValueWord entered = method(file, "__enter__", NULL, 0);
        ValueWord none3[3] = {VORLAX_NIL, VORLAX_NIL, VORLAX_NIL};
        args[0] = str("entered:");
        args[1] = method(entered, "readline", NULL, 0);
        call(io, "print", args, 2, "end", str(""));
        args[0] = str("__exit__ answered");
        args[1] = method(entered, "__exit__", none3, 3);
        args[2] = str("and closed is");
        args[3] = expect(vorlax_host_get_attr(file, "closed"));
        call(io, "print", args, 4, NULL, VORLAX_NIL);
        vorlax_host_release(entered);
    }
    vorlax_host_release(file);

    /* sys.environ, made by the library's make_dict while sys built its descriptor (borrowed). */
    vorlax_host_attribute(sys, "environ", &environ_dict);
    vorlax_host_retain(environ_dict);
    args[0] = str("environ:");
    args[1] = environ_dict;
    call(io, "print", args, 2, NULL, VORLAX_NIL);

    args[0] = str("no end yet; ");
    call(io, "write", args, 1, NULL, VORLAX_NIL);
    /* sys.exit(3) asks to end the process: first write out the partial line still in io's buffer. */
    args[0] = vorlax_make_int(3);
    exit_request = vorlax_host_call(sys, "exit", args, 1, NULL, NULL, 0);
    call(io, "write", NULL, 0, NULL, VORLAX_NIL);

    vorlax_host_unload(io);
    vorlax_host_unload(sys);
    return exit_request.status == VORLAX_HOST_EXIT ? (int)exit_request.exit_code : 1;
}
