// Byte streams as the core sees them: a context pointer and one function.
//
// The core never opens a file. Whoever drives it hands over a source and a
// sink; a source or sink that meets an error reports it by throwing Fatal
// (model/failure.h) with the message that fits its role, so the core needs
// no error codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talven {

// Writes all `nbytes` bytes or throws Fatal.
struct ByteSink {
    void *context;
    void (*write)(void *context, const std::uint8_t *bytes, std::size_t nbytes);
};

// Reads up to `capacity` bytes into `buffer` and returns how many; 0 only at
// the end of the data. Throws Fatal on a read error.
struct ByteSource {
    void *context;
    std::size_t (*read)(void *context, std::uint8_t *buffer, std::size_t capacity);
};

// Hands out a source's bytes one at a time.
//
// Glossary:
//   consumed  bytes handed out so far: the position of the input, a 64-bit
//             count kept here so that it is right for pipes and for inputs
//             of 2 GiB and more.
//   cursor, filled  the unread part of `buffer` is [cursor, filled).
struct ByteReader {
    static constexpr std::size_t CAPACITY = 1 << 16;
    ByteSource source;
    std::uint64_t consumed = 0;
    std::size_t cursor = 0;
    std::size_t filled = 0;
    bool at_end = false;
    std::uint8_t buffer[CAPACITY];
};

inline void init_reader(ByteReader &reader, ByteSource source)
{
    reader.source = source;
    reader.consumed = 0;
    reader.cursor = reader.filled = 0;
    reader.at_end = false;
}

// Refills the buffer; false at the end of the data.
bool refill_reader(ByteReader &reader);

// The next byte (0..255), or -1 at the end of the data.
inline int read_byte(ByteReader &reader)
{
    if (reader.cursor == reader.filled && !refill_reader(reader))
        return -1;
    reader.consumed++;
    return reader.buffer[reader.cursor++];
}

}  // namespace talven

namespace talven {

// Gathers bytes into large writes to a sink.
//
// Glossary:
//   handed  bytes handed to the sink so far.
//   filled  bytes waiting in `buffer`.
struct ByteWriter {
    static constexpr std::size_t CAPACITY = 1 << 16;
    ByteSink sink;
    std::uint64_t handed = 0;
    std::size_t filled = 0;
    std::uint8_t buffer[CAPACITY];
};

inline void init_writer(ByteWriter &writer, ByteSink sink)
{
    writer.sink = sink;
    writer.handed = 0;
    writer.filled = 0;
}

// Hands the waiting bytes to the sink.
void flush_writer(ByteWriter &writer);

// Appends `byte`, handing the waiting bytes to the sink first when the
// buffer is full. `filled` stands for writer.filled, held by the caller in
// a local across many bytes (kept in the struct, it went through memory on
// every byte, since the model's stores may alias it); writer.filled is
// current only around the flush.
inline void write_byte(ByteWriter &writer, std::size_t &filled, std::uint8_t byte)
{
    if (filled == ByteWriter::CAPACITY) [[unlikely]] {
        writer.filled = filled;
        flush_writer(writer);
        filled = writer.filled;
    }
    writer.buffer[filled++] = byte;
}

}  // namespace talven
