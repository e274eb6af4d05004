#include "coder/arith_encoder.h"

#include <cassert>

namespace talven {

namespace {

constexpr std::uint32_t TOP_BIT = 0x8000;     // bit 15: decides the half
constexpr std::uint32_t SECOND_BIT = 0x4000;  // bit 14: the underflow test
constexpr std::uint32_t MAX_SCALE = 16382;

void put_bit_plus_pending(ArithEncoder &coder, BitWriter &bits, unsigned bit)
{
    put_bit(bits, bit);
    for (; coder.pending_bits > 0; coder.pending_bits--)
        put_bit(bits, !bit);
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
    assert(low_count < high_count && high_count <= scale && scale <= MAX_SCALE &&
           "the model hands out non-empty ranges inside a scale below 16383");
    const std::int32_t width = static_cast<std::int32_t>(coder.high) - coder.low + 1;
    const std::int32_t low = coder.low;
    std::uint32_t high = static_cast<std::uint16_t>(low + width * static_cast<std::int32_t>(high_count) /
                                                              static_cast<std::int32_t>(scale) - 1);
    std::uint32_t new_low = static_cast<std::uint16_t>(low + width * static_cast<std::int32_t>(low_count) /
                                                                 static_cast<std::int32_t>(scale));
    for (;;) {
        if ((high & TOP_BIT) == (new_low & TOP_BIT)) {
            put_bit_plus_pending(coder, bits, high & TOP_BIT);
        } else if ((new_low & SECOND_BIT) && !(high & SECOND_BIT)) {
            coder.pending_bits++;
            new_low &= SECOND_BIT - 1;
            high |= SECOND_BIT;
        } else {
            break;
        }
        new_low = (new_low << 1) & 0xFFFF;
        high = ((high << 1) & 0xFFFF) | 1;
    }
    coder.low = static_cast<std::uint16_t>(new_low);
    coder.high = static_cast<std::uint16_t>(high);
}

void finish_encoding(ArithEncoder &coder, BitWriter &bits)
{
    const unsigned bit = (coder.low & SECOND_BIT) != 0;
    put_bit(bits, bit);
    for (std::int64_t n = coder.pending_bits + 1; n > 0; n--)
        put_bit(bits, !bit);
    coder.pending_bits = 0;
}

void drain_bits(BitWriter &bits)
{
    bits.sink.write(bits.sink.context, bits.out_block, bits.out_cursor + 1);
    bits.bytes_handed += bits.out_cursor + 1;
    bits.out_cursor = 0;
}

}  // namespace talven
