/*
 * Runs the compressor and decompressor over memory buffers for the tests. The two functions that
 * take a sink do the work: each builds a fresh model, connects source, coder and sink, runs the
 * stream loop, and turns a thrown Fatal into a failure message in the result. The functions below
 * them supply an in-memory sink and repackage that result.
 */
#include "support/codec_runs.h"

#include <cstring>
#include <memory>
#include <utility>

#include "coder/arith_decoder.h"
#include "coder/arith_encoder.h"
#include "codec/compress_loop.h"
#include "codec/decompress_loop.h"
#include "common/failure.h"
#include "model/context_node.h"

namespace talven_test {

namespace {

// A model that is released however the run ends.
struct OwnedModel {
    talven::Model model;
    // Only sets fields, which must be in place before build_model reads them. The caller builds
    // the model inside its try block, so if that throws, this object already exists and its
    // destructor still runs.
    OwnedModel(int order, std::uint64_t fail_at)
    {
        model.model_order = order;
        model.alloc.fail_at = fail_at;
    }
    ~OwnedModel() { talven::destroy_model(model); }
    OwnedModel(const OwnedModel &) = delete;
    OwnedModel &operator=(const OwnedModel &) = delete;
};

}  // namespace

RunResult compress_into(const std::uint8_t *data, std::size_t size, talven::ByteSink sink, const RunSettings &settings)
{
    // Declared outside the try block so that the request count can still be read after a failure.
    OwnedModel owned(settings.order, settings.fail_at);
    RunResult result;
    try {
        talven::build_model(owned.model);
        MemorySource source(data, size, settings.chunk);
        // The reader and writer hold 64 KiB buffers: on the heap, not the stack.
        auto reader = std::make_unique<talven::ByteReader>();
        talven::init_reader(*reader, byte_source(source));
        auto bits = std::make_unique<talven::BitWriter>();
        talven::init_bits(*bits, sink);
        talven::ArithEncoder coder;
        talven::init_coder(coder);
        talven::compress_stream(owned.model, *reader, coder, *bits, settings.report);
    } catch (const talven::Fatal &fatal) {
        result.failure = fatal.message;
    }
    result.requests = owned.model.alloc.requests;
    return result;
}

RunResult decompress_into(const std::uint8_t *data, std::size_t size, talven::ByteSink sink,
                          const RunSettings &settings)
{
    OwnedModel owned(settings.order, settings.fail_at);
    RunResult result;
    try {
        talven::build_model(owned.model);
        MemorySource source(data, size, settings.chunk);
        auto reader = std::make_unique<talven::ByteReader>();
        talven::init_reader(*reader, byte_source(source));
        talven::ArithDecoder decoder;
        // The decoder is handed the reader here, so the reader has to be initialised first.
        talven::init_decoder(decoder, *reader);
        auto writer = std::make_unique<talven::ByteWriter>();
        talven::init_writer(*writer, sink);
        talven::decompress_stream(owned.model, decoder, *writer, settings.report);
    } catch (const talven::Fatal &fatal) {
        result.failure = fatal.message;
    }
    result.requests = owned.model.alloc.requests;
    return result;
}

Bytes compress_bytes(const std::uint8_t *data, std::size_t size, int order, std::FILE *report)
{
    MemorySink sink;
    RunSettings settings;
    settings.order = order;
    settings.report = report;
    const RunResult result = compress_into(data, size, byte_sink(sink), settings);
    // The returned bytes cannot carry a failure, so a failed run goes to abort_with_message
    // instead.
    if (!result.ok())
        talven::abort_with_message(result.failure);
    return sink.bytes;
}

Reported compress_reporting(const Bytes &input, int order)
{
    const ReportStream report;
    // The run has to finish before report.text() collects what it printed.
    Bytes bytes = compress_bytes(input, order, report.file);
    return Reported{std::move(bytes), report.text()};
}

DecodeResult decompress_bytes(const Bytes &stream, int order, std::size_t capacity, std::FILE *report)
{
    PoisonedSink sink(capacity);
    RunSettings settings;
    settings.order = order;
    settings.report = report;
    const RunResult run = decompress_into(stream.data(), stream.size(), byte_sink(sink), settings);
    DecodeResult result;
    result.accepted = run.ok();
    if (!run.ok())
        result.failure = run.failure;
    // Filled in for rejected streams too, so a test can inspect what was written before the
    // failure.
    result.output = sink.written();
    result.untouched_poison = sink.untouched_after();
    return result;
}

bool is_damage(const char *message)
{
    static constexpr char PREFIX[] = "The compressed file";
    // sizeof counts the closing NUL: 20 - 1 compares 19 characters. Comparing the NUL as well
    // would match only a message that ends right after the prefix. A null message gives false.
    return message != nullptr && std::strncmp(message, PREFIX, sizeof PREFIX - 1) == 0;
}

}  // namespace talven_test
