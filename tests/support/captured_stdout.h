// What a piece of a test writes to descriptor 1, for tests/cpp and tests/host_capi.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vorlax::test {

// Everything written to descriptor 1 while `body` runs: the descriptor points at a scratch file
// meanwhile and is put back afterwards.
template <class Body>
std::string captured_stdout(Body&& body) {
    std::fflush(stdout);
    char path[] = "/tmp/vorlax_stdout_XXXXXX";
    int file = mkstemp(path);
    if (file < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    int saved = dup(1);
    dup2(file, 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char buffer[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(file);
    unlink(path);
    return text;
}

}  // namespace vorlax::test
