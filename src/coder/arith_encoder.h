// The arithmetic encoder and the bit writer behind it.
//
// A 16-bit integer interval coder. Each coded range narrows [low, high] in
// proportion to its share of the scale; whenever the interval lies wholly in
// one half of the code space its leading bit is decided and put. When it
// straddles the middle too closely (low >= 0x4000, high < 0xC000) one bit is
// deferred (pending_bits) and written later, with the value opposite to the
// next decided bit, right after that bit.
//
// Bit layout of the compressed file:
//   - nothing but the coded bits: no header, no length, no checksum, no
//     record of the model order;
//   - most significant bit first: the first bit lands in 0x80 of byte 0;
//   - bits are gathered in 256-byte blocks; a block is handed to the sink as
//     soon as its last bit is put;
//   - after the last event, finish_encoding() puts bit 14 of low and then
//     its opposite pending_bits + 1 times; that places the code value inside
//     the final interval whatever bits follow, so a reader may supply any
//     bits past the end of the file;
//   - drain_bits() writes the current byte even when it holds no bit, so B
//     bits put make a file of floor(B / 8) + 1 bytes, zero-padded.
//
// Interval invariants between calls: bit 15 of low is 0, bit 15 of high is
// 1, and not (low >= 0x4000 and high < 0xC000); so the width high - low + 1
// lies in 0x4001..0x10000, and a count (< 16383) times the width stays below
// 2^31: every valid range maps to a non-empty sub-interval.
//
// Trap: the deferred bits are counted, not stored; they are resolved by the
// next decided bit, or by finish_encoding().
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "coder/byte_stream.h"
#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

namespace talven {

constexpr std::size_t BLOCK_NBYTES = 256;  // the bit writer hands out whole blocks
constexpr std::size_t BLOCK_SLACK = 8;     // room behind the block for put_bits()'s stores

// Glossary:
//   sink          where full blocks go.
//   out_block     bytes not yet handed to the sink.
//   out_cursor    index of the byte that receives the next bit (0..255);
//                 the bytes before it are complete.
//   out_mask      the bit of that byte that receives the next bit, 0x80 down
//                 to 0x01; never 0 between calls.
//   bytes_handed  bytes handed to the sink so far: the position of the
//                 compressed output, as a 64-bit count.
struct BitWriter {
    ByteSink sink;
    std::uint8_t out_block[BLOCK_NBYTES + BLOCK_SLACK];
    std::uint32_t out_cursor;
    std::uint32_t out_mask;
    std::uint64_t bytes_handed;
};

// Glossary:
//   low, high     the current interval, both ends inclusive.
//   pending_bits  deferred bits not yet written (64-bit so that no input can
//                 overflow it).
struct ArithEncoder {
    std::uint16_t low;
    std::uint16_t high;
    std::int64_t pending_bits;
};

void init_bits(BitWriter &bits, ByteSink sink);
void init_coder(ArithEncoder &coder);

// Moves on to the next byte of the block once the current one is full,
// handing the block to the sink as soon as its last byte is complete.
inline void finish_out_byte(BitWriter &bits)
{
    bits.out_mask = 0x80;
    if (++bits.out_cursor == BLOCK_NBYTES) {
        bits.sink.write(bits.sink.context, bits.out_block, BLOCK_NBYTES);
        bits.bytes_handed += BLOCK_NBYTES;
        bits.out_cursor = 0;
    }
    bits.out_block[bits.out_cursor] = 0;
}

// Appends one bit (any nonzero value is a 1).
inline void put_bit(BitWriter &bits, unsigned bit)
{
    if (bit != 0)
        bits.out_block[bits.out_cursor] |= static_cast<std::uint8_t>(bits.out_mask);
    bits.out_mask >>= 1;
    if (bits.out_mask == 0)
        finish_out_byte(bits);
}

// After put_bits() has run past the block: hands the full block to the
// sink and moves the bytes beyond it, in the slack, to the front.
void hand_block(BitWriter &bits);

// Appends the low `count` bits of `value` (count <= 32), most significant
// first: the same bytes as `count` calls of put_bit(). No loop and no jump
// but the rare one to hand a block out: the bits are placed behind the
// ones of the current byte in a 64-bit window, whose eight bytes are
// stored at once (the slack behind the block takes what passes its end);
// the bytes after the new current byte are stored as zeros and rewritten
// before they are complete.
inline void put_bits(BitWriter &bits, std::uint64_t value, unsigned count)
{
    const unsigned used = 8 - static_cast<unsigned>(std::bit_width(bits.out_mask));  // bits in the byte, 0..7
    const unsigned total = used + count;                                              // at most 39
    const std::uint64_t field = value & ((std::uint64_t{1} << count) - 1);
    std::uint64_t window = (std::uint64_t{bits.out_block[bits.out_cursor]} << 56) | ((field << 24) << (40 - total));
    if constexpr (std::endian::native == std::endian::little)
        window = __builtin_bswap64(window);
    std::memcpy(bits.out_block + bits.out_cursor, &window, sizeof window);
    bits.out_cursor += total >> 3;
    bits.out_mask = 0x80u >> (total & 7);
    if (bits.out_cursor >= BLOCK_NBYTES) [[unlikely]]
        hand_block(bits);
}

// Puts `count` copies of `bit`: the deferred bits, out of line, as they
// are rare.
void put_repeated(BitWriter &bits, unsigned bit, std::int64_t count);

// The decided bits when more deferred bits wait than the short path of
// encode_range() takes: the first decided bit, the deferred ones, the rest.
void put_decided_after_many(ArithEncoder &coder, BitWriter &bits, std::uint32_t decided_bits, unsigned decided);

// Deferred bits that encode_range() puts with the decided bits in one
// put_bits() call (16 decided bits and these stay within its 32).
constexpr std::int64_t SHORT_PENDING_LIMIT = 16;

// Narrows the interval to [low_count, high_count) / scale of itself and puts
// the bits that become decided. Requires low_count < high_count <= scale and
// 1 <= scale <= 16382. Inline: it runs once per coded event.
inline void encode_range(ArithEncoder &coder, BitWriter &bits, unsigned low_count, unsigned high_count, unsigned scale)
{
    assert(low_count < high_count && high_count <= scale && scale <= LARGEST_SCALE &&
           "the model hands out non-empty ranges inside a scale below 16383");
    const std::uint32_t width = std::uint32_t{coder.high} - coder.low + 1;
    const std::uint32_t low = coder.low;
    // Both ends from the low end before this step, modulo 2^16.
    std::uint32_t high = (low + scaled(width, high_count, scale) - 1) & WINDOW_MASK;
    std::uint32_t new_low = (low + scaled(width, low_count, scale)) & WINDOW_MASK;
    // Normalisation in two batches, the same bits as one step at a time,
    // and without jumps: whether a step decides bits, and how many, is as
    // good as random, and mispredicted jumps cost the coder more than its
    // arithmetic. The leading bits that low and high share are decided
    // (0 to 16 of them): the first is put, then the deferred bits (its
    // opposite), then the rest, as one string. Once the top bits differ
    // only underflow steps can follow, and they leave the top bits
    // differing: their number is the run of bits, from bit 14 down, where
    // low has a 1 and high a 0. A count of 0 changes nothing in either
    // batch.
    const auto decided = static_cast<unsigned>(std::countl_zero(static_cast<std::uint16_t>(high ^ new_low)));
    const std::uint32_t decided_bits = high >> (16 - decided);
    if (coder.pending_bits <= SHORT_PENDING_LIMIT) [[likely]] {
        const unsigned rest = decided - (decided != 0);  // the decided bits after the first
        const auto deferred = static_cast<unsigned>(decided != 0 ? coder.pending_bits : 0);
        const std::uint32_t first = decided_bits >> rest;  // 0 when nothing is decided
        const std::uint64_t string = (std::uint64_t{first} << (deferred + rest)) |
                                     (std::uint64_t{((1u << deferred) - 1) & (first - 1)} << rest) |
                                     (decided_bits & ((1u << rest) - 1));
        put_bits(bits, string, decided + deferred);
        coder.pending_bits -= deferred;
    } else if (decided != 0) {
        put_decided_after_many(coder, bits, decided_bits, decided);
    }
    new_low = (new_low << decided) & WINDOW_MASK;
    high = ((high << decided) | ((1u << decided) - 1)) & WINDOW_MASK;
    const auto underflows =
        static_cast<unsigned>(std::countl_one(static_cast<std::uint16_t>((new_low & ~high) << 1)));
    coder.pending_bits += underflows;
    new_low = (new_low << underflows) & (WINDOW_MASK >> 1);
    high = ((high << underflows) | ((1u << underflows) - 1) | TOP_BIT) & WINDOW_MASK;
    coder.low = static_cast<std::uint16_t>(new_low);
    coder.high = static_cast<std::uint16_t>(high);
}

// Puts the finishing bits; no range may follow.
void finish_encoding(ArithEncoder &coder, BitWriter &bits);

// Writes the rest of out_block, the current byte included.
void drain_bits(BitWriter &bits);

// The size of the output as the ratio check sees it: bytes handed out, the
// complete bytes waiting in out_block, and a byte for every eight deferred
// bits. The bits of the current, incomplete byte are not counted.
inline std::int64_t output_estimate(const ArithEncoder &coder, const BitWriter &bits)
{
    return static_cast<std::int64_t>(bits.bytes_handed) + bits.out_cursor + coder.pending_bits / 8;
}

}  // namespace talven
