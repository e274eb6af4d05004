#include "coder/arith_decoder.h"

#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

#include <bit>
#include <cassert>

namespace talven {

namespace {

// Reads whole bytes into `ahead` until it holds more than 56 bits; past the
// end of the file the bytes are zeros.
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

// The next `count` bits of the file (1..16).
std::uint32_t take_bits(ArithDecoder &decoder, unsigned count)
{
    if (decoder.ahead_nbits < count)
        refill(decoder);
    const auto bits = static_cast<std::uint32_t>(decoder.ahead >> (64 - count));
    decoder.ahead <<= count;
    decoder.ahead_nbits -= count;
    return bits;
}

// Shifts `count` bits (1..16) out of the interval and the window, as that
// many single shifts would.
void shift_window(ArithDecoder &decoder, unsigned count)
{
    const std::uint32_t bits = take_bits(decoder, count);
    const std::uint32_t ones = (1u << count) - 1;
    decoder.low = (decoder.low << count) & WINDOW_MASK;
    decoder.high = ((decoder.high << count) | ones) & WINDOW_MASK;
    decoder.code = ((decoder.code << count) | bits) & WINDOW_MASK;
    decoder.raw = ((decoder.raw << count) | bits) & WINDOW_MASK;
    decoder.shifts += count;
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
    decoder.ahead = 0;
    decoder.ahead_nbits = 0;
    decoder.file_nbytes = 0;
    decoder.past_end = false;
    decoder.code = take_bits(decoder, 16);
    decoder.raw = decoder.code;
}

void decode_range(ArithDecoder &decoder, unsigned low_count, unsigned high_count, unsigned scale)
{
    assert(low_count < high_count && high_count <= scale && "the model hands out non-empty ranges");
    const std::uint32_t width = decoder.high - decoder.low + 1;
    const std::uint32_t low = decoder.low;
    decoder.high = (low + scaled(width, high_count, scale) - 1) & WINDOW_MASK;
    decoder.low = (low + scaled(width, low_count, scale)) & WINDOW_MASK;
    assert(decoder.low <= decoder.code && decoder.code <= decoder.high &&
           "the window stays inside the interval it was decoded from");
    // The encoder's normalisation, in two batches: the leading bits low and
    // high share are decided (ending any run of deferred bits) and shifted
    // out at once; once the top bits differ only underflow steps can
    // follow, as many as the run of bits from bit 14 down where low has a 1
    // and high a 0, and after them the top bits still differ.
    if (((decoder.high ^ decoder.low) & TOP_BIT) == 0) {
        decoder.pending_bits = 0;
        shift_window(decoder, static_cast<unsigned>(std::countl_zero(
                                  static_cast<std::uint16_t>(decoder.high ^ decoder.low))));
    }
    const auto underflows = static_cast<unsigned>(
        std::countl_one(static_cast<std::uint16_t>((decoder.low & ~decoder.high) << 1)));
    if (underflows != 0) {
        if (decoder.pending_bits == 0)
            decoder.first_pending_bit = (decoder.raw & TOP_BIT) != 0;
        decoder.pending_bits += underflows;
        // Each step flips bit 14 of the window and shifts: of the flipped
        // bits only the last stays in the window, at bit 15 after the shift.
        decoder.code ^= SECOND_BIT >> (underflows - 1);
        decoder.low &= (SECOND_BIT >> (underflows - 1)) - 1;
        shift_window(decoder, underflows);
        decoder.high |= TOP_BIT;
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
