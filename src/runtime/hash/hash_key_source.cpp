#include "runtime/hash/hash_key_source.h"

#include <cerrno>
#include <sys/random.h>

#include "runtime/support/fatal.h"

namespace vorlax {

namespace {

struct HashKeySource {
    bool seeded = false;
    HashKeys base{};
    uint64_t tables_made = 0;
};

// Plain data without a destructor: usable at any point of a thread's life, exit actions included.
thread_local HashKeySource t_source;

void seed(HashKeySource& source) {
    uint64_t words[2];
    auto* p = reinterpret_cast<unsigned char*>(words);
    size_t got = 0;
    while (got < sizeof words) {
        ssize_t n = getrandom(p + got, sizeof words - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal("getrandom failed while seeding hash keys (os error %d)", errno);
        }
        got += static_cast<size_t>(n);
    }
    source.base = {words[0], words[1]};
    source.seeded = true;
}

}  // namespace

HashKeys next_hash_keys() noexcept {
    HashKeySource& source = t_source;
    if (!source.seeded) seed(source);
    return {source.base.k0 + source.tables_made++, source.base.k1};
}

}  // namespace vorlax
