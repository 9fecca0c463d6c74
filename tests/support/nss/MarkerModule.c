/* A shared library that only tells that it was loaded: its constructor
 * creates "<own path>.loaded". Tests name it in an NSS module list to see
 * whether a program that opens the database runs code the list names. It is
 * built without sanitizers so that the NSS tools can load it too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static void markLoaded(void) __attribute__((constructor));

static void markLoaded(void)
{
    Dl_info info;
    char marker[4096];
    if (dladdr((void*)&markLoaded, &info) == 0 || info.dli_fname == NULL) {
        return;
    }
    if (snprintf(marker, sizeof marker, "%s.loaded", info.dli_fname) >= (int)sizeof marker) {
        return;
    }
    int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    }
}
