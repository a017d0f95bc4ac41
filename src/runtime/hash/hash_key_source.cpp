#include "runtime/hash/hash_key_source.h"

#include <cerrno>
#include <sys/random.h>

#include "runtime/support/fatal.h"
#include "runtime/support/thread_state.h"
#include "vorlax/keys.h"

namespace vorlax {

namespace {

// The thread's source (the rule is vorlax/keys.h's VxHashKeySource) is ThreadState::keys, seeded
// on first use: plain data without a destructor, usable at any point of a thread's life, exit
// actions included.

void seed(ThreadState& source) {
    unsigned char random[16];
    size_t got = 0;
    while (got < sizeof random) {
        ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal("getrandom failed while seeding hash keys (os error %d)", errno);
        }
        got += static_cast<size_t>(n);
    }
    vorlax_hash_key_source_init(&source.keys, random);
    source.keys_seeded = true;
}

}  // namespace

void next_hash_keys(uint64_t& k0, uint64_t& k1) noexcept {
    ThreadState& source = thread_state();
    if (!source.keys_seeded) seed(source);
    vorlax_hash_key_source_next(&source.keys, &k0, &k1);
}

}  // namespace vorlax
