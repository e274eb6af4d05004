// Loaded into untalven with LD_PRELOAD: every pread() of a file that is
// hidden (its name starts with a dot, as untalven's temporary outputs do)
// or has no name left (an unlinked scratch file) fails with EIO; the
// compressed input, a named visible file, reads as usual. An order search
// reads its orders' outputs back with pread() to compare them, so this
// makes exactly that comparison meet a read failure.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool hidden_or_unnamed(int fd)
{
    char proc[64];
    char path[4096];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    const char *base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    const char *deleted = " (deleted)";
    const std::size_t length = std::strlen(path), tail = std::strlen(deleted);
    return base[0] == '.' || (length > tail && std::strcmp(path + length - tail, deleted) == 0);
}

using Pread = ssize_t (*)(int, void *, size_t, off_t);

}  // namespace

extern "C" ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    if (hidden_or_unnamed(fd)) {
        errno = EIO;
        return -1;
    }
    static const auto real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    return pread(fd, buffer, count, offset);
}
