// The arithmetic decoder against the encoder alone, on range sequences no
// model would produce: long runs of deferred bits, scales up to the limit,
// streams that end on every kind of byte boundary.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coder/arith_decoder.h"
#include "coder/arith_encoder.h"
#include "support/datagen.h"
#include "support/memory_streams.h"

namespace talven_test {
namespace {

constexpr unsigned MAX_SCALE = 16382;

struct Range {
    unsigned low_count, high_count, scale;
};

// Seeded ranges. A third of them are the middle third of a scale, which
// keeps the interval straddling the middle: every such step defers a bit,
// and runs of them make long pending runs.
std::vector<Range> seeded_ranges(std::uint64_t seed, std::size_t n)
{
    Rng rng{seed};
    std::vector<Range> ranges;
    for (std::size_t i = 0; i < n; i++) {
        const unsigned scale = 1 + rng.below(MAX_SCALE);
        if (rng.below(3) == 0 && scale >= 3) {
            ranges.push_back({scale / 3, scale - scale / 3, scale});
            continue;
        }
        unsigned a = rng.below(scale), b = rng.below(scale);
        if (a > b)
            std::swap(a, b);
        ranges.push_back({a, b + 1, scale});
    }
    return ranges;
}

struct Encoded {
    Bytes stream;
    std::vector<std::int64_t> estimates;  // the encoder's output estimate after each range
};

Encoded encode(const std::vector<Range> &ranges)
{
    Encoded out;
    MemorySink sink;
    auto bits = std::make_unique<talven::BitWriter>();
    talven::init_bits(*bits, byte_sink(sink));
    talven::ArithEncoder coder;
    talven::init_coder(coder);
    for (const Range &r : ranges) {
        talven::encode_range(coder, *bits, r.low_count, r.high_count, r.scale);
        out.estimates.push_back(talven::output_estimate(coder, *bits));
    }
    talven::finish_encoding(coder, *bits);
    talven::drain_bits(*bits);
    out.stream = sink.bytes;
    return out;
}

// How a decoding of `stream` along `ranges` went.
struct Replay {
    std::size_t ranges_matched = 0;  // leading ranges whose count the stream pointed into
    bool estimates_matched = true;
    bool window_matched = true;      // the division-free test agreed with the count at every bound tried
    bool long_enough = true;         // stream_long_enough() held after every range
    bool finished = false;           // finish_check() after the last range
};

Replay replay(const Bytes &stream, const std::vector<Range> &ranges, const std::vector<std::int64_t> &estimates)
{
    Replay out;
    MemorySource source(stream, VARYING_CHUNKS);
    auto reader = std::make_unique<talven::ByteReader>();
    talven::init_reader(*reader, byte_source(source));
    talven::ArithDecoder decoder;
    talven::init_decoder(decoder, *reader);
    for (std::size_t i = 0; i < ranges.size(); i++) {
        const Range &r = ranges[i];
        const unsigned count = talven::decode_count(decoder, r.scale);
        const talven::ScaledWindow window = talven::scaled_window(decoder, r.scale);
        for (unsigned bound : {0u, count, count + 1, r.low_count, r.high_count, r.scale})
            out.window_matched = out.window_matched && talven::count_at_least(window, bound) == (count >= bound);
        if (count < r.low_count || count >= r.high_count)
            return out;
        talven::decode_range(decoder, r.low_count, r.high_count, r.scale);
        out.ranges_matched++;
        out.estimates_matched = out.estimates_matched && talven::encoder_output_estimate(decoder) == estimates[i];
        out.long_enough = out.long_enough && talven::stream_long_enough(decoder);
    }
    out.finished = talven::finish_check(decoder);
    return out;
}

TEST(ArithDecoder, FollowsTheEncoderRangeForRangeAndAcceptsItsEnd)
{
    for (std::uint64_t seed = 1; seed <= 200; seed++) {
        const auto ranges = seeded_ranges(seed, seed * 17 % 3000);
        const Encoded e = encode(ranges);
        const Replay r = replay(e.stream, ranges, e.estimates);
        ASSERT_EQ(r.ranges_matched, ranges.size()) << "seed " << seed;
        EXPECT_TRUE(r.estimates_matched) << "seed " << seed;
        EXPECT_TRUE(r.window_matched) << "seed " << seed;
        EXPECT_TRUE(r.long_enough) << "seed " << seed;
        EXPECT_TRUE(r.finished) << "seed " << seed;
    }
}

TEST(ArithDecoder, LongRunsOfDeferredBitsAcrossBlocks)
{
    // (1, 2, 3) from the start defers a bit at every call; a decided bit then
    // resolves thousands of them at once, across 256-byte block boundaries.
    for (std::size_t run : {1u, 2u, 7u, 8u, 9u, 2047u, 2048u, 2049u, 5000u}) {
        std::vector<Range> ranges(run, Range{1, 2, 3});
        ranges.push_back({0, 1, 2});
        ranges.insert(ranges.end(), run, Range{1, 2, 3});  // and a run still pending at the end
        const Encoded e = encode(ranges);
        const Replay r = replay(e.stream, ranges, e.estimates);
        EXPECT_EQ(r.ranges_matched, ranges.size()) << run;
        EXPECT_TRUE(r.estimates_matched) << run;
        EXPECT_TRUE(r.finished) << run;
    }
}

TEST(ArithDecoder, AnyChangeToTheEndOfTheStreamIsSeen)
{
    // Every stream has one ending the encoder writes. Whatever is changed
    // in its last bytes (the finishing bits and the padding), or added, or
    // cut, the decoder either loses the ranges or rejects the end.
    for (std::uint64_t seed = 1; seed <= 60; seed++) {
        const auto ranges = seeded_ranges(seed * 101, 1 + seed * 13 % 500);
        const Encoded e = encode(ranges);
        std::vector<std::pair<std::string, Bytes>> variants;
        for (const std::uint8_t extra : {0x00, 0x01, 0x80, 0xFF}) {
            Bytes longer = e.stream;
            longer.push_back(extra);
            variants.push_back({"appended " + std::to_string(extra), longer});
        }
        for (std::size_t back = 1; back <= std::min<std::size_t>(3, e.stream.size()); back++) {
            for (int bit = 0; bit < 8; bit++) {
                Bytes flipped = e.stream;
                flipped[flipped.size() - back] ^= static_cast<std::uint8_t>(1 << bit);
                variants.push_back({"flipped bit " + std::to_string(bit) + " of byte -" + std::to_string(back), flipped});
            }
            variants.push_back({"cut " + std::to_string(back), Bytes(e.stream.begin(), e.stream.end() - static_cast<std::ptrdiff_t>(back))});
        }
        for (const auto &[what, stream] : variants) {
            const Replay r = replay(stream, ranges, e.estimates);
            EXPECT_FALSE(r.ranges_matched == ranges.size() && r.long_enough && r.finished)
                << "seed " << seed << ": " << what << " passed as the original";
        }
    }
}

}  // namespace
}  // namespace talven_test
