// The arithmetic encoder and its bit writer: interval narrowing, deferred
// bits, the finishing bits, block output and the size estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "coder/arith_encoder.h"
#include "support/datagen.h"

namespace talven {
namespace {

// Every write the bit writer makes, kept apart.
struct Capture {
    std::vector<std::vector<std::uint8_t>> writes;

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> all;
        for (const auto &w : writes)
            all.insert(all.end(), w.begin(), w.end());
        return all;
    }
};

void capture_write(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    static_cast<Capture *>(context)->writes.emplace_back(bytes, bytes + nbytes);
}

struct Encoder {
    Capture sink;
    BitWriter bits;
    ArithEncoder coder;

    Encoder()
    {
        init_bits(bits, ByteSink{&sink, capture_write});
        init_coder(coder);
    }

    // The bits put so far, written or not, as '0' and '1'.
    std::string bits_put() const
    {
        std::string text;
        auto add_byte = [&text](std::uint8_t byte, int nbits) {
            for (int i = 0; i < nbits; i++)
                text += (byte & (0x80 >> i)) ? '1' : '0';
        };
        for (std::uint8_t byte : sink.bytes())
            add_byte(byte, 8);
        for (std::uint32_t i = 0; i < bits.out_cursor; i++)
            add_byte(bits.out_block[i], 8);
        int partial = 0;
        for (std::uint32_t mask = 0x80; mask != bits.out_mask; mask >>= 1)
            partial++;
        add_byte(bits.out_block[bits.out_cursor], partial);
        return text;
    }

    std::vector<std::uint8_t> finish()
    {
        finish_encoding(coder, bits);
        drain_bits(bits);
        return sink.bytes();
    }
};

struct Call {
    unsigned low_count, high_count, scale;
};

// Ranges from the initial interval: how the interval, the deferred count
// and the bits put change, and the file that finishing then gives.
TEST(EncodeRange, NarrowsDefersAndFinishes)
{
    struct Case {
        const char *name;
        std::vector<Call> calls;
        std::uint16_t low, high;
        std::int64_t pending;
        std::string bits;
        std::vector<std::uint8_t> file;
    };
    const Case cases[] = {
        {"whole scale of 1", {{0, 1, 1}}, 0x0000, 0xFFFF, 0, "", {0x40}},
        {"whole scale of 257", {{0, 257, 257}}, 0x0000, 0xFFFF, 0, "", {0x40}},
        {"whole scale of 16382", {{0, 16382, 16382}, {0, 3, 3}}, 0x0000, 0xFFFF, 0, "", {0x40}},
        {"upper half", {{1, 2, 2}}, 0x0000, 0xFFFF, 0, "1", {0xA0}},
        {"lower half", {{0, 1, 2}}, 0x0000, 0xFFFF, 0, "0", {0x20}},
        {"middle third defers one bit", {{1, 2, 3}}, 0x2AAA, 0xD553, 1, "", {0x60}},
        {"two middle thirds defer three bits", {{1, 2, 3}, {1, 2, 3}}, 0x0E34, 0xF1BF, 3, "", {0x78}},
        {"six upper halves", std::vector<Call>(6, {1, 2, 2}), 0x0000, 0xFFFF, 0, "111111", {0xFD, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Encoder e;
        for (const Call &call : c.calls)
            encode_range(e.coder, e.bits, call.low_count, call.high_count, call.scale);
        EXPECT_EQ(e.coder.low, c.low);
        EXPECT_EQ(e.coder.high, c.high);
        EXPECT_EQ(e.coder.pending_bits, c.pending);
        EXPECT_EQ(e.bits_put(), c.bits);
        EXPECT_EQ(e.finish(), c.file);
        EXPECT_EQ(e.coder.pending_bits, 0) << "finishing uses up the deferred bits";
        EXPECT_EQ(e.bits.out_cursor, 0u);
        EXPECT_EQ(e.bits.bytes_handed, c.file.size());
    }
}

// A deferred bit is written right after the next decided bit, with the
// opposite value.
TEST(EncodeRange, DeferredBitsFollowTheNextDecidedBit)
{
    Encoder e;
    encode_range(e.coder, e.bits, 1, 2, 3);  // defers one bit
    encode_range(e.coder, e.bits, 0, 1, 2);  // decides a 0
    EXPECT_EQ(e.bits_put().substr(0, 2), "01");
    EXPECT_EQ(e.coder.pending_bits, 0);
}

// The format's normalisation one bit at a time: the reference that the
// batched, jump-free one of encode_range() must match bit for bit.
struct StepEncoder {
    std::uint32_t low = 0, high = 0xFFFF;
    std::int64_t pending = 0;
    std::string bits;

    void encode(unsigned low_count, unsigned high_count, unsigned scale)
    {
        const std::uint32_t width = high - low + 1;
        high = low + width * high_count / scale - 1;
        low = low + width * low_count / scale;
        for (;;) {
            if ((high & 0x8000) == (low & 0x8000)) {
                const char bit = (high & 0x8000) != 0 ? '1' : '0';
                bits += bit;
                bits.append(static_cast<std::size_t>(pending), bit == '1' ? '0' : '1');
                pending = 0;
            } else if ((low & 0x4000) != 0 && (high & 0x4000) == 0) {
                pending++;
                low &= 0x3FFF;
                high |= 0x4000;
            } else {
                break;
            }
            low = (low << 1) & 0xFFFF;
            high = ((high << 1) | 1) & 0xFFFF;
        }
    }
};

// Seeded runs of ranges against the reference, through several blocks:
// random ranges of every width, runs of middle ranges that defer from one
// bit to far more than fit in one batch with the decided bits, and
// single-count ranges that decide up to 16 bits at once.
TEST(EncodeRange, MatchesTheOneBitStepsOnSeededRuns)
{
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        talven_test::Rng rng{seed};
        Encoder e;
        StepEncoder reference;
        for (int call = 0; call < 20000; call++) {
            const unsigned kind = rng.below(8);
            unsigned scale, low_count, high_count;
            if (kind == 0) {
                // A middle third, repeated: a run of deferred bits.
                const unsigned run = 1 + rng.below(seed == 3 ? 60 : 24);
                for (unsigned k = 0; k + 1 < run; k++) {
                    encode_range(e.coder, e.bits, 1, 2, 3);
                    reference.encode(1, 2, 3);
                }
                scale = 3, low_count = 1, high_count = 2;
            } else if (kind == 1) {
                scale = LARGEST_SCALE;
                low_count = rng.below(scale);
                high_count = low_count + 1;
            } else {
                scale = 1 + rng.below(LARGEST_SCALE);
                low_count = rng.below(scale);
                high_count = low_count + 1 + rng.below(scale - low_count);
            }
            encode_range(e.coder, e.bits, low_count, high_count, scale);
            reference.encode(low_count, high_count, scale);
            ASSERT_EQ(e.coder.pending_bits, reference.pending) << "call " << call;
            ASSERT_EQ(e.coder.low, reference.low) << "call " << call;
            ASSERT_EQ(e.coder.high, reference.high) << "call " << call;
        }
        EXPECT_GT(e.sink.writes.size(), 10u) << "the run crosses several blocks";
        const std::string put = e.bits_put();
        ASSERT_EQ(put.size(), reference.bits.size());
        const auto same = std::mismatch(put.begin(), put.end(), reference.bits.begin()).first - put.begin();
        EXPECT_EQ(static_cast<std::size_t>(same), put.size()) << "bits equal up to the first that differs";
    }
}

// The coder's side of an empty input at order 3: escapes that cover their
// whole scale, uniform_node's escape, the end event, the finishing bits.
TEST(EncodeRange, EmptyInputBitByBit)
{
    struct Step {
        Call call;
        std::uint16_t low, high;
        std::string bits;
    };
    const Step steps[] = {
        {{0, 1, 1}, 0x0000, 0xFFFF, ""},
        {{0, 1, 1}, 0x0000, 0xFFFF, ""},
        {{0, 1, 1}, 0x0000, 0xFFFF, ""},
        {{0, 1, 1}, 0x0000, 0xFFFF, ""},
        {{256, 257, 257}, 0x0000, 0xFFFF, "11111111"},
        {{0, 1, 3}, 0x0000, 0xAAA9, "111111110"},
    };
    Encoder e;
    for (const Step &s : steps) {
        SCOPED_TRACE(::testing::Message() << s.call.low_count << "/" << s.call.high_count << "/" << s.call.scale);
        encode_range(e.coder, e.bits, s.call.low_count, s.call.high_count, s.call.scale);
        EXPECT_EQ(e.coder.low, s.low);
        EXPECT_EQ(e.coder.high, s.high);
        EXPECT_EQ(e.coder.pending_bits, 0);
        EXPECT_EQ(e.bits_put(), s.bits);
    }
    finish_encoding(e.coder, e.bits);
    EXPECT_EQ(e.bits_put(), "11111111001");
    drain_bits(e.bits);
    EXPECT_EQ(e.sink.bytes(), (std::vector<std::uint8_t>{0xFF, 0x20}));
}

// A full block goes out in one 256-byte write as soon as its last bit is
// put: 2046 upper halves and the two finishing bits make exactly 2048 bits,
// and draining adds the one empty byte that follows.
TEST(BitOutput, BlockIsWrittenWhenItsLastBitIsPut)
{
    Encoder e;
    for (int i = 0; i < 2046; i++)
        encode_range(e.coder, e.bits, 1, 2, 2);
    EXPECT_TRUE(e.sink.writes.empty()) << "2046 bits do not fill the block";
    EXPECT_EQ(e.bits.out_cursor, 255u);

    finish_encoding(e.coder, e.bits);
    ASSERT_EQ(e.sink.writes.size(), 1u);
    std::vector<std::uint8_t> block(255, 0xFF);
    block.push_back(0xFD);
    EXPECT_EQ(e.sink.writes[0], block);
    EXPECT_EQ(e.bits.bytes_handed, 256u);

    drain_bits(e.bits);
    ASSERT_EQ(e.sink.writes.size(), 2u);
    EXPECT_EQ(e.sink.writes[1], std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(e.sink.bytes().size(), 257u);
}

// put_bit fills bytes from the most significant bit down and hands out the
// block on its 2048th bit, not on the bit after.
TEST(BitOutput, PutBitPacksMostSignificantFirst)
{
    Encoder e;
    const std::string pattern = "1011001110001111";
    for (int i = 0; i < 2047; i++)
        put_bit(e.bits, pattern[i % pattern.size()] == '1' ? 7 : 0);
    EXPECT_TRUE(e.sink.writes.empty());
    put_bit(e.bits, 1);
    ASSERT_EQ(e.sink.writes.size(), 1u);
    const std::vector<std::uint8_t> &block = e.sink.writes[0];
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0xB3);
    EXPECT_EQ(block[1], 0x8F);
    EXPECT_EQ(block[255], 0x8F);
    EXPECT_EQ(e.bits.out_cursor, 0u);
    EXPECT_EQ(e.bits.out_mask, 0x80u);
    EXPECT_EQ(e.bits.out_block[0], 0) << "the new current byte starts empty";
}

// The size estimate counts the bytes handed out, the complete bytes waiting
// in the block and one byte per eight deferred bits; bits of the current,
// incomplete byte do not count. It is 64-bit throughout.
TEST(OutputEstimate, CountsWholeBytesAndEighthsOfDeferredBits)
{
    struct Case {
        std::uint64_t handed;
        std::uint32_t cursor;
        std::int64_t pending;
        std::int64_t estimate;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 0, 7, 0},
        {0, 0, 8, 1},
        {0, 3, 15, 4},
        {0, 3, 16, 5},
        {256, 2, 17, 260},
        {std::uint64_t{1} << 32, 255, std::int64_t{1} << 35, (std::int64_t{1} << 32) + 255 + (std::int64_t{1} << 32)},
    };
    for (const Case &c : cases) {
        Encoder e;
        e.bits.bytes_handed = c.handed;
        e.bits.out_cursor = c.cursor;
        e.coder.pending_bits = c.pending;
        EXPECT_EQ(output_estimate(e.coder, e.bits), c.estimate)
            << c.handed << " handed, cursor " << c.cursor << ", " << c.pending << " deferred";
    }

    Encoder e;
    for (int i = 0; i < 7; i++)
        put_bit(e.bits, 1);
    EXPECT_EQ(output_estimate(e.coder, e.bits), 0) << "seven bits are not a byte yet";
    put_bit(e.bits, 1);
    EXPECT_EQ(output_estimate(e.coder, e.bits), 1);
}

}  // namespace
}  // namespace talven
