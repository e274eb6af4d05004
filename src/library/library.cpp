// The whole-call interface of include/talven/talven.h over the core: the
// buffer and callback calls, the bound, the version. The incremental
// streams are in library_stream.cpp.
//
// The core reports every failure by throwing Fatal (common/failure.h) and
// expects its streams to do the same. Here the caller's callbacks, which
// report failure by their return value, are wrapped into the core's
// ByteSource and ByteSink, and each call catches whatever the core or a
// callback throws and turns it into a talven_result. Nothing thrown gets
// past failure_of().
#include "talven/talven.h"

#include <cstring>
#include <new>
#include <vector>

#include "codec/compress_loop.h"
#include "codec/decompress_loop.h"
#include "library/library_internal.h"
#include "codec/model_seam.h"
#include "coder/arith_decoder.h"
#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "model/context_node.h"

namespace talven {

// The header's orders are the model's: one range, stated twice only so
// that the public header needs no internal one.
static_assert(TALVEN_LOWEST_ORDER == MIN_ORDER && TALVEN_HIGHEST_ORDER == MAX_ORDER &&
              TALVEN_DEFAULT_ORDER == DEFAULT_MODEL_ORDER);

std::size_t read_adapted(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto *adapter = static_cast<SourceAdapter *>(context);
    std::ptrdiff_t got = -1;
    if (adapter->read != nullptr) {
        try {
            got = adapter->read(adapter->context, buffer, capacity);
        } catch (...) {
            got = -1;
        }
    }
    if (got < 0 || static_cast<std::size_t>(got) > capacity)
        abort_with_message(adapter->failure);
    return static_cast<std::size_t>(got);
}

void write_adapted(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *adapter = static_cast<SinkAdapter *>(context);
    int written = 0;
    if (adapter->write != nullptr) {
        try {
            written = adapter->write(adapter->context, bytes, nbytes);
        } catch (...) {
            written = 0;
        }
    }
    if (written == 0)
        abort_with_message(adapter->failure);
}

namespace {

// A buffer of fixed capacity as a ByteSink: a result that does not fit is
// thrown as its own failure, not as a write failure.
struct FixedSink {
    unsigned char *data;
    std::size_t capacity;
    std::size_t filled;
    const char *no_room;
};

void write_fixed(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *sink = static_cast<FixedSink *>(context);
    if (nbytes > sink->capacity - sink->filled)
        abort_with_message(sink->no_room);
    std::memcpy(sink->data + sink->filled, bytes, nbytes);
    sink->filled += nbytes;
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

// The core's compression of one stream. The counts are kept as the run
// goes, so that a failed run reports how far it got.
void compress_core(ByteSource input, ByteSink compressed, int order, std::FILE *progress, Model *given,
                   talven_result &result)
{
    CallModel call(given);
    Model &model = *call.model;
    model.model_order = order;
    build_model(model);
    ByteReader reader;
    init_reader(reader, input);
    BitWriter bits;
    ArithEncoder coder;
    init_bits(bits, compressed);
    init_coder(coder);
    struct Counts {
        talven_result &result;
        const ByteReader &reader;
        const BitWriter &bits;
        ~Counts()
        {
            result.input_nbytes = reader.consumed;
            result.output_nbytes = bits.bytes_handed;
        }
    } counts{result, reader, bits};
    compress_stream(model, reader, coder, bits, progress);
}

void decompress_core(ByteSource compressed, ByteSink output, int order, std::FILE *progress, Model *given,
                     talven_result &result)
{
    CallModel call(given);
    Model &model = *call.model;
    model.model_order = order;
    build_model(model);
    ByteReader reader;
    init_reader(reader, compressed);
    ArithDecoder decoder;
    ByteWriter writer;
    init_writer(writer, output);
    struct Counts {
        talven_result &result;
        const ByteReader &reader;
        const ByteWriter &writer;
        ~Counts()
        {
            result.input_nbytes = reader.consumed;
            result.output_nbytes = writer.handed;
        }
    } counts{result, reader, writer};
    init_decoder(decoder, reader);
    decompress_stream(model, decoder, writer, progress);
}

using Core = void (*)(ByteSource, ByteSink, int, std::FILE *, Model *, talven_result &);

talven_result failed(const char *message, const StreamFailures &failures)
{
    talven_result result{};
    result.status = status_of(message, failures);
    result.message = message;
    return result;
}

// One whole call of `core`: the order checked before anything is touched,
// every failure turned into a result.
talven_result run_core(Core core, const StreamFailures &failures, ByteSource source, ByteSink sink, int order,
                       std::FILE *progress, Model *model)
{
    if (!order_supported(order))
        return failed(BAD_ORDER, failures);
    talven_result result{};
    const char *failure = failure_of([&] { core(source, sink, order, progress, model, result); });
    if (failure == nullptr) {
        result.status = TALVEN_OK;
        result.message = "";
    } else {
        result.status = status_of(failure, failures);
        result.message = failure;
    }
    return result;
}

talven_result run_on_callbacks(Core core, const StreamFailures &failures, talven_read_fn read, void *read_context,
                               talven_write_fn write, void *write_context, int order, std::FILE *progress,
                               Model *model)
{
    SourceAdapter source{read, read_context, failures.read};
    SinkAdapter sink{write, write_context, failures.write};
    return run_core(core, failures, ByteSource{&source, read_adapted}, ByteSink{&sink, write_adapted}, order,
                    progress, model);
}

talven_result run_on_buffers(Core core, const StreamFailures &failures, const char *no_room, const void *input,
                             std::size_t input_nbytes, void *output, std::size_t capacity, int order)
{
    if ((input == nullptr && input_nbytes != 0) || (output == nullptr && capacity != 0))
        return failed(BAD_CALL, failures);
    talven_memory_input memory{input, input_nbytes, 0};
    SourceAdapter source{talven_memory_read, &memory, failures.read};
    FixedSink sink{static_cast<unsigned char *>(output), capacity, 0, no_room};
    talven_result result = run_core(core, failures, ByteSource{&source, read_adapted}, ByteSink{&sink, write_fixed},
                                    order, nullptr, nullptr);
    if (result.status != TALVEN_OK)
        result.output_nbytes = 0;
    return result;
}

}  // namespace

void append_to_vector(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *out = static_cast<std::vector<std::uint8_t> *>(context);
    try {
        out->insert(out->end(), bytes, bytes + nbytes);
    } catch (const std::bad_alloc &) {
        abort_with_message(MEMORY_FAILURE);
    }
}

void compress_bare(const std::uint8_t *data, std::size_t nbytes, int order, std::vector<std::uint8_t> &out)
{
    talven_memory_input memory{data, nbytes, 0};
    SourceAdapter source{talven_memory_read, &memory, COMPRESS_FAILURES.read};
    talven_result result{};
    compress_core(ByteSource{&source, read_adapted}, ByteSink{&out, append_to_vector}, order, nullptr, nullptr,
                  result);
}

std::size_t decompress_bare(const std::uint8_t *data, std::size_t nbytes, int order, std::uint8_t *out,
                            std::size_t capacity)
{
    talven_memory_input memory{data, nbytes, 0};
    SourceAdapter source{talven_memory_read, &memory, DECOMPRESS_FAILURES.read};
    FixedSink sink{out, capacity, 0, NO_ROOM_DECOMPRESSED};
    talven_result result{};
    decompress_core(ByteSource{&source, read_adapted}, ByteSink{&sink, write_fixed}, order, nullptr, nullptr,
                    result);
    return sink.filled;
}

talven_result compress_stream_with_model(Model &model, talven_read_fn read, void *read_context,
                                         talven_write_fn write, void *write_context, int order,
                                         std::FILE *progress)
{
    return run_on_callbacks(compress_core, COMPRESS_FAILURES, read, read_context, write, write_context, order,
                            progress, &model);
}

talven_result decompress_stream_with_model(Model &model, talven_read_fn read, void *read_context,
                                           talven_write_fn write, void *write_context, int order,
                                           std::FILE *progress)
{
    return run_on_callbacks(decompress_core, DECOMPRESS_FAILURES, read, read_context, write, write_context, order,
                            progress, &model);
}

// ---------------------------------------------------------------------------
// The bound
//
// talven_compress_bound(n) follows the bits the coder can put, event by
// event, in the worst case the model allows.
//
// The coder. An event codes a range of c counts out of a scale s into an
// interval of width W, 2^14 < W <= 2^16 between events. The new width is
// floor(W hc / s) - floor(W lc / s) >= floor(x), x = W c / s >= 1 (since
// s <= 16382 < W); each shift then doubles it until it exceeds 2^14 again.
// So the event shifts k = log2(W' / w) bits, W' the width after it, and
// over a whole run the widths telescope (the first is 2^16, the last at
// most that):
//
//     S = sum of k  <=  sum over events of  log2(s / c) + log2(x / floor(x)).
//
// The second term is the coder's loss against an ideal coder. x can lie
// anywhere in [2^14 c / s, 2^16 c / s], so the loss is below
// log2(1 + 1 / floor(16385 c / s)): under 1 bit even when c / s is tiny,
// 0.023 bits for the 1-in-257 range of uniform_node.
//
// The model. A byte turn codes escapes from model_order (7 at worst) down
// to the order that holds the byte, then the byte; at worst every tree
// order 7..0 escapes and the byte is coded in uniform_node. An escape from
// a node of m byte values with a nonzero count (the byte itself is not one
// of them, or the node would code it) costs log2(s / e) with escape count
// e >= 1 and s = (sum of counts) + e, so s / e <= 1 + 254 m (no count
// exceeds 254 between updates) and s <= 16382 (the rescale limit). After
// an escape the node's values are excluded from the lower orders, all but
// its last entry: so the m of the eight tree nodes add up to at most
// 255 + 7 (255 values besides the byte, and each of the seven higher
// nodes' last entries counted again below). The byte then costs at most
// log2(257) in uniform_node (one count among at most 256, plus its
// escape). Maximising the sum of
//
//     f(m) = log2(R) + log2(1 + 1 / floor(16385 / R)),  R = min(16382, 1 + 254 m),
//
// over m_0 + ... + m_7 <= 262 (seven nodes of about 33 values with an
// escape count of 1, just above half the scale limit, where the coder's
// loss bound is a whole bit) gives 111.761 bits, and with uniform_node's
// 8.006 + 0.023 a byte turn puts at most BYTE_TURN_BITS = 119.790 bits.
//
// A flush or end turn escapes through the same eight nodes (now all 256
// values may be among them: m sum <= 263, 111.807 bits), escapes from
// uniform_node (1 in at most 257) and codes its event in control_node (1 in
// 3: two events of count 1 and an escape count of 1, 1.585 bits):
// EVENT_TURN_BITS = 121.420.
// Flushes come only on the ratio check's turns, every 256th, so n bytes
// take at most F = floor((n + 1) / 255) flush turns (F <= (n + F + 1) /
// 256), and one end turn.
//
// The tail. finish_encoding() puts 2 bits after the last shift (the
// pending bits are already among the shifts) and drain_bits() writes the
// byte in progress, so S shifts make floor((S + 2) / 8) + 1 bytes.
//
// The constants below are those figures in 1/1024 bit, rounded up; the
// tests recompute them from the model's limits and check the bound on
// random and on adversarial inputs.
namespace {

__extension__ typedef unsigned __int128 Wide;  // n x units needs more than 64 bits

constexpr Wide BIT_UNITS = 1024;
constexpr Wide BYTE_TURN_UNITS = 122665;   // 119.7892 bits
constexpr Wide EVENT_TURN_UNITS = 124335;  // 121.4202 bits

}  // namespace

}  // namespace talven

extern "C" {

const char *talven_version(void) { return TALVEN_VERSION_STRING; }

size_t talven_compress_bound(size_t nbytes)
{
    using talven::BIT_UNITS;
    const talven::Wide n = nbytes;
    const talven::Wide flushes = (n + 1) / 255;
    const talven::Wide units = n * talven::BYTE_TURN_UNITS + (flushes + 1) * talven::EVENT_TURN_UNITS;
    const talven::Wide shifts = units / BIT_UNITS;
    const talven::Wide bound = (shifts + 2) / 8 + 1;
    if (bound > SIZE_MAX)
        return 0;
    return static_cast<size_t>(bound);
}

ptrdiff_t talven_stdio_read(void *file, unsigned char *buffer, size_t capacity)
{
    auto *stream = static_cast<std::FILE *>(file);
    const std::size_t got = std::fread(buffer, 1, capacity, stream);
    // A short read with data is handed out; the error shows on the next
    // call, which reads nothing.
    if (got == 0 && std::ferror(stream))
        return -1;
    return static_cast<ptrdiff_t>(got);
}

ptrdiff_t talven_memory_read(void *memory_input, unsigned char *buffer, size_t capacity)
{
    auto *memory = static_cast<talven_memory_input *>(memory_input);
    std::size_t n = memory->nbytes - memory->position;
    if (n > capacity)
        n = capacity;
    if (n != 0)
        std::memcpy(buffer, static_cast<const unsigned char *>(memory->data) + memory->position, n);
    memory->position += n;
    return static_cast<ptrdiff_t>(n);
}

int talven_stdio_write(void *file, const unsigned char *bytes, size_t nbytes)
{
    return std::fwrite(bytes, 1, nbytes, static_cast<std::FILE *>(file)) == nbytes ? 1 : 0;
}

talven_result talven_compress_buffer(const void *input, size_t input_nbytes, void *output, size_t capacity, int order)
{
    return talven::run_on_buffers(talven::compress_core, talven::COMPRESS_FAILURES, talven::NO_ROOM_COMPRESSED,
                                  input, input_nbytes, output, capacity, order);
}

talven_result talven_decompress_buffer(const void *input, size_t input_nbytes, void *output, size_t capacity,
                                       int order)
{
    return talven::run_on_buffers(talven::decompress_core, talven::DECOMPRESS_FAILURES,
                                  talven::NO_ROOM_DECOMPRESSED, input, input_nbytes, output, capacity, order);
}

talven_result talven_compress_stream(talven_read_fn read, void *read_context, talven_write_fn write,
                                     void *write_context, int order, FILE *progress)
{
    return talven::run_on_callbacks(talven::compress_core, talven::COMPRESS_FAILURES, read, read_context, write,
                                    write_context, order, progress, nullptr);
}

talven_result talven_decompress_stream(talven_read_fn read, void *read_context, talven_write_fn write,
                                       void *write_context, int order, FILE *progress)
{
    return talven::run_on_callbacks(talven::decompress_core, talven::DECOMPRESS_FAILURES, read, read_context, write,
                                    write_context, order, progress, nullptr);
}

}  // extern "C"
