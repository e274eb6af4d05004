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

#include "coder/byte_stream.h"
#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

namespace talven {

constexpr std::size_t BLOCK_NBYTES = 256;  // the bit writer hands out whole blocks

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
    std::uint8_t out_block[BLOCK_NBYTES];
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

// Appends the low `count` bits of `value` (count <= 16), most significant
// first: the same bytes as `count` calls of put_bit(), a byte at a time.
inline void put_bits(BitWriter &bits, std::uint32_t value, unsigned count)
{
    while (count != 0) {
        const auto room = static_cast<unsigned>(std::bit_width(bits.out_mask));  // free bits in the byte, 1..8
        const unsigned take = count < room ? count : room;
        const std::uint32_t chunk = (value >> (count - take)) & ((1u << take) - 1);
        bits.out_block[bits.out_cursor] |= static_cast<std::uint8_t>(chunk << (room - take));
        count -= take;
        bits.out_mask >>= take;
        if (bits.out_mask == 0)
            finish_out_byte(bits);
    }
}

// Puts `count` copies of `bit`: the deferred bits, out of line, as they
// are rare.
void put_repeated(BitWriter &bits, unsigned bit, std::int64_t count);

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
    // Normalisation in two batches, the same bits as one step at a time.
    // The leading bits that low and high share are decided: the first is
    // put, then the deferred bits (its opposite), then the rest. Once the
    // top bits differ only underflow steps can follow, and they leave the
    // top bits differing: their number is the run of bits, from bit 14
    // down, where low has a 1 and high a 0.
    const auto decided = static_cast<unsigned>(std::countl_zero(static_cast<std::uint16_t>(high ^ new_low)));
    if (decided != 0) {
        const std::uint32_t bits_out = high >> (16 - decided);
        if (coder.pending_bits == 0) {
            put_bits(bits, bits_out, decided);
        } else {
            const unsigned first = bits_out >> (decided - 1);
            put_bit(bits, first);
            put_repeated(bits, !first, coder.pending_bits);
            coder.pending_bits = 0;
            put_bits(bits, bits_out & ((1u << (decided - 1)) - 1), decided - 1);
        }
        new_low = (new_low << decided) & WINDOW_MASK;
        high = ((high << decided) | ((1u << decided) - 1)) & WINDOW_MASK;
    }
    const auto underflows =
        static_cast<unsigned>(std::countl_one(static_cast<std::uint16_t>((new_low & ~high) << 1)));
    if (underflows != 0) {
        coder.pending_bits += underflows;
        new_low = (new_low << underflows) & (WINDOW_MASK >> 1);
        high = ((high << underflows) | ((1u << underflows) - 1) | TOP_BIT) & WINDOW_MASK;
    }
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
