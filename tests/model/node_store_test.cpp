// The storage itself: the pools' block allocator (arrays that grow through
// the size classes keep their contents, never share units, and the blocks
// they leave behind serve again), and the forms a node can take in it,
// among them forms the model never makes (a node without children, counts
// that do not fall, a count of 255, a wide node without the mirror of its
// counts), carved here by hand. These tests name the storage's fields and
// go with it when it is rebuilt; the tests of the model's rules make their
// nodes through the model's operations (model_fixtures.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/failure.h"
#include "model/model.h"
#include "model/storage.h"
#include "model/symbol_ranges.h"
#include "model_fixtures.h"
#include "support/datagen.h"

namespace {

using namespace talven;
using namespace talven_test;

// Arrays of NodeRef in one pool, each unit holding (array << 16 | index),
// so that a unit handed to two arrays, or a lost copy, shows at once.
struct Arrays {
    Allocator alloc;
    UnitPool<NodeRef> pool;
    std::vector<std::uint32_t> refs;
    std::vector<unsigned> lengths;

    explicit Arrays(std::size_t count) : refs(count, 0), lengths(count, 0) {}
    Arrays(const Arrays &) = delete;
    Arrays &operator=(const Arrays &) = delete;
    ~Arrays() { release_pool(alloc, pool); }

    // Resizes array `a` as the storage resizes its blocks: within its class
    // it stays; into another it moves to a block of that class, its first
    // units copied, and leaves the old block to the free list.
    void resize(std::size_t a, unsigned length)
    {
        const int old_class = lengths[a] == 0 ? -1 : size_class(lengths[a]);
        const int new_class = size_class(length);
        if (new_class != old_class) {
            const std::uint32_t block = take_block(alloc, pool, new_class, 0);
            ASSERT_NE(block, 0u);
            if (lengths[a] != 0) {
                std::memcpy(unit_at(pool, block), unit_at(pool, refs[a]),
                            std::min(lengths[a], length) * sizeof(NodeRef));
                leave_block(alloc, pool, refs[a], old_class);
            }
            refs[a] = block;
        }
        for (unsigned i = lengths[a]; i < length; i++)
            unit_at(pool, refs[a])[i] = static_cast<NodeRef>(a << 16 | i);
        lengths[a] = length;
    }

    void expect_intact() const
    {
        for (std::size_t a = 0; a < refs.size(); a++) {
            for (unsigned i = 0; i < lengths[a]; i++)
                ASSERT_EQ(unit_at(pool, refs[a])[i], static_cast<NodeRef>(a << 16 | i)) << "array " << a;
        }
    }

    std::uint64_t live_capacity() const
    {
        std::uint64_t units = 0;
        for (const unsigned length : lengths)
            units += length == 0 ? 0 : CLASS_CAPACITY[size_class(length)];
        return units;
    }
};

// Arrays that all grow together (as random data grows every order-2 node)
// leave each class's blocks behind side by side; merged, they make the
// larger blocks, so the pool carves about 1.3 times what the arrays hold;
// without the merge it carves about 3.5 times that.
TEST(NodeStore, ArraysGrowingTogetherReuseWhatTheyLeave)
{
    Arrays arrays(3000);
    for (unsigned length = 1; length <= 200; length++) {
        for (std::size_t a = 0; a < arrays.refs.size(); a++)
            arrays.resize(a, length);
        if (length % 50 == 0)
            arrays.expect_intact();
    }
    EXPECT_LT(arrays.pool.used, arrays.live_capacity() * 3 / 2);
}

// Arrays of random lengths grown, shrunk and grown again in random order,
// with smaller ones made all along, as on text: contents survive every
// move, every merge and every split, and no unit serves two arrays.
TEST(NodeStore, MixedGrowthKeepsEveryArrayIntact)
{
    Arrays arrays(4000);
    std::mt19937 random(7);
    for (int round = 0; round < 40; round++) {
        for (int step = 0; step < 20000; step++) {
            const std::size_t a = random() % arrays.refs.size();
            const unsigned length = arrays.lengths[a];
            unsigned next = length + 1 + random() % 8;
            if (random() % 4 == 0 && length > 1)
                next = 1 + random() % length;
            if (next > MAX_ARRAY_UNITS)
                next = 1;
            arrays.resize(a, next);
        }
        arrays.expect_intact();
    }
}

// A node carved by hand in the node pool, holding `entries` as given, with
// a children array of one empty slot per entry when asked (a node of one
// entry holds its slot itself). Carving makes no allocation requests.
NodeRef make_raw_node(Model &model, const std::vector<SymbolCount> &entries, bool with_children)
{
    const NodeRef ref = carve_node(model.alloc, model.store);
    clear_node(model.store, ref, NO_NODE);
    const auto length = static_cast<unsigned>(entries.size());
    if (length != 0) {
        resize_entries(model.alloc, model.store, ref, 0, length, model.age);
        set_entries(model.store, ref, entries.data(), length);
        if (with_children && length > 1)
            make_slot_block(model.alloc, model.store, ref, length);
    }
    return ref;
}

// halve_node halves every count, rounding down; a node without a children
// array also drops its trailing run of zero counts (and its entries when
// nothing remains), while a node with one keeps every entry. Only a shrink
// that keeps some entries asks for memory.
TEST(NodeForms, HalvingDropsTrailingZerosOnlyWithoutChildren)
{
    struct Case {
        const char *name;
        std::vector<SymbolCount> entries;
        bool with_children;
        std::vector<int> counts_after;
        std::uint64_t requests;
    };
    const Case cases[] = {
        {"5 3 1 without children", {{'a', 5}, {'b', 3}, {'c', 1}}, false, {2, 1}, 1},
        {"1 1 without children", {{'a', 1}, {'b', 1}}, false, {}, 0},
        {"4 1 with children", {{'a', 4}, {'b', 1}}, true, {2, 0}, 0},
        {"3 1 2 without children", {{'a', 3}, {'b', 1}, {'c', 2}}, false, {1, 0, 1}, 0},
        {"no entries", {}, false, {}, 0},
        {"255 254 1 with children", {{'a', 255}, {'b', 254}, {'c', 1}}, true, {127, 127, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        ModelScope scope{model};
        const NodeRef node = make_raw_node(model, c.entries, c.with_children);
        const std::uint64_t requests = model.alloc.requests;

        halve_node(model, node);

        EXPECT_EQ(counts_of(model, node), c.counts_after);
        EXPECT_EQ(top_of(model, node), static_cast<int>(c.counts_after.size()) - 1);
        EXPECT_EQ(has_entries(model, node), !c.counts_after.empty());
        EXPECT_EQ(model.alloc.requests - requests, c.requests);
        const std::vector<int> symbols = symbols_of(model, node);
        for (std::size_t i = 0; i < symbols.size(); i++)
            EXPECT_EQ(symbols[i], c.entries[i].symbol) << "entries keep their places";
    }
}

// When shrinking the entries array fails, halving ends the run with
// "Error #11". Tree nodes always have children, so only a childless node
// can meet it.
TEST(NodeForms, FailedShrinkReportsErrorEleven)
{
    Model model;
    ModelScope scope{model};
    const NodeRef node = make_raw_node(model, {{'a', 5}, {'b', 3}, {'c', 1}}, false);
    model.alloc.fail_at = model.alloc.requests + 1;

    std::string message;
    try {
        halve_node(model, node);
    } catch (const Fatal &failure) {
        message = failure.message;
    }
    EXPECT_EQ(message, "Error #11: reallocating stats space!");
}

// The exchange and the count raise of the update keep what the storage
// keeps beside the entries: each entry's slot moves with it, the index by
// byte value finds every symbol where it now stands, the total is the sum
// of the counts, and the mirror (once a wide node has it) holds every
// count by byte value, so that the sums and the offered-value flags read
// the same node as a walk over its entries. Seeded exchanges and raises,
// on both sides of the wide threshold, with and without the mirror.
TEST(NodeForms, ExchangesAndRaisesKeepSlotsIndexTotalAndMirror)
{
    Rng rng{20261225};
    for (int length : {2, 5, WIDE_THRESHOLD - 1, WIDE_THRESHOLD, 130, 256}) {
        for (bool mirrored : {false, true}) {
            if (mirrored && length < WIDE_THRESHOLD)
                continue;
            SCOPED_TRACE(::testing::Message() << length << " entries" << (mirrored ? ", counts mirrored" : ""));
            Model model;
            ModelScope scope{model};
            std::vector<int> symbols(256);
            std::iota(symbols.begin(), symbols.end(), 0);
            rng.shuffle(symbols);
            std::vector<SymbolCount> entries;
            for (int i = 0; i < length; i++)
                entries.push_back({static_cast<std::uint8_t>(symbols[i]), static_cast<std::uint8_t>(rng.below(3))});
            const NodeRef node = make_raw_node(model, entries, true);
            // Each slot names its entry's symbol, so a slot left behind by
            // an exchange shows.
            for (int i = 0; i < length; i++)
                set_slot(model.store, node, i, static_cast<NodeRef>(1000 + symbols[i]));
            if (mirrored)
                layout::mirror_counts(model.alloc, model.store, layout::node_at(model.store, node));

            for (int step = 0; step < 600; step++) {
                const EntryView view = entry_view(model.store, node);
                const int i = static_cast<int>(rng.below(static_cast<std::uint32_t>(length)));
                const int j = static_cast<int>(rng.below(static_cast<std::uint32_t>(length)));
                if (rng.below(2) == 0)
                    exchange_entries(model.store, view, i, j);
                else if (view.count(i) < 200)
                    add_count(model.alloc, model.store, view, i);

                const EntryView after = entry_view(model.store, node);
                unsigned total = 0;
                std::vector<std::uint8_t> offered(256, 0);
                for (int k = 0; k < length; k++) {
                    const auto symbol = static_cast<std::uint8_t>(after.symbol(k));
                    ASSERT_EQ(find_entry(model.store, node, symbol), k) << "step " << step;
                    ASSERT_EQ(slot_at(model.store, node, k), static_cast<NodeRef>(1000 + symbol)) << "step " << step;
                    total += after.count(k);
                    if (k < length - 1 && after.count(k) != 0)
                        offered[symbol] = 1;
                }
                ASSERT_EQ(after.total, total) << "step " << step;
                if (length < WIDE_THRESHOLD)
                    continue;
                const std::uint8_t none[256] = {};
                ASSERT_EQ(effective_total(model.store, after, none), total) << "step " << step;
                std::uint8_t flags[256] = {};
                if (flag_offered_by_value(model.store, after, flags)) {
                    for (int b = 0; b < 256; b++)
                        ASSERT_EQ(flags[b], offered[b]) << "byte " << b << ", step " << step;
                }
            }
            // A wide node raised to MIRROR_TOTAL has its mirror, whether the
            // test gave it one or the raises did.
            if (length >= WIDE_THRESHOLD && entry_view(model.store, node).total >= MIRROR_TOTAL) {
                EXPECT_NE(layout::wide_counts(model.store, layout::node_at(model.store, node)), nullptr);
            }
        }
    }
}

// A node's entries and slots share one block, slots below the entries: a
// block that moves to another class, or out of the compact form, or across
// the wide threshold, carries both, keeps the age, and gives the new entry
// an empty slot, whatever the block it reuses held before. A first node
// grows to 256 entries, its slots all set, and leaves a block of every
// class behind; then three nodes grow side by side from nothing to 256
// entries, the first of them into those blocks. Every entry, slot and
// index is checked after every growth.
TEST(NodeForms, GrowthThroughEveryShapeKeepsEntriesSlotsAgeAndIndex)
{
    Model model;
    ModelScope scope{model};
    std::vector<NodeRef> nodes;
    for (int n = 0; n < 4; n++) {
        nodes.push_back(carve_node(model.alloc, model.store));
        clear_node(model.store, nodes.back(), NO_NODE);
    }
    model.age = 77;
    const auto symbol_of = [](int n, int i) { return static_cast<std::uint8_t>(i * 7 + n * 3); };  // 7 is odd: all 256
    const auto slot_value = [](int n, int i) { return static_cast<NodeRef>(n << 20 | i << 8 | 0x5A); };
    for (int length = 0; length < 256; length++) {
        ASSERT_TRUE(grow_slots(model.alloc, model.store, nodes[3], static_cast<unsigned>(length)));
        ASSERT_TRUE(grow_entries(model.alloc, model.store, nodes[3], static_cast<unsigned>(length), model.age));
        push_entry(model.store, nodes[3], SymbolCount{static_cast<std::uint8_t>(length), 1});
        for (int i = 0; i <= length; i++)
            set_slot(model.store, nodes[3], i, 0xFFFFu);
    }
    for (int length = 0; length < 256; length++) {
        for (int n = 0; n < 3; n++) {
            const NodeRef node = nodes[n];
            const auto old_length = static_cast<unsigned>(length);
            ASSERT_TRUE(grow_slots(model.alloc, model.store, node, old_length));
            ASSERT_TRUE(grow_entries(model.alloc, model.store, node, old_length, model.age));
            push_entry(model.store, node, SymbolCount{symbol_of(n, length), static_cast<std::uint8_t>(length % 5)});
            ASSERT_EQ(slot_at(model.store, node, length), NO_NODE) << "node " << n << ", new entry " << length;
            set_slot(model.store, node, length, slot_value(n, length));
        }
        for (int n = 0; n < 3; n++) {
            SCOPED_TRACE(::testing::Message() << "node " << n << " of " << length + 1 << " entries");
            const NodeRef node = nodes[n];
            ASSERT_EQ(counts_age(model.store, node), 77);
            const EntryView view = entry_view(model.store, node);
            ASSERT_EQ(view.top, length);
            unsigned total = 0;
            for (int i = 0; i <= length; i++) {
                ASSERT_EQ(view.symbol(i), symbol_of(n, i)) << "entry " << i;
                ASSERT_EQ(view.count(i), static_cast<unsigned>(i % 5)) << "entry " << i;
                ASSERT_EQ(slot_at(model.store, node, i), slot_value(n, i)) << "slot " << i;
                ASSERT_EQ(find_entry(model.store, node, symbol_of(n, i)), i);
                total += view.count(i);
            }
            ASSERT_EQ(view.total, total);
            ASSERT_EQ(has_wide_index(model.store, view), length + 1 >= WIDE_THRESHOLD);
            const SlotView slots = slot_view(model.store, node);
            ASSERT_EQ(slots.length, length + 1);
            ASSERT_EQ(slots.at(length), slot_value(n, length));
        }
    }
}

// The ranges the model hands out, on whichever path it takes (stored total
// without exclusions, a walk with them, the index of a wide node), are the
// ranges of the documented layout: entry i owns the effective counts of the
// entries after it up to its own, an excluded or zero entry owns nothing,
// and the escape sits on top. Reading back (locate_count) inverts it for
// every count of the scale, and an escape marks every entry with a nonzero
// count but the last. Seeded nodes on both sides of the wide threshold; a
// wide node both with the mirror of its counts and without (the excluded
// counts then come off the stored total).
TEST(NodeForms, EverySumOfAWideNodeGivesTheLayoutsRanges)
{
    Rng rng{20261222};
    for (int length : {1, 2, 7, WIDE_THRESHOLD - 1, WIDE_THRESHOLD, WIDE_THRESHOLD + 1, 100, 256}) {
        for (int excluded_percent : {0, 30, 90}) {
            for (bool mirrored : {false, true}) {
                if (mirrored && length < WIDE_THRESHOLD)
                    continue;
                SCOPED_TRACE(::testing::Message() << length << " entries, " << excluded_percent << "% excluded"
                                                  << (mirrored ? ", counts mirrored" : ""));
                Model model;
                ModelScope scope{model};
                model.coding_order = 2;

                // Distinct symbols, counts falling from entry 0 (as in every tree
                // node), some of them 0.
                std::vector<int> symbols(256);
                std::iota(symbols.begin(), symbols.end(), 0);
                rng.shuffle(symbols);
                std::vector<int> counts(static_cast<std::size_t>(length));
                for (int &count : counts) {
                    const int value = static_cast<int>(rng.below(60));
                    count = rng.below(4) != 0 ? value : 0;
                }
                std::sort(counts.rbegin(), counts.rend());
                std::vector<SymbolCount> entries;
                for (int i = 0; i < length; i++)
                    entries.push_back({static_cast<std::uint8_t>(symbols[i]), static_cast<std::uint8_t>(counts[i])});
                const NodeRef node = make_raw_node(model, entries, true);
                if (mirrored) {
                    layout::mirror_counts(model.alloc, model.store, layout::node_at(model.store, node));
                    ASSERT_NE(layout::wide_counts(model.store, layout::node_at(model.store, node)), nullptr);
                }
                std::vector<bool> excluded(256, false);
                for (int b = 0; b < 256; b++) {
                    if (static_cast<int>(rng.below(100)) < excluded_percent && b != symbols[0]) {
                        excluded[b] = true;
                        exclude_byte(model, b);
                    }
                }

                compute_cum_counts(model, node);

                // The layout, computed here from its definition.
                std::vector<int> low(static_cast<std::size_t>(length));
                int total = 0;
                for (int i = length - 1; i >= 0; i--) {
                    low[i] = total;
                    if (!excluded[symbols[i]])
                        total += counts[i];
                }
                const int largest = counts[0];
                const int t = length - 1;
                const int scale = largest == 0 ? 1 : total + ((256 - t) * t / 256) / largest + 1;
                ASSERT_EQ(model.cum_counts[0], scale);
                ASSERT_EQ(model.cum_counts[1], total);

                for (int i = 0; i < length; i++) {
                    const Located located = locate_symbol(model, node, symbols[i], 2);
                    if (counts[i] == 0) {
                        EXPECT_EQ(located.symbol, ESCAPE) << "entry " << i;
                    } else if (!excluded[symbols[i]]) {
                        EXPECT_EQ(located.symbol, symbols[i]);
                        EXPECT_EQ(located.index, i);
                        EXPECT_EQ(located.range.low_count, low[i]) << "entry " << i;
                        EXPECT_EQ(located.range.high_count, low[i] + counts[i]) << "entry " << i;
                    }
                }
                for (int count = 0; count < scale; count++) {
                    const Located located = locate_count(model, node, count_window(static_cast<unsigned>(count)), 2);
                    ASSERT_LE(located.range.low_count, count);
                    ASSERT_LT(count, located.range.high_count);
                    if (count >= total) {
                        EXPECT_EQ(located.symbol, ESCAPE) << "count " << count;
                    } else {
                        ASSERT_NE(located.symbol, ESCAPE) << "count " << count;
                        EXPECT_EQ(symbols[located.index], located.symbol);
                        EXPECT_EQ(located.range.low_count, low[located.index]);
                        EXPECT_FALSE(excluded[located.symbol]);
                    }
                }

                exclude_offered(model, node);
                for (int i = 0; i < length; i++) {
                    const bool marked_here = i < t && counts[i] != 0;
                    EXPECT_EQ(model.excluded[symbols[i]] != 0, excluded[symbols[i]] || marked_here) << "entry " << i;
                }
            }
        }
    }
}

}  // namespace
