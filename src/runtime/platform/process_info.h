// What the process knows about itself: its argument vector, environment, executable path and the
// number of processors it may use. Raw bytes; callers decode them as they need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlax::platform {

// The argument vector glibc passed to the library's initialiser when it was loaded (argv[0]
// first); empty when the library was loaded without one.
std::vector<std::string> process_arguments();

// The environment in the order of the environment block, each entry split at the first "=" after
// its first byte (so a key may start with "="); entries shorter than two bytes or without such an
// "=" are skipped.
std::vector<std::pair<std::string, std::string>> environment_entries();
// The same split for one entry; nullopt when the entry is skipped.
std::optional<std::pair<std::string, std::string>> split_environment_entry(std::string_view entry);

// The target of /proc/self/exe, or "" when it cannot be read.
std::string executable_path();

// The processor limit set by the CPU quota of the process's cgroup (v2 "cpu.max", v1
// "cpu.cfs_quota_us" / "cpu.cfs_period_us"), quota / period in whole processors and at least 1;
// nullopt when no quota is set or none can be read. Files are read below `root`, which is "/" for
// the real system and a fixture tree in tests.
std::optional<uint64_t> cgroup_cpu_limit(const std::string& root = "/");

// The processor count from its three sources: the affinity mask count, else the online count,
// each capped by the limit; 1 when neither gives a count.
uint64_t combine_cpu_count(std::optional<uint64_t> limit, long affinity_count, long online_count);

// The number of processors available to the process.
uint64_t available_cpu_count();

}  // namespace vorlax::platform
