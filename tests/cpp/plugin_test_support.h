// Loading the built plug-in libraries into the test process the way the VM does, and private
// copies of them for tests that must see a library's very first call.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "vorlax/plugin.h"

namespace vorlax::testing {

// One dlopen reference to a library, dropped on destruction.
class Library {
public:
    explicit Library(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle == nullptr) ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
    }
    ~Library() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    template <class Function>
    Function* symbol(const char* name) const {
        void* address = m_handle == nullptr ? nullptr : dlsym(m_handle, name);
        if (address == nullptr) ADD_FAILURE() << "no symbol " << name;
        return reinterpret_cast<Function*>(address);
    }
    const PluginDescriptor* init(const HostApi* host) const {
        auto* entry = symbol<decltype(vorlax_plugin_init)>("vorlax_plugin_init");
        return entry == nullptr ? nullptr : entry(host);
    }

private:
    void* m_handle;
};

// A copy of a library file under a fresh name, loaded as an instance of its own: its descriptor,
// memo tables and error texts start untouched whatever the process did with the original.
class FreshCopy {
public:
    explicit FreshCopy(const std::string& original) : m_directory(make_directory()) {
        m_path = m_directory + "/" + std::filesystem::path(original).filename().string();
        std::filesystem::copy_file(original, m_path);
        m_library = std::make_unique<Library>(m_path);
    }
    ~FreshCopy() {
        m_library.reset();
        std::filesystem::remove_all(m_directory);
    }
    const Library& library() const { return *m_library; }

private:
    static std::string make_directory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlax-copy-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        return pattern;
    }
    std::string m_directory;
    std::string m_path;
    std::unique_ptr<Library> m_library;
};

// Runs `body` on a new thread and waits for it: a thread whose per-thread tables start empty.
inline void on_new_thread(const std::function<void()>& body) { std::thread(body).join(); }

}  // namespace vorlax::testing
