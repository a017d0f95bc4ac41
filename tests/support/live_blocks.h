// The fixture of tests that must free every block they build, for tests/cpp and tests/host_capi.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlax::test {

// The count of live blocks is read as each test starts and must be the same when it ends. `Count`
// is the counter the test can see: host::live_blocks inside the project, vorlax_host_live_blocks
// through the host library.
template <int64_t (*Count)()>
class LiveBlocksTest : public ::testing::Test {
protected:
    void SetUp() override { count_from_here(); }
    void TearDown() override { EXPECT_EQ(Count(), m_blocks) << "blocks built and not freed"; }

    // Starts the count again now: for a fixture that first makes what outlives its tests (a
    // loaded plug-in), or a test that checks the count on the way.
    void count_from_here() { m_blocks = Count(); }
    int64_t blocks_at_start() const { return m_blocks; }

private:
    int64_t m_blocks = 0;
};

}  // namespace vorlax::test
