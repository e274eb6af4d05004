#include "coder/arith_decoder.h"

#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

#include <bit>
#include <cassert>

namespace talven {

void refill(ArithDecoder &decoder)
{
    constexpr unsigned AHEAD_LIMIT = DECODER_AHEAD_LIMIT;
    while (decoder.ahead_nbits <= AHEAD_LIMIT) {
        const int byte = decoder.past_end ? -1 : read_byte(*decoder.input);
        if (byte < 0) {
            decoder.past_end = true;
        } else {
            decoder.file_nbytes++;
            decoder.ahead |= static_cast<std::uint64_t>(byte) << (AHEAD_LIMIT - decoder.ahead_nbits);
        }
        decoder.ahead_nbits += 8;
    }
}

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
    decoder.ahead = 0;
    decoder.ahead_nbits = 0;
    decoder.file_nbytes = 0;
    decoder.past_end = false;
    decoder.code = take_bits(decoder, 16);
    decoder.raw = decoder.code;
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
