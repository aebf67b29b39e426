/*
 * Injected into the backup engine with LD_PRELOAD. Two changes:
 *
 * - statvfs and statvfs64 report at least `generous_bytes` available. The
 *   engine passes the figure to the device, which refuses a backup larger
 *   than the computer's free space (ErrorCode 105) although most of a backup
 *   is often already on disk from the last run. The application watches the
 *   real free space itself and stops the engine before the volume fills.
 *
 * - The engine's standard output is line-buffered. It is a pipe to the
 *   application, which C streams buffer in blocks; progress lines would
 *   arrive in bursts long after they were written.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <sys/statvfs.h>

/* 4 TiB: above the storage of any device the engine backs up. */
static const unsigned long long generous_bytes = 1ULL << 42;

static void raise_available(unsigned long long *available, unsigned long long *free_blocks,
    unsigned long long *total, unsigned long block_size, unsigned long fragment_size)
{
    /* The engine multiplies by the block size, other readers by the fragment
       size: the smaller one makes both products large enough. */
    unsigned long unit = block_size < fragment_size ? block_size : fragment_size;
    if (unit == 0) return;
    unsigned long long wanted = generous_bytes / unit;
    if (*available < wanted) *available = wanted;
    if (*free_blocks < *available) *free_blocks = *available;
    if (*total < *free_blocks) *total = *free_blocks;
}

#define RAISE(buf)                                                                                        \
    do {                                                                                                  \
        unsigned long long available = (buf)->f_bavail, free_blocks = (buf)->f_bfree,                  \
                           total = (buf)->f_blocks;                                                       \
        raise_available(&available, &free_blocks, &total, (buf)->f_bsize, (buf)->f_frsize);               \
        (buf)->f_bavail = available;                                                                      \
        (buf)->f_bfree = free_blocks;                                                                     \
        (buf)->f_blocks = total;                                                                          \
    } while (0)

int statvfs(const char *path, struct statvfs *buf)
{
    int (*real)(const char *, struct statvfs *) = (int (*)(const char *, struct statvfs *))dlsym(RTLD_NEXT, "statvfs");
    if (!real) return -1;
    int rc = real(path, buf);
    if (rc == 0) RAISE(buf);
    return rc;
}

int statvfs64(const char *path, struct statvfs64 *buf)
{
    int (*real)(const char *, struct statvfs64 *)
        = (int (*)(const char *, struct statvfs64 *))dlsym(RTLD_NEXT, "statvfs64");
    if (!real) return -1;
    int rc = real(path, buf);
    if (rc == 0) RAISE(buf);
    return rc;
}

__attribute__((constructor)) static void line_buffer_stdout(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
}
