// Streams over memory for the core's ByteSource and ByteSink.
//
//   MemorySource  hands out a byte range in pieces: whole (as much as the
//                 reader asks for), a fixed chunk (1 byte: every refill
//                 meets a boundary), or VARYING_CHUNKS, odd pieces of 1000
//                 to 1006 bytes, so that the readers' refill logic meets
//                 every kind of boundary. The bytes read never depend on it.
//   MemorySink    keeps everything written to it and counts the writes; a
//                 write past `limit` bytes fails the run with SINK_OVERRUN
//                 (a Fatal, as any sink fails), so that a runaway run stops.
//   discard_sink  drops everything written to it.
//   PoisonedSink  a fixed buffer of `capacity` bytes filled beforehand with
//                 a poison pattern: a byte the run never wrote cannot pass a
//                 comparison, and a write past the capacity fails the run
//                 with SINK_OVERRUN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "coder/byte_stream.h"
#include "support/bytes.h"

namespace talven_test {

inline constexpr std::size_t WHOLE = ~std::size_t{0};
inline constexpr std::size_t VARYING_CHUNKS = 0;
inline constexpr std::size_t UNLIMITED = ~std::size_t{0};
inline constexpr std::uint8_t POISON = 0xCC;
inline constexpr const char *SINK_OVERRUN = "test sink: the run wrote more bytes than the sink holds";

struct MemorySource {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::size_t chunk = WHOLE;  // the most bytes one read hands out; VARYING_CHUNKS for odd pieces

    MemorySource() = default;
    MemorySource(const std::uint8_t *bytes, std::size_t nbytes, std::size_t piece = WHOLE)
        : data(bytes), size(nbytes), chunk(piece)
    {
    }
    explicit MemorySource(const Bytes &bytes, std::size_t piece = WHOLE)
        : MemorySource(bytes.data(), bytes.size(), piece)
    {
    }

    // Copies the next piece, at most `capacity` bytes, into `buffer`;
    // returns its length, 0 at the end.
    std::size_t take(std::uint8_t *buffer, std::size_t capacity);
};
talven::ByteSource byte_source(MemorySource &source);

struct MemorySink {
    Bytes bytes;
    std::size_t limit = UNLIMITED;
    std::size_t writes = 0;

    void put(const std::uint8_t *data, std::size_t nbytes);
};
talven::ByteSink byte_sink(MemorySink &sink);

struct PoisonedSink {
    Bytes buffer;             // `capacity` bytes, poison where nothing was written
    std::size_t length = 0;   // bytes written from the start

    explicit PoisonedSink(std::size_t capacity, std::uint8_t poison = POISON) : buffer(capacity, poison) {}

    void put(const std::uint8_t *data, std::size_t nbytes);
    Bytes written() const { return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)); }
    // Every byte past the written ones still `poison`.
    bool untouched_after(std::uint8_t poison = POISON) const;
};
talven::ByteSink byte_sink(PoisonedSink &sink);

// A sink that drops everything: for runs measured, not kept.
talven::ByteSink discard_sink();

// A temporary stdio stream for the progress lines and notices of a run,
// read back as text; closed at the end of the scope.
struct ReportStream {
    std::FILE *file;
    ReportStream();
    ~ReportStream();
    ReportStream(const ReportStream &) = delete;
    ReportStream &operator=(const ReportStream &) = delete;
    std::string text() const;  // everything written so far
};

}  // namespace talven_test
