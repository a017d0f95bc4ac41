// Process facts: environment splitting, the executable path, and the processor count over cgroup
// fixture trees laid out like /proc and /sys/fs/cgroup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/platform/process_info.h"

using namespace vorlax::platform;
namespace fs = std::filesystem;

namespace {

// The search for '=' starts at index 1. In "=X=1" the first '=' belongs to the name and the one at
// index 2 splits, giving "=X" and "1"; a lone "=" has nothing left to search and gives no entry.
TEST(ProcessInfo, EnvironmentEntriesSplitAtTheFirstEqualsAfterTheFirstByte) {
    using Split = std::optional<std::pair<std::string, std::string>>;
    const std::pair<const char*, Split> cases[] = {
        {"A=1", std::pair{"A", "1"}},
        {"=X=1", std::pair{"=X", "1"}},
        {"A=", std::pair{"A", ""}},
        {"A=b=c", std::pair{"A", "b=c"}},
        {"==", std::pair{"=", ""}},
        {"=", std::nullopt},
        {"", std::nullopt},
        {"NOEQUALS", std::nullopt},
        {"=NOEQUALS", std::nullopt},
    };
    for (const auto& [entry, expected] : cases) EXPECT_EQ(split_environment_entry(entry), expected) << entry;
}

TEST(ProcessInfo, ArgumentsAndExecutableAreThisProcesses) {
    auto args = process_arguments();
    ASSERT_FALSE(args.empty());
    // Depends on the name of the test program: renaming the binary breaks this line.
    EXPECT_NE(args[0].find("vorlax_tests"), std::string::npos);
    EXPECT_EQ(fs::path(executable_path()), fs::canonical("/proc/self/exe"));
    EXPECT_GE(available_cpu_count(), 1u);
}

// Builds a small imitation of the root directory for each test and has the limit read from it, so
// the results do not depend on the machine's own cgroups.
class CgroupTree : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes running at the same time out of each
        // other's trees.
        root = fs::path(testing::TempDir()) / ("cgroup-" + std::to_string(::getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "proc/self");
    }
    void TearDown() override { fs::remove_all(root); }
    // Replaces an existing file, which lets a test change a quota midway. The temporary stream
    // closes at the end of the statement, so the text is on disk before limit() reads it.
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    // group must begin with a slash, as it is appended directly to the mount point.
    void cgroup_v2(const std::string& group) {
        write("proc/self/cgroup", "0::" + group + "\n");
        write("proc/self/mountinfo",
              "22 1 0:21 / / rw - ext4 /dev/vda rw\n"
              "35 22 0:30 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
        write("sys/fs/cgroup" + group + "/cgroup.controllers", "cpu memory\n");
    }
    std::optional<uint64_t> limit() { return cgroup_cpu_limit(root.string()); }
    fs::path root;
};

// The division rounds down: 150000 / 100000 gives 1. For 50000 it would give 0, which is raised to
// 1.
TEST_F(CgroupTree, V2QuotaIsQuotaOverPeriodAtLeastOne) {
    cgroup_v2("/app.slice/job");
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {"max 100000\n", std::nullopt},
        {"150000 100000\n", 1},
        {"400000 100000\n", 4},
        {"50000 100000\n", 1},  // below one processor still allows one
        {"garbage\n", std::nullopt},
    };
    for (const auto& [cpu_max, expected] : cases) {
        write("sys/fs/cgroup/app.slice/job/cpu.max", cpu_max);
        EXPECT_EQ(limit(), expected) << cpu_max;
    }
}

// The smallest quota on the path counts: none and 3 give 3, then 2 and 3 give 2.
TEST_F(CgroupTree, V2ParentQuotaBoundsTheGroup) {
    cgroup_v2("/app.slice/job");
    write("sys/fs/cgroup/app.slice/job/cpu.max", "max 100000\n");
    write("sys/fs/cgroup/app.slice/cpu.max", "300000 100000\n");
    EXPECT_EQ(limit(), 3u);
    write("sys/fs/cgroup/app.slice/job/cpu.max", "200000 100000\n");
    EXPECT_EQ(limit(), 2u);
}

TEST_F(CgroupTree, V2WithoutControllersFileIsNotReadAsV2) {
    write("proc/self/cgroup", "0::/job\n");
    write("proc/self/mountinfo", "35 22 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    // This quota would give 1 if it were read, so the empty result shows that it was not.
    write("sys/fs/cgroup/job/cpu.max", "100000 100000\n");
    EXPECT_EQ(limit(), std::nullopt);
}

TEST_F(CgroupTree, V1QuotaFromTheCpuController) {
    // The memory line comes first, so the group has to be found by its controller and not by
    // position.
    write("proc/self/cgroup", "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n");
    write("proc/self/mountinfo",
          "22 1 0:21 / / rw - ext4 /dev/vda rw\n"
          "40 22 0:35 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
          "41 22 0:36 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n");
    write("sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n");
    write("sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(limit(), 2u);
    // A quota of -1 means unlimited in cgroup v1.
    write("sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n");
    EXPECT_EQ(limit(), std::nullopt);
}

// SetUp has created only an empty proc/self.
TEST_F(CgroupTree, MissingFilesMeanNoLimit) { EXPECT_EQ(limit(), std::nullopt); }

// The arguments are limit, affinity count and online count. The limit can only lower the result:
// 12 against 8 gives 8, and 4 does not raise the fallback of 1.
TEST(CpuCount, AffinityThenOnlineEachCappedByTheLimit) {
    EXPECT_EQ(combine_cpu_count(std::nullopt, 8, 16), 8u);
    EXPECT_EQ(combine_cpu_count(3, 8, 16), 3u);
    EXPECT_EQ(combine_cpu_count(12, 8, 16), 8u);
    EXPECT_EQ(combine_cpu_count(3, 0, 16), 3u);  // no affinity mask: online processors
    EXPECT_EQ(combine_cpu_count(std::nullopt, 0, 16), 16u);
    EXPECT_EQ(combine_cpu_count(4, 0, -1), 1u);  // neither: one processor
}

}  // namespace
