// Which file a name or a descriptor is: the standard streams named "-",
// and the test that two of them are one file.
//
// A file is known by its device and inode number (st_dev, st_ino), so that
// every spelling of it is caught: another path, a hard or symbolic link,
// /dev/stdout, /proc/self/fd/1.
#pragma once

#include <string>

namespace talven {

// True for the name that stands for standard input or standard output.
bool is_standard_name(const std::string &name);

// True when `name` exists (links followed) and is the file that descriptor
// `fd` has open.
bool names_open_file(const std::string &name, int fd);

// True when `fd` has a regular file open and `name`, or descriptor
// `other_fd`, is that same file: writing one would empty or grow the other
// while it is read.
bool same_regular_file(int fd, const std::string &name);
bool same_regular_file(int fd, int other_fd);

// True when `name` names descriptor `fd` itself rather than a file: "-",
// /dev/stdin (fd 0), /dev/stdout (fd 1), /dev/fd/N or /proc/self/fd/N.
bool names_descriptor(const std::string &name, int fd);

// True when descriptor `fd` has a regular file open.
bool is_regular_descriptor(int fd);

}  // namespace talven
