/*
 * Tells whether names and descriptors mean one file by comparing text or stat() and fstat()
 * results, opening nothing; a status call that fails gives false.
 */
#include "driver/standard_streams.h"

#include <sys/stat.h>

#include "driver/options.h"

namespace talven {

namespace {

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool is_standard_name(const std::string &name) { return name == STANDARD_STREAM_NAME; }

bool names_open_file(const std::string &name, int fd)
{
    struct stat named, opened;
    // The order matters: same_inode() may read the two structs only after both calls have filled
    // them.
    return stat(name.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && same_inode(named, opened);
}

bool same_regular_file(int fd, const std::string &name)
{
    struct stat named, opened;
    return fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && stat(name.c_str(), &named) == 0 &&
           same_inode(named, opened);
}

bool same_regular_file(int fd, int other_fd)
{
    struct stat a, b;
    // One type check is enough: with an equal inode, `b` is regular too.
    return fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && fstat(other_fd, &b) == 0 && same_inode(a, b);
}

bool names_descriptor(const std::string &name, int fd)
{
    const std::string number = std::to_string(fd);
    // Only text is compared, so the answer holds even for a closed `fd`; for 1, "/dev/fd/1"
    // matches but "/dev/fd/01" does not.
    return is_standard_name(name) || (fd == 0 && name == "/dev/stdin") || (fd == 1 && name == "/dev/stdout") ||
           name == "/dev/fd/" + number || name == "/proc/self/fd/" + number;
}

bool is_regular_descriptor(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace talven
