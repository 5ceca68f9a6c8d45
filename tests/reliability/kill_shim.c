/* Preloaded into tavrix-update-cli by the crash tests only: counts the calls
 * that change the device disk (or finish a change) and raises SIGKILL right
 * after the Nth, so that a test can stop the tool between any two steps of
 * a write, as a power cut or a killed process would.
 *
 * Environment:
 *   TAVRIX_SHIM_ROOT     real path of the disk's root; only calls on names
 *                        below it count
 *   TAVRIX_SHIM_KILL_AT  N: SIGKILL right after the Nth counted call (none
 *                        when unset or 0)
 *   TAVRIX_SHIM_TRACE    file to which each counted call appends a line
 *                        "N CALL PATH", the killing one included
 *
 * Counted: opens for writing (O_WRONLY, O_RDWR, O_CREAT or O_TRUNC), write,
 * pwrite, fsync, fdatasync, syncfs, ftruncate, close of a file opened for writing,
 * rename, renameat, renameat2, mkdir, mkdirat, unlink, unlinkat. The first
 * such call is the update job's first change of the disk: nothing before
 * the job writes to it. Reads and O_PATH opens do not change the disk and
 * are not counted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { kMaxFd = 65536, kUnderRoot = 1, kWritable = 2 };

static unsigned char fd_flags[kMaxFd];
static char root[PATH_MAX];
static size_t root_length;
static long kill_at;
static long counted;
static int trace_fd = -1;
static int ready;

static void Init(void) {
    if (__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) return;
    const char* r = getenv("TAVRIX_SHIM_ROOT");
    if (r != NULL && strlen(r) < sizeof root) {
        strcpy(root, r);
        root_length = strlen(root);
        while (root_length > 1 && root[root_length - 1] == '/') root[--root_length] = '\0';
    }
    const char* n = getenv("TAVRIX_SHIM_KILL_AT");
    kill_at = n != NULL ? atol(n) : 0;
    const char* t = getenv("TAVRIX_SHIM_TRACE");
    if (t != NULL) trace_fd = (int)syscall(SYS_openat, AT_FDCWD, t, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    __atomic_store_n(&ready, 1, __ATOMIC_RELEASE);
}

static int UnderRoot(const char* path) {
    return root_length > 0 && strncmp(path, root, root_length) == 0 &&
           (path[root_length] == '/' || path[root_length] == '\0');
}

/* The path an open descriptor stands for, as the kernel names it. */
static int PathOfFd(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    if (n < 0) return 0;
    out[n] = '\0';
    return 1;
}

/* `name` relative to the folder `dirfd`, made absolute. */
static int PathAt(int dirfd, const char* name, char* out, size_t size) {
    if (name[0] == '/') {
        const int n = snprintf(out, size, "%s", name);
        return n > 0 && (size_t)n < size;
    }
    char folder[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (getcwd(folder, sizeof folder) == NULL) return 0;
    } else if (!PathOfFd(dirfd, folder, sizeof folder)) {
        return 0;
    }
    const int n = snprintf(out, size, "%s/%s", folder, name);
    return n > 0 && (size_t)n < size;
}

/* One counted call, already made: traced, and the end of the process when
 * it is the chosen one. */
static void Count(const char* call, const char* path) {
    const long index = __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST);
    const int killing = kill_at > 0 && index == kill_at;
    if (trace_fd >= 0) {
        char line[PATH_MAX + 128];
        const int n = snprintf(line, sizeof line, "%ld %s %s%s\n", index, call, path, killing ? " KILL" : "");
        if (n > 0) syscall(SYS_write, trace_fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    }
    if (killing) {
        syscall(SYS_kill, getpid(), SIGKILL);
        for (;;) pause();
    }
}

#define REAL(name) \
    static __typeof__(&name) real_##name; \
    if (real_##name == NULL) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static void Opened(int fd, int flags) {
    if (fd < 0 || fd >= kMaxFd) return;
    char path[PATH_MAX];
    fd_flags[fd] = 0;
    if (!PathOfFd(fd, path, sizeof path) || !UnderRoot(path)) return;
    const int writable = (flags & O_PATH) == 0 && ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0);
    fd_flags[fd] = (unsigned char)(kUnderRoot | (writable ? kWritable : 0));
    if (writable) Count((flags & O_TRUNC) ? "open-trunc" : "open-write", path);
}

static void FdCall(const char* call, int fd) {
    if (fd < 0 || fd >= kMaxFd || !(fd_flags[fd] & kUnderRoot)) return;
    char path[PATH_MAX];
    if (!PathOfFd(fd, path, sizeof path)) strcpy(path, "?");
    struct stat st;
    if (strcmp(call, "fsync") == 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) call = "fsync-folder";
    Count(call, path);
}

static void NameCall(const char* call, int dirfd, const char* name) {
    char path[PATH_MAX];
    if (name == NULL || !PathAt(dirfd, name, path, sizeof path) || !UnderRoot(path)) return;
    Count(call, path);
}

static mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    Init();
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    REAL(open);
    const int fd = real_open(path, flags, mode);
    Opened(fd, flags);
    return fd;
}

int open64(const char* path, int flags, ...) {
    Init();
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    REAL(open64);
    const int fd = real_open64(path, flags, mode);
    Opened(fd, flags);
    return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
    Init();
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    REAL(openat);
    const int fd = real_openat(dirfd, path, flags, mode);
    Opened(fd, flags);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
    Init();
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    REAL(openat64);
    const int fd = real_openat64(dirfd, path, flags, mode);
    Opened(fd, flags);
    return fd;
}

ssize_t write(int fd, const void* data, size_t n) {
    Init();
    REAL(write);
    const ssize_t done = real_write(fd, data, n);
    const int saved = errno;
    FdCall("write", fd);
    errno = saved;
    return done;
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
    Init();
    REAL(pwrite);
    const ssize_t done = real_pwrite(fd, data, n, offset);
    const int saved = errno;
    FdCall("pwrite", fd);
    errno = saved;
    return done;
}

ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) {
    Init();
    REAL(pwrite64);
    const ssize_t done = real_pwrite64(fd, data, n, offset);
    const int saved = errno;
    FdCall("pwrite", fd);
    errno = saved;
    return done;
}

int fsync(int fd) {
    Init();
    REAL(fsync);
    const int result = real_fsync(fd);
    const int saved = errno;
    FdCall("fsync", fd);
    errno = saved;
    return result;
}

int fdatasync(int fd) {
    Init();
    REAL(fdatasync);
    const int result = real_fdatasync(fd);
    const int saved = errno;
    FdCall("fdatasync", fd);
    errno = saved;
    return result;
}

int syncfs(int fd) {
    Init();
    REAL(syncfs);
    const int result = real_syncfs(fd);
    const int saved = errno;
    FdCall("syncfs", fd);
    errno = saved;
    return result;
}

int ftruncate(int fd, off_t length) {
    Init();
    REAL(ftruncate);
    const int result = real_ftruncate(fd, length);
    const int saved = errno;
    FdCall("ftruncate", fd);
    errno = saved;
    return result;
}

int close(int fd) {
    Init();
    char path[PATH_MAX] = "?";
    const int counted_close = fd >= 0 && fd < kMaxFd && (fd_flags[fd] & kWritable);
    if (counted_close) PathOfFd(fd, path, sizeof path);
    if (fd >= 0 && fd < kMaxFd) fd_flags[fd] = 0;
    REAL(close);
    const int result = real_close(fd);
    const int saved = errno;
    if (counted_close) Count("close", path);
    errno = saved;
    return result;
}

int rename(const char* from, const char* to) {
    Init();
    REAL(rename);
    const int result = real_rename(from, to);
    const int saved = errno;
    if (result == 0) NameCall("rename", AT_FDCWD, to);
    errno = saved;
    return result;
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
    Init();
    REAL(renameat);
    const int result = real_renameat(fromdir, from, todir, to);
    const int saved = errno;
    if (result == 0) NameCall("rename", todir, to);
    errno = saved;
    return result;
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    Init();
    REAL(renameat2);
    const int result = real_renameat2(fromdir, from, todir, to, flags);
    const int saved = errno;
    if (result == 0) NameCall("rename", todir, to);
    errno = saved;
    return result;
}

int mkdir(const char* path, mode_t mode) {
    Init();
    REAL(mkdir);
    const int result = real_mkdir(path, mode);
    const int saved = errno;
    if (result == 0) NameCall("mkdir", AT_FDCWD, path);
    errno = saved;
    return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    Init();
    REAL(mkdirat);
    const int result = real_mkdirat(dirfd, path, mode);
    const int saved = errno;
    if (result == 0) NameCall("mkdir", dirfd, path);
    errno = saved;
    return result;
}

int unlink(const char* path) {
    Init();
    char full[PATH_MAX];
    const int known = PathAt(AT_FDCWD, path, full, sizeof full);
    REAL(unlink);
    const int result = real_unlink(path);
    const int saved = errno;
    if (result == 0 && known && UnderRoot(full)) Count("unlink", full);
    errno = saved;
    return result;
}

int unlinkat(int dirfd, const char* path, int flags) {
    Init();
    char full[PATH_MAX];
    const int known = PathAt(dirfd, path, full, sizeof full);  /* before: the name is gone after */
    REAL(unlinkat);
    const int result = real_unlinkat(dirfd, path, flags);
    const int saved = errno;
    if (result == 0 && known && UnderRoot(full)) Count("unlink", full);
    errno = saved;
    return result;
}
