// The runtime's per-thread state: one record per thread in each library that links the runtime,
// and how its parts register what must happen when the thread ends.
//
// The record lives in thread-local storage, and its size is what decides how a library loaded with
// dlopen reaches it: glibc sets aside 512 bytes of static TLS for all the libraries a process loads
// that way, and a library whose TLS fits in what is left reaches it through the TLS descriptor's
// fast path (a call that answers a fixed offset), while one that does not fit pays a lookup in the
// dynamic linker's tables for every access. So the record holds words and flags only, at most 120
// bytes (tests/cpp/test_tls_size.cpp checks the built libraries): what is bigger, the memo table,
// the handle table and the list entry of the live-block count, is allocated on the thread's first
// use and reached through a pointer here.
//
// Everything in the record is plain data: it is constant-initialised (all zero) and has no
// destructor, so it can be read and written at any point of the thread's life, during the thread's
// exit actions too (a host's thread-exit code may still call in after the runtime's own actions
// ran). Each part that owns storage frees it in an exit action of its own, registered with
// at_thread_exit on the part's first use, exactly when the compiler would register the destructor
// of a thread_local object made there: the actions of a thread run in the reverse order of their
// registration, the runtime's and every other thread_local object's of the process alike.
#pragma once

#include <atomic>
#include <cstdint>

#include "vorlax/keys.h"

struct HostApi;

namespace vorlax {

struct CountedThread;  // object/block.cpp
struct ErrorRecord;
struct HandleTable;  // plugin/handles.cpp
struct MemoTable;    // jit/memo_cache.cpp
struct SpareBlock;   // object/block.cpp

struct ThreadState {
    // ---- the words the hottest paths read, together ----------------------------------------------
    // object/block.cpp: the blocks this thread allocated less those it freed (written by this
    // thread only, read by live_blocks()), and the freed blocks it keeps to hand out again.
    std::atomic<int64_t> block_count;
    SpareBlock* spare_blocks;
    // jit/memo_cache.cpp: the thread's memo table, null until the first memo call and after the
    // table's exit action.
    MemoTable* memo;
    // plugin/handles.cpp: the thread's handle table, null until the first handle and after the
    // table's exit action.
    HandleTable* handles;
    // plugin/calls.cpp: the host table of the call running on this thread without
    // vorlax_plugin_init (the CPython face sets it for each call).
    const HostApi* calling_host;
    // operations/display.cpp: active to_str calls.
    unsigned display_depth;
    uint8_t block_state;    // object/block.cpp: new, open (counted and listed), closed
    uint8_t spare_count;    // object/block.cpp: blocks in spare_blocks
    uint8_t memo_state;     // jit/memo_cache.cpp: not created, live, destroyed
    uint8_t handles_state;  // plugin/handles.cpp: unmade, alive, ending, destroyed
    // object/make.cpp: struct instances made so far.
    uint64_t struct_instances;
    // plugin/handles.cpp: the thread's token (0 until asked).
    uint64_t token;

    // ---- the rest ---------------------------------------------------------------------------------
    // object/block.cpp: the thread's entry in the list of running threads that live_blocks() adds
    // up, allocated with the thread's first block.
    CountedThread* counted;
    // plugin/calls.cpp: the error text (and typed error) a composed message lives in.
    char* error_text;
    ErrorRecord* error_record;
    // hash/hash_key_source.cpp: the key source of the thread's hash tables, seeded on first use.
    VxHashKeySource keys;
    bool keys_seeded;
    bool error_exit_registered;  // plugin/calls.cpp: the error text's exit action
};
// 120 bytes, so that a library with a thread-local pointer of its own besides (the host library's
// texts) still stays within 128.
static_assert(sizeof(ThreadState) <= 120, "the per-thread record must stay within a few words");

// Zero-initialised and trivially destructible: reading it needs no initialisation check and
// registers nothing. Defined in thread_state.cpp.
extern constinit thread_local ThreadState t_thread_state;

// The calling thread's record. Its address is computed once per call of the caller: the empty asm
// hides where it came from, so the compiler keeps it instead of asking for it again after every
// call it makes (a TLS descriptor call each time in a library loaded with dlopen).
inline ThreadState& thread_state() noexcept {
    ThreadState* state = &t_thread_state;
    asm("" : "+r"(state));
    return *state;
}

// Registers `action(argument)` to run when the calling thread ends, as the compiler registers the
// destructor of a thread_local object (__cxa_thread_atexit): in the reverse order of registration
// among every exit action of the thread, and keeping this library mapped until it ran.
void at_thread_exit(void (*action)(void*), void* argument) noexcept;

}  // namespace vorlax
