// The arithmetic decoder: the exact inverse of arith_encoder.h, with the
// checks that let a reader accept exactly the streams the writer can make.
//
// The decoder keeps the encoder's interval [low, high] step for step and a
// 16-bit window `code` on the stream. A coded count is found as
//
//     count = ((code - low + 1) * scale - 1) / width,  width = high - low + 1
//
// which lies in [low_count, high_count) exactly when the encoder's narrowing
// of that range contains `code`. Normalisation mirrors the encoder: a
// decided bit shifts the window; an underflow step flips bit 14 of the
// window as it flips the interval's, then shifts.
//
// What the reader can check, and why that is enough:
//   - `code` stays inside [low, high] at every step, so every bit string
//     decodes to some sequence of ranges; the bits the encoder decided are
//     then forced, and only the structure of the stream can be wrong: the
//     model (escapes where none can occur, flushes out of place) and the
//     tail checked by finish_check().
//   - S, the window's shifts (window_shifts()), and `pending_bits` (P)
//     mirror the encoder: it has put S - P bits, so the ratio check sees
//     the same output estimate, and after the end event its file is
//     floor((S + 2) / 8) + 1 bytes long.
//   - The tail: from bit S - P the encoder put b (bit 14 of low), then !b
//     P + 1 times, then zeros to the end of the byte. Bits S to S + 15 are
//     the window as read, which is `code` with bit 15 flipped back while
//     P > 0 (see below), and the file bit at S - P, shifted out at the
//     first underflow step of the pending run, is bit 15 of `code` itself
//     while P > 0 (see below).
//   - Why `code` alone gives the window as read: an underflow step flips
//     bit 14 of the window and shifts, so at most bit 15 of `code` differs
//     from the bits as read, and it does exactly when the last step that
//     shifted at all made underflow steps. Such a step leaves P > 0, and P
//     stays so until a step decides a bit, which shifts and makes the
//     flip's bit leave; a step that decides bits and makes no underflow
//     leaves P = 0 and no flip. So the flip stands exactly while P > 0,
//     and `code` needs no twin kept as read on every event.
//   - Why bit 15 of `code` is the file bit S - P while P > 0: when a run
//     of deferred bits begins, that bit is the window's top bit once the
//     decided bits have left it. An underflow step finds low = 01... and
//     high = 10..., so the window between them has top bits 01 or 10,
//     different; it flips bit 14 and shifts, and the new bit 15 is the
//     flipped bit 14, that is the old bit 15. A step that neither decides
//     a bit nor makes an underflow does not move the window, and the first
//     step that decides a bit ends the run. So the bit stands at the top of
//     `code` for as long as the run lasts, and needs no word of its own
//     kept on every event (which cost the reader seven instructions an
//     event).
//   - Past the end of the file the reader supplies zero bits. Since the
//     encoder's finished stream needs S + 2 bits, a file that has ended
//     with fewer than floor((S + 2) / 8) + 1 bytes is truncated; the
//     decoder says so at once instead of decoding on from zeros.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

#include "coder/byte_stream.h"
#include "coder/coder_interval.h"
#include "coder/interval_step.h"

namespace talven {

// Glossary:
//   input              the compressed bytes.
//   low, high          the encoder's interval.
//   code               the stream window, with the underflow flips applied.
//   zero_nbytes        zero bytes supplied past the end of the file.
//   pending_bits       P, the encoder's deferred bits.
//   ahead, ahead_nbits the bits read from the file beyond the window, most
//                      significant first in `ahead`.
//   file_nbytes        bytes of the file read so far (zeros past the end are
//                      not counted).
//   past_end           the file has ended and zeros are being supplied.
//
// S, the window shifts so far, is no field of its own: the window began
// with the first 16 bits read and has moved on by every bit read since but
// those still ahead, so S = 8 (file_nbytes + zero_nbytes) - 16 -
// ahead_nbits (window_shifts()). Counted on every event it was an addition
// and a load and store of its own.
//
// The 32-bit fields stand apart from each other: side by side, the
// compiler packed them into one vector register where they are copied in
// and out (DecoderRun), and took them apart again for every event.
struct ArithDecoder {
    ByteReader *input;
    std::uint32_t low;
    std::uint64_t zero_nbytes;
    std::uint32_t high;
    std::int64_t pending_bits;
    std::uint32_t code;
    std::uint64_t ahead;
    unsigned ahead_nbits;
    std::uint64_t file_nbytes;
    bool past_end;
};

// A refill reads whole bytes ahead of the window until more than this many
// bits are waiting, so at most DECODER_AHEAD_LIMIT + 8 are ever read ahead.
constexpr unsigned DECODER_AHEAD_LIMIT = 56;

// Reads the first 16 bits of the stream.
void init_decoder(ArithDecoder &decoder, ByteReader &input);

// The count that the window points at for `scale`: 0 <= count < scale.
inline unsigned decode_count(const ArithDecoder &decoder, unsigned scale)
{
    const std::uint32_t width = decoder.high - decoder.low + 1;
    return ((decoder.code - decoder.low + 1) * scale - 1) / width;
}

// Reads whole bytes into `ahead` until it holds more than 56 bits; past the
// end of the file the bytes are zeros.
void refill(ArithDecoder &decoder);

// The next `count` bits of the file (1..16), for the start of the stream.
inline std::uint32_t take_bits(ArithDecoder &decoder, unsigned count)
{
    if (decoder.ahead_nbits < count)
        refill(decoder);
    const auto bits = static_cast<std::uint32_t>(decoder.ahead >> (64 - count));
    decoder.ahead <<= count;
    decoder.ahead_nbits -= count;
    return bits;
}

// The fields of ArithDecoder that every coded event changes, as plain
// values, for as long as the decoder reads: the loop of decompress_stream()
// holds them from the first turn to the last, a single turn
// (decompress_turn()) or range (decode_range()) copies them out, decodes,
// and puts them back. Locals whose address is never taken stay in
// registers across the events; kept in the struct, every field went
// through memory on every event, since the model's stores between two
// events may alias any byte. The struct is brought up to date wherever it
// is read: the rare refill of the bits ahead (decode_run_range()), and
// whatever the loop reads of the stream's position or its end.
// `past_end` is a copy of decoder.past_end, which only the refill sets: a
// loop tests it on every turn, and the struct's field it would load.
//
// The window is held as `offset`, its distance above low (code - low),
// rather than as `code`: the search and the narrowing read only the
// distance, and normalisation moves it by a shift alone. Each step moves
// low and the window alike: a decided bit leaves both, as they share it;
// an underflow step takes 0x4000 from low (01... becomes 00...) and flips
// bit 14 of the window, which is the same as taking 0x4000 once the top
// bit has been shifted out, whichever of 01... or 10... the window held.
// So the distance doubles with each step and takes in the next bit, and it
// stays below the width, which doubles too: no mask and no flip. `code` is
// low + offset, and is put back so.
//
// As in the encoder (EncoderRun), low is held at the top of the word
// (`low_top`, low << BOUND_SHIFT) and high as the width, which the search
// by products reads as it is (see interval_step.h).
struct DecoderRun {
    std::uint32_t low_top;
    std::uint32_t width;
    std::uint32_t offset;
    std::int64_t pending_bits;
    std::uint64_t ahead;
    std::uint64_t ahead_nbits;
    bool past_end;
};

inline DecoderRun begin_decoder_run(const ArithDecoder &decoder)
{
    return DecoderRun{decoder.low << BOUND_SHIFT, decoder.high - decoder.low + 1, decoder.code - decoder.low,
                      decoder.pending_bits,         decoder.ahead,                decoder.ahead_nbits,
                      decoder.past_end};
}

inline void end_decoder_run(const DecoderRun &run, ArithDecoder &decoder)
{
    decoder.low = run.low_top >> BOUND_SHIFT;
    decoder.high = decoder.low + run.width - 1;
    decoder.code = decoder.low + run.offset;
    decoder.pending_bits = run.pending_bits;
    decoder.ahead = run.ahead;
    decoder.ahead_nbits = static_cast<unsigned>(run.ahead_nbits);
}

// The window's place in the interval, scaled by `scale`, for a search that
// needs no division: with T = (code - low + 1) * scale (at least 1), the
// count decode_count() returns is floor((T - 1) / width), so it is at least
// k exactly when T > k * width. The interval is known before the model has
// its node, so this product and the width wait only for the scale, where
// the quotient would sit on the path to the next node for the latency of a
// division. Both products stay below 2^30 (scale <= LARGEST_SCALE, width
// <= 2^16).
inline ScaledWindow scaled_window(const DecoderRun &run, unsigned scale)
{
    return ScaledWindow{(run.offset + 1) * scale, run.width};
}

// The same on the state kept in `decoder`.
inline ScaledWindow scaled_window(const ArithDecoder &decoder, unsigned scale)
{
    return scaled_window(begin_decoder_run(decoder), scale);
}

// The window's distance above low joined to the bits read ahead of it.
__extension__ typedef unsigned __int128 DecoderWindow;

// Narrows the interval of `run` to the range that decode_count() pointed
// into, as the encoder did, and shifts in the bits that become decided.
// Inline: it runs once per coded event.
inline void decode_run_range(DecoderRun &run, ArithDecoder &decoder, unsigned low_count, unsigned high_count,
                             unsigned scale)
{
    assert(low_count < high_count && high_count <= scale && "the model hands out non-empty ranges");
    // The encoder's narrowing and normalisation (interval_step.h): the
    // decided bits end any run of deferred bits; the underflow steps
    // follow. One shift by both counts moves the bounds and the window's
    // distance above low (see DecoderRun), into which the bits read come
    // from the right. A count of 0 changes nothing.
    const NarrowedInterval step = narrow_interval(run.low_top, run.width, low_count, high_count, scale);
    const std::uint32_t offset = run.offset - step.below;
    assert(step.below <= run.offset && offset < step.width &&
           "the window stays inside the interval it was decoded from");
    const unsigned decided = decided_count(step);
    const unsigned underflows = underflow_count(step, decided);
    const unsigned shift = decided + underflows;  // at most 16: the runs lie within the 16 bits
    // By masks, not choices: as choices they were compiled to jumps.
    const std::int64_t pending = run.pending_bits & -static_cast<std::int64_t>(decided == 0);
    run.pending_bits = pending + underflows;
    if (run.ahead_nbits < shift) [[unlikely]] {
        end_decoder_run(run, decoder);
        refill(decoder);
        run.ahead = decoder.ahead;
        run.ahead_nbits = decoder.ahead_nbits;
        run.past_end = decoder.past_end;
    }
    // The distance and the bits ahead as one 128-bit value, shifted at
    // once: the bits leaving the top of `ahead` enter the distance from the
    // right. A shift below 64 is one double shift and one plain one (the
    // mask tells the compiler so; the shift is at most 16), and a shift of
    // 0 moves nothing.
    const DecoderWindow joined = ((DecoderWindow{offset} << 64) | run.ahead) << (shift & 31);
    run.ahead = static_cast<std::uint64_t>(joined);
    run.ahead_nbits -= shift;
    run.low_top = shifted_low(step, shift);
    run.width = step.width << shift;
    run.offset = static_cast<std::uint32_t>(joined >> 64);
    assert(run.offset < run.width && "the distance doubles with the width and stays below it");
}

// decode_run_range() on the state kept in `decoder`.
inline void decode_range(ArithDecoder &decoder, unsigned low_count, unsigned high_count, unsigned scale)
{
    DecoderRun run = begin_decoder_run(decoder);
    decode_run_range(run, decoder, low_count, high_count, scale);
    end_decoder_run(run, decoder);
}

// S, the window shifts so far (see the glossary of ArithDecoder).
inline std::uint64_t window_shifts(const ArithDecoder &decoder)
{
    return 8 * (decoder.file_nbytes + decoder.zero_nbytes) - 16 - decoder.ahead_nbits;
}

// The output estimate the encoder's ratio check saw at this point.
inline std::int64_t encoder_output_estimate(const ArithDecoder &decoder)
{
    const auto put = static_cast<std::int64_t>(window_shifts(decoder)) - decoder.pending_bits;
    return put / 8 + decoder.pending_bits / 8;
}

// False when the file has ended before the bits that the stream decoded so
// far require: a truncated file, or one read with the wrong order.
inline bool stream_long_enough(const ArithDecoder &decoder)
{
    return !decoder.past_end || decoder.file_nbytes >= (window_shifts(decoder) + 2) / 8 + 1;
}

// After the end event: true when the rest of the file is exactly the
// encoder's finishing bits and zero padding, and the file ends there.
bool finish_check(ArithDecoder &decoder);

}  // namespace talven
