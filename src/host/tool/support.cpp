// Output, library lookup and leak checking shared by the vxhost commands.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "host/script/script_runner.h"
#include "host/lib/values.h"
#include "host/tool/help_texts.h"
#include "host/tool/tool.h"

namespace vorlax::tool {

// The first error of a write to standard output (index 1) and standard error (index 2), 0 while
// every write has gone through.
static int g_write_errors[3] = {0, 0, 0};

// Writes the whole text, however many calls that takes. The descriptor doubles as the index into
// g_write_errors, so callers may pass only 1 or 2.
static void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        // A signal that arrives before any byte is written is no failure; the same bytes are tried
        // again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {  // nowhere to write to: remembered, for the exit status
            // Only the first error per descriptor is kept. A write that returns 0 sets no errno,
            // so EIO stands in for it and the entry still becomes nonzero.
            if (g_write_errors[fd] == 0) g_write_errors[fd] = written < 0 ? errno : EIO;
            return;
        }
        // A write may take only part of the text; the loop goes on with the rest.
        text.remove_prefix(static_cast<size_t>(written));
    }
}

void write_out(std::string_view text) { write_all(1, text); }
void write_err(std::string_view text) { write_all(2, text); }
void report(std::string_view message) { write_err("vxhost: " + std::string(message) + "\n"); }

// Meant to run last, on the status of the finished command. A status of 0 turns into STATUS_FAILED
// if either stream had a write error; other statuses pass unchanged.
int with_output_checked(int status) {
    // A command that has failed already has said why; the output it could not write is part of it.
    if (status != 0) return status;
    // Only a standard output error gets a message; one on standard error shows in the status
    // alone, since the message would go to that same stream.
    if (g_write_errors[1] != 0) {
        report("cannot write to standard output: " + os_error_description(g_write_errors[1]));
    }
    return g_write_errors[1] != 0 || g_write_errors[2] != 0 ? STATUS_FAILED : 0;
}

// Keeps the low eight bits, as the system does for an exit status: 256 becomes 0 and -1 becomes
// 255. The unsigned cast makes the mask independent of the sign.
int exit_status(int64_t code) { return static_cast<int>(static_cast<uint64_t>(code) & 0xFF); }

// ---- finding the libraries ----------------------------------------------------------------------

static std::string executable_folder() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string below is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string folder(path, static_cast<size_t>(length));
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

// `path` without "." and ".." steps where they can be resolved.
static std::string tidy(const std::string& path) {
    std::error_code error;
    // The error_code overload reports failure without throwing, and the path is then used as it
    // was given. Steps that do not exist are allowed and are tidied by their text alone.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// The first file (in name order) in `folder` named vorlax_MODULE.*.so, or "".
static std::string find_in(const std::string& folder, std::string_view module) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as one without a match, so resolve_library goes on to
    // the next.
    if (dir == nullptr) return {};
    // The closing dot keeps a module name from matching a longer one: "io" does not find
    // vorlax_iox.1.so.
    std::string prefix = "vorlax_" + std::string(module) + ".";
    std::vector<std::string> found;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // The name is copied into the list because the entry's storage may be reused by the next
        // readdir.
        if (name.starts_with(prefix) && name.ends_with(".so")) found.emplace_back(name);
    }
    ::closedir(dir);
    if (found.empty()) return {};
    // readdir gives no fixed order; taking the smallest name makes the choice repeatable when
    // several files match.
    return folder + "/" + *std::min_element(found.begin(), found.end());
}

// Whether this vxhost is an installed one: the plug-in folder (<prefix>/lib/vorlax/plugins) sits
// beside its lib folder. In the build folder the libraries sit in lib itself.
static bool has_installed_plugin_folder(const std::string& base) {
    struct stat info {};
    std::string plugin_folder = tidy(base + "/../lib/vorlax/plugins");
    return ::stat(plugin_folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string with_plugin_folder(std::string_view help) {
    return has_installed_plugin_folder(executable_folder()) ? with_installed_plugin_folder(help) : std::string(help);
}

// Anything with a slash or ending in .so is taken as a path and returned without looking whether
// it exists; opening it will tell. Other names are searched folder by folder, and the first match
// wins.
Result<std::string> resolve_library(std::string_view name_or_path) {
    if (name_or_path.find('/') != std::string_view::npos || name_or_path.ends_with(".so")) return std::string(name_or_path);
    std::string base = executable_folder();
    std::vector<std::string> folders;
    // The installed plug-in folder goes first, so its libraries win over those in the lib folders
    // or beside the executable.
    if (has_installed_plugin_folder(base)) folders.push_back(tidy(base + "/../lib/vorlax/plugins"));
    folders.insert(folders.end(), {tidy(base + "/../lib"), base + "/lib", base});
    for (const std::string& folder : folders) {
        std::string path = find_in(folder, name_or_path);
        if (!path.empty()) return path;
    }
    std::string places;
    for (size_t i = 0; i < folders.size(); ++i) {
        // Three folders read "A, B or C": the last one is joined with " or ", those before it with
        // commas.
        if (i != 0) places += i + 1 == folders.size() ? " or " : ", ";
        places += folders[i];
    }
    return fail(Failure::composed("cannot find the " + std::string(name_or_path) + " library (vorlax_" +
                                  std::string(name_or_path) + ".*.so) in " + places + "; give its path instead"));
}

// Accepts both --io=PATH and --io PATH. Only the second form moves i, to the value, so the
// caller's own ++i then steps past it.
LibraryOption take_library_option(const std::vector<std::string>& args, size_t& i, LibraryOptions& libraries) {
    const std::string& arg = args[i];
    std::string name = arg.substr(0, arg.find('='));
    std::string value;
    if (name != "--io" && name != "--sys" && name != "--plugin") return LibraryOption::NotOne;
    // For --io=x the name has 4 characters and the value starts at 5, after the equals sign. An
    // empty value for --io or --sys makes load_modules use the default name.
    if (arg.size() > name.size()) {
        value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
        value = args[++i];
    } else {
        report("option " + name + " needs a library (a path, or io / sys)");
        return LibraryOption::Failed;
    }
    // A repeated --io or --sys replaces the earlier path, while each --plugin adds one more
    // library.
    if (name == "--io") libraries.io_path = value;
    else if (name == "--sys") libraries.sys_path = value;
    else libraries.extra.push_back(value);
    return LibraryOption::Taken;
}

// Loads io, sys and then the extras in the order given. The first failure ends the loading, and
// the modules opened so far are released with the local vector.
Result<std::vector<std::unique_ptr<host::Plugin>>> load_modules(const LibraryOptions& options) {
    std::vector<std::string> wanted = {options.io_path.empty() ? "io" : options.io_path,
                                      options.sys_path.empty() ? "sys" : options.sys_path};
    wanted.insert(wanted.end(), options.extra.begin(), options.extra.end());
    std::vector<std::unique_ptr<host::Plugin>> modules;
    for (const std::string& name_or_path : wanted) {
        Result<std::string> path = resolve_library(name_or_path);
        if (!path) return fail(path.error());
        Result<std::unique_ptr<host::Plugin>> plugin = host::Plugin::open(*path);
        if (!plugin) return fail(plugin.error());
        for (const auto& loaded : modules) {
            if (loaded->name() == (*plugin)->name()) {  // a script could reach only one of them
                return fail(Failure::composed(*path + ": a module named " + std::string((*plugin)->name()) +
                                              " is already loaded"));
            }
        }
        modules.push_back(std::move(plugin).value());
    }
    return modules;
}

// ---- a run's modules ---------------------------------------------------------------------------------

const host::Plugin* find_io(const std::vector<const host::Plugin*>& modules) {
    for (const host::Plugin* module : modules) {
        if (module->name() != "io") continue;
        // The name alone is not enough: flush_io calls write, so an io module that does not list
        // that function is passed over.
        for (std::string_view function : module->function_names()) {
            if (function == "write") return module;
        }
    }
    return nullptr;
}

// Keeps plain pointers and owns nothing, so the vector's plug-ins must outlive the session.
Session::Session(const std::vector<std::unique_ptr<host::Plugin>>& modules) {
    for (const auto& module : modules) m_modules.push_back(module.get());
    m_io = find_io(m_modules);
}

// find_io reads the member, not the moved-from parameter, which requires m_modules to be declared
// before m_io in the class.
Session::Session(std::vector<const host::Plugin*> modules) : m_modules(std::move(modules)), m_io(find_io(m_modules)) {}

void Session::flush_io() {
    if (m_io == nullptr) return;
    Result<OwnedValue> flushed = m_io->call("write");
    // Only the first failure is kept, and nothing is shown yet; finish reports it once, at the end
    // of the run.
    if (!flushed && !m_flush_failure) m_flush_failure = failure_text(flushed.error());
}

// Flushes a last time, then reports a failure from this or an earlier flush. A status that is
// already nonzero is kept, so a script that exits with 3 still gives 3.
int Session::finish(std::string_view label, int status) {
    flush_io();
    if (!m_flush_failure) return status;
    write_err(std::string(label) + ": error: " + *m_flush_failure + "\n");
    return status == 0 ? STATUS_FAILED : status;
}

// ---- --version ---------------------------------------------------------------------------------------

int version_command() {
    std::string out = std::string("vxhost ") + TOOL_VERSION + "\n";
    bool found = true;
    for (std::string_view module : {"io", "sys"}) {
        Result<std::string> path = resolve_library(module);
        // A failed lookup becomes the same kind of result as a failed open, so one test below
        // handles both.
        Result<std::unique_ptr<host::Plugin>> plugin =
            path ? host::Plugin::open(*path) : fail(path.error());
        if (!plugin) {
            out += std::string(module) + " not loaded: " + failure_text(plugin.error()) + "\n";
            // The loop goes on, so the other module and the ABI line are still printed; only the
            // final status tells of the failure.
            found = false;
            continue;
        }
        const char* version = (*plugin)->descriptor().version;
        out += std::string((*plugin)->name()) + " " + (version != nullptr ? version : "(no version)") + "  " + *path + "\n";
    }
    out += "plug-in ABI " + std::to_string(PLUGIN_ABI_VERSION) + "\n";
    write_out(out);
    return found ? 0 : STATUS_FAILED;
}

// ---- leak checking ---------------------------------------------------------------------------------

void LeakCheck::arm() { m_baseline = host::live_blocks(); }

bool LeakCheck::verify() const {
    if (!m_enabled) return true;
    // With 10 blocks at arm and 12 now, live is 2 and the check fails. Any nonzero difference
    // fails, a negative one too.
    int64_t live = host::live_blocks() - m_baseline;
    if (live == 0) return true;
    report("leak check failed: " + std::to_string(live) + (live == 1 ? " heap block" : " heap blocks") +
           " built by the host still alive (values not released, or handles not given back)");
    return false;
}

}  // namespace vorlax::tool
