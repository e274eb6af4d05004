/*
 * Makes temporary files that vanish with their descriptor, and moves bytes between descriptors, C
 * streams and the Source and Sink callbacks. Writes to a descriptor go through write_all() at its
 * own position, while reads use pread() at an offset the reader keeps. So a scratch file is read
 * back from its start without a rewind, and several readers can share one descriptor.
 */
#include "driver/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talven {

namespace {

constexpr std::size_t BLOCK_NBYTES = 1 << 16;

// Fills `buffer` from `offset` on, up to `capacity` bytes or the end of the
// file; -1 when a read failed.
ssize_t pread_full(int fd, std::uint8_t *buffer, std::size_t capacity, off_t offset)
{
    std::size_t got = 0;
    // pread() may return less than asked; looping until the block is full means a short count
    // comes only at the end of the file, which compare_contents() needs to keep its two files in
    // step.
    while (got < capacity) {
        const ssize_t n = pread(fd, buffer + got, capacity - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

int create_scratch(const std::string &folder)
{
    const std::string where = folder.empty() ? "." : folder;
#ifdef O_TMPFILE
    const int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // These say that the file system (or the kernel) has no unnamed files;
    // any other error is the folder's own and the same for a named file.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
#endif
    std::string pattern = where + "/.talven-scratch-XXXXXX";
    const int named = mkstemp(pattern.data());
    if (named < 0)
        return -1;
    // Unlinked at once: the open descriptor keeps the data, and the space is freed when it is
    // closed, even if the process is killed.
    unlink(pattern.c_str());
    return named;
}

std::string default_scratch_folder()
{
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

Source descriptor_source(DescriptorReader &reader)
{
    // The Source holds a pointer to `reader`, which must outlive it and whose offset advances with
    // each read.
    return Source{&reader, [](void *context, std::uint8_t *buffer, std::size_t capacity) -> std::ptrdiff_t {
                      auto *self = static_cast<DescriptorReader *>(context);
                      for (;;) {
                          const ssize_t n = pread(self->fd, buffer, capacity, self->offset);
                          if (n < 0 && errno == EINTR)
                              continue;
                          if (n < 0)
                              return -1;
                          self->offset += n;
                          return n;
                      }
                  }};
}

bool write_all(int fd, const void *bytes, std::size_t nbytes)
{
    const auto *at = static_cast<const std::uint8_t *>(bytes);
    while (nbytes > 0) {
        const ssize_t n = write(fd, at, nbytes);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as a failure, since retrying it could loop for ever.
        if (n <= 0)
            return false;
        at += n;
        nbytes -= static_cast<std::size_t>(n);
    }
    return true;
}

Sink descriptor_sink(int *fd)
{
    return Sink{fd, [](void *context, const std::uint8_t *bytes, std::size_t nbytes) {
                    return write_all(*static_cast<int *>(context), bytes, nbytes);
                }};
}

CopyResult copy_stream_to_descriptor(std::FILE *from, int to)
{
    std::vector<std::uint8_t> block(BLOCK_NBYTES);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), from);
        if (got > 0 && !write_all(to, block.data(), got))
            return CopyResult::write_failed;
        // fread() falls short only at the end or on an error, so an input of exactly 65536 bytes
        // takes a second pass that reads 0. Bytes read before an error are still written.
        if (got < block.size())
            return std::ferror(from) ? CopyResult::read_failed : CopyResult::ok;
    }
}

// After ok, bytes may still sit in the stream's buffer; the caller must flush it to learn whether
// they were written.
CopyResult copy_descriptor_to_stream(int from, std::FILE *to)
{
    std::vector<std::uint8_t> block(BLOCK_NBYTES);
    for (off_t offset = 0;;) {
        const ssize_t got = pread_full(from, block.data(), block.size(), offset);
        if (got < 0)
            return CopyResult::read_failed;
        if (got == 0)
            return CopyResult::ok;
        if (std::fwrite(block.data(), 1, static_cast<std::size_t>(got), to) != static_cast<std::size_t>(got))
            return CopyResult::write_failed;
        offset += got;
    }
}

Comparison compare_contents(int a, int b)
{
    std::vector<std::uint8_t> block_a(BLOCK_NBYTES), block_b(BLOCK_NBYTES);
    for (off_t offset = 0;;) {
        const ssize_t na = pread_full(a, block_a.data(), block_a.size(), offset);
        const ssize_t nb = pread_full(b, block_b.data(), block_b.size(), offset);
        if (na < 0 || nb < 0)
            return Comparison::unreadable;
        // Lengths are tested first, so memcmp() runs only over blocks of equal length: with files
        // of 65536 and 65537 bytes the first blocks match, then 0 against 1 gives different.
        if (na != nb || std::memcmp(block_a.data(), block_b.data(), static_cast<std::size_t>(na)) != 0)
            return Comparison::different;
        if (na == 0)
            return Comparison::same;
        offset += na;
    }
}

}  // namespace talven
