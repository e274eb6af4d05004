// Loaded into a program with LD_PRELOAD: writes a line to the file named by
// TALVEN_SYNC_LOG for every fsync() and rename() the program makes, in
// order, then makes the call. The durability test reads the lines back to
// see that untalven syncs its output before it renames it into place, and
// the folder after.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void record(const char *verb, const char *a, const char *b)
{
    const char *log = std::getenv("TALVEN_SYNC_LOG");
    if (log == nullptr)
        return;
    char line[3 * 4096 + 16];
    const int n = std::snprintf(line, sizeof line, "%s %s%s%s\n", verb, a, b != nullptr ? " " : "", b != nullptr ? b : "");
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || n <= 0)
        return;
    const ssize_t written = write(fd, line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
    (void)written;
    close(fd);
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd)
{
    char proc[64];
    char path[4096] = "?";
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, path, sizeof path - 1);
    if (n > 0)
        path[n] = '\0';
    record("fsync", path, nullptr);
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    record("rename", from, to);
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    return real(from, to);
}
