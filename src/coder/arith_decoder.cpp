#include "coder/arith_decoder.h"

#include <cassert>

namespace talven {

namespace {

constexpr std::uint32_t TOP_BIT = 0x8000;
constexpr std::uint32_t SECOND_BIT = 0x4000;
constexpr std::uint32_t WINDOW_MASK = 0xFFFF;

unsigned next_file_bit(ArithDecoder &decoder)
{
    if (decoder.mask == 0) {
        const int byte = decoder.past_end ? -1 : read_byte(*decoder.input);
        if (byte < 0) {
            decoder.past_end = true;
            decoder.current = 0;
        } else {
            decoder.file_nbytes++;
            decoder.current = static_cast<unsigned>(byte);
        }
        decoder.mask = 0x80;
    }
    const unsigned bit = (decoder.current & decoder.mask) != 0;
    decoder.mask >>= 1;
    return bit;
}

void shift_window(ArithDecoder &decoder)
{
    const unsigned bit = next_file_bit(decoder);
    decoder.low = (decoder.low << 1) & WINDOW_MASK;
    decoder.high = ((decoder.high << 1) & WINDOW_MASK) | 1;
    decoder.code = ((decoder.code << 1) & WINDOW_MASK) | bit;
    decoder.raw = ((decoder.raw << 1) & WINDOW_MASK) | bit;
    decoder.shifts++;
}

}  // namespace

void init_decoder(ArithDecoder &decoder, ByteReader &input)
{
    decoder.input = &input;
    decoder.low = 0;
    decoder.high = 0xFFFF;
    decoder.code = 0;
    decoder.raw = 0;
    decoder.shifts = 0;
    decoder.pending_bits = 0;
    decoder.first_pending_bit = 0;
    decoder.current = 0;
    decoder.mask = 0;
    decoder.file_nbytes = 0;
    decoder.past_end = false;
    for (int i = 0; i < 16; i++) {
        const unsigned bit = next_file_bit(decoder);
        decoder.code = (decoder.code << 1) | bit;
    }
    decoder.raw = decoder.code;
}

void decode_range(ArithDecoder &decoder, unsigned low_count, unsigned high_count, unsigned scale)
{
    assert(low_count < high_count && high_count <= scale && "the model hands out non-empty ranges");
    const std::uint32_t width = decoder.high - decoder.low + 1;
    const std::uint32_t low = decoder.low;
    decoder.high = (low + width * high_count / scale - 1) & WINDOW_MASK;
    decoder.low = (low + width * low_count / scale) & WINDOW_MASK;
    assert(decoder.low <= decoder.code && decoder.code <= decoder.high &&
           "the window stays inside the interval it was decoded from");
    for (;;) {
        if (((decoder.high ^ decoder.low) & TOP_BIT) == 0) {
            decoder.pending_bits = 0;
        } else if ((decoder.low & SECOND_BIT) && !(decoder.high & SECOND_BIT)) {
            if (decoder.pending_bits == 0)
                decoder.first_pending_bit = (decoder.raw & TOP_BIT) != 0;
            decoder.pending_bits++;
            decoder.code ^= SECOND_BIT;
            decoder.low &= SECOND_BIT - 1;
            decoder.high |= SECOND_BIT;
        } else {
            return;
        }
        shift_window(decoder);
    }
}

bool finish_check(ArithDecoder &decoder)
{
    const unsigned b = (decoder.low & SECOND_BIT) != 0;
    const unsigned bit_s = (decoder.raw & TOP_BIT) != 0;        // file bit S
    const unsigned bit_s1 = (decoder.raw & SECOND_BIT) != 0;    // file bit S + 1
    const bool padding_zero = (decoder.raw & (SECOND_BIT - 1)) == 0;  // bits S + 2 .. S + 15
    bool bits_match;
    if (decoder.pending_bits == 0)
        bits_match = bit_s == b && bit_s1 != b;
    else
        bits_match = decoder.first_pending_bit == b && bit_s != b && bit_s1 != b;
    // The window has read past bit S + 15, beyond the last byte the encoder
    // wrote, so a longer file shows here as more bytes read.
    const std::uint64_t expected_nbytes = (decoder.shifts + 2) / 8 + 1;
    return bits_match && padding_zero && decoder.file_nbytes == expected_nbytes;
}

}  // namespace talven
