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
