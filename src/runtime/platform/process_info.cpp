#include "runtime/platform/process_info.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace vorlax::platform {

namespace {

int s_argc = 0;
char** s_argv = nullptr;

// glibc calls every .init_array function of a loaded object with (argc, argv, envp): the way to
// see the argument vector from a library without /proc.
void capture_arguments(int argc, char** argv, char**) {
    s_argc = argc;
    s_argv = argv;
}
__attribute__((section(".init_array"), used)) void (*const s_capture)(int, char**, char**) = capture_arguments;

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Mount points in mountinfo escape space, tab, newline and backslash as \ooo.
std::string unescape_mount_path(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::all_of(s.begin() + i + 1, s.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// One cgroup hierarchy the process belongs to: where it is mounted and the process's group in it.
struct CgroupPlace {
    std::string group_dir;   // the directory of the process's group
    std::string mount_dir;   // the hierarchy's mount point: the walk up stops there
};

// Finds the mount of a hierarchy in mountinfo: for v2 the "cgroup2" mount, for v1 the "cgroup"
// mount whose super options name the "cpu" controller. `group` is the path from /proc/self/cgroup.
std::optional<CgroupPlace> locate(const std::string& root, bool v2, const std::string& group) {
    auto mountinfo = read_file(root + "/proc/self/mountinfo");
    if (!mountinfo) return std::nullopt;
    for (const auto& line : split(*mountinfo, '\n')) {
        std::vector<std::string> fields = split(line, ' ');
        auto dash = std::find(fields.begin(), fields.end(), "-");
        if (dash == fields.end() || fields.end() - dash < 4 || fields.size() < 5) continue;
        const std::string& fstype = dash[1];
        if (v2 ? fstype != "cgroup2" : fstype != "cgroup") continue;
        if (!v2) {
            auto options = split(dash[3], ',');
            if (std::find(options.begin(), options.end(), "cpu") == options.end()) continue;
        }
        std::string mount_root = unescape_mount_path(fields[3]);
        std::string mount_point = unescape_mount_path(fields[4]);
        // The group path is relative to the mount's root; a group outside it is not visible here.
        std::string relative = group;
        if (mount_root != "/") {
            if (group.compare(0, mount_root.size(), mount_root) != 0) continue;
            relative = group.substr(mount_root.size());
        }
        std::string mount_dir = root + (mount_point == "/" ? "" : mount_point);
        return CgroupPlace{mount_dir + relative, mount_dir};
    }
    return std::nullopt;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

std::optional<uint64_t> quota_limit(uint64_t quota, uint64_t period) {
    if (period == 0) return std::nullopt;
    return std::max<uint64_t>(1, quota / period);
}

// "max 100000" (no quota) or "<quota> <period>".
std::optional<uint64_t> read_cpu_max(const std::string& dir) {
    auto text = read_file(dir + "/cpu.max");
    if (!text) return std::nullopt;
    auto fields = split(text->substr(0, text->find('\n')), ' ');
    if (fields.size() != 2) return std::nullopt;
    auto quota = parse_u64(fields[0]), period = parse_u64(fields[1]);
    if (!quota || !period) return std::nullopt;  // "max": unbounded at this level
    return quota_limit(*quota, *period);
}

std::optional<uint64_t> read_cfs_quota(const std::string& dir) {
    auto quota_text = read_file(dir + "/cpu.cfs_quota_us"), period_text = read_file(dir + "/cpu.cfs_period_us");
    if (!quota_text || !period_text) return std::nullopt;
    auto quota = parse_u64(*quota_text), period = parse_u64(*period_text);  // "-1": no quota
    if (!quota || !period) return std::nullopt;
    return quota_limit(*quota, *period);
}

// The smallest limit from the group's directory up to the hierarchy's mount point: a parent's
// quota bounds its children too.
std::optional<uint64_t> walk_up(const CgroupPlace& place, std::optional<uint64_t> (*read_level)(const std::string&)) {
    std::optional<uint64_t> limit;
    std::string dir = place.group_dir;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    for (;;) {
        if (auto level = read_level(dir)) limit = limit ? std::min(*limit, *level) : *level;
        if (dir.size() <= place.mount_dir.size()) break;
        dir.erase(dir.rfind('/'));
        if (dir.size() < place.mount_dir.size()) break;
    }
    return limit;
}

}  // namespace

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    for (int i = 0; i < s_argc && s_argv != nullptr && s_argv[i] != nullptr; ++i) args.emplace_back(s_argv[i]);
    return args;
}

std::optional<std::pair<std::string, std::string>> split_environment_entry(std::string_view entry) {
    if (entry.size() < 2) return std::nullopt;
    size_t eq = entry.find('=', 1);
    if (eq == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))};
}

std::vector<std::pair<std::string, std::string>> environment_entries() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (auto kv = split_environment_entry(*e)) entries.push_back(std::move(*kv));
    }
    return entries;
}

std::string executable_path() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);  // the target may have been cut: try with more room
    }
}

std::optional<uint64_t> cgroup_cpu_limit(const std::string& root_in) {
    std::string root = root_in == "/" ? "" : root_in;
    auto membership = read_file(root + "/proc/self/cgroup");
    if (!membership) return std::nullopt;
    std::optional<std::string> v2_group, v1_group;
    for (const auto& line : split(*membership, '\n')) {
        size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
        std::string group = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            v2_group = group;
        } else {
            auto names = split(controllers, ',');
            if (std::find(names.begin(), names.end(), "cpu") != names.end()) v1_group = group;
        }
    }
    if (v2_group) {
        if (auto place = locate(root, true, *v2_group); place && file_exists(place->group_dir + "/cgroup.controllers"))
            return walk_up(*place, read_cpu_max);
    }
    if (v1_group) {
        if (auto place = locate(root, false, *v1_group)) return walk_up(*place, read_cfs_quota);
    }
    return std::nullopt;
}

uint64_t combine_cpu_count(std::optional<uint64_t> limit, long affinity_count, long online_count) {
    uint64_t cap = limit.value_or(UINT64_MAX);
    if (affinity_count > 0) return std::min<uint64_t>(static_cast<uint64_t>(affinity_count), cap);
    if (online_count > 0) return std::min<uint64_t>(static_cast<uint64_t>(online_count), cap);
    return 1;
}

uint64_t available_cpu_count() {
    cpu_set_t mask;  // 1024 bits
    CPU_ZERO(&mask);
    long affinity = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
    return combine_cpu_count(cgroup_cpu_limit("/"), affinity, sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace vorlax::platform
