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
//   - `shifts` (S) and `pending_bits` (P) mirror the encoder: it has put
//     S - P bits, so the ratio check sees the same output estimate, and
//     after the end event its file is floor((S + 2) / 8) + 1 bytes long.
//   - The tail: from bit S - P the encoder put b (bit 14 of low), then !b
//     P + 1 times, then zeros to the end of the byte. The raw bit at S - P
//     was shifted out at the first underflow of the pending run, so it is
//     kept in `first_pending_bit`; the rest sits in `raw`, the window as
//     read, before any flip.
//   - Past the end of the file the reader supplies zero bits. Since the
//     encoder's finished stream needs S + 2 bits, a file that has ended
//     with fewer than floor((S + 2) / 8) + 1 bytes is truncated; the
//     decoder says so at once instead of decoding on from zeros.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>

#include "coder/byte_stream.h"
#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

namespace talven {

// Glossary:
//   input              the compressed bytes.
//   low, high          the encoder's interval.
//   code               the stream window, with the underflow flips applied.
//   raw                the same 16 bits as read from the file: bit 15 is
//                      file bit S, bit 0 file bit S + 15.
//   shifts             S, window shifts so far.
//   pending_bits       P, the encoder's deferred bits.
//   first_pending_bit  the file bit at S - P, valid while P > 0.
//   ahead, ahead_nbits the bits read from the file beyond the window, most
//                      significant first in `ahead`.
//   file_nbytes        bytes of the file read so far (zeros past the end are
//                      not counted).
//   past_end           the file has ended and zeros are being supplied.
struct ArithDecoder {
    ByteReader *input;
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t code;
    std::uint32_t raw;
    std::uint64_t shifts;
    std::int64_t pending_bits;
    unsigned first_pending_bit;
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

// The window's place in the interval, scaled by `scale`, for a search that
// needs no division: with T = (code - low + 1) * scale (at least 1), the
// count decode_count() returns is floor((T - 1) / width), so it is at least
// k exactly when T > k * width. The interval is known before the model has
// its node, so this product and the width wait only for the scale, where
// the quotient would sit on the path to the next node for the latency of a
// division. Both products stay below 2^30 (scale <= LARGEST_SCALE, width
// <= 2^16).
inline ScaledWindow scaled_window(const ArithDecoder &decoder, unsigned scale)
{
    return ScaledWindow{(decoder.code - decoder.low + 1) * scale, decoder.high - decoder.low + 1};
}

// Reads whole bytes into `ahead` until it holds more than 56 bits; past the
// end of the file the bytes are zeros.
void refill(ArithDecoder &decoder);

// The next `count` bits of the file (0..16).
inline std::uint32_t take_bits(ArithDecoder &decoder, unsigned count)
{
    if (decoder.ahead_nbits < count)
        refill(decoder);
    // Two shifts, so that a count of 0 takes nothing instead of shifting
    // by the word's width.
    const auto bits = static_cast<std::uint32_t>((decoder.ahead >> (63 - count)) >> 1);
    decoder.ahead <<= count;
    decoder.ahead_nbits -= count;
    return bits;
}

// Narrows the interval to the range that decode_count() pointed into, as the
// encoder did, and shifts in the bits that become decided. Inline: it runs
// once per coded event.
inline void decode_range(ArithDecoder &decoder, unsigned low_count, unsigned high_count, unsigned scale)
{
    assert(low_count < high_count && high_count <= scale && "the model hands out non-empty ranges");
    const std::uint32_t width = decoder.high - decoder.low + 1;
    const std::uint32_t high = (decoder.low + scaled(width, high_count, scale) - 1) & WINDOW_MASK;
    const std::uint32_t low = (decoder.low + scaled(width, low_count, scale)) & WINDOW_MASK;
    assert(low <= decoder.code && decoder.code <= high && "the window stays inside the interval it was decoded from");
    // The encoder's normalisation, in two batches and without jumps, as
    // the encoder makes it (code_range()): the leading bits low and high
    // share are decided, ending any run of deferred bits; then come as many
    // underflow steps as the run of bits below the first differing one
    // where low has a 1 and high a 0. One shift by both counts moves the
    // bounds and the window. Each underflow step flips bit 14 of the window
    // and shifts: of the flipped bits only the last stays in the window, at
    // bit 15 after the shift. A count of 0 changes nothing.
    const unsigned decided = leading_zeros16(high ^ low);
    const auto underflows = static_cast<unsigned>(__builtin_clz(~(((low & ~high) << 16) << (decided + 1))));
    const unsigned shift = decided + underflows;  // at most 16: the runs lie within the 16 bits
    const std::int64_t pending = decided != 0 ? 0 : decoder.pending_bits;
    // The file bit at S - P of a new run of deferred bits: bit 15 of the raw
    // window after the decided bits have left it.
    const unsigned run_start_bit = ((decoder.raw << decided) >> 15) & 1;
    decoder.first_pending_bit = pending == 0 && underflows != 0 ? run_start_bit : decoder.first_pending_bit;
    decoder.pending_bits = pending + underflows;
    const std::uint32_t bits = take_bits(decoder, shift);
    decoder.low = (low << shift) & (WINDOW_MASK >> 1);
    decoder.high = ((((high + 1) << shift) - 1) | TOP_BIT) & WINDOW_MASK;
    decoder.code = (((decoder.code << shift) | bits) & WINDOW_MASK) ^ (std::min(underflows, 1u) << 15);
    decoder.raw = ((decoder.raw << shift) | bits) & WINDOW_MASK;
    decoder.shifts += shift;
}

// The output estimate the encoder's ratio check saw at this point.
inline std::int64_t encoder_output_estimate(const ArithDecoder &decoder)
{
    const auto put = static_cast<std::int64_t>(decoder.shifts) - decoder.pending_bits;
    return put / 8 + decoder.pending_bits / 8;
}

// False when the file has ended before the bits that the stream decoded so
// far require: a truncated file, or one read with the wrong order.
inline bool stream_long_enough(const ArithDecoder &decoder)
{
    return !decoder.past_end || decoder.file_nbytes >= (decoder.shifts + 2) / 8 + 1;
}

// After the end event: true when the rest of the file is exactly the
// encoder's finishing bits and zero padding, and the file ends there.
bool finish_check(ArithDecoder &decoder);

}  // namespace talven
