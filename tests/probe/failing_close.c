/* Loaded with LD_PRELOAD into a process under test: close(2) of a file whose path holds
   "close-fails" closes it and then answers EIO, as a network file system does when written data
   did not reach the server. Every other descriptor closes as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

__attribute__((visibility("default"))) int close(int fd) {
    static int (*real_close)(int);
    if (real_close == NULL) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    int fails = 0;
    if (length > 0) {
        path[length] = '\0';
        fails = strstr(path, "close-fails") != NULL;
    }
    int result = real_close(fd);
    if (fails && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
