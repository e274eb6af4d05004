// In-memory runs of the compression and decompression loops: the loops the
// programs run (compress_stream(), decompress_stream()) over memory streams
// instead of files, for the unit tests, the fault tests and the fuzz
// targets. The model is always released, whether the run completes or
// ends with a Fatal.
//
//   compress_into / decompress_into   one run into any sink, with an
//       allocator that refuses request `fail_at` and reads in `chunk`
//       pieces; how it ended is returned, never thrown.
//   compress_bytes                    talven's output; the run must not fail
//       (a Fatal escapes to the test).
//   decompress_bytes                  a decoding into a poisoned buffer of
//       `capacity` bytes, with its verdict, its output and whether every
//       byte past the output is still poison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "coder/byte_stream.h"
#include "support/bytes.h"
#include "support/memory_streams.h"

namespace talven_test {

struct RunSettings {
    int order = 3;
    std::uint64_t fail_at = 0;          // the allocation request refused; 0: none
    std::size_t chunk = VARYING_CHUNKS;  // how the source hands out the input
    std::FILE *report = nullptr;         // progress lines and flush notices, when not null
};

// How a run ended: `failure` is null after a complete run, else the message
// of the Fatal that ended it. `requests` counts the allocation requests.
struct RunResult {
    const char *failure = nullptr;
    std::uint64_t requests = 0;
    bool ok() const { return failure == nullptr; }
};

RunResult compress_into(const std::uint8_t *data, std::size_t size, talven::ByteSink sink, const RunSettings &settings);
RunResult decompress_into(const std::uint8_t *data, std::size_t size, talven::ByteSink sink,
                          const RunSettings &settings);

Bytes compress_bytes(const std::uint8_t *data, std::size_t size, int order, std::FILE *report = nullptr);
inline Bytes compress_bytes(const Bytes &input, int order, std::FILE *report = nullptr)
{
    return compress_bytes(input.data(), input.size(), order, report);
}

// talven's output and the report of the run (progress lines, flush notices
// and the final line end, as talven prints them on standard error).
struct Reported {
    Bytes bytes;
    std::string report;
};
Reported compress_reporting(const Bytes &input, int order);

struct DecodeResult {
    bool accepted = false;
    std::string failure;            // the Fatal's message when not accepted
    Bytes output;                   // the bytes written, up to the failure
    bool untouched_poison = true;   // every byte past `output` still POISON
};

// The sink takes at most `capacity` bytes; one more fails the decoding with
// SINK_OVERRUN.
DecodeResult decompress_bytes(const Bytes &stream, int order, std::size_t capacity, std::FILE *report = nullptr);

// True for the messages with which the decoder, or untalven's order search,
// rejects a damaged stream, as opposed to a failure of memory, reading or
// writing: they all start "The compressed file" (the decoder's own are
// listed by talven::is_stream_damage(); the search adds "... is not valid at
// any order" and "... is valid at orders ... which give different data").
bool is_damage(const char *message);
inline bool is_damage(const std::string &message) { return is_damage(message.c_str()); }

}  // namespace talven_test
