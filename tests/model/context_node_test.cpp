// Context nodes: the start model, the three shared node operations and the
// release of the whole model.
#include <gtest/gtest.h>

#include <vector>

#include "model/context_node.h"
#include "model_fixtures.h"

namespace talven {
namespace {

using namespace talven_test;

class StartModel : public ::testing::TestWithParam<int> {};

// The start model is a chain of all-zero contexts: every node below
// model_order holds the single entry {0, 0} whose child is the next order's
// node, the top node has no entries, and each node's shorter is the one below.
TEST_P(StartModel, IsAChainOfZeroContextsOverTheTwoFixedNodes)
{
    const int order = GetParam();
    Model model;
    ModelScope scope{model};
    model.model_order = order;
    model.coding_order = 99;
    build_model(model);

    EXPECT_EQ(model.coding_order, order);
    const NodeRef uniform = model.active_nodes[UNIFORM_ORDER];
    const NodeRef control = model.active_nodes[CONTROL_ORDER];
    ASSERT_EQ(uniform, model.uniform_node);
    ASSERT_EQ(control, model.control_node);

    for (int k = 0; k <= order; k++) {
        SCOPED_TRACE(::testing::Message() << "order " << k);
        const NodeRef node = model.active_nodes[k];
        ASSERT_NE(node, NO_NODE);
        EXPECT_EQ(shorter_of(model, node), model.active_nodes[k - 1]);
        if (k < order) {
            EXPECT_EQ(symbols_of(model, node), std::vector<int>{0});
            EXPECT_EQ(counts_of(model, node), std::vector<int>{0});
            EXPECT_EQ(children_list(model, node), std::vector<NodeRef>{model.active_nodes[k + 1]});
        } else {
            EXPECT_EQ(top_of(model, node), -1);
            EXPECT_FALSE(has_entries(model, node));
            EXPECT_FALSE(has_children(model, node));
        }
    }
    for (int k = order + 1; k <= MAX_ORDER; k++)
        EXPECT_EQ(model.active_nodes[k], NO_NODE) << "order " << k;

    // uniform_node: every byte value once, in byte order, count 1; its one
    // children slot holds the order-0 node.
    std::vector<int> all_bytes;
    for (int b = 0; b < 256; b++)
        all_bytes.push_back(b);
    EXPECT_EQ(symbols_of(model, uniform), all_bytes);
    EXPECT_EQ(counts_of(model, uniform), std::vector<int>(256, 1));
    ASSERT_TRUE(has_children(model, uniform));
    EXPECT_EQ(child_of(model, uniform, 0), model.active_nodes[0]);
    EXPECT_EQ(shorter_of(model, uniform), NO_NODE);

    // control_node: the events with their sign reversed, flush first.
    EXPECT_EQ(symbols_of(model, control), (std::vector<int>{2, 1}));
    EXPECT_EQ(counts_of(model, control), (std::vector<int>{1, 1}));
    EXPECT_FALSE(has_children(model, control));
    EXPECT_EQ(shorter_of(model, control), NO_NODE);
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, StartModel, ::testing::Range(0, MAX_ORDER + 1));

// At order -1 there is no tree: uniform_node has no child and every slot from
// order 0 up is empty.
TEST(StartModelWithoutTree, OrderMinusOneHasOnlyTheFixedNodes)
{
    Model model;
    ModelScope scope{model};
    model.model_order = -1;
    build_model(model);
    EXPECT_EQ(model.coding_order, -1);
    EXPECT_EQ(top_of(model, model.uniform_node), 255);
    EXPECT_FALSE(has_children(model, model.uniform_node));
    EXPECT_EQ(top_of(model, model.control_node), 1);
    for (int k = 0; k <= MAX_ORDER; k++)
        EXPECT_EQ(model.active_nodes[k], NO_NODE);
}

// find_entry returns the first index holding the byte, compared as an
// unsigned byte, or top + 1 (0 for an empty node) when it is absent.
TEST(FindEntry, GivesTheIndexOrTheAppendPosition)
{
    Model model;
    ModelScope scope{model};
    const NodeRef empty = scope.make_node({});
    const NodeRef node = scope.make_node({{7, 4}, {0xFF, 2}, {0, 0}});

    struct Case {
        NodeRef node;
        std::uint8_t symbol;
        int expected;
    };
    const Case cases[] = {
        {empty, 0, 0}, {empty, 7, 0}, {node, 7, 0}, {node, 0xFF, 1}, {node, 0, 2}, {node, 8, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find_in(model, c.node, c.symbol), c.expected) << "symbol " << int(c.symbol);
}

// extend_context on a node without entries appends {symbol, 0} with a
// one-slot children array that holds the new, empty node.
TEST(ExtendContext, OnAnEmptyNodeAppendsTheFirstEntryAndChild)
{
    Model model;
    ModelScope scope{model};
    const NodeRef node = scope.make_node({});
    const NodeRef shorter = scope.make_node({});
    const std::uint64_t requests = model.alloc.requests;

    const NodeRef child = extend_context(model, node, 'q', shorter);

    EXPECT_EQ(symbols_of(model, node), std::vector<int>{'q'});
    EXPECT_EQ(counts_of(model, node), std::vector<int>{0});
    EXPECT_EQ(children_list(model, node), std::vector<NodeRef>{child});
    EXPECT_EQ(top_of(model, child), -1);
    EXPECT_FALSE(has_entries(model, child));
    EXPECT_FALSE(has_children(model, child));
    EXPECT_EQ(shorter_of(model, child), shorter);
    EXPECT_EQ(model.alloc.requests - requests, 3u) << "children array, entries array, new node";
}

// extend_context for a symbol the node already holds keeps top and the
// entry's count and hangs the new node in that entry's slot; for an absent
// symbol it appends behind the existing entries.
TEST(ExtendContext, ReusesAPresentEntryAndAppendsAnAbsentOne)
{
    Model model;
    ModelScope scope{model};
    const NodeRef node = scope.make_node({{'a', 5}, {'b', 3}});
    const NodeRef shorter = scope.make_node({});
    const NodeRef under_a = child_of(model, node, 0);

    const std::uint64_t requests = model.alloc.requests;
    const NodeRef under_b = extend_context(model, node, 'b', shorter);
    EXPECT_EQ(model.alloc.requests - requests, 1u) << "only the new node";
    EXPECT_EQ(symbols_of(model, node), (std::vector<int>{'a', 'b'}));
    EXPECT_EQ(counts_of(model, node), (std::vector<int>{5, 3}));
    EXPECT_EQ(children_list(model, node), (std::vector<NodeRef>{under_a, under_b}));

    const NodeRef under_c = extend_context(model, node, 'c', shorter);
    EXPECT_EQ(symbols_of(model, node), (std::vector<int>{'a', 'b', 'c'}));
    EXPECT_EQ(counts_of(model, node), (std::vector<int>{5, 3, 0}));
    EXPECT_EQ(children_list(model, node), (std::vector<NodeRef>{under_a, under_b, under_c}));
    EXPECT_EQ(shorter_of(model, under_c), shorter);
}

// halve_node halves every count of a tree node, rounding down, and keeps
// every entry (a tree node has children) and asks for no memory. A node
// without children, which the model never makes, is tested with the
// storage (node_store_test.cpp).
TEST(HalveNode, HalvesEveryCountAndKeepsEveryEntry)
{
    struct Case {
        const char *name;
        std::vector<SymbolCount> entries;
        std::vector<int> counts_after;
    };
    const Case cases[] = {
        {"4 1", {{'a', 4}, {'b', 1}}, {2, 0}},
        {"254 254 1", {{'a', 254}, {'b', 254}, {'c', 1}}, {127, 127, 0}},
        {"1 1", {{'a', 1}, {'b', 1}}, {0, 0}},
        {"one entry", {{'a', 7}}, {3}},
        {"no entries", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        ModelScope scope{model};
        const NodeRef node = scope.make_node(c.entries);
        const std::uint64_t requests = model.alloc.requests;

        halve_node(model, node);

        EXPECT_EQ(counts_of(model, node), c.counts_after);
        EXPECT_EQ(top_of(model, node), static_cast<int>(c.counts_after.size()) - 1);
        EXPECT_EQ(model.alloc.requests - requests, 0u);
        const std::vector<int> symbols = symbols_of(model, node);
        for (std::size_t i = 0; i < symbols.size(); i++)
            EXPECT_EQ(symbols[i], c.entries[i].symbol) << "entries keep their places";
    }
}

// destroy_model returns every block of a model that has grown during a run,
// and a destroyed model can be destroyed again without harm.
TEST(DestroyModel, ReturnsEveryBlockOfAGrownModel)
{
    for (int order = -1; order <= MAX_ORDER; order++) {
        SCOPED_TRACE(order);
        Model model;
        model.model_order = order;
        build_model(model);
        code_and_learn_all(model, "the cat sat on the mat; the rat ate the hat");
        EXPECT_GT(model.alloc.bytes_peak, 0u);
        destroy_model(model);
        EXPECT_EQ(model.alloc.bytes_in_use, 0u);
        destroy_model(model);
        EXPECT_EQ(model.alloc.bytes_in_use, 0u);
    }
}

}  // namespace
}  // namespace talven
