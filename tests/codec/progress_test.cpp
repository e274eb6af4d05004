// The progress line and the ratio check that asks for a flush, on their
// own, with figures the short inputs never reach (counts beyond 2^31).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/flush_trigger.h"
#include "codec/progress.h"
#include "support/memory_streams.h"

namespace talven {
namespace {

using talven_test::ReportStream;

constexpr std::int64_t GIB = std::int64_t{1} << 30;

// The check runs on turns 256, 512, 768, ... and on no other turn.
TEST(CountTurn, TrueEvery256thTurn)
{
    FlushTrigger trigger;
    for (int turn = 1; turn <= 2000; turn++)
        EXPECT_EQ(count_turn(trigger), turn % 256 == 0) << "turn " << turn;
}

// The ratio is out_delta * 100 / in_delta, truncated; above 90 asks for a
// flush and prints the notice. An out_delta of 0 counts as 1. The marks
// become the positions measured, the estimate as it is (0 stays 0).
TEST(CheckRatio, ThresholdsAndMarks)
{
    struct Case {
        const char *name;
        std::int64_t input_mark, output_mark;
        std::int64_t input_position, output_estimate;
        bool flush;
    };
    const Case cases[] = {
        {"232 of 255: ratio 90", 0, 0, 255, 232, false},
        {"233 of 255: ratio 91", 0, 0, 255, 233, true},
        {"232 of 256: ratio 90", 0, 0, 256, 232, false},
        {"233 of 256: ratio 91", 0, 0, 256, 233, true},
        {"after earlier checks", 1000, 400, 1256, 633, true},
        {"after earlier checks, 232", 1000, 400, 1255, 632, false},
        {"nothing new: counts as 1", 5000, 77, 5256, 77, false},
        {"empty estimate: counts as 1", 0, 0, 255, 0, false},
        {"beyond 2^31: 233 of 256", 3 * GIB, 2 * GIB, 3 * GIB + 256, 2 * GIB + 233, true},
        {"beyond 2^32: 232 of 255", 5 * GIB, 5 * GIB, 5 * GIB + 255, 5 * GIB + 232, false},
        {"huge stretch", 0, 0, 4 * GIB, 4 * GIB, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlushTrigger trigger;
        trigger.input_mark = c.input_mark;
        trigger.output_mark = c.output_mark;
        trigger.flush_pending = !c.flush;
        const ReportStream report;

        check_ratio(trigger, c.input_position, c.output_estimate, report.file);

        EXPECT_EQ(trigger.flush_pending, c.flush);
        EXPECT_EQ(trigger.input_mark, c.input_position);
        EXPECT_EQ(trigger.output_mark, c.output_estimate);
        EXPECT_EQ(report.text(), c.flush ? "Flushing... \r" : "");
    }
}

// Consecutive checks measure only their own stretch.
TEST(CheckRatio, EachCheckMeasuresItsOwnStretch)
{
    FlushTrigger trigger;
    check_ratio(trigger, 255, 300, nullptr);
    EXPECT_TRUE(trigger.flush_pending);
    check_ratio(trigger, 510, 320, nullptr);
    EXPECT_FALSE(trigger.flush_pending) << "20 bytes for 255";
    check_ratio(trigger, 766, 320 + 233, nullptr);
    EXPECT_TRUE(trigger.flush_pending);
}

// "in/out, bits-per-byte\r", out 0 shown as 1, in 0 giving inf, and 64-bit
// counts printed whole.
TEST(ReportProgress, LineFormat)
{
    struct Case {
        std::int64_t in, out;
        const char *line;
    };
    const Case cases[] = {
        {1000, 500, "1000/500, 4.000\r"},
        {0, 2, "0/2, inf\r"},
        {255, 0, "255/1, 0.031\r"},
        {255, 300, "255/300, 9.412\r"},
        {3000000000, 1500000000, "3000000000/1500000000, 4.000\r"},
        {1024 * GIB, 128 * GIB, "1099511627776/137438953472, 1.000\r"},
        {3, 10, "3/10, 26.667\r"},
        {128, 1, "128/1, 0.062\r"},    // 0.0625 exactly: a tie, to the even digit
        {128, 3, "128/3, 0.188\r"},    // 0.1875 exactly
        {1, 1, "1/1, 8.000\r"},
        {1, 125000000000000000, "1/125000000000000000, 1000000000000000000.000\r"},
    };
    for (const Case &c : cases) {
        const ReportStream report;
        report_progress(report.file, c.in, c.out);
        EXPECT_EQ(report.text(), c.line);
    }
}

// The line is printf's "%lld/%lld, %2.3f\r" digit for digit, over seeded
// counts of every size: ratios near a rounding step, ties, tiny and huge
// ones.
TEST(ReportProgress, LineIsPrintfsOwn)
{
    std::uint64_t state = 20261225;
    const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 11;
    };
    for (int k = 0; k < 5000; k++) {
        const int in_bits = static_cast<int>(next() % 50);
        const int out_bits = static_cast<int>(next() % 50);
        const auto in = static_cast<std::int64_t>(next() & ((std::uint64_t{1} << in_bits) - 1));
        const auto out = static_cast<std::int64_t>(next() & ((std::uint64_t{1} << out_bits) - 1));
        const std::int64_t shown = out == 0 ? 1 : out;
        char expected[160];
        std::snprintf(expected, sizeof expected, "%" PRId64 "/%" PRId64 ", %2.3f\r", in, shown,
                      static_cast<double>(shown) * 8.0 / static_cast<double>(in));
        const ReportStream report;
        report_progress(report.file, in, out);
        ASSERT_EQ(report.text(), expected) << in << "/" << out;
    }
}

}  // namespace
}  // namespace talven
