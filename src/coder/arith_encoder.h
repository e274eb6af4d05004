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
#include "coder/interval_step.h"

namespace talven {

constexpr std::size_t BLOCK_NBYTES = 256;  // the bit writer hands out whole blocks
constexpr std::size_t BLOCK_SLACK = 8;     // room behind the block for put_string()'s stores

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

// The bit writer's position as a plain value, for code that puts many
// strings in a row (see EncoderRun).
//
// Glossary:
//   position  the bits put into the block so far: 8 out_cursor plus the
//             bits of the current byte (out_mask is 0x80 >> (position & 7)).
//             One counter for both, so that a string moves one value on;
//             it may pass the block's end by a few bytes until the caller
//             hands the block out.
// The bits of the current byte put so far are read back from out_block,
// which holds them with zeros below: a word of its own for them, carried
// from one string to the next, was one more value for the loops to keep
// in a register, and it was kept on the stack.
struct BitCursor {
    std::uint64_t position;
};

inline BitCursor load_cursor(const BitWriter &bits)
{
    const auto used = static_cast<std::uint64_t>(__builtin_clz(bits.out_mask) - 24);  // out_mask is never 0
    return BitCursor{8 * std::uint64_t{bits.out_cursor} + used};
}

inline void store_cursor(BitWriter &bits, const BitCursor &at)
{
    bits.out_cursor = static_cast<std::uint32_t>(at.position >> 3);
    bits.out_mask = 0x80u >> (at.position & 7);
}

// Appends the `count` bits at the top of `string` (count <= 32, no bit
// below them set), most significant first: the same bytes as `count` calls
// of put_bit(). No loop and no jump: the bits are placed behind those of
// the current byte in a 64-bit window whose eight bytes are stored at once
// (the slack behind the block takes what passes its end); the bytes after
// the new current byte are stored as zeros and rewritten before they are
// complete. The caller hands the block out once the position has passed
// its end.
inline void put_string(BitWriter &bits, BitCursor &at, std::uint64_t string, unsigned count)
{
    std::uint8_t *const current = bits.out_block + (at.position >> 3);
    std::uint64_t window = (std::uint64_t{*current} << 56) | (string >> (at.position & 7));
    if constexpr (std::endian::native == std::endian::little)
        window = __builtin_bswap64(window);
    std::memcpy(current, &window, sizeof window);
    at.position += count;
}

// After put_string() has run past the block: hands the full block to the
// sink and moves the bytes beyond it, in the slack, to the front.
void hand_block(BitWriter &bits);

// Appends the low `count` bits of `value` (count <= 32), most significant
// first, handing the block out when it is full.
inline void put_bits(BitWriter &bits, std::uint64_t value, unsigned count)
{
    BitCursor at = load_cursor(bits);
    // Two shifts, so that a count of 0 shifts by 64 in all and leaves 0.
    put_string(bits, at, ((value & ((std::uint64_t{1} << count) - 1)) << 1) << (63 - count), count);
    store_cursor(bits, at);
    if (bits.out_cursor >= BLOCK_NBYTES) [[unlikely]]
        hand_block(bits);
}

// Puts `count` copies of `bit`: the deferred bits, out of line, as they
// are rare.
void put_repeated(BitWriter &bits, unsigned bit, std::int64_t count);

// The decided bits when more deferred bits wait than the short path of
// code_range() takes: the first decided bit, the `pending_bits` deferred
// ones, the rest.
void put_decided_after_many(BitWriter &bits, std::int64_t pending_bits, std::uint32_t decided_bits, unsigned decided);

// Deferred bits that code_range() puts with the decided bits in one
// put_string() call (16 decided bits and these stay within its 32).
constexpr std::int64_t SHORT_PENDING_LIMIT = 16;

// The encoder's whole state as plain values, for as long as it codes: a
// turn of the loop (encode_symbol()) or a single range (encode_range())
// copies it out of ArithEncoder and BitWriter, codes, and puts it back.
// Locals whose address is never taken stay in registers across the events
// of a turn; kept in the structs, every field went through memory on every
// event, since the model's stores between two events may alias any byte.
// The values are the same as the structs' would be after each event, so
// the bits are too. The structs are brought up to date before the sink
// sees a block, so that whatever the sink reads of them is current.
//
// Glossary:
//   low_top       low << BOUND_SHIFT: low at the top of the word, zeros
//                 below it. Bit 31 is 0 between events (bit 15 of low).
//   width         high - low + 1, 0x4001..0x10000 between events; high is
//                 low + width - 1 and is not held: the event needs the
//                 width, and normalisation doubles it by a shift alone.
//   pending_bits  as ArithEncoder's.
//   out           the bit writer's position.
struct EncoderRun {
    std::uint32_t low_top;
    std::uint32_t width;
    std::int64_t pending_bits;
    BitCursor out;
};

inline EncoderRun begin_encoder_run(const ArithEncoder &coder, const BitWriter &bits)
{
    return EncoderRun{std::uint32_t{coder.low} << BOUND_SHIFT, std::uint32_t{coder.high} - coder.low + 1u,
                      coder.pending_bits, load_cursor(bits)};
}

inline void end_encoder_run(const EncoderRun &run, ArithEncoder &coder, BitWriter &bits)
{
    const std::uint32_t low = run.low_top >> BOUND_SHIFT;
    coder.low = static_cast<std::uint16_t>(low);
    coder.high = static_cast<std::uint16_t>(low + run.width - 1);
    coder.pending_bits = run.pending_bits;
    store_cursor(bits, run.out);
}

// Narrows the interval of `run` to [low_count, high_count) / scale of
// itself and puts the bits that become decided. Requires low_count <
// high_count <= scale and 1 <= scale <= 16382. Inline: it runs once per
// coded event.
inline void code_range(EncoderRun &run, ArithEncoder &coder, BitWriter &bits, unsigned low_count, unsigned high_count,
                       unsigned scale)
{
    assert(low_count < high_count && high_count <= scale && scale <= LARGEST_SCALE &&
           "the model hands out non-empty ranges inside a scale below 16383");
    // A scale of 1 (a node whose counts are all 0, its escape the whole
    // scale) leaves the interval as it is and decides nothing: a normalised
    // interval takes no step. Random bytes meet such nodes at the top
    // orders on nearly every byte; the reader skips them as well.
    if (scale == 1)
        return;
    // The narrowed interval and its normalisation (interval_step.h): the
    // decided bits are put, the first of them, then the deferred bits (its
    // opposite), then the rest, as one string; with none decided the
    // string is empty and the deferred bits wait. One shift by the decided
    // and the underflow steps together moves the bounds.
    const NarrowedInterval step = narrow_interval(run.low_top, run.width, low_count, high_count, scale);
    const unsigned decided = decided_count(step);
    // The decided bits at the top, the rest 0 (none for 0: the mask's one
    // zero bit is all that is left of it at bit 31).
    const std::uint32_t decided_bits = step.low & (~1u << (31 - decided));
    if (run.pending_bits <= SHORT_PENDING_LIMIT) [[likely]] {
        // The string: the first decided bit f, the deferred bits (not f),
        // the rest of the decided bits. With f flipped, an arithmetic
        // shift by the deferred count copies not f into the places behind
        // it; flipping the top back makes the string. With no bit decided
        // the deferred bits wait, and the shift is 0. (By a mask, not a
        // choice: as a choice it was compiled to a jump.) 16 decided and
        // 16 deferred bits fill the 32 bits.
        const unsigned any = (decided + 15) >> 4;  // 1 when a bit is decided, else 0
        const unsigned deferred = static_cast<unsigned>(run.pending_bits) & (0u - any);
        const auto string = static_cast<std::uint32_t>(static_cast<std::int32_t>(decided_bits ^ BOUND_TOP) >> deferred) ^
                            BOUND_TOP;
        put_string(bits, run.out, std::uint64_t{string} << 32, decided + deferred);
        run.pending_bits -= deferred;
    } else if (decided != 0) {
        // Rare: the bits go out through the writer in memory, the state
        // is read back field by field. (A state passed by reference or by
        // value made the compiler keep it in memory, or packed into vector
        // registers, on the common path as well.)
        store_cursor(bits, run.out);
        put_decided_after_many(bits, run.pending_bits, decided_bits >> (32 - decided), decided);
        run.pending_bits = 0;
        run.out = load_cursor(bits);
    }
    const unsigned underflows = underflow_count(step, decided);
    run.pending_bits += underflows;
    const unsigned shift = decided + underflows;
    run.low_top = shifted_low(step, shift);
    run.width = step.width << shift;
    if (run.out.position >= 8 * BLOCK_NBYTES) [[unlikely]] {
        end_encoder_run(run, coder, bits);  // whatever the sink reads of the state is current
        hand_block(bits);
        run.out = load_cursor(bits);
    }
}

// code_range() on the state kept in `coder` and `bits`.
inline void encode_range(ArithEncoder &coder, BitWriter &bits, unsigned low_count, unsigned high_count, unsigned scale)
{
    EncoderRun run = begin_encoder_run(coder, bits);
    code_range(run, coder, bits, low_count, high_count, scale);
    end_encoder_run(run, coder, bits);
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
