#include "coder/arith_decoder.h"

#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace talven {

void refill(ArithDecoder &decoder)
{
    constexpr unsigned AHEAD_LIMIT = DECODER_AHEAD_LIMIT;
    // With eight bytes waiting in the reader, the bytes the loop below
    // would read one at a time, (64 - ahead_nbits) / 8 of them, come from
    // one load: the same bits, the same counts, a tenth of the
    // instructions. The bytes of the load beyond them are cleared: `ahead`
    // holds zeros below its bits.
    ByteReader &input = *decoder.input;
    if (!decoder.past_end && input.filled - input.cursor >= sizeof(std::uint64_t)) {
        const unsigned take = (64 - decoder.ahead_nbits) >> 3;  // 1 to 8
        const unsigned unused = 64 - 8 * take;                  // 0 to 56
        std::uint64_t word;
        std::memcpy(&word, input.buffer + input.cursor, sizeof word);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        decoder.ahead |= ((word >> unused) << unused) >> decoder.ahead_nbits;
        decoder.ahead_nbits += 8 * take;
        decoder.file_nbytes += take;
        input.cursor += take;
        input.consumed += take;
        return;
    }
    while (decoder.ahead_nbits <= AHEAD_LIMIT) {
        const int byte = decoder.past_end ? -1 : read_byte(*decoder.input);
        if (byte < 0) {
            decoder.past_end = true;
            decoder.zero_nbytes++;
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
    decoder.zero_nbytes = 0;
    decoder.pending_bits = 0;
    decoder.ahead = 0;
    decoder.ahead_nbits = 0;
    decoder.file_nbytes = 0;
    decoder.past_end = false;
    decoder.code = take_bits(decoder, 16);
}

bool finish_check(ArithDecoder &decoder)
{
    const unsigned b = (decoder.low & SECOND_BIT) != 0;
    // The window as read: `code` with the flip of the pending run undone.
    const std::uint32_t raw = decoder.code ^ (decoder.pending_bits > 0 ? TOP_BIT : 0);
    const unsigned bit_s = (raw & TOP_BIT) != 0;                 // file bit S
    const unsigned bit_s1 = (raw & SECOND_BIT) != 0;             // file bit S + 1
    const bool padding_zero = (raw & (SECOND_BIT - 1)) == 0;     // bits S + 2 .. S + 15
    const unsigned first_pending_bit = (decoder.code & TOP_BIT) != 0;  // file bit S - P, while P > 0
    bool bits_match;
    if (decoder.pending_bits == 0)
        bits_match = bit_s == b && bit_s1 != b;
    else
        bits_match = first_pending_bit == b && bit_s != b && bit_s1 != b;
    // The window has read past bit S + 15, beyond the last byte the encoder
    // wrote, so a longer file shows here as more bytes read.
    const std::uint64_t expected_nbytes = (window_shifts(decoder) + 2) / 8 + 1;
    return bits_match && padding_zero && decoder.file_nbytes == expected_nbytes;
}

}  // namespace talven
