/* Loads each library named on the command line with dlopen (RTLD_NOW | RTLD_LOCAL, as a VM loads
   its plug-ins), in order, then prints one line per library from a thread started after the
   loads: "static" when glibc placed the library's thread-local storage in the static TLS area (so
   the TLS descriptors of its code answer a fixed offset), "dynamic" when the thread's block is
   allocated on first use (every access then looks it up in the dynamic linker's tables), "none"
   for a library without thread-local storage.

   A new thread tells them apart: its static blocks are set up when it starts, its dynamic ones
   only when it first touches them, and it touches none of them here (dlinfo's RTLD_DI_TLS_DATA
   answers NULL for a block not made yet). Exit status 2 when a library cannot be loaded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

static int g_count;
static void** g_handles;

static void* report(void* unused) {
    (void)unused;
    for (int i = 0; i < g_count; ++i) {
        size_t modid = 0;
        void* block = NULL;
        if (dlinfo(g_handles[i], RTLD_DI_TLS_MODID, &modid) != 0 || modid == 0) {
            puts("none");
            continue;
        }
        if (dlinfo(g_handles[i], RTLD_DI_TLS_DATA, &block) != 0) {
            puts("error");
            continue;
        }
        puts(block != NULL ? "static" : "dynamic");
    }
    return NULL;
}

int main(int argc, char** argv) {
    g_count = argc - 1;
    g_handles = calloc((size_t)argc, sizeof(void*));
    if (g_handles == NULL) return 2;
    for (int i = 0; i < g_count; ++i) {
        g_handles[i] = dlopen(argv[i + 1], RTLD_NOW | RTLD_LOCAL);
        if (g_handles[i] == NULL) {
            fprintf(stderr, "dlopen: %s\n", dlerror());
            return 2;
        }
    }
    pthread_t thread;
    if (pthread_create(&thread, NULL, report, NULL) != 0 || pthread_join(thread, NULL) != 0) return 2;
    return 0;
}
