#include "runtime/hash/hash_key_source.h"

#include <cerrno>
#include <sys/random.h>

#include "runtime/support/fatal.h"
#include "vorlax/keys.h"

namespace vorlax {

namespace {

// The thread's source (the rule is vorlax/keys.h's VxHashKeySource), seeded on first use.
struct HashKeySource {
    bool seeded = false;
    VxHashKeySource keys{};
};

// Plain data without a destructor: usable at any point of a thread's life, exit actions included.
thread_local HashKeySource t_source;

void seed(HashKeySource& source) {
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
    source.seeded = true;
}

}  // namespace

void next_hash_keys(uint64_t& k0, uint64_t& k1) noexcept {
    HashKeySource& source = t_source;
    if (!source.seeded) seed(source);
    vorlax_hash_key_source_next(&source.keys, &k0, &k1);
}

}  // namespace vorlax
