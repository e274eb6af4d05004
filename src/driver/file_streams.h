// Byte sources and sinks over standard library streams, for the two
// programs. Each reports its own failure with the message of its role.
#pragma once

#include <cstdio>
#include <string>

#include "coder/byte_stream.h"

namespace talven {

// Glossary:
//   file           the open stream.
//   read_failure   the message thrown when reading fails.
//   write_failure  the message thrown when writing or closing fails.
struct FileStream {
    std::FILE *file = nullptr;
    const char *read_failure = "Had trouble reading the input file!";
    const char *write_failure = "Had trouble writing the compressed file!";
};

ByteSource file_source(FileStream &stream);
ByteSink file_sink(FileStream &stream);

// Flushes and closes a stream written through file_sink(); throws its
// write_failure when any byte could not be written.
void close_written(FileStream &stream);

// True when both names exist and are the same regular file on disk, however
// they are spelled: writing one would empty the other.
bool same_regular_file(const std::string &a, const std::string &b);

}  // namespace talven
