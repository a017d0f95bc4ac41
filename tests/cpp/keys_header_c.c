/* vorlax/keys.h compiled as C11 (with -pedantic-errors): dicts and sets built, changed and searched
 * the way a host that never links the host library does it, for the C++ side to read through the
 * runtime. Dict and set blocks come from the caller's allocator, key arrays from malloc. */
#include <stddef.h>

#include "vorlax/keys.h"

typedef VxHeapHeader* (*VxCAllocate)(size_t block_size);

/* The key of a borrowed value word, as a host makes it when it inserts: 1 on success (the key owns
 * its references), 0 for a value that cannot be a key. */
static int key_of(ValueWord v, VxCAllocate allocate, VxHashKey* key) {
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
        *key = vorlax_key_str((const VxStrBody*)vorlax_body(v));
        return 1;
    case VORLAX_KIND_BIGINT:
        vorlax_retain(v);
        *key = vorlax_key_bigint((const VxBigIntBody*)vorlax_body(v));
        return 1;
    case VORLAX_KIND_TUPLE: {
        const VxTupleBody* tuple = (const VxTupleBody*)vorlax_body(v);
        VxKeyArray* array = NULL;
        uint64_t i;
        if (tuple->count != 0) {
            array = vorlax_key_array_new(tuple->count);
            for (i = 0; i < tuple->count; ++i)
                if (!key_of(tuple->items[i], allocate, &vorlax_key_array_keys(array)[i])) return 0; /* test data only */
        }
        *key = vorlax_key_tuple(array);
        return 1;
    }
    default:
        return 0;
    }
}

/* The dict body at the block that [allocate] gives, with the pair (k0, k1). */
static VxDictBody* new_dict(VxCAllocate allocate, uint64_t k0, uint64_t k1) {
    VxDictBody* dict = (VxDictBody*)(allocate(VORLAX_DICT_BLOCK_SIZE) + 1);
    vorlax_dict_init(dict, k0, k1);
    return dict;
}

/* key -> value (borrowed): a new key goes to the end, a present one keeps its place and takes the
 * value. 0 for a key that cannot be one. */
static int dict_put(VxDictBody* dict, ValueWord key_value, ValueWord value, VxCAllocate allocate,
                    void (*release)(ValueWord)) {
    VxHashKey key;
    uint64_t hash;
    int64_t found;
    if (!key_of(key_value, allocate, &key)) return 0;
    hash = vorlax_key_hash(&key, dict->k0, dict->k1);
    vorlax_retain(value);
    found = vorlax_dict_find(dict, &key, hash);
    if (found >= 0) {
        ValueWord old = dict->entries[found].value;
        dict->entries[found].value = value;
        release(old);
        vorlax_key_release(&key, release);
    } else {
        vorlax_dict_append(dict, key, hash, value);
    }
    return 1;
}

/* Takes the entry of [key_value] out; 1 when there was one. */
static int dict_remove(VxDictBody* dict, ValueWord key_value, VxCAllocate allocate, void (*release)(ValueWord)) {
    VxHashKey key;
    VxDictEntry removed;
    int64_t found;
    if (!key_of(key_value, allocate, &key)) return 0;
    found = vorlax_dict_find(dict, &key, vorlax_key_hash(&key, dict->k0, dict->k1));
    vorlax_key_release(&key, release);
    if (found < 0) return 0;
    vorlax_dict_remove_at(dict, (uint64_t)found, &removed);
    release(removed.value);
    vorlax_key_release(&removed.key, release);
    return 1;
}

/* A dict of keys[i] -> values[i] (borrowed), then, for each j, the entry of keys[remove[j]] taken
 * out and put back with its value: it moves to the end. The word owns the dict. */
ValueWord vorlax_c_build_dict(const ValueWord* keys, const ValueWord* values, size_t count, const size_t* remove,
                              size_t remove_count, uint64_t k0, uint64_t k1, VxCAllocate allocate,
                              void (*release)(ValueWord)) {
    VxDictBody* dict = new_dict(allocate, k0, k1);
    size_t i;
    for (i = 0; i < count; ++i)
        if (!dict_put(dict, keys[i], values[i], allocate, release)) return VORLAX_NIL;
    for (i = 0; i < remove_count; ++i) {
        if (!dict_remove(dict, keys[remove[i]], allocate, release)) return VORLAX_NIL;
        if (!dict_put(dict, keys[remove[i]], values[remove[i]], allocate, release)) return VORLAX_NIL;
    }
    return vorlax_make_heap(VORLAX_KIND_DICT, dict);
}

/* The same for a set of items[i], with the removals. */
ValueWord vorlax_c_build_set(const ValueWord* items, size_t count, const size_t* remove, size_t remove_count,
                             uint64_t k0, uint64_t k1, VxCAllocate allocate, void (*release)(ValueWord)) {
    VxSetBody* set = (VxSetBody*)(allocate(VORLAX_SET_BLOCK_SIZE) + 1);
    size_t i, round;
    vorlax_set_init(set, k0, k1);
    for (round = 0; round < 2; ++round) {
        for (i = 0; i < (round == 0 ? count : remove_count); ++i) {
            ValueWord item = round == 0 ? items[i] : items[remove[i]];
            VxHashKey key;
            uint64_t hash;
            int64_t found;
            if (!key_of(item, allocate, &key)) return VORLAX_NIL;
            hash = vorlax_key_hash(&key, set->k0, set->k1);
            found = vorlax_set_find(set, &key, hash);
            if (round == 1 && found >= 0) {
                VxSetEntry removed;
                vorlax_set_remove_at(set, (uint64_t)found, &removed);
                vorlax_key_release(&removed.key, release);
                found = -1;
            }
            if (found >= 0) {
                vorlax_key_release(&key, release);
            } else {
                vorlax_set_append(set, key, hash);
            }
        }
    }
    return vorlax_make_heap(VORLAX_KIND_SET, set);
}

/* The position of [key_value] in the dict, or -1. */
int64_t vorlax_c_dict_find(ValueWord dict_word, ValueWord key_value, VxCAllocate allocate, void (*release)(ValueWord)) {
    const VxDictBody* dict = (const VxDictBody*)vorlax_body(dict_word);
    VxHashKey key;
    int64_t found;
    if (!key_of(key_value, allocate, &key)) return -2;
    found = vorlax_dict_find(dict, &key, vorlax_key_hash(&key, dict->k0, dict->k1));
    vorlax_key_release(&key, release);
    return found;
}
