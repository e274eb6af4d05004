#include "coder/arith_encoder.h"

#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

#include <bit>
#include <cassert>

namespace talven {

namespace {

// Puts `count` copies of `bit`.
void put_repeated(BitWriter &bits, unsigned bit, std::int64_t count)
{
    constexpr unsigned BATCH = 16;
    const std::uint32_t pattern = bit != 0 ? WINDOW_MASK : 0;
    for (; count >= BATCH; count -= BATCH)
        put_bits(bits, pattern, BATCH);
    put_bits(bits, pattern, static_cast<unsigned>(count));
}

}  // namespace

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

void encode_range(ArithEncoder &coder, BitWriter &bits, unsigned low_count, unsigned high_count, unsigned scale)
{
    assert(low_count < high_count && high_count <= scale && scale <= LARGEST_SCALE &&
           "the model hands out non-empty ranges inside a scale below 16383");
    const std::uint32_t width = std::uint32_t{coder.high} - coder.low + 1;
    const std::uint32_t low = coder.low;
    // Both ends from the low end before this step, modulo 2^16.
    std::uint32_t high = (low + scaled(width, high_count, scale) - 1) & WINDOW_MASK;
    std::uint32_t new_low = (low + scaled(width, low_count, scale)) & WINDOW_MASK;
    for (;;) {
        if ((high & TOP_BIT) == (new_low & TOP_BIT)) {
            const unsigned bit = (high & TOP_BIT) != 0;
            put_bit(bits, bit);
            if (coder.pending_bits != 0) {
                put_repeated(bits, !bit, coder.pending_bits);
                coder.pending_bits = 0;
            }
        } else if ((new_low & SECOND_BIT) && !(high & SECOND_BIT)) {
            coder.pending_bits++;
            new_low &= SECOND_BIT - 1;
            high |= SECOND_BIT;
        } else {
            break;
        }
        new_low = (new_low << 1) & WINDOW_MASK;
        high = ((high << 1) & WINDOW_MASK) | 1;
    }
    coder.low = static_cast<std::uint16_t>(new_low);
    coder.high = static_cast<std::uint16_t>(high);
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
    bits.sink.write(bits.sink.context, bits.out_block, bits.out_cursor + 1);
    bits.bytes_handed += bits.out_cursor + 1;
    bits.out_cursor = 0;
}

}  // namespace talven
