/* A host for the io and sys plug-ins on the public headers alone, as a VM's own host side is: its
 * own HostApi, values in the shared layouts, and dicts and sets with keys of every hashable kind
 * built, searched and changed through vorlax/keys.h (the same definitions the plug-ins hash and
 * probe with). It prints them through io, removes keys and inserts them again, and reads
 * sys.environ, which sys built through this host's make_dict. keys_host_library.c prints the same
 * through the host library.
 *
 * Build: cc -std=c11 keys_host.c -I<prefix>/include -ldl -lgmp
 *          -DIO_PLUGIN='"<io plug-in path>"' -DSYS_PLUGIN='"<sys plug-in path>"' */
#include <dlfcn.h>
#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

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

static void* copy_of(const void* data, size_t length) {
    void* copy = malloc(length);
    if (copy == NULL) abort();
    memcpy(copy, data, length);
    return copy;
}

static ValueWord make_str(const char* utf8, size_t length) {
    VxStrBody* body = new_object(sizeof *body);
    if (length != 0) body->text.data = copy_of(utf8, length);
    body->text.capacity = body->text.length = length;
    return vorlax_make_heap(VORLAX_KIND_STR, body);
}

static ValueWord make_bytes(const uint8_t* data, size_t length) {
    VxBytesBody* body = new_object(sizeof *body);
    if (length != 0) body->data = copy_of(data, length);
    body->length = length;
    return vorlax_make_heap(VORLAX_KIND_BYTES, body);
}

/* Lists and tuples take over the references of their items. */
static ValueWord make_list(const ValueWord* items, size_t count) {
    VxListBody* body = new_object(sizeof *body);
    if (count != 0) body->items = copy_of(items, count * sizeof *items);
    body->capacity = body->length = count;
    return vorlax_make_heap(VORLAX_KIND_LIST, body);
}

static ValueWord make_tuple(const ValueWord* items, size_t count) {
    VxTupleBody* body = new_object(sizeof *body);
    if (count != 0) body->items = copy_of(items, count * sizeof *items);
    body->count = count;
    return vorlax_make_heap(VORLAX_KIND_TUPLE, body);
}

/* A big integer from decimal digits: the body is GMP's own record. */
static ValueWord make_bigint(const char* digits) {
    mpz_ptr body = new_object(sizeof(VxBigIntBody));
    if (mpz_init_set_str(body, digits, 10) != 0) abort();
    return vorlax_make_heap(VORLAX_KIND_BIGINT, body);
}

static ValueWord str(const char* text) { return make_str(text, strlen(text)); }

static void release(ValueWord word);

/* Destroys the body of an object whose last strong reference went, then gives up its weak count. */
static void destroy(ValueWord word) {
    void* body = vorlax_body(word);
    uint64_t i;
    switch (vorlax_kind(word)) {
    case VORLAX_KIND_STR: free(((VxStrBody*)body)->text.data); break;
    case VORLAX_KIND_BYTES: free(((VxBytesBody*)body)->data); break;
    case VORLAX_KIND_BIGINT: mpz_clear((mpz_ptr)body); break;
    case VORLAX_KIND_LIST: {
        VxListBody* list = body;
        for (i = 0; i < list->length; ++i) release(list->items[i]);
        free(list->items);
        break;
    }
    case VORLAX_KIND_TUPLE: {
        VxTupleBody* tuple = body;
        for (i = 0; i < tuple->count; ++i) release(tuple->items[i]);
        free(tuple->items);
        break;
    }
    case VORLAX_KIND_DICT: {
        VxDictBody* dict = body;
        for (i = 0; i < dict->length; ++i) {  /* each value before its key */
            release(dict->entries[i].value);
            vorlax_key_release(&dict->entries[i].key, release);
        }
        vorlax_dict_free_storage(dict);
        break;
    }
    case VORLAX_KIND_SET: {
        VxSetBody* set = body;
        for (i = 0; i < set->length; ++i) vorlax_key_release(&set->entries[i].key, release);
        vorlax_set_free_storage(set);
        break;
    }
    default: break;  /* this host makes no other kind */
    }
    if (vorlax_count_release_weak(vorlax_header_of(body))) free(vorlax_header_of(body));
}

/* Drops one reference of a value; the last one destroys it. */
static void release(ValueWord word) {
    if (vorlax_release_is_last(word)) destroy(word);
}

/* ---- dicts and sets through vorlax/keys.h ------------------------------------------------------ */

/* The key pair of a new table: one source for this single-threaded host (one per thread in a host
 * with threads), seeded from getrandom. */
static void next_table_keys(uint64_t* k0, uint64_t* k1) {
    static VxHashKeySource source;
    static int seeded = 0;
    if (!seeded) {
        unsigned char random[16];
        if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) abort();
        vorlax_hash_key_source_init(&source, random);
        seeded = 1;
    }
    vorlax_hash_key_source_next(&source, k0, k1);
}

/* The key of a borrowed value, owning its own references: 1, or 0 for a value that is no key. */
static int key_of(ValueWord v, VxHashKey* key) {
    if (vorlax_is_float(v)) {
        *key = vorlax_key_float_bits(v);
        return 1;
    }
    switch (vorlax_kind(v)) {
    case VORLAX_KIND_INT: *key = vorlax_key_int(vorlax_as_int(v)); return 1;
    case VORLAX_KIND_BOOL: *key = vorlax_key_bool(vorlax_as_bool(v)); return 1;
    case VORLAX_KIND_NIL: *key = vorlax_key_nil(); return 1;
    case VORLAX_KIND_SYMBOL: *key = vorlax_key_symbol(vorlax_as_id(v)); return 1;
    case VORLAX_KIND_STR:
        vorlax_retain(v);
        *key = vorlax_key_str(vorlax_body(v));
        return 1;
    case VORLAX_KIND_BIGINT:
        vorlax_retain(v);
        *key = vorlax_key_bigint(vorlax_body(v));
        return 1;
    case VORLAX_KIND_TUPLE: {
        const VxTupleBody* tuple = vorlax_body(v);
        VxKeyArray* array = tuple->count == 0 ? NULL : vorlax_key_array_new(tuple->count);
        uint64_t i;
        for (i = 0; i < tuple->count; ++i) {
            if (!key_of(tuple->items[i], &vorlax_key_array_keys(array)[i])) {
                VxHashKey whole = vorlax_key_tuple(array);  /* releases the elements made so far */
                vorlax_key_release(&whole, release);
                return 0;
            }
        }
        *key = vorlax_key_tuple(array);
        return 1;
    }
    default:
        return 0;  /* lists, dicts, sets, bytes, ...: unhashable */
    }
}

static ValueWord new_dict(void) {
    VxDictBody* dict = new_object(sizeof *dict);
    uint64_t k0, k1;
    next_table_keys(&k0, &k1);
    vorlax_dict_init(dict, k0, k1);
    return vorlax_make_heap(VORLAX_KIND_DICT, dict);
}

static ValueWord new_set(void) {
    VxSetBody* set = new_object(sizeof *set);
    uint64_t k0, k1;
    next_table_keys(&k0, &k1);
    vorlax_set_init(set, k0, k1);
    return vorlax_make_heap(VORLAX_KIND_SET, set);
}

/* dict[key] = value, taking over both: a new key goes to the end; a key already there keeps its
 * place (and its first form) and takes the value. 0 when [key] cannot be a key. */
static int dict_put(ValueWord dict_word, ValueWord key_value, ValueWord value) {
    VxDictBody* dict = vorlax_body(dict_word);
    VxHashKey key;
    uint64_t hash;
    int64_t at;
    int ok = key_of(key_value, &key);
    release(key_value);  /* the key holds its own references */
    if (!ok) {
        release(value);
        return 0;
    }
    hash = vorlax_key_hash(&key, dict->k0, dict->k1);
    at = vorlax_dict_find(dict, &key, hash);
    if (at >= 0) {
        ValueWord old = dict->entries[at].value;
        dict->entries[at].value = value;
        release(old);
        vorlax_key_release(&key, release);
    } else {
        vorlax_dict_append(dict, key, hash, value);
    }
    return 1;
}

/* The position of the entry whose key equals [key_value] (borrowed), or -1. */
static int64_t dict_find(ValueWord dict_word, ValueWord key_value) {
    const VxDictBody* dict = vorlax_body(dict_word);
    VxHashKey key;
    int64_t at;
    if (!key_of(key_value, &key)) return -1;
    at = vorlax_dict_find(dict, &key, vorlax_key_hash(&key, dict->k0, dict->k1));
    vorlax_key_release(&key, release);
    return at;
}

/* del dict[key] ([key_value] is released): the later entries move up, keeping their order. */
static void dict_remove(ValueWord dict_word, ValueWord key_value) {
    int64_t at = dict_find(dict_word, key_value);
    release(key_value);
    if (at >= 0) {
        VxDictEntry removed;
        vorlax_dict_remove_at(vorlax_body(dict_word), (uint64_t)at, &removed);
        release(removed.value);
        vorlax_key_release(&removed.key, release);
    }
}

/* set.add(item) and set.remove(item), taking over [item]. */
static void set_add(ValueWord set_word, ValueWord item) {
    VxSetBody* set = vorlax_body(set_word);
    VxHashKey key;
    uint64_t hash;
    int ok = key_of(item, &key);
    release(item);
    if (!ok) return;
    hash = vorlax_key_hash(&key, set->k0, set->k1);
    if (vorlax_set_find(set, &key, hash) >= 0) {
        vorlax_key_release(&key, release);
    } else {
        vorlax_set_append(set, key, hash);
    }
}

static void set_remove(ValueWord set_word, ValueWord item) {
    VxSetBody* set = vorlax_body(set_word);
    VxHashKey key;
    int64_t at = -1;
    if (key_of(item, &key)) {
        at = vorlax_set_find(set, &key, vorlax_key_hash(&key, set->k0, set->k1));
        vorlax_key_release(&key, release);
    }
    release(item);
    if (at >= 0) {
        VxSetEntry removed;
        vorlax_set_remove_at(set, (uint64_t)at, &removed);
        vorlax_key_release(&removed.key, release);
    }
}

/* HostApi's make_dict: the plug-ins pass string keys; it takes over every key and value. */
static ValueWord host_make_dict(const ValueWord* keys, const ValueWord* values, size_t count) {
    ValueWord dict = new_dict();
    size_t i;
    for (i = 0; i < count; ++i) dict_put(dict, keys[i], values[i]);
    return dict;
}

static const HostApi host = {make_str, make_bytes, make_list, host_make_dict};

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

static const PluginDescriptor* io;

/* io.print(label, value): the label and the value are released after the call. */
static void print(const char* label, ValueWord value) {
    ValueWord args[2];
    CallResult result;
    args[0] = str(label);
    args[1] = value;
    result = io->call("print", args, 2, NULL, NULL, 0);
    if (result.status != STATUS_OK) {
        fprintf(stderr, "error: %s\n", result.message);
        exit(1);
    }
    release(args[0]);
    release(args[1]);
}

static ValueWord f(double x) { return vorlax_make_float(x); }
static ValueWord i(int64_t n) { return vorlax_make_int(n); }

/* (1, (2, 'x')) with the numbers as [one] and [two]. */
static ValueWord nested(ValueWord one, ValueWord two) {
    ValueWord inner[2], outer[2];
    inner[0] = two;
    inner[1] = str("x");
    outer[0] = one;
    outer[1] = make_tuple(inner, 2);
    return make_tuple(outer, 2);
}

int main(void) {
    const PluginDescriptor* sys;
    ValueWord dict, set, environ_dict = VORLAX_NIL, name;
    uint8_t by_tes[] = {'b', 'y', 0, 't', 'e', 's'};
    ValueWord two_items[2];
    uint32_t a;
    int64_t at;

    io = load(IO_PLUGIN);
    sys = load(SYS_PLUGIN);

    /* Keys of every hashable kind, equal numbers of different kinds among them: 1, true and 1.0
     * are one key, as are 2.0 and 2, a big integer 3 and 3, 0 and -0.0, and two equal tuples. */
    dict = new_dict();
    two_items[0] = i(1);
    two_items[1] = str("two");
    dict_put(dict, str("b"), i(1));
    dict_put(dict, i(1), str("one"));
    dict_put(dict, f(2.0), str("two as float"));
    dict_put(dict, make_bigint("1267650600228229401496703205376"), str("big"));
    dict_put(dict, make_bigint("-1180591620717411303424"), str("negative big"));
    dict_put(dict, VORLAX_TRUE, str("true replaces one"));
    dict_put(dict, VORLAX_NIL, make_bytes(by_tes, sizeof by_tes));
    dict_put(dict, nested(i(1), i(2)), make_list(two_items, 2));
    dict_put(dict, make_tuple(NULL, 0), f(0.5));
    dict_put(dict, make_bigint("3"), str("big three"));
    dict_put(dict, i(3), str("three replaces big three"));
    dict_put(dict, str(""), str("empty"));
    dict_put(dict, i(2), str("int two replaces 2.0"));
    dict_put(dict, f(1.5), VORLAX_NIL);
    dict_put(dict, i(0), str("zero"));
    dict_put(dict, f(-0.0), str("minus zero replaces zero"));
    dict_put(dict, nested(f(1.0), f(2.0)), str("equal tuple replaces"));
    if (dict_put(dict, make_bytes(by_tes, 2), i(0))) return 1;  /* bytes are not a key */
    vorlax_retain(dict);
    print("dict:", dict);

    set = new_set();
    set_add(set, str("b"));
    set_add(set, i(1));
    set_add(set, f(2.0));
    set_add(set, make_bigint("1267650600228229401496703205376"));
    set_add(set, VORLAX_TRUE);
    set_add(set, VORLAX_NIL);
    set_add(set, nested(i(1), i(2)));
    set_add(set, make_tuple(NULL, 0));
    set_add(set, make_bigint("3"));
    set_add(set, i(3));
    set_add(set, str(""));
    set_add(set, i(2));
    set_add(set, nested(f(1.0), f(2.0)));
    vorlax_retain(set);
    print("set:", set);

    /* Removal moves the later entries up; a key inserted again goes to the end. */
    dict_remove(dict, str("b"));
    dict_remove(dict, f(1.0));  /* removes the entry of 1 */
    dict_remove(dict, nested(i(1), i(2)));
    dict_put(dict, str("b"), i(2));
    dict_put(dict, VORLAX_TRUE, str("back"));
    set_remove(set, str("b"));
    set_remove(set, i(2));  /* removes 2.0 */
    set_add(set, str("b"));
    for (a = 0; a < 40; ++a) {  /* churn: in and out again, leaving the contents as they were */
        set_add(set, i(1000 + a));
    }
    for (a = 0; a < 40; ++a) set_remove(set, i(1000 + a));
    vorlax_retain(dict);
    vorlax_retain(set);
    print("dict after removals:", dict);
    print("set after removals:", set);

    /* sys.environ: built by sys through host_make_dict above, read by io (which looks every key up
     * to show its value) and searched here with the same functions. */
    for (a = 0; a < sys->attr_count; ++a)
        if (strcmp(sys->attrs[a].name, "environ") == 0) environ_dict = sys->attrs[a].value;
    vorlax_retain(environ_dict);
    print("environ:", environ_dict);
    name = str("VORLAX_EXAMPLE");
    at = dict_find(environ_dict, name);
    release(name);
    if (at < 0) return 1;
    vorlax_retain(((VxDictBody*)vorlax_body(environ_dict))->entries[at].value);
    print("VORLAX_EXAMPLE:", ((VxDictBody*)vorlax_body(environ_dict))->entries[at].value);

    /* io holds no partial line here, but a host writes out io's buffer before its own output and
     * before it ends all the same; then its own stdio buffer. */
    io->call("write", NULL, 0, NULL, NULL, 0);
    fflush(stdout);

    release(dict);
    release(set);
    for (a = 0; a < io->attr_count; ++a) release(io->attrs[a].value);
    for (a = 0; a < sys->attr_count; ++a) release(sys->attrs[a].value);
    return 0;
}
