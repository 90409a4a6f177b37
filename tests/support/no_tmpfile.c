// Loaded with LD_PRELOAD, takes O_TMPFILE away from a program, as an older kernel or a file system
// without it does (open fails with EOPNOTSUPP): the tests run zelm-list's other way of writing
// with it. Every other open goes through unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

// The mode argument is there only when the flags ask for one.
#define MODE_OF(flags, last)                                         \
    mode_t mode = 0;                                                 \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) { \
        va_list args;                                                \
        va_start(args, last);                                        \
        mode = va_arg(args, mode_t);                                 \
        va_end(args);                                                \
    }

static int Refused(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE)
        return 0;
    errno = EOPNOTSUPP;
    return 1;
}

#define OPEN(name)                                                               \
    int name(const char* path, int flags, ...)                                   \
    {                                                                            \
        MODE_OF(flags, flags)                                                    \
        if (Refused(flags))                                                      \
            return -1;                                                           \
        static OpenFunction next;                                                \
        if (next == NULL)                                                        \
            next = (OpenFunction)dlsym(RTLD_NEXT, #name);                        \
        return next(path, flags, mode);                                          \
    }

#define OPENAT(name)                                                             \
    int name(int dir, const char* path, int flags, ...)                          \
    {                                                                            \
        MODE_OF(flags, flags)                                                    \
        if (Refused(flags))                                                      \
            return -1;                                                           \
        static OpenAtFunction next;                                              \
        if (next == NULL)                                                        \
            next = (OpenAtFunction)dlsym(RTLD_NEXT, #name);                      \
        return next(dir, path, flags, mode);                                     \
    }

OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)
