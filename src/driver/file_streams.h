// The programs' side of their files: a written stream closed with its
// failure checked. (Whether two names are one file: standard_streams.h.)
#pragma once

#include <cstdio>
#include <string>

#include "driver/messages.h"

namespace talven {

// Glossary:
//   file           the open stream.
//   write_failure  the message thrown when writing or closing fails.
struct FileStream {
    std::FILE *file = nullptr;
    const char *write_failure = COMPRESSED_WRITE_FAILURE;
};

// SYNCED: the data is on the disk (fsync) before the stream is closed, as a
// file must be before it is renamed over an older one.
enum class Durability { BUFFERED, SYNCED };

// Flushes and closes a written stream; throws its write_failure when any
// byte could not be written (or, SYNCED, could not be synced).
void close_written(FileStream &stream, Durability durability = Durability::BUFFERED);

}  // namespace talven
