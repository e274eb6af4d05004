// Unnamed temporary files and the descriptor plumbing of an order search.
//
// A search decodes the compressed data at every order at once, so its input
// must be readable many times over, each order from its own position: a
// regular file is read in place with pread(); anything that can be read only
// once (a pipe, a terminal, a device) is first copied into a scratch file,
// which is then read the same way. Outputs that cannot be replaced by a
// rename (standard output, a device, a pipe) get one scratch file per order;
// the output of the order that is kept is copied out at the end.
//
// A scratch file has no name in its folder from the moment it exists
// (O_TMPFILE, or a name removed right after mkstemp where the file system
// has no unnamed files): it is gone as soon as its descriptor is closed,
// however the process ends, even by SIGKILL.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "talven/talven.hpp"

namespace talven {

// A new, empty scratch file in `folder` ("" is the working folder), open
// for reading and writing; -1 with errno set when it cannot be made.
int create_scratch(const std::string &folder);

// The folder for scratch files that belong to no named output: $TMPDIR when
// set, else /tmp.
std::string default_scratch_folder();

// A reader of descriptor `fd` from `offset` on, with pread(): it leaves the
// descriptor's own position alone, so any number of readers share one
// descriptor, each on its own thread.
struct DescriptorReader {
    int fd = -1;
    off_t offset = 0;
};
Source descriptor_source(DescriptorReader &reader);

// Writes every byte to `fd`; false when that failed.
bool write_all(int fd, const void *bytes, std::size_t nbytes);
// A Sink that writes to descriptor `*fd` with write_all().
Sink descriptor_sink(int *fd);

enum class CopyResult { ok, read_failed, write_failed };

// Copies the rest of `from` into descriptor `to`.
CopyResult copy_stream_to_descriptor(std::FILE *from, int to);

// Copies all of descriptor `from`, from its start, into `to` (not flushed).
CopyResult copy_descriptor_to_stream(int from, std::FILE *to);

// Compares the whole contents of two descriptors, byte for byte, from their
// starts. A read that fails makes the answer `unreadable`: never a guess at
// "different".
enum class Comparison { same, different, unreadable };
Comparison compare_contents(int a, int b);

}  // namespace talven
