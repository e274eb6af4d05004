#include "stream_harness.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "coder/arith_decoder.h"
#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "codec/compress_loop.h"
#include "codec/decompress_loop.h"
#include "model/context_node.h"
#include "common/failure.h"

namespace talven_test {

namespace {

std::size_t read_memory(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto *source = static_cast<MemorySource *>(context);
    const std::size_t piece = std::min<std::size_t>(capacity, 1000 + source->position % 7);
    const std::size_t n = std::min(piece, source->data->size() - source->position);
    if (n != 0)  // an empty vector may have no storage: memcpy from null is undefined
        std::memcpy(buffer, source->data->data() + source->position, n);
    source->position += n;
    return n;
}

void write_growing(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *sink = static_cast<Bytes *>(context);
    sink->insert(sink->end(), bytes, bytes + nbytes);
}

struct PoisonedSink {
    Bytes buffer;
    std::size_t length = 0;
};

void write_poisoned(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *sink = static_cast<PoisonedSink *>(context);
    if (nbytes > sink->buffer.size() - sink->length)
        talven::abort_with_message(OUTPUT_OVERFLOW);
    std::memcpy(sink->buffer.data() + sink->length, bytes, nbytes);
    sink->length += nbytes;
}

// Releases the model however the run ends.
struct ModelGuard {
    talven::Model &model;
    ~ModelGuard() { talven::destroy_model(model); }
};

}  // namespace

talven::ByteSource memory_source(MemorySource &source) { return talven::ByteSource{&source, read_memory}; }

talven::ByteSink growing_sink(Bytes &bytes) { return talven::ByteSink{&bytes, write_growing}; }

Bytes compress_bytes(const Bytes &input, int order, std::FILE *report)
{
    talven::Model model;
    ModelGuard guard{model};
    model.model_order = order;
    talven::build_model(model);
    MemorySource source{&input};
    auto reader = std::make_unique<talven::ByteReader>();
    talven::init_reader(*reader, talven::ByteSource{&source, read_memory});
    Bytes stream;
    auto bits = std::make_unique<talven::BitWriter>();
    talven::init_bits(*bits, growing_sink(stream));
    talven::ArithEncoder coder;
    talven::init_coder(coder);
    talven::compress_stream(model, *reader, coder, *bits, report);
    return stream;
}

DecodeResult decompress_bytes(const Bytes &stream, int order, std::size_t capacity, std::FILE *report)
{
    DecodeResult result;
    PoisonedSink sink;
    sink.buffer.assign(capacity, POISON);
    try {
        talven::Model model;
        ModelGuard guard{model};
        model.model_order = order;
        talven::build_model(model);
        MemorySource source{&stream};
        auto reader = std::make_unique<talven::ByteReader>();
        talven::init_reader(*reader, talven::ByteSource{&source, read_memory});
        talven::ArithDecoder decoder;
        talven::init_decoder(decoder, *reader);
        auto writer = std::make_unique<talven::ByteWriter>();
        talven::init_writer(*writer, talven::ByteSink{&sink, write_poisoned});
        talven::decompress_stream(model, decoder, *writer, report);
        result.accepted = true;
    } catch (const talven::Fatal &failure) {
        result.failure = failure.message;
    }
    result.output.assign(sink.buffer.begin(), sink.buffer.begin() + static_cast<std::ptrdiff_t>(sink.length));
    result.untouched_poison =
        std::all_of(sink.buffer.begin() + static_cast<std::ptrdiff_t>(sink.length), sink.buffer.end(),
                    [](std::uint8_t b) { return b == POISON; });
    return result;
}

std::string drain_report(std::FILE *report)
{
    std::string text;
    std::rewind(report);
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, report)) > 0)
        text.append(block, n);
    std::fclose(report);
    return text;
}

std::size_t count_of(const std::string &text, const std::string &needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        n++;
    return n;
}

}  // namespace talven_test
