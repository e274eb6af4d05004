// In-memory runs of the compressor and the decompressor, for the fuzz
// targets and the fault tests.
//
// Both directions run the same loops as the programs (compress_stream(),
// decompress_stream()) over memory streams instead of files, and always
// release the model, whether the run succeeds or ends with a Fatal. A memory
// sink can be bounded: a run that writes past `limit` bytes is a fault of the
// run, reported as a Fatal of its own, so that a decoder cannot overrun a
// buffer it was handed unnoticed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "coder/arith_decoder.h"
#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "codec/compress_loop.h"
#include "codec/decompress_loop.h"
#include "model/context_node.h"
#include "common/failure.h"

namespace talven::harness {

inline constexpr const char *SINK_OVERRUN = "harness: the run wrote more bytes than the sink holds";

// Reads `size` bytes from `data`, handing out at most `chunk` bytes a call so
// that the reader's refills are exercised too.
struct MemorySource {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::size_t chunk = ~std::size_t{0};
};

inline ByteSource memory_source(MemorySource &source)
{
    return ByteSource{&source, [](void *context, std::uint8_t *buffer, std::size_t capacity) -> std::size_t {
                          auto *s = static_cast<MemorySource *>(context);
                          std::size_t n = s->size - s->position;
                          if (n > capacity)
                              n = capacity;
                          if (n > s->chunk)
                              n = s->chunk;
                          if (n != 0)
                              std::memcpy(buffer, s->data + s->position, n);
                          s->position += n;
                          return n;
                      }};
}

// Appends to `bytes`; refuses to grow past `limit`.
struct MemorySink {
    std::vector<std::uint8_t> bytes;
    std::size_t limit = ~std::size_t{0};
};

inline ByteSink memory_sink(MemorySink &sink)
{
    return ByteSink{&sink, [](void *context, const std::uint8_t *data, std::size_t nbytes) {
                        auto *s = static_cast<MemorySink *>(context);
                        if (nbytes > s->limit - s->bytes.size())
                            abort_with_message(SINK_OVERRUN);
                        s->bytes.insert(s->bytes.end(), data, data + nbytes);
                    }};
}

// Writes into a caller's fixed buffer, position by position; refuses to
// write past its end.
struct FixedSink {
    std::uint8_t *buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t written = 0;
};

inline ByteSink fixed_sink(FixedSink &sink)
{
    return ByteSink{&sink, [](void *context, const std::uint8_t *data, std::size_t nbytes) {
                        auto *s = static_cast<FixedSink *>(context);
                        if (nbytes > s->capacity - s->written)
                            abort_with_message(SINK_OVERRUN);
                        std::memcpy(s->buffer + s->written, data, nbytes);
                        s->written += nbytes;
                    }};
}

// A model that is released however the run ends.
struct OwnedModel {
    Model model;
    explicit OwnedModel(int order, std::uint64_t fail_at = 0)
    {
        model.model_order = order;
        model.alloc.fail_at = fail_at;
    }
    ~OwnedModel() { destroy_model(model); }
    OwnedModel(const OwnedModel &) = delete;
    OwnedModel &operator=(const OwnedModel &) = delete;
};

// How a run ended: `failure` is null after a complete run, else the message
// of the Fatal that ended it. `requests` counts the allocation requests made.
struct RunResult {
    const char *failure = nullptr;
    std::uint64_t requests = 0;
    bool ok() const { return failure == nullptr; }
};

// Compresses `data` at `order` into `sink`, as talven does.
inline RunResult compress_into(const std::uint8_t *data, std::size_t size, int order, ByteSink sink,
                               std::uint64_t fail_at = 0)
{
    OwnedModel owned(order, fail_at);
    RunResult result;
    try {
        build_model(owned.model);
        MemorySource source{data, size};
        auto reader = std::make_unique<ByteReader>();
        init_reader(*reader, memory_source(source));
        BitWriter bits;
        ArithEncoder coder;
        init_bits(bits, sink);
        init_coder(coder);
        compress_stream(owned.model, *reader, coder, bits, nullptr);
    } catch (const Fatal &fatal) {
        result.failure = fatal.message;
    }
    result.requests = owned.model.alloc.requests;
    return result;
}

// The compressed form of `data` at `order`; the run must not fail.
inline std::vector<std::uint8_t> compress_bytes(const std::uint8_t *data, std::size_t size, int order)
{
    MemorySink sink;
    const RunResult result = compress_into(data, size, order, memory_sink(sink));
    if (!result.ok())
        abort_with_message(result.failure);
    return sink.bytes;
}

inline std::vector<std::uint8_t> compress_bytes(const std::vector<std::uint8_t> &data, int order)
{
    return compress_bytes(data.data(), data.size(), order);
}

// Decodes `size` compressed bytes at `order` into `sink`, as untalven does
// for one order. `chunk` bounds the bytes the source hands out per read.
inline RunResult decode_into(const std::uint8_t *data, std::size_t size, int order, ByteSink sink,
                             std::uint64_t fail_at = 0, std::size_t chunk = ~std::size_t{0})
{
    OwnedModel owned(order, fail_at);
    RunResult result;
    try {
        build_model(owned.model);
        MemorySource source{data, size, 0, chunk};
        auto reader = std::make_unique<ByteReader>();
        init_reader(*reader, memory_source(source));
        ArithDecoder decoder;
        init_decoder(decoder, *reader);
        auto writer = std::make_unique<ByteWriter>();
        init_writer(*writer, sink);
        decompress_stream(owned.model, decoder, *writer, nullptr);
    } catch (const Fatal &fatal) {
        result.failure = fatal.message;
    }
    result.requests = owned.model.alloc.requests;
    return result;
}

// True for the messages with which the decoder rejects a damaged stream:
// they all start "The compressed file", which is also how untalven's order
// search tells damage from a failed read, write or allocation.
inline bool is_damage_message(const char *message)
{
    static constexpr char PREFIX[] = "The compressed file";
    return message != nullptr && std::strncmp(message, PREFIX, sizeof PREFIX - 1) == 0;
}

// The order a fuzz input's first byte picks, -1 to 7.
inline int order_from(std::uint8_t first)
{
    return first % (MAX_ORDER - MIN_ORDER + 1) + MIN_ORDER;
}

// Ends the fuzz run with a finding: the target's name, what went wrong and
// the message the core gave, if any.
[[noreturn]] inline void fail(const char *target, const char *what, const char *message)
{
    std::fprintf(stderr, "%s: %s%s%s\n", target, what, message ? ": " : "", message ? message : "");
    std::abort();
}

}  // namespace talven::harness
