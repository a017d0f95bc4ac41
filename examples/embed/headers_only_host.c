/* A host for the io and sys plug-ins written against the public headers alone (no host library):
 * it builds values in the shared layouts itself, prints several kinds through io, writes a file and
 * reads it back through a handle (and once as a with statement would), shows sys.environ, which sys builds through this host's own
 * make_dict (hashed and indexed with vorlax/keys.h; keys_host.c shows keys of every kind). Build: cc -std=c11 headers_only_host.c -I<prefix>/include -ldl
 *   -DIO_PLUGIN='"<io plug-in path>"' -DSYS_PLUGIN='"<sys plug-in path>"' */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlax/keys.h"
#include "vorlax/plugin.h"

/* ---- values in the shared layouts -------------------------------------------------------------- */

static void* new_object(size_t body_size) {
    VxHeapHeader* block = calloc(1, sizeof(VxHeapHeader) + body_size);
    if (block == NULL) abort();
    block->strong = 1;
    block->weak = 1;
    return block + 1;
}

static ValueWord make_str(const char* utf8, size_t length) {
    VxStrBody* body = new_object(sizeof *body);
    if (length != 0) {
        body->text.data = malloc(length);
        memcpy(body->text.data, utf8, length);
    }
    body->text.capacity = body->text.length = length;
    return vorlax_make_heap(VORLAX_KIND_STR, body);
}

static ValueWord make_bytes(const uint8_t* data, size_t length) {
    VxBytesBody* body = new_object(sizeof *body);
    if (length != 0) {
        body->data = malloc(length);
        memcpy(body->data, data, length);
    }
    body->length = length;
    return vorlax_make_heap(VORLAX_KIND_BYTES, body);
}

static ValueWord make_list(const ValueWord* items, size_t count) {
    VxListBody* body = new_object(sizeof *body);
    if (count != 0) {
        body->items = malloc(count * sizeof *items);
        memcpy(body->items, items, count * sizeof *items);
    }
    body->capacity = body->length = count;
    return vorlax_make_heap(VORLAX_KIND_LIST, body);
}

/* A dict of string keys (all that io and sys ever pass), hashed and indexed with vorlax/keys.h. A
 * repeated key keeps its first place and takes the later value. */
static void release(ValueWord word);
static ValueWord make_dict(const ValueWord* keys, const ValueWord* values, size_t count) {
    VxDictBody* body = new_object(sizeof *body);
    size_t i;
    vorlax_dict_init(body, UINT64_C(0x0123456789abcdef), UINT64_C(0xfedcba9876543210));
    for (i = 0; i < count; ++i) {
        VxHashKey key = vorlax_key_str(vorlax_body(keys[i])); /* takes over the key's reference */
        uint64_t hash = vorlax_key_hash(&key, body->k0, body->k1);
        int64_t at = vorlax_dict_find(body, &key, hash);
        if (at < 0) {
            vorlax_dict_append(body, key, hash, values[i]);
        } else {
            release(body->entries[at].value);
            body->entries[at].value = values[i];
            release(keys[i]);
        }
    }
    return vorlax_make_heap(VORLAX_KIND_DICT, body);
}

/* Drops one reference of a value this host made; the last one frees it. */
static void release(ValueWord word) {
    void* body;
    uint64_t i;
    if (!vorlax_is_heap(word)) return;
    body = vorlax_body(word);
    if (!vorlax_release_is_last(word)) return;
    switch (vorlax_kind(word)) {
    case VORLAX_KIND_STR: free(((VxStrBody*)body)->text.data); break;
    case VORLAX_KIND_BYTES: free(((VxBytesBody*)body)->data); break;
    case VORLAX_KIND_LIST:
        for (i = 0; i < ((VxListBody*)body)->length; ++i) release(((VxListBody*)body)->items[i]);
        free(((VxListBody*)body)->items);
        break;
    case VORLAX_KIND_DICT: {
        VxDictBody* dict = body;
        for (i = 0; i < dict->length; ++i) {
            release(dict->entries[i].value);
            release(vorlax_make_heap(VORLAX_KIND_STR, (void*)(uintptr_t)dict->entries[i].key.a));
        }
        vorlax_dict_free_storage(dict);
        break;
    }
    default: break;
    }
    if (vorlax_count_release_weak(vorlax_header_of(body))) free(vorlax_header_of(body));
}

static const HostApi host = {make_str, make_bytes, make_list, make_dict};

/* ---- calling the plug-ins ---------------------------------------------------------------------- */

static const PluginDescriptor* load(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    const PluginDescriptor* (*init)(const HostApi*);
    const PluginDescriptor* descriptor;
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        exit(2);
    }
    *(void**)&init = dlsym(library, "vorlax_plugin_init");
    descriptor = init == NULL ? NULL : init(&host);
    if (descriptor == NULL || descriptor->magic != PLUGIN_MAGIC || descriptor->abi_version != VORLAX_ABI_VERSION) {
        fprintf(stderr, "%s: not a plug-in of ABI %d\n", path, VORLAX_ABI_VERSION);
        exit(2);
    }
    return descriptor;
}

/* A result's value, or the end of the program with its message. */
static uint64_t expect(CallResult result) {
    if (result.status != STATUS_OK) {
        fprintf(stderr, "error: %s\n", result.message);
        exit(1);
    }
    return result.value;
}

static ValueWord str(const char* text) { return make_str(text, strlen(text)); }

int main(void) {
    const PluginDescriptor* io = load(IO_PLUGIN);
    const PluginDescriptor* sys = load(SYS_PLUGIN);
    const char* end_name[] = {"end"};
    ValueWord two[2], args[10], empty, environ_dict = VORLAX_NIL;
    uint64_t file, i;
    CallResult exit_request;

    two[0] = vorlax_make_int(1);
    two[1] = str("two");
    args[0] = str("values:");
    args[1] = str("hello");
    args[2] = vorlax_make_int(42);
    args[3] = vorlax_make_int(-7);
    args[4] = vorlax_make_float(2.5);
    args[5] = VORLAX_NIL;
    args[6] = VORLAX_TRUE;
    args[7] = make_list(two, 2);
    args[8] = make_bytes((const uint8_t*)"by\0tes", 6);
    expect(io->call("print", args, 9, NULL, NULL, 0));
    for (i = 0; i < 9; ++i) release(args[i]);

    /* A file through a handle: write, close, read back. Arguments are only lent. */
    args[0] = str("embed-example.txt");
    args[1] = str("w");
    file = expect(io->call("open", args, 2, NULL, NULL, 0));
    args[2] = str("first line\nsecond line\n");
    args[3] = str("written:");
    args[4] = expect(io->call_method(file, "write", &args[2], 1, NULL, NULL, 0));
    expect(io->call_method(file, "close", NULL, 0, NULL, NULL, 0));
    io->release(file);
    expect(io->call("print", &args[3], 2, NULL, NULL, 0));
    file = expect(io->call("open", args, 1, NULL, NULL, 0));
    empty = str("");
    args[5] = str("line 1:");
    args[6] = expect(io->call_method(file, "readline", NULL, 0, NULL, NULL, 0));
    expect(io->call("print", &args[5], 2, end_name, &empty, 1));
    args[7] = str("rest:");
    args[8] = expect(io->call_method(file, "read", NULL, 0, NULL, NULL, 0));
    expect(io->call("print", &args[7], 2, end_name, &empty, 1));
    expect(io->call_method(file, "close", NULL, 0, NULL, NULL, 0));
    io->release(file);
    for (i = 0; i < 9; ++i) release(args[i]);

    /* The with statement: __enter__ answers the same handle with a reference of its own, which
     * goes back to io like any other; __exit__ closes the file and answers False. */
    args[0] = str("embed-example.txt");
    file = expect(io->call("open", args, 1, NULL, NULL, 0));
    {
        uint64_t entered = expect(io->call_method(file, "__enter__", NULL, 0, NULL, NULL, 0));
        ValueWord none3[3] = {VORLAX_NIL, VORLAX_NIL, VORLAX_NIL};
        args[1] = str("entered:");
        args[2] = expect(io->call_method(entered, "readline", NULL, 0, NULL, NULL, 0));
        expect(io->call("print", &args[1], 2, end_name, &empty, 1));
        args[3] = str("__exit__ answered");
        args[4] = expect(io->call_method(entered, "__exit__", none3, 3, NULL, NULL, 0));
        args[5] = str("and closed is");
        args[6] = expect(io->get_attr(file, "closed"));
        expect(io->call("print", &args[3], 4, NULL, NULL, 0));
        io->release(entered);
    }
    io->release(file);
    for (i = 0; i < 7; ++i) release(args[i]);

    /* sys.environ: a dict that sys made through make_dict above, belonging to this host. */
    for (i = 0; i < sys->attr_count; ++i)
        if (strcmp(sys->attrs[i].name, "environ") == 0) environ_dict = sys->attrs[i].value;
    args[0] = str("environ:");
    args[1] = environ_dict;
    expect(io->call("print", args, 2, NULL, NULL, 0));
    release(args[0]);

    args[0] = str("no end yet; ");
    expect(io->call("write", args, 1, NULL, NULL, 0));
    release(args[0]);

    /* sys.exit(3) is a request to end the process: io holds that partial line in its buffer, and
     * write() with no arguments writes it out, which a host does before it writes to descriptor 1
     * itself and before it ends. */
    args[0] = vorlax_make_int(3);
    exit_request = sys->call("exit", args, 1, NULL, NULL, 0);
    expect(io->call("write", NULL, 0, NULL, NULL, 0));

    for (i = 0; i < io->attr_count; ++i) release(io->attrs[i].value);
    for (i = 0; i < sys->attr_count; ++i) release(sys->attrs[i].value);
    release(empty);
    if (exit_request.status != STATUS_EXIT) return 1;
    return (int)(int64_t)exit_request.value; /* the code, a signed integer (not a value word) */
}
