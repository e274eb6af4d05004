// Coding ranges: cumulative counts, the escape estimate, exclusion marks and
// the rescaling of a node whose total grows too large.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/context_node.h"
#include "model/symbol_ranges.h"
#include "model_fixtures.h"

namespace talven {
namespace {

using namespace talven_test;

constexpr std::uint8_t X = 'x', Y = 'y', Z = 'z';

struct Query {
    int symbol;
    bool found;
    CodingRange range;
};

// The cumulative counts of a node at `order` in their documented layout
// (scale, total, then the upper bound of each entry and a final 0), read
// back from what the model hands out right after compute_cum_counts(): the
// scale and total, and each entry's range, which must start where the
// entry below it ends. Zero entries and those excluded before the node was
// computed own an empty range.
std::vector<int> cum_prefix(const Model &model, NodeRef node, int order, const std::vector<int> &excluded_before = {})
{
    const int top = top_of(model, node);
    const std::vector<int> symbols = symbols_of(model, node);
    const std::vector<int> counts = counts_of(model, node);
    std::vector<int> cum(static_cast<std::size_t>(top + 3), 0);
    cum[0] = model.cum_counts[0];
    cum[1] = model.cum_counts[1];
    for (int i = top; i >= 0; i--) {
        const bool excluded = order != CONTROL_ORDER && std::find(excluded_before.begin(), excluded_before.end(),
                                                                  symbols[i]) != excluded_before.end();
        if (counts[i] == 0 || excluded) {
            cum[i + 1] = cum[i + 2];
            continue;
        }
        const int symbol = order == CONTROL_ORDER ? -symbols[i] : symbols[i];
        const Located located = locate_symbol(model, node, symbol, order);
        EXPECT_EQ(located.range.low_count, cum[i + 2]) << "entry " << i << " starts where the one below ends";
        EXPECT_EQ(located.range.high_count - located.range.low_count, counts[i]) << "entry " << i;
        cum[i + 1] = located.range.high_count;
    }
    EXPECT_EQ(cum[1], model.cum_counts[1]) << "the entries' ranges add up to the total";
    return cum;
}

std::set<int> marked(const Model &model)
{
    std::set<int> bytes;
    for (int b = 0; b < 256; b++) {
        if (model.excluded[b])
            bytes.insert(b);
    }
    return bytes;
}

void expect_range(const Located &located, const Query &q)
{
    EXPECT_EQ(located.symbol, q.found ? q.symbol : ESCAPE);
    EXPECT_EQ(located.range.low_count, q.range.low_count);
    EXPECT_EQ(located.range.high_count, q.range.high_count);
    EXPECT_EQ(located.range.scale, q.range.scale);
}

// A node's cumulative counts, the ranges of its symbols and escape, and the
// marks it leaves once escaped from, for small nodes with chosen entries
// (no flags set unless said).
TEST(CumCounts, WorkedNodes)
{
    struct Case {
        const char *name;
        std::vector<SymbolCount> entries;
        std::vector<int> excluded_before;
        std::vector<int> cum;
        std::vector<Query> queries;
        std::set<int> marks;
    };
    const Case cases[] = {
        {"no entries", {}, {}, {1, 0}, {{X, false, {0, 1, 1}}}, {}},
        {"x3 y1 z0",
         {{X, 3}, {Y, 1}, {Z, 0}},
         {},
         {5, 4, 1, 0, 0},
         {{X, true, {1, 4, 5}}, {Y, true, {0, 1, 5}}, {Z, false, {4, 5, 5}}, {'w', false, {4, 5, 5}}},
         {X, Y}},
        {"x3 y1 z0 with x excluded",
         {{X, 3}, {Y, 1}, {Z, 0}},
         {X},
         {2, 1, 1, 0, 0},
         {{Y, true, {0, 1, 2}}, {Z, false, {1, 2, 2}}},
         {X, Y}},
        {"x1 y1 z0",
         {{X, 1}, {Y, 1}, {Z, 0}},
         {},
         {4, 2, 1, 0, 0},
         {{X, true, {1, 2, 4}}, {Y, true, {0, 1, 4}}, {Z, false, {2, 4, 4}}},
         {X, Y}},
        {"x3 y1: the last entry is never marked", {{X, 3}, {Y, 1}}, {}, {5, 4, 1, 0}, {}, {X}},
        {"single entry marks nothing", {{X, 9}}, {}, {10, 9, 0}, {{X, true, {0, 9, 10}}}, {}},
        {"all counts zero: whole scale, no mark",
         {{X, 0}, {Y, 0}, {Z, 0}},
         {},
         {1, 0, 0, 0, 0},
         {{X, false, {0, 1, 1}}, {Y, false, {0, 1, 1}}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        ModelScope scope{model};
        model.coding_order = 2;
        const NodeRef node = scope.make_node(c.entries);
        for (int b : c.excluded_before)
            exclude_byte(model, b);

        compute_cum_counts(model, node);

        EXPECT_EQ(cum_prefix(model, node, 2, c.excluded_before), c.cum);
        for (const Query &q : c.queries) {
            SCOPED_TRACE(q.symbol);
            expect_range(locate_symbol(model, node, q.symbol, 2), q);
        }
        exclude_offered(model, node);
        std::set<int> expected_marks = c.marks;
        expected_marks.insert(c.excluded_before.begin(), c.excluded_before.end());
        EXPECT_EQ(marked(model), expected_marks);
    }
}

// The escape count is ((256 - t) * t / 256) / largest + 1: it depends on the
// number of entries and the largest count, excluded entries included.
TEST(CumCounts, EscapeCountFollowsTopAndLargestCount)
{
    struct Case {
        int entries;
        int largest;
        int excluded_entries;
        int escape;
    };
    const Case cases[] = {
        {129, 5, 0, 13}, {129, 200, 0, 1}, {65, 1, 0, 49}, {129, 5, 100, 13}, {129, 200, 128, 1},
        {2, 1, 0, 1},    {256, 1, 0, 1},   {1, 9, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.entries << " entries, largest " << c.largest << ", "
                                          << c.excluded_entries << " excluded");
        Model model;
        ModelScope scope{model};
        model.coding_order = 1;
        std::vector<SymbolCount> entries;
        for (int i = 0; i < c.entries; i++)
            entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i == 0 ? c.largest : 1)});
        const NodeRef node = scope.make_node(entries);
        for (int i = 0; i < c.excluded_entries; i++)
            exclude_byte(model, i);

        compute_cum_counts(model, node);

        int included = 0;
        for (int i = c.excluded_entries; i < c.entries; i++)
            included += entries[i].count;
        EXPECT_EQ(model.cum_counts[1], included) << "exclusion lowers the total";
        EXPECT_EQ(model.cum_counts[0] - model.cum_counts[1], c.escape) << "but never the escape count";
    }
}

// A scale of 16383 or more halves the node for good and recomputes; 16382
// is kept as it is.
TEST(CumCounts, RescalesFromTheLimitUp)
{
    struct Case {
        const char *name;
        std::vector<SymbolCount> entries;
        int final_scale;
        std::vector<int> counts_after;
    };
    auto repeat = [](int n, int count, std::vector<SymbolCount> tail = {}) {
        std::vector<SymbolCount> entries;
        for (int i = 0; i < n; i++)
            entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(count)});
        for (SymbolCount e : tail)
            entries.push_back(e);
        return entries;
    };
    auto repeated_counts = [](int n, int count, std::vector<int> tail = {}) {
        std::vector<int> counts(n, count);
        counts.insert(counts.end(), tail.begin(), tail.end());
        return counts;
    };
    const Case cases[] = {
        // 64 x 254 + 125 + escape 1 = 16382: below the limit.
        {"16382 stays", repeat(64, 254, {{200, 125}}), 16382, repeated_counts(64, 254, {125})},
        // 64 x 254 + 126 + 1 = 16383: halved once, 64 x 127 + 63 + 1.
        {"16383 halves", repeat(64, 254, {{200, 126}}), 8192, repeated_counts(64, 127, {63})},
        // 100 x 200 + escape 1 = 20001, then 100 x 100 + 1 = 10001.
        {"20001 then 10001", repeat(100, 200), 10001, repeated_counts(100, 100)},
        // 128 x 254 + 252 + 1 = 32765, then 16383, then 129 x 63 + 2 = 8129.
        {"32765 then 16383 then 8129", repeat(128, 254, {{200, 252}}), 8129, repeated_counts(129, 63)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        ModelScope scope{model};
        model.coding_order = 4;
        const NodeRef node = scope.make_node(c.entries);

        compute_cum_counts(model, node);

        EXPECT_EQ(model.cum_counts[0], c.final_scale);
        EXPECT_EQ(counts_of(model, node), c.counts_after) << "the halving stays in the node";
        EXPECT_LT(model.cum_counts[0], RESCALE_LIMIT);
    }
}

// control_node ignores the exclusion flags: its events keep their ranges even
// when the flags of 1 and 2 are set, and it would mark only its first entry.
TEST(FixedNodes, ControlNodeIgnoresExclusions)
{
    for (bool flags_set : {false, true}) {
        SCOPED_TRACE(flags_set);
        Model model;
        ModelScope scope{model};
        model.model_order = 0;
        build_model(model);
        if (flags_set) {
            exclude_byte(model, 1);
            exclude_byte(model, 2);
        }
        model.coding_order = CONTROL_ORDER;
        const NodeRef control = model.control_node;

        compute_cum_counts(model, control);

        EXPECT_EQ(cum_prefix(model, control, CONTROL_ORDER), (std::vector<int>{3, 2, 1, 0}));
        expect_range(locate_symbol(model, control, FLUSH_SYMBOL, CONTROL_ORDER), {FLUSH_SYMBOL, true, {1, 2, 3}});
        expect_range(locate_symbol(model, control, END_SYMBOL, CONTROL_ORDER), {END_SYMBOL, true, {0, 1, 3}});
        expect_range(locate_symbol(model, control, 0, CONTROL_ORDER), {0, false, {2, 3, 3}});
        exclude_offered(model, control);
        EXPECT_EQ(marked(model), (flags_set ? std::set<int>{1, 2} : std::set<int>{2}));
    }
}

// uniform_node gives byte b the range (255 - b, 256 - b, 257) and escapes
// with (256, 257, 257); an event always escapes there.
TEST(FixedNodes, UniformNodeCodesEveryByteAlike)
{
    Model model;
    ModelScope scope{model};
    model.model_order = 0;
    build_model(model);
    model.coding_order = UNIFORM_ORDER;
    const NodeRef uniform = model.uniform_node;

    compute_cum_counts(model, uniform);

    EXPECT_EQ(model.cum_counts[0], 257);
    EXPECT_EQ(model.cum_counts[1], 256);
    for (int b = 0; b < 256; b++) {
        SCOPED_TRACE(b);
        const CodingRange r{static_cast<std::uint16_t>(255 - b), static_cast<std::uint16_t>(256 - b), 257};
        expect_range(locate_symbol(model, uniform, b, UNIFORM_ORDER), {b, true, r});
    }
    expect_range(locate_symbol(model, uniform, END_SYMBOL, UNIFORM_ORDER), {0, false, {256, 257, 257}});
    expect_range(locate_symbol(model, uniform, FLUSH_SYMBOL, UNIFORM_ORDER), {0, false, {256, 257, 257}});
}

// Below excluded bytes, uniform_node's ranges close up: a byte's range starts
// at the number of byte values above it that are still offered, and the
// escape runs from the number offered up to one more.
TEST(FixedNodes, UniformRangesSkipExcludedBytes)
{
    Model model;
    ModelScope scope{model};
    model.model_order = 0;
    build_model(model);
    for (int b = 0; b < 10; b++)
        exclude_byte(model, b);
    exclude_byte(model, 200);
    exclude_byte(model, 255);
    model.coding_order = UNIFORM_ORDER;
    const NodeRef uniform = model.uniform_node;

    compute_cum_counts(model, uniform);

    expect_range(locate_symbol(model, uniform, END_SYMBOL, UNIFORM_ORDER), {0, false, {244, 245, 245}});
    expect_range(locate_symbol(model, uniform, 10, UNIFORM_ORDER), {10, true, {243, 244, 245}});
    expect_range(locate_symbol(model, uniform, 199, UNIFORM_ORDER), {199, true, {54, 55, 245}});
    expect_range(locate_symbol(model, uniform, 201, UNIFORM_ORDER), {201, true, {53, 54, 245}});
    expect_range(locate_symbol(model, uniform, 254, UNIFORM_ORDER), {254, true, {0, 1, 245}});
}

// clear_exclusions drops every flag.
TEST(Exclusions, ClearDropsEveryFlag)
{
    Model model;
    for (int b = 0; b < 256; b += 3)
        exclude_byte(model, b);
    clear_exclusions(model);
    EXPECT_TRUE(marked(model).empty());
}

}  // namespace
}  // namespace talven
