// Exact round trips in-process through every rare path, at every order, with
// proof that each path was taken: the trace of the compression run counts
// its flushes and halvings, and the decoder's report must match the
// compressor's, line for line.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "model/context_node.h"
#include "support/bytes.h"
#include "support/codec_runs.h"
#include "support/synthetic_inputs.h"
#include "traced_compress.h"

namespace talven_test {
namespace {

constexpr const char *FLUSH_NOTICE = "Flushing... \r";

// What each input must make the run do. -1: no requirement.
struct RarePaths {
    int flushes = -1;      // exact number of flushes
    int min_flushes = 0;
    bool halves_top_nodes = false;
    unsigned min_largest_scale = 0;  // of the scales handed to the coder
};

RarePaths expected_paths(const std::string &name, int order)
{
    // Seeded random bytes cost 8 bits or more each at every order, so every
    // check asks for a flush: one in turn 256, the next in turn 512 after
    // 255 more bytes.
    static const std::map<std::string, int> random_flushes = {
        {"random_255", 1}, {"random_256", 1}, {"random_257", 1},
        {"random_511", 2}, {"random_512", 2}, {"random_513", 2}};
    RarePaths paths;
    if (const auto it = random_flushes.find(name); it != random_flushes.end())
        paths.flushes = it->second;
    if (name == "random")
        paths.min_flushes = 46;   // every check
    if (name == "recompressed")
        paths.min_flushes = 50;   // already compressed data is flushed like random bytes
    // Below order 0 there is no context tree, nothing to halve.
    // The trace counts halvings other than flushes. In the run the top node
    // holds one byte value, whose count reaching 255 is the only cause; in
    // the cycle no count can pass CYCLE_REPEATS < 255, so the only cause is
    // the node's total reaching the rescale limit.
    if (order >= 0 && (name == "run" || name == "cycle"))
        paths.halves_top_nodes = true;
    if (order >= 0 && name == "cycle")
        paths.min_largest_scale = 16300;  // the total came right up to the limit of 16383
    return paths;
}

using Case = std::tuple<std::string, int>;

class SyntheticRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(SyntheticRoundTrip, DecodesExactlyAndTakesTheRarePaths)
{
    const auto &[name, order] = GetParam();
    const Bytes input = make_synthetic(name, order, 0x5EED0000u + static_cast<unsigned>(order + 1));

    const ReportStream compress_report;
    const Bytes stream = compress_bytes(input, order, compress_report.file);
    const std::string compress_text = compress_report.text();
    const CompressTrace trace = traced_compress(input, order);
    ASSERT_EQ(trace.stream, stream) << "the traced loop must be the real one";

    const ReportStream decompress_report;
    const DecodeResult result = decompress_bytes(stream, order, input.size() + 4096, decompress_report.file);
    const std::string decompress_text = decompress_report.text();
    ASSERT_TRUE(result.accepted) << result.failure;
    EXPECT_EQ(result.output, input);
    EXPECT_TRUE(result.untouched_poison);
    // The decoder's progress lines use its mirror of the compressor's output
    // estimate; equal lines and flush notices show the mirror is exact.
    EXPECT_EQ(decompress_text, compress_text);

    const RarePaths paths = expected_paths(name, order);
    EXPECT_EQ(count_of(compress_text, FLUSH_NOTICE), static_cast<std::size_t>(trace.flushes));
    if (paths.flushes >= 0) {
        EXPECT_EQ(trace.flushes, paths.flushes);
    }
    EXPECT_GE(trace.flushes, paths.min_flushes);
    if (paths.halves_top_nodes) {
        EXPECT_GT(trace.halvings, 0);
    }
    EXPECT_GE(trace.largest_scale, paths.min_largest_scale);
}

std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    const int order = std::get<1>(info.param);
    return std::get<0>(info.param) + "_order_" + (order < 0 ? "minus_" + std::to_string(-order) : std::to_string(order));
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, SyntheticRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(synthetic_names()),
                                            ::testing::Range(talven::MIN_ORDER, talven::MAX_ORDER + 1)),
                         case_name);

}  // namespace
}  // namespace talven_test
