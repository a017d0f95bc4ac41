// The UTF-8 validator against the byte-at-a-time check it replaced, kept here as it was: every
// kernel this processor has (each forced in turn), over adversarial sequences at every offset of a
// 64-byte window, every string of up to four bytes drawn from the bytes where the rules change,
// random bytes and random well-formed text with a byte changed, and io's file stream with the same
// sequences across the boundaries of its read buffer.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/native/file_stream.h"
#include "runtime/support/utf8.h"
#include "runtime/support/utf8_kernels.h"

using namespace vorlax;
using utf8::Kernel;

namespace {

// ---- the reference: the validator as it was before the kernels --------------------------------------

namespace reference {

struct Lead {
    unsigned length;
    uint8_t low, high;
};

Lead classify(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

long sequence_at(const uint8_t* p, size_t n, size_t i) {
    uint8_t b = p[i];
    if (b < 0x80) return 1;
    Lead lead = classify(b);
    if (lead.length == 0 || i + 1 >= n || p[i + 1] < lead.low || p[i + 1] > lead.high) return -1;
    for (unsigned k = 2; k < lead.length; ++k) {
        if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return -static_cast<long>(k);
    }
    return lead.length;
}

// The length of the well-formed prefix.
size_t prefix(std::string_view bytes) {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        long len = sequence_at(p, bytes.size(), i);
        if (len < 0) return i;
        i += static_cast<size_t>(len);
    }
    return bytes.size();
}

bool valid(std::string_view bytes) { return prefix(bytes) == bytes.size(); }

std::string lossy(std::string_view bytes) {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        long len = sequence_at(p, bytes.size(), i);
        if (len > 0) {
            out.append(bytes.substr(i, static_cast<size_t>(len)));
            i += static_cast<size_t>(len);
        } else {
            out.append("\xEF\xBF\xBD");
            i += static_cast<size_t>(-len);
        }
    }
    return out;
}

}  // namespace reference

// ---- the texts -------------------------------------------------------------------------------------

// Sequences at and around every boundary of the rules, well-formed and not.
const std::vector<std::string>& adversarial() {
    static const std::vector<std::string> cases = [] {
        std::vector<std::string> out = {
            "\x00", "\x7F",                                   // the ends of ASCII
            "\x80", "\xBF", "\x80\x80", "\xBF\x80\xBF",       // continuation bytes alone
            "\xC0\x80", "\xC1\xBF", "\xC0", "\xC1",           // overlong two-byte, and their leads alone
            "\xC2\x80", "\xDF\xBF",                           // U+0080, U+07FF
            "\xE0\x9F\xBF", "\xE0\x80\x80",                   // overlong three-byte
            "\xE0\xA0\x80", "\xEF\xBF\xBF",                   // U+0800, U+FFFF
            "\xED\x9F\xBF", "\xEE\x80\x80",                   // U+D7FF, U+E000
            "\xED\xA0\x80", "\xED\xBF\xBF", "\xED\xB0\x80",   // surrogates D800, DFFF, DC00
            "\xF0\x8F\xBF\xBF", "\xF0\x80\x80\x80",           // overlong four-byte
            "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",           // U+10000, U+10FFFF
            "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF",           // U+110000 and above
            "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "\xFE",
            "\xC2\x80\x80", "\xE1\x80\x80\x80", "\xF1\x80\x80\x80\x80",  // one continuation too many
            "\xE1\x80\x41", "\xF1\x80\x80\x41", "\xF1\x41",   // cut short by ASCII
            "\xC2\xC2\x80", "\xE1\xC2\x80", "\xF1\x80\xE1\x80\x80",  // cut short by a lead
        };
        // Each well-formed multi-byte sequence cut short, as at the end of a text.
        for (std::string full : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEF\xBF\xBF",
                                 "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF3\xBF\xBF\xBF"}) {
            for (size_t cut = 1; cut < full.size(); ++cut) out.push_back(full.substr(0, cut));
        }
        return out;
    }();
    return cases;
}

// Characters of every length, for well-formed filler.
constexpr std::string_view CHARACTERS[] = {"a", " ", "\xC3\xA9", "\xCE\xB1", "\xE6\x97\xA5", "\xE2\x82\xAC",
                                           "\xF0\x9F\x99\x82", "\xF4\x8F\xBF\xBF"};

// Well-formed text of exactly `size` bytes: ASCII only, or characters of every length.
std::string filler(size_t size, bool mixed, std::mt19937& random) {
    std::string out;
    while (mixed && out.size() < size) {
        std::string_view c = CHARACTERS[random() % std::size(CHARACTERS)];
        if (out.size() + c.size() > size) break;
        out += c;
    }
    out.append(size - out.size(), 'x');
    return out;
}

// Random well-formed text of about `size` bytes, code points of each length equally often.
std::string random_text(size_t size, std::mt19937& random) {
    std::string out;
    while (out.size() < size) {
        uint32_t c;
        switch (random() % 4) {
        case 0: c = random() % 0x80; break;
        case 1: c = 0x80 + random() % (0x800 - 0x80); break;
        case 2:
            c = 0x800 + random() % (0x10000 - 0x800);
            if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
            break;
        default: c = 0x10000 + random() % (0x110000 - 0x10000); break;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- the checks ------------------------------------------------------------------------------------

// The kernel's own answer within its contract (utf8_kernels.h): NO_ERROR exactly for well-formed
// text; otherwise a restart point that starts a sequence of the well-formed prefix.
testing::AssertionResult kernel_agrees(utf8::KernelFunction kernel, std::string_view text) {
    size_t at = kernel(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    size_t expected = reference::prefix(text);
    if ((at == utf8::NO_ERROR) != (expected == text.size())) {
        return testing::AssertionFailure() << "kernel says " << (at == utf8::NO_ERROR ? "valid" : "invalid")
                                           << " for " << testing::PrintToString(std::string(text));
    }
    if (at == utf8::NO_ERROR) return testing::AssertionSuccess();
    size_t restart = 0;
    if (at >= 4) {
        restart = at - 4;
        while (restart < text.size() && (static_cast<uint8_t>(text[restart]) & 0xC0) == 0x80) ++restart;
    }
    if (restart > expected || reference::prefix(text.substr(0, restart)) != restart) {
        return testing::AssertionFailure() << "kernel answers " << at << ", the first error is at " << expected
                                           << " in " << testing::PrintToString(std::string(text));
    }
    return testing::AssertionSuccess();
}

// The public functions, through the kernel in use, with lossy decoding too when `lossy`.
testing::AssertionResult public_agrees(std::string_view text, bool lossy) {
    size_t expected = reference::prefix(text);
    if (is_valid_utf8(text) != (expected == text.size()) || valid_utf8_prefix(text) != expected) {
        return testing::AssertionFailure() << "valid prefix " << valid_utf8_prefix(text) << ", expected " << expected
                                           << " in " << testing::PrintToString(std::string(text));
    }
    if (lossy && decode_utf8_lossy(text) != reference::lossy(text)) {
        return testing::AssertionFailure() << "lossy decoding of " << testing::PrintToString(std::string(text));
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult agrees(std::string_view text, bool lossy = true) {
    testing::AssertionResult kernel = kernel_agrees(utf8::kernel_function(utf8::kernel_in_use()), text);
    return kernel ? public_agrees(text, lossy) : kernel;
}

class EachKernel : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!utf8::kernel_supported(GetParam())) {
            GTEST_SKIP() << "this processor has no " << utf8::kernel_name(GetParam());
        }
        m_saved = utf8::kernel_in_use();
        utf8::use_kernel(GetParam());
    }
    void TearDown() override { utf8::use_kernel(m_saved); }

private:
    Kernel m_saved = Kernel::scalar;
};

INSTANTIATE_TEST_SUITE_P(Utf8, EachKernel, testing::ValuesIn(utf8::ALL_KERNELS),
                         [](const testing::TestParamInfo<Kernel>& info) { return utf8::kernel_name(info.param); });

TEST_P(EachKernel, AdversarialSequencesAtEveryOffsetOfAWindow) {
    std::mt19937 random(1);
    for (const std::string& sequence : adversarial()) {
        for (size_t offset = 0; offset < 64; ++offset) {
            for (bool mixed : {false, true}) {
                std::string before = filler(offset, mixed, random);
                // At the end of the text, followed by ASCII, and followed by more than a window of text.
                for (size_t after : {size_t{0}, size_t{3}, 130 - offset}) {
                    std::string text = before + sequence + filler(after, mixed && after > 3, random);
                    ASSERT_TRUE(agrees(text));
                }
            }
        }
    }
}

// Every string of one to four bytes from the bytes where a rule changes (as a prefix of the
// four-byte strings followed by ASCII), inside a vector, across the vectors' and the iterations'
// boundaries, and at the end of a text (of 9 to 100 bytes: each way a kernel ends).
TEST_P(EachKernel, EveryShortStringOfTheRulesBoundaryBytes) {
    const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                             0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    const utf8::KernelFunction kernel = utf8::kernel_function(GetParam());
    std::string window(128, 'x');
    for (uint8_t a : bytes) {
        for (uint8_t b : bytes) {
            for (uint8_t c : bytes) {
                for (uint8_t d : bytes) {
                    const char four[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                         static_cast<char>(d)};
                    for (size_t offset : {size_t{5}, size_t{14}, size_t{30}, size_t{62}, size_t{96}}) {
                        window.replace(offset, 4, four, 4);
                        ASSERT_TRUE(kernel_agrees(kernel, window));
                        ASSERT_TRUE(kernel_agrees(kernel, std::string_view(window).substr(0, offset + 4)));
                        window.replace(offset, 4, "xxxx");
                    }
                }
            }
        }
    }
}

TEST_P(EachKernel, RandomBytesAndRandomTextWithAByteChanged) {
    std::mt19937 random(2);
    for (int round = 0; round < 3000; ++round) {
        size_t size = random() % 300;
        std::string bytes(size, '\0');
        // Bytes of every kind, more often ASCII and continuation bytes, as text has them.
        for (char& b : bytes) b = static_cast<char>(random() % 3 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
        ASSERT_TRUE(agrees(bytes));

        std::string text = random_text(size, random);
        ASSERT_TRUE(agrees(text));
        if (!text.empty()) {
            text[random() % text.size()] = static_cast<char>(random());
            ASSERT_TRUE(agrees(text));
        }
    }
    // Long text: the kernels' main loop, with one error far in.
    std::string text = filler(10000, true, random);
    ASSERT_TRUE(agrees(text));
    for (size_t at : {size_t{4096}, size_t{9990}, size_t{9999}}) {
        std::string broken = text;
        broken[at] = '\xFF';
        ASSERT_TRUE(agrees(broken));
    }
}

// ---- io's file stream: lines across the read buffer's boundaries ---------------------------------------

// A stream over `contents` (an anonymous file that it takes over).
io::FileStream stream_of(const std::string& contents) {
    int fd = memfd_create("utf8-test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    return io::FileStream(fd);
}

// Reads `contents` line by line and whole: each line comes back exactly when the reference calls it
// well-formed and is refused otherwise, and read() refuses the whole when it has an ill-formed part.
testing::AssertionResult stream_agrees(const std::string& contents) {
    io::FileStream lines = stream_of(contents);
    std::string scratch;
    for (size_t start = 0; start < contents.size();) {
        size_t newline = contents.find('\n', start);
        size_t end = newline == std::string::npos ? contents.size() : newline + 1;
        std::string_view expected = std::string_view(contents).substr(start, end - start);
        Result<std::string_view> line = lines.read_line(scratch);
        if (line.ok() != reference::valid(expected) || (line.ok() && line.value() != expected)) {
            return testing::AssertionFailure() << "the line at " << start << " ("
                                               << testing::PrintToString(std::string(expected.substr(0, 40)))
                                               << "...) came back " << (line.ok() ? "read" : "refused");
        }
        start = end;
    }
    io::ByteBuffer whole;
    Result<> read = stream_of(contents).read_to_end(whole);
    if (read.ok() != reference::valid(contents) || (read.ok() && whole.view() != contents)) {
        return testing::AssertionFailure() << "read() of " << contents.size() << " bytes came back "
                                           << (read.ok() ? "read" : "refused");
    }
    return testing::AssertionSuccess();
}

TEST_P(EachKernel, FileStreamLinesAcrossTheReadBufferBoundaries) {
    constexpr size_t BOUNDARY = io::FileStream::BUFFER_SIZE;
    std::mt19937 random(3);
    std::vector<std::string> sequences = adversarial();
    sequences.push_back("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82");  // well-formed, of every length
    for (const std::string& sequence : sequences) {
        for (int shift = -4; shift <= 2; ++shift) {
            size_t at = static_cast<size_t>(static_cast<long>(BOUNDARY) + shift);
            for (bool mixed : {false, true}) {
                // Inside a line that spans the boundary, then at the start of a line that begins near it;
                // with mixed filler the boundary also splits the filler's own sequences.
                std::string spanning = filler(at, mixed, random) + sequence + " tail\n" + "next \xC3\xA9\n";
                ASSERT_TRUE(stream_agrees(spanning));
                std::string starting = filler(at - 1, mixed, random) + "\n" + sequence + "\n" + "next\n";
                ASSERT_TRUE(stream_agrees(starting));
                // A line that begins with a four-byte character the boundary may split, and a line after it.
                std::string split = filler(at - 1, mixed, random) + "\n\xF0\x9F\x99\x82" + filler(50, mixed, random) +
                                    "\n" + sequence + "\n";
                ASSERT_TRUE(stream_agrees(split));
            }
        }
    }
}

// ---- the choice at load time ---------------------------------------------------------------------------

// The widest kernel the processor's flags (as the kernel reports them) allow.
Kernel expected_widest() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        line += ' ';
        if (line.find(" avx2 ") != std::string::npos) return Kernel::avx2;
        if (line.find(" ssse3 ") != std::string::npos) return Kernel::ssse3;
        return Kernel::sse2;
    }
    return Kernel::sse2;
}

TEST(Utf8Validator, TheWidestKernelTheProcessorHasIsInUse) {
    EXPECT_STREQ(utf8::kernel_name(utf8::kernel_in_use()), utf8::kernel_name(expected_widest()));
    EXPECT_TRUE(utf8::kernel_supported(utf8::kernel_in_use()));
}

}  // namespace
