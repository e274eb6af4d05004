// The incremental streams of include/talven/talven.h: the turn-level loops
// of compress_loop.h and decompress_loop.h, driven by whatever input and
// output room each call brings, so that the bytes are those of the
// whole-stream loops for every split of the input.
//
// The compressor runs one turn per input byte it is given (and the flush
// turns the ratio check asks for between them). A turn is begun before its
// byte is known: when the input runs out mid-turn, the turn stays open
// until the next call brings a byte or the end. The bit writer's blocks go
// to an internal buffer that calls drain; turns stop while it holds
// PENDING_LIMIT bytes or more, so its size stays bounded.
//
// The decompressor must never let the arithmetic decoder read past the
// bytes it holds before the input has ended: the decoder would take the
// missing bytes for the end of the file. So a turn runs only while at least
// LOOKAHEAD_NBYTES compressed bytes are held beyond those the decoder has
// read, which is more than one turn can read (derived below), or once the
// caller has said the input ended. The decoder then reads exactly the bytes
// the whole-stream call reads, and sees the end exactly where it does, so
// it decides exactly as that call: the same output, the same failure at
// the same event. A turn decodes at most one byte, so it runs only while
// the caller's output has room; the decoded byte goes straight there.
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "codec/compress_loop.h"
#include "codec/decompress_loop.h"
#include "library/library_internal.h"
#include "library/stream_object.h"
#include "coder/arith_decoder.h"
#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "coder/coder_interval.h"
#include "model/context_node.h"

namespace talven {

namespace {

// The bytes one decompression turn may read, and so the lookahead:
//   - a turn codes at most one event in each node of orders model_order
//     down to -2: escapes from 7 down to -1, then the event in control_node,
//     MAX_EVENTS_PER_TURN = 10;
//   - an event shifts at most 16 bits into the window: the interval it
//     leaves is at least 1 wide (W c / s >= 1, the scale being below the
//     smallest width), every shift doubles it, and it never exceeds 2^16;
//   - the decoder reads whole bytes ahead of its window: between turns it
//     holds a >= 0 bits ahead, after a refill at most DECODER_AHEAD_LIMIT
//     + 8. Bits read = 16 + shifts + a, so a turn reads at most
//     10 x 16 + 64 = 224 bits, 28 bytes.
// The start (init_decoder) reads 16 bits and refills: 8 bytes, fewer than
// a turn, so the same lookahead covers it.
constexpr unsigned MAX_EVENTS_PER_TURN = ACTIVE_SLOT_COUNT;
constexpr unsigned MAX_SHIFTS_PER_EVENT = std::bit_width(WINDOW_MASK);
constexpr unsigned MAX_AHEAD_BITS = DECODER_AHEAD_LIMIT + 8;
constexpr std::size_t LOOKAHEAD_NBYTES = (MAX_EVENTS_PER_TURN * MAX_SHIFTS_PER_EVENT + MAX_AHEAD_BITS + 7) / 8;
static_assert(MAX_EVENTS_PER_TURN == 10 && MAX_SHIFTS_PER_EVENT == 16);
static_assert(LOOKAHEAD_NBYTES == TALVEN_DECODER_LOOKAHEAD, "the header states the lookahead");
static_assert(LOOKAHEAD_NBYTES * 2 <= ByteReader::CAPACITY);

constexpr std::size_t PENDING_LIMIT = 1 << 16;

}  // namespace

namespace {

// The model of a bare stream, released with it. The first base of the two
// kinds, so that it is built before their turns take it by reference.
struct ModelHolder {
    Model model;
    ModelHolder() = default;
    ~ModelHolder() { destroy_model(model); }
    ModelHolder(const ModelHolder &) = delete;
    ModelHolder &operator=(const ModelHolder &) = delete;
};

// ---------------------------------------------------------------------------
// Compressor

struct Compressor : ModelHolder, talven_stream {
    ArithEncoder coder;
    BitWriter bits;
    CompressTurns turns{model, coder, bits, nullptr};
    std::vector<std::uint8_t> pending;  // blocks not yet handed out: [pending_position, size)
    std::size_t pending_position = 0;
    std::int64_t consumed = 0;          // input bytes coded
    bool turn_open = false;             // begun, waiting for its byte
    bool finished = false;              // the end is coded and drained into `pending`

    Compressor() : talven_stream(StreamKind::compress) {}
};

void run_compressor(Compressor &c, talven_in &in, talven_out &out, bool end)
{
    hand_out(c.pending, c.pending_position, out);
    const auto *src = static_cast<const std::uint8_t *>(in.src);
    while (!c.finished && c.pending.size() - c.pending_position < PENDING_LIMIT) {
        if (!c.turn_open) {
            if (begin_compress_turn(c.turns, c.consumed)) {
                code_compress_turn(c.turns, FLUSH_SYMBOL);
                continue;
            }
            c.turn_open = true;
        }
        if (in.pos < in.size) {
            code_compress_turn(c.turns, src[in.pos++]);
            c.consumed++;
            c.turn_open = false;
        } else if (end) {
            code_compress_turn(c.turns, END_SYMBOL);
            finish_compress(c.turns, c.consumed);
            c.finished = true;
            c.input_ended = true;
        } else {
            break;
        }
    }
    hand_out(c.pending, c.pending_position, out);
    if (c.finished && c.pending.empty())
        c.status = TALVEN_OK;
}

// ---------------------------------------------------------------------------
// Decompressor

struct Decompressor : ModelHolder, talven_stream {
    ArithDecoder decoder;
    DecompressTurns turns{model, decoder, nullptr};
    ByteReader reader;               // the compressed bytes held, [cursor, filled) not yet read
    std::int64_t produced = 0;       // bytes decoded
    bool started = false;            // init_decoder() has run
    int held = -1;                   // a decoded byte that found no room yet, or -1

    Decompressor() : talven_stream(StreamKind::decompress) {}
};

// The decoder's source: called only once the reader's bytes are used up.
// That is the end of the data when the input has ended; before that the
// lookahead rule keeps the decoder from ever getting here.
std::size_t read_held(void *context, std::uint8_t *, std::size_t)
{
    const auto *d = static_cast<const Decompressor *>(context);
    if (!d->input_ended)
        abort_with_message(UNEXPECTED_FAILURE);
    return 0;
}

// Moves what the reader still holds to the front of its buffer and tops
// it up from `in`.
void take_input(ByteReader &reader, talven_in &in)
{
    if (in.pos == in.size)
        return;
    if (reader.cursor != 0) {
        std::memmove(reader.buffer, reader.buffer + reader.cursor, reader.filled - reader.cursor);
        reader.filled -= reader.cursor;
        reader.cursor = 0;
    }
    std::size_t n = in.size - in.pos;
    if (n > ByteReader::CAPACITY - reader.filled)
        n = ByteReader::CAPACITY - reader.filled;
    std::memcpy(reader.buffer + reader.filled, static_cast<const std::uint8_t *>(in.src) + in.pos, n);
    reader.filled += n;
    in.pos += n;
}

void run_decompressor(Decompressor &d, talven_in &in, talven_out &out, bool end)
{
    auto *dst = static_cast<unsigned char *>(out.dst);
    if (d.held >= 0 && out.pos < out.size) {
        dst[out.pos++] = static_cast<unsigned char>(d.held);
        d.held = -1;
    }
    for (;;) {
        take_input(d.reader, in);
        if (end && in.pos == in.size)
            d.input_ended = true;
        const auto ready = [&d] {
            return d.input_ended || d.reader.filled - d.reader.cursor >= LOOKAHEAD_NBYTES;
        };
        if (!d.started) {
            if (!ready())
                return;
            init_decoder(d.decoder, d.reader);
            d.started = true;
        }
        while (d.held < 0 && ready()) {
            const int symbol = decompress_turn(d.turns, d.produced);
            if (symbol == END_SYMBOL) {
                finish_decompress(d.turns, d.produced);
                d.status = TALVEN_OK;
                return;
            }
            if (symbol == FLUSH_SYMBOL)
                continue;
            d.produced++;
            if (out.pos < out.size)
                dst[out.pos++] = static_cast<unsigned char>(symbol);
            else
                d.held = symbol;
        }
        // Stopped for want of room, of input, or of room in the reader.
        if (d.held >= 0 || in.pos == in.size)
            return;
    }
}

bool arguments_fit(const talven_in *in, const talven_out *out)
{
    return in != nullptr && out != nullptr && in->pos <= in->size && out->pos <= out->size &&
           (in->src != nullptr || in->pos == in->size) && (out->dst != nullptr || out->pos == out->size);
}

bool compresses(const talven_stream &stream)
{
    return stream.kind == StreamKind::compress || stream.kind == StreamKind::frame_compress;
}

int fail(talven_stream &stream, const char *message)
{
    stream.status = status_of(message, compresses(stream) ? COMPRESS_FAILURES : DECOMPRESS_FAILURES);
    stream.message = message;
    return stream.status;
}

template <typename Stream>
int create(talven_stream **stream, int order)
{
    if (stream == nullptr)
        return TALVEN_BAD_CALL;
    *stream = nullptr;
    if (!order_supported(order))
        return TALVEN_BAD_ORDER;
    auto *made = new (std::nothrow) Stream;
    if (made == nullptr)
        return TALVEN_NO_MEMORY;
    made->model.model_order = order;
    const char *failure = failure_of([made] {
        build_model(made->model);
        if constexpr (std::is_same_v<Stream, Compressor>) {
            init_bits(made->bits, ByteSink{&made->pending, append_to_vector});
            init_coder(made->coder);
        } else {
            init_reader(made->reader, ByteSource{made, read_held});
        }
    });
    if (failure != nullptr) {
        const int status = status_of(failure, COMPRESS_FAILURES);
        delete made;
        return status;
    }
    *stream = made;
    return TALVEN_OK;
}

}  // namespace

void hand_out(std::vector<std::uint8_t> &pending, std::size_t &position, talven_out &out)
{
    std::size_t n = pending.size() - position;
    if (n > out.size - out.pos)
        n = out.size - out.pos;
    if (n != 0) {
        std::memcpy(static_cast<unsigned char *>(out.dst) + out.pos, pending.data() + position, n);
        out.pos += n;
        position += n;
    }
    if (position == pending.size()) {
        pending.clear();
        position = 0;
    }
}

}  // namespace talven

extern "C" {

int talven_compressor_create(talven_stream **stream, int order)
{
    return talven::create<talven::Compressor>(stream, order);
}

int talven_decompressor_create(talven_stream **stream, int order)
{
    return talven::create<talven::Decompressor>(stream, order);
}

int talven_stream_process(talven_stream *stream, talven_in *in, talven_out *out, int end)
{
    using namespace talven;
    if (stream == nullptr)
        return TALVEN_BAD_CALL;
    if (stream->status < 0)
        return stream->status;
    if (!arguments_fit(in, out) || (stream->input_ended && in->pos != in->size))
        return fail(*stream, BAD_CALL);
    if (stream->status == TALVEN_OK)
        return TALVEN_OK;
    const char *failure = failure_of([&] {
        switch (stream->kind) {
        case StreamKind::compress:
            run_compressor(*static_cast<Compressor *>(stream), *in, *out, end != 0);
            break;
        case StreamKind::decompress:
            run_decompressor(*static_cast<Decompressor *>(stream), *in, *out, end != 0);
            break;
        case StreamKind::frame_compress:
            run_frame_compressor(*stream, *in, *out, end != 0);
            break;
        case StreamKind::frame_decompress:
            run_frame_decompressor(*stream, *in, *out, end != 0);
            break;
        }
    });
    if (failure != nullptr)
        return fail(*stream, failure);
    return stream->status;
}

const char *talven_stream_message(const talven_stream *stream) { return stream == nullptr ? "" : stream->message; }

void talven_stream_free(talven_stream *stream) { delete stream; }

}  // extern "C"
