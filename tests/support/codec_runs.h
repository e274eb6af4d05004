// In-memory runs of the compression and decompression loops, for tests.
//
// The loops only see ByteSource / ByteSink, so a test can drive them on
// byte vectors: no files, no processes, and the failure of a damaged stream
// arrives as the Fatal it throws. The decoder's output goes into a buffer
// filled with POISON beforehand and bounded by a capacity, so a byte the
// decoder never wrote cannot pass a comparison and a runaway decode stops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coder/byte_stream.h"

namespace talven_test {

using Bytes = std::vector<std::uint8_t>;

// A source over a byte vector. It hands out odd-sized pieces, so that the
// readers' refill logic meets every kind of boundary, not only whole
// buffers.
struct MemorySource {
    const Bytes *data;
    std::size_t position = 0;
};
talven::ByteSource memory_source(MemorySource &source);

// A sink that appends to a byte vector.
talven::ByteSink growing_sink(Bytes &bytes);

constexpr std::uint8_t POISON = 0xCC;

// talven's output for `input` at `order`. Progress lines and flush notices
// go to `report` when it is not null.
Bytes compress_bytes(const Bytes &input, int order, std::FILE *report = nullptr);

struct DecodeResult {
    bool accepted = false;
    std::string failure;      // the Fatal's message when not accepted
    Bytes output;             // the bytes written, up to the failure
    bool untouched_poison = true;  // every byte past `output` still POISON
};

// decompress_stream() on `stream` at `order`. The sink takes at most
// `capacity` bytes; one more fails the decode with OUTPUT_OVERFLOW.
DecodeResult decompress_bytes(const Bytes &stream, int order, std::size_t capacity, std::FILE *report = nullptr);

inline constexpr const char *OUTPUT_OVERFLOW = "test sink: more output than the capacity allows";

// Reads everything written to a temporary report stream and closes it.
std::string drain_report(std::FILE *report);

// Occurrences of `needle` in `text`.
std::size_t count_of(const std::string &text, const std::string &needle);

}  // namespace talven_test
