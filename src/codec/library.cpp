// The library interface of include/talven/talven.h over the core.
//
// The core reports every failure by throwing Fatal (model/failure.h) and
// expects its streams to do the same. Here the caller's streams, which
// report failure by their return value, are wrapped into the core's
// ByteSource and ByteSink, and each call catches whatever the core or a
// callback throws and turns it into a Result. Nothing thrown gets past
// guarded().
#include "talven/talven.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "coder/arith_decoder.h"
#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "codec/compress_loop.h"
#include "codec/decompress_loop.h"
#include "model/context_node.h"
#include "common/failure.h"

namespace talven {

// The header's orders are the model's: one range, stated twice only so
// that the public header needs no internal one.
static_assert(LOWEST_ORDER == MIN_ORDER && HIGHEST_ORDER == MAX_ORDER && DEFAULT_ORDER == DEFAULT_MODEL_ORDER);

namespace {

constexpr const char *BAD_ORDER = "The order must be from -1 to 7!";
constexpr const char *MEMORY_FAILURE = "Had trouble holding the output in memory: out of memory!";
constexpr const char *UNEXPECTED_FAILURE = "Had trouble: an unexpected failure!";

// The messages of each side, the same as the programs print.
struct StreamFailures {
    const char *read;
    const char *write;
};
constexpr StreamFailures COMPRESS_FAILURES = {"Had trouble reading the input file!",
                                              "Had trouble writing the compressed file!"};
constexpr StreamFailures DECOMPRESS_FAILURES = {"Had trouble reading the compressed file!",
                                                "Had trouble writing the output file!"};

// The caller's Source as the core's ByteSource: a failure, a missing
// function, a thrown exception or a count beyond the buffer is thrown as
// Fatal with the read message of the side.
struct SourceAdapter {
    Source source;
    const char *failure;
};

std::size_t read_adapted(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto *adapter = static_cast<SourceAdapter *>(context);
    std::ptrdiff_t got = -1;
    if (adapter->source.read != nullptr) {
        try {
            got = adapter->source.read(adapter->source.context, buffer, capacity);
        } catch (...) {
            got = -1;
        }
    }
    if (got < 0 || static_cast<std::size_t>(got) > capacity)
        abort_with_message(adapter->failure);
    return static_cast<std::size_t>(got);
}

struct SinkAdapter {
    Sink sink;
    const char *failure;
};

void write_adapted(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *adapter = static_cast<SinkAdapter *>(context);
    bool written = false;
    if (adapter->sink.write != nullptr) {
        try {
            written = adapter->sink.write(adapter->sink.context, bytes, nbytes);
        } catch (...) {
            written = false;
        }
    }
    if (!written)
        abort_with_message(adapter->failure);
}

// Bytes in memory as a Source.
struct MemorySource {
    const std::uint8_t *data;
    std::size_t nbytes;
    std::size_t position = 0;
};

std::ptrdiff_t read_memory(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto *memory = static_cast<MemorySource *>(context);
    std::size_t n = memory->nbytes - memory->position;
    if (n > capacity)
        n = capacity;
    if (n != 0)
        std::memcpy(buffer, memory->data + memory->position, n);
    memory->position += n;
    return static_cast<std::ptrdiff_t>(n);
}

// A vector as a sink. Its failure to grow is not a write failure but memory
// exhaustion, and is thrown with its own message.
void append_to_vector(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *out = static_cast<std::vector<std::uint8_t> *>(context);
    try {
        out->insert(out->end(), bytes, bytes + nbytes);
    } catch (const std::bad_alloc &) {
        abort_with_message(MEMORY_FAILURE);
    } catch (const std::length_error &) {
        abort_with_message(MEMORY_FAILURE);
    }
}

// The model of one call: the caller's, or one of the call's own that is
// released when the call ends.
struct CallModel {
    Model own;
    Model *model;
    explicit CallModel(Model *given) : model(given != nullptr ? given : &own) {}
    ~CallModel() { destroy_model(own); }
    CallModel(const CallModel &) = delete;
    CallModel &operator=(const CallModel &) = delete;
};

// Runs body(result) and turns anything it throws into a failed Result.
template <typename Body>
Result guarded(Body body)
{
    Result result;
    try {
        body(result);
        result.ok = true;
        result.message = "";
        return result;
    } catch (const Fatal &failure) {
        result.message = failure.message != nullptr ? failure.message : UNEXPECTED_FAILURE;
    } catch (const std::bad_alloc &) {
        result.message = MEMORY_FAILURE;
    } catch (...) {
        result.message = UNEXPECTED_FAILURE;
    }
    result.ok = false;
    result.damaged = is_stream_damage(result.message);
    return result;
}

bool order_accepted(const Settings &settings) { return order_supported(settings.order); }

Result refused_order()
{
    Result result;
    result.message = BAD_ORDER;
    return result;
}

// The core's compression of one stream, at settings.order.
void compress_core(ByteSource input, ByteSink compressed, const Settings &settings, Result &result)
{
    CallModel call(settings.model);
    Model &model = *call.model;
    model.model_order = settings.order;
    build_model(model);
    ByteReader reader;
    init_reader(reader, input);
    BitWriter bits;
    ArithEncoder coder;
    init_bits(bits, compressed);
    init_coder(coder);
    // Counted as the run goes, so that a failed run reports how far it got.
    struct Counts {
        Result &result;
        const ByteReader &reader;
        const BitWriter &bits;
        ~Counts()
        {
            result.input_nbytes = reader.consumed;
            result.output_nbytes = bits.bytes_handed;
        }
    } counts{result, reader, bits};
    compress_stream(model, reader, coder, bits, settings.progress);
}

void decompress_core(ByteSource compressed, ByteSink output, const Settings &settings, Result &result)
{
    CallModel call(settings.model);
    Model &model = *call.model;
    model.model_order = settings.order;
    build_model(model);
    ByteReader reader;
    init_reader(reader, compressed);
    ArithDecoder decoder;
    ByteWriter writer;
    init_writer(writer, output);
    struct Counts {
        Result &result;
        const ByteReader &reader;
        const ByteWriter &writer;
        ~Counts()
        {
            result.input_nbytes = reader.consumed;
            result.output_nbytes = writer.handed;
        }
    } counts{result, reader, writer};
    init_decoder(decoder, reader);
    decompress_stream(model, decoder, writer, settings.progress);
}

}  // namespace

Source stdio_source(std::FILE *file)
{
    return Source{file, [](void *context, std::uint8_t *buffer, std::size_t capacity) -> std::ptrdiff_t {
                      auto *stream = static_cast<std::FILE *>(context);
                      const std::size_t got = std::fread(buffer, 1, capacity, stream);
                      // A short read with data is handed out; the error shows
                      // on the next call, which reads nothing.
                      if (got == 0 && std::ferror(stream))
                          return -1;
                      return static_cast<std::ptrdiff_t>(got);
                  }};
}

Sink stdio_sink(std::FILE *file)
{
    return Sink{file, [](void *context, const std::uint8_t *bytes, std::size_t nbytes) {
                    return std::fwrite(bytes, 1, nbytes, static_cast<std::FILE *>(context)) == nbytes;
                }};
}

namespace {

// The stream-level core of one direction, as compress_core and
// decompress_core.
using Core = void (*)(ByteSource, ByteSink, const Settings &, Result &);

Result run_on_streams(Core core, const StreamFailures &failures, Source input, Sink output, const Settings &settings)
{
    if (!order_accepted(settings))
        return refused_order();
    return guarded([&](Result &result) {
        SourceAdapter source{input, failures.read};
        SinkAdapter sink{output, failures.write};
        core(ByteSource{&source, read_adapted}, ByteSink{&sink, write_adapted}, settings, result);
    });
}

// The buffer form: `out` holds the result only after a call that succeeded.
Result run_on_memory(Core core, const StreamFailures &failures, const std::uint8_t *data, std::size_t nbytes,
                     std::vector<std::uint8_t> &out, const Settings &settings)
{
    out.clear();
    if (!order_accepted(settings))
        return refused_order();
    const Result result = guarded([&](Result &result) {
        MemorySource memory{data, data != nullptr ? nbytes : 0};
        SourceAdapter source{Source{&memory, read_memory}, failures.read};
        core(ByteSource{&source, read_adapted}, ByteSink{&out, append_to_vector}, settings, result);
    });
    if (!result.ok)
        out.clear();
    return result;
}

}  // namespace

Result compress(Source input, Sink compressed, const Settings &settings)
{
    return run_on_streams(compress_core, COMPRESS_FAILURES, input, compressed, settings);
}

Result decompress(Source compressed, Sink output, const Settings &settings)
{
    return run_on_streams(decompress_core, DECOMPRESS_FAILURES, compressed, output, settings);
}

Result compress(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                const Settings &settings)
{
    return run_on_memory(compress_core, COMPRESS_FAILURES, data, nbytes, out, settings);
}

Result decompress(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                  const Settings &settings)
{
    return run_on_memory(decompress_core, DECOMPRESS_FAILURES, data, nbytes, out, settings);
}

}  // namespace talven
