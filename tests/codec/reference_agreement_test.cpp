// The product's model codes every generated input as the reference model
// (support/reference_model.h) says the rules code it: the same requests
// building the model, then turn by turn the same symbol, the same ranges
// and the same requests, at every order. The inputs reach every rule: new
// contexts and escapes at every order (random bytes, letters), exclusions
// and deep contexts (text, source), flushes by the dozen (random bytes
// flush every 256 turns), a count reaching 255 (a run of one byte) and a
// node whose total reaches the rescale limit (the cycle of 100 values).
//
// First the reference itself is held to the worked examples of the rules,
// which owe nothing to the product.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model.h"
#include "support/bytes.h"
#include "support/datagen.h"
#include "support/model_agreement.h"
#include "support/reference_model.h"
#include "support/synthetic_inputs.h"

namespace talven_test {
namespace {

constexpr std::uint64_t SEED = 18;

Bytes ascii(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Runs the reference to its end; the records of every turn.
std::vector<TurnRecord> reference_turns(ReferenceRun &run)
{
    std::vector<TurnRecord> turns;
    do
        turns.push_back(run.next_turn());
    while (turns.back().symbol != talven::END_SYMBOL);
    return turns;
}

std::vector<CodedRange> all_ranges(const std::vector<TurnRecord> &turns)
{
    std::vector<CodedRange> ranges;
    for (const TurnRecord &turn : turns)
        ranges.insert(ranges.end(), turn.ranges.begin(), turn.ranges.end());
    return ranges;
}

// The reference codes a b a b at order 1 with exactly the ranges the rules
// work out for it: escapes from empty and zero-count nodes, the first byte
// excluded at order -1, the end escaping from uniform_node past every byte.
TEST(ReferenceModel, CodesTheWorkedExampleOfABAB)
{
    const Bytes input = ascii("abab");
    ReferenceRun run(input, 1);
    const std::vector<CodedRange> expected = {
        {1, 0, 1, 1},     {0, 0, 1, 1},     {-1, 158, 159, 257},  // a
        {1, 0, 1, 1},     {0, 1, 2, 2},     {-1, 157, 158, 256},  // b, a excluded
        {1, 0, 1, 1},     {0, 1, 2, 4},                           // a
        {1, 0, 1, 2},                                             // b
        {1, 1, 2, 2},     {0, 3, 4, 4},     {-1, 254, 255, 255},  // the end
        {-2, 0, 1, 3},
    };
    EXPECT_EQ(all_ranges(reference_turns(run)), expected);
    EXPECT_EQ(run.stream(), (Bytes{0x9E, 0x2F, 0xE0, 0xFE, 0x00}));
}

// Whole runs of the rules' examples, from the start model to the last
// byte written.
TEST(ReferenceModel, WritesTheStreamsOfTheWorkedExamples)
{
    struct Example {
        Bytes input;
        int order;
        Bytes stream;
    };
    const std::vector<Example> examples = {
        {{}, 0, {0xFF, 0x20}},
        {{}, 7, {0xFF, 0x20}},
        {{0x41}, 3, {0xBE, 0x40, 0x90}},
        {ascii("abracadabra"), 2, {0x9E, 0x30, 0x14, 0x82, 0x8E, 0x7B, 0xB1, 0x54, 0x34, 0xC0}},
    };
    for (const Example &example : examples) {
        ReferenceRun run(example.input, example.order);
        reference_turns(run);
        EXPECT_EQ(run.stream(), example.stream) << example.input.size() << " bytes at order " << example.order;
    }
}

// The requests of the start model at order 3: the fixed tables, and
// between the uniform node and its entries the chain of zero contexts (a
// children slot, an entry and a node for each of the orders 0 to 3). The
// first byte is appended in the four nodes (slot, entry each), then the
// advance makes its contexts of orders 1 to 3 (a node each: their parents
// hold the byte already).
TEST(ReferenceModel, MakesTheRequestsOfTheStartAndOfAFirstByte)
{
    const Bytes input = {0x41};
    ReferenceRun run(input, 3);
    EXPECT_EQ(run.build_record.requests, (std::vector<int>{1, 2, 6, 7, 8, 6, 7, 8, 6, 7, 8, 6, 7, 8, 3, 4, 5}));
    EXPECT_EQ(run.next_turn().requests, (std::vector<int>{9, 10, 9, 10, 9, 10, 9, 10, 8, 8, 8}));
    EXPECT_TRUE(run.next_turn().requests.empty()) << "the end makes none";
}

// A run of one byte, its counts left near 200 in the contexts of the run,
// then 12 flushes of random bytes that never meet those contexts, then the
// run again: counts that have missed eight flushes and more are 0, which
// the product's lazy aging must work out from the flushes it missed.
Bytes run_noise_run()
{
    constexpr std::size_t RUN_NBYTES = 200;
    Bytes bytes(RUN_NBYTES, 'v');
    const Bytes noise = random_bytes(3000, SEED);
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    bytes.insert(bytes.end(), RUN_NBYTES, 'v');
    return bytes;
}

// The inputs compared at every order, with what they must reach.
struct Input {
    std::string name;
    Bytes bytes;
    std::uint64_t min_flushes = 0;
    bool rescales = false;       // a node reaches the rescale limit
    bool halves_counts = false;  // a count reaches 255
};

// Random bytes, then slices of them from 1 to 9 bytes long, each after
// fresh random bytes, then the whole block again and the start of a slice:
// at order 7 the block's contexts are kept in groups, and the slices
// meet them again at every depth, many flushes after they were made (random
// bytes flush every 256 turns), with the input ending inside a slice.
Bytes noise_met_again(std::uint64_t seed)
{
    constexpr std::size_t NOISE = 20;
    constexpr int SLICES = 90;
    const Bytes block = random_bytes(4000, seed);
    const Bytes noise = random_bytes(NOISE * SLICES, seed + 1);
    Bytes out = block;
    for (int i = 0; i < SLICES; i++) {
        out.insert(out.end(), noise.begin() + NOISE * i, noise.begin() + NOISE * (i + 1));
        const std::size_t at = static_cast<std::size_t>(i) * 977 % (block.size() - 16);
        out.insert(out.end(), block.begin() + at, block.begin() + at + 1 + i % 9);
    }
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), block.begin() + 100, block.begin() + 105);
    return out;
}

std::vector<Input> generated_inputs(int order)
{
    std::vector<Input> inputs;
    for (const std::string &name : synthetic_names()) {
        if (name == "recompressed" || name == "text")
            continue;  // like random bytes and the generator's text below, only longer
        inputs.push_back({name, make_synthetic(name, order, SEED)});
    }
    for (Input &input : inputs) {
        if (input.name == "random")
            input.min_flushes = 40;
        // Order -1 has no tree: its one node of bytes never changes.
        input.rescales = input.name == "cycle" && order >= 0;
        input.halves_counts = input.name == "run" && order >= 0;
    }
    for (const std::string &kind : generator_kinds())
        inputs.push_back({kind, generate(kind, 6000, SEED)});
    inputs.push_back({"text_noise_text", text_noise_text(9000, SEED), 5});
    inputs.push_back({"run_noise_run", run_noise_run(), 10});
    inputs.push_back({"noise_met_again", noise_met_again(SEED), 30});
    return inputs;
}

class ReferenceAgreement : public ::testing::TestWithParam<int> {};

TEST_P(ReferenceAgreement, EveryGeneratedInputIsCodedAsTheRulesSay)
{
    const int order = GetParam();
    for (const Input &input : generated_inputs(order)) {
        const Agreement agreement = compare_with_reference(input.bytes, order);
        EXPECT_EQ(agreement.disagreement, "") << input.name;
        EXPECT_GE(agreement.flushes, input.min_flushes) << input.name;
        if (input.rescales) {
            EXPECT_GT(agreement.rescales, 0u) << input.name;
        }
        if (input.halves_counts) {
            EXPECT_GT(agreement.count_halvings, 0u) << input.name;
        }
    }
}

// 64 KiB of random bytes: a flush on every 256th turn, 256 of them, over a
// tree that keeps growing.
TEST_P(ReferenceAgreement, ManyFlushesOfRandomBytes)
{
    const Agreement agreement = compare_with_reference(random_bytes(64 * 1024, SEED), GetParam());
    EXPECT_EQ(agreement.disagreement, "");
    EXPECT_GE(agreement.flushes, 250u);
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, ReferenceAgreement, ::testing::Range(talven::MIN_ORDER, talven::MAX_ORDER + 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param < 0 ? std::string("order_minus_1")
                                                   : "order_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace talven_test
