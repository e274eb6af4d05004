/*
 * Turns the encoder's decided and deferred bits into bytes for a sink. They gather in `out_block`,
 * which hand_block() passes on one block at a time. At the end finish_encoding() must run before
 * drain_bits(), which sends the remainder.
 */
#include "coder/arith_encoder.h"

#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

#include <bit>
#include <cassert>

namespace talven {

void put_repeated(BitWriter &bits, unsigned bit, std::int64_t count)
{
    constexpr unsigned BATCH = 16;
    const std::uint32_t pattern = bit != 0 ? WINDOW_MASK : 0;
    for (; count >= BATCH; count -= BATCH)
        put_bits(bits, pattern, BATCH);
    // The last 0 to 15 bits: a count of 35 makes two batches, then 3.
    put_bits(bits, pattern, static_cast<unsigned>(count));
}

void hand_block(BitWriter &bits)
{
    bits.sink.write(bits.sink.context, bits.out_block, BLOCK_NBYTES);
    bits.bytes_handed += BLOCK_NBYTES;
    bits.out_cursor -= BLOCK_NBYTES;
    // Bytes beyond the block move to the front, where the lowered cursor expects them.
    std::memcpy(bits.out_block, bits.out_block + BLOCK_NBYTES, BLOCK_SLACK);
}

void put_decided_after_many(BitWriter &bits, std::int64_t pending_bits, std::uint32_t decided_bits, unsigned decided)
{
    const unsigned first = decided_bits >> (decided - 1);
    put_bit(bits, first);
    // Decided bits 101 with three pending go out as 1, 000, 01.
    put_repeated(bits, !first, pending_bits);
    put_bits(bits, decided_bits, decided - 1);
}

void init_bits(BitWriter &bits, ByteSink sink)
{
    bits.sink = sink;
    bits.out_mask = 0x80;
    bits.out_cursor = 0;
    bits.out_block[0] = 0;
    bits.bytes_handed = 0;
}

void init_coder(ArithEncoder &coder)
{
    coder.high = 0xFFFF;
    coder.low = 0;
    coder.pending_bits = 0;
}

void finish_encoding(ArithEncoder &coder, BitWriter &bits)
{
    const unsigned bit = (coder.low & SECOND_BIT) != 0;
    put_bit(bits, bit);
    put_repeated(bits, !bit, coder.pending_bits + 1);
    coder.pending_bits = 0;
}

void drain_bits(BitWriter &bits)
{
    // The byte at the cursor goes too, even when empty: 8 bits put make two bytes, as
    // finish_check() expects.
    bits.sink.write(bits.sink.context, bits.out_block, bits.out_cursor + 1);
    bits.bytes_handed += bits.out_cursor + 1;
    bits.out_cursor = 0;
}

}  // namespace talven
