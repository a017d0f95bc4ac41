// Big-integer keys against the published encoding of vorlax/keys.h (section 4): 0x02, the
// base-16 digits of the number (lowercase, "-" first when negative, no leading zeros), 0xFF. The
// encoding is written here from that text, with GMP's own base-16 digits rather than keys.h's
// encoder, so a slip in the encoder (the top limb's leading zeros, a limb boundary) shows twice:
// the hashes differ, and a dict that a host filled by the published hash shows None, through the
// io plug-in, for every key the plug-in can no longer find.
#include <gmp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/object/block.h"
#include "vorlax/keys.h"

namespace vorlax {
namespace {

using host::make_bigint;
using host::make_str;

// Around the limb boundaries: one limb with its top bit set, two limbs whose top limb is below 16
// (one hex digit) or just 16, negative ones, three limbs.
const char* const NUMBERS[] = {
    "9223372036854775808",   // 2**63
    "18446744073709551615",  // 2**64 - 1
    "18446744073709551616",  // 2**64
    "36893488147419103232",  // 2**65
    "18446744073709551631",  // 2**64 + 15
    "295147905179352825855",  // 2**68 - 1
    "295147905179352825856",  // 2**68
    "-18446744073709551617",  // -(2**64 + 1)
    "-9223372036854775809",   // -(2**63 + 1)
    "340282366920938463463374607431768211456",  // 2**128
};

constexpr uint64_t K0 = 0x0706050403020100, K1 = 0x0f0e0d0c0b0a0908;

// SipHash-1-3 of the published encoding of the integer `decimal`.
uint64_t published_hash(const char* decimal) {
    mpz_t n;
    mpz_init_set_str(n, decimal, 10);
    char* digits = mpz_get_str(nullptr, 16, n);  // lowercase, "-" first, no leading zeros
    std::string encoding = "\x02";
    encoding += digits;
    encoding += '\xff';
    void (*gmp_free)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &gmp_free);
    gmp_free(digits, std::strlen(digits) + 1);
    mpz_clear(n);
    return vorlax_siphash13(K0, K1, encoding.data(), encoding.size());
}

TEST(KeyEncoding, BigIntegerKeysHashAsPublished) {
    for (const char* decimal : NUMBERS) {
        OwnedValue number = make_bigint(decimal);
        const VxHashKey key = vorlax_key_bigint(static_cast<const VxBigIntBody*>(number.get().body()));
        EXPECT_EQ(vorlax_key_hash(&key, K0, K1), published_hash(decimal)) << decimal;
    }
}

// What io's print writes to standard output for `value`.
std::string printed_by_io(const host::Plugin& io, Value value) {
    std::fflush(stdout);
    char path[] = "/tmp/vorlax_key_encoding_XXXXXX";
    const int file = ::mkstemp(path);
    EXPECT_GE(file, 0);
    const int saved = ::dup(1);
    ::dup2(file, 1);
    Result<OwnedValue> printed = io.call("print", std::vector<Value>{value});
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    EXPECT_TRUE(printed.ok());
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
}

TEST(KeyEncoding, TheIoPlugInFindsKeysPlacedByThePublishedHash) {
    auto opened = host::Plugin::open(VORLAX_IO_LIBRARY);
    ASSERT_TRUE(opened.ok()) << failure_text(opened.error());
    // A dict as a host that follows the published text builds it: each entry placed by its hash.
    auto* dict = static_cast<VxDictBody*>(static_cast<void*>(allocate_block(VORLAX_DICT_BLOCK_SIZE) + 1));
    vorlax_dict_init(dict, K0, K1);
    OwnedValue owned = OwnedValue::adopt(Value::heap(ValueKind::Dict, dict));
    std::string expected = "{";
    for (size_t i = 0; i < std::size(NUMBERS); ++i) {
        Value number = make_bigint(NUMBERS[i]).release();  // the key takes the reference
        Value text = make_str(std::to_string(i)).release();
        vorlax_dict_append(dict, vorlax_key_bigint(static_cast<const VxBigIntBody*>(number.body())),
                           published_hash(NUMBERS[i]), text.bits());
        expected += std::string(i == 0 ? "" : ", ") + NUMBERS[i] + ": '" + std::to_string(i) + "'";
    }
    EXPECT_EQ(printed_by_io(**opened, owned.get()), expected + "}\n");
}

}  // namespace
}  // namespace vorlax
