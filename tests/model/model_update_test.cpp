// Learning from a coded byte: the count update with its single exchange, the
// context advance, and the ranges the model hands out over a short input.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/context_group.h"
#include "model/context_node.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"
#include "model_fixtures.h"

namespace talven {
namespace {

using namespace talven_test;

// bump_count raises the first entry of the bumped entry's run of equal
// counts, after exchanging the two (symbols and children, a single exchange,
// not a shift); a new symbol is appended with count 0 first.
TEST(BumpCount, ExchangesWithTheFirstEntryOfTheRun)
{
    struct Case {
        const char *name;
        std::vector<SymbolCount> entries;
        std::uint8_t byte;
        std::vector<int> symbols_after;
        std::vector<int> counts_after;
        std::vector<int> child_after;  // the entry whose child the slot holds, -1 for empty
    };
    const Case cases[] = {
        {"d joins the front of the 3s",
         {{'a', 5}, {'b', 3}, {'c', 3}, {'d', 3}, {'e', 1}},
         'd',
         {'a', 'd', 'c', 'b', 'e'},
         {5, 4, 3, 3, 1},
         {0, 3, 2, 1, 4}},
        {"new x behind 9 0 0",
         {{'a', 9}, {'b', 0}, {'c', 0}},
         'x',
         {'a', 'x', 'c', 'b'},
         {9, 1, 0, 0},
         {0, -1, 2, 1}},
        {"found zero count moves to the front of the zeros",
         {{'a', 2}, {'b', 0}, {'c', 0}, {'d', 0}},
         'd',
         {'a', 'd', 'c', 'b'},
         {2, 1, 0, 0},
         {0, 3, 2, 1}},
        {"first byte behind the start entry {0, 0}", {{0, 0}}, 'q', {'q', 0}, {1, 0}, {-1, 0}},
        {"no run: raised in place", {{'a', 4}, {'b', 2}}, 'b', {'a', 'b'}, {4, 3}, {0, 1}},
        {"254 reaches 255 and halves the node", {{'a', 254}, {'b', 9}, {'c', 1}}, 'a', {'a', 'b', 'c'},
         {127, 4, 0}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        ModelScope scope{model};
        const NodeRef node = scope.make_node(c.entries);
        const std::vector<NodeRef> children = children_list(model, node);

        bump_count(model, node, c.byte);

        EXPECT_EQ(symbols_of(model, node), c.symbols_after);
        EXPECT_EQ(counts_of(model, node), c.counts_after);
        std::vector<NodeRef> expected;
        for (int k : c.child_after)
            expected.push_back(k < 0 ? NO_NODE : children[k]);
        EXPECT_EQ(children_list(model, node), expected);
    }
}

// A run of equal counts longer than the few entries scanned back from the
// raised one has its first entry searched for by halves. For runs of every
// length up to a narrow node's, behind leads of several lengths, of count
// 0 (where the node's total bounds the search, down to a total of 0, and
// to the run's very start when the lead's counts are all 1) and above: the
// raised entry goes to the run's first place, raised by one, and the run's
// first entry to the raised one's; nothing else moves.
TEST(BumpCount, LongRunsAreSearchedToTheirFirstEntry)
{
    constexpr int RUN_SYMBOLS = 100;  // the run's symbols, in order; the lead's are 'A' on
    for (const int run_count : {0, 1, 3}) {
        for (const int lead_step : {0, 1}) {  // the lead's counts: all one above the run's, or falling to it
            for (int lead = 0; lead <= 5; lead++) {
                for (int run = 2; lead + run < WIDE_THRESHOLD; run++) {
                    SCOPED_TRACE("count " + std::to_string(run_count) + ", lead " + std::to_string(lead) + " step " +
                                 std::to_string(lead_step) + ", run " + std::to_string(run));
                    std::vector<SymbolCount> entries;
                    for (int k = 0; k < lead; k++)
                        entries.push_back({static_cast<std::uint8_t>('A' + k),
                                           static_cast<std::uint8_t>(run_count + 1 + lead_step * (lead - k))});
                    for (int k = 0; k < run; k++)
                        entries.push_back({static_cast<std::uint8_t>(RUN_SYMBOLS + k), static_cast<std::uint8_t>(run_count)});
                    std::vector<int> symbols;
                    std::vector<int> counts;
                    for (const SymbolCount entry : entries) {
                        symbols.push_back(entry.symbol);
                        counts.push_back(entry.count);
                    }
                    std::swap(symbols[lead], symbols[lead + run - 1]);
                    counts[lead]++;
                    Model model;
                    ModelScope scope{model};
                    const NodeRef node = scope.make_node(entries);

                    bump_count(model, node, static_cast<std::uint8_t>(RUN_SYMBOLS + run - 1));

                    EXPECT_EQ(symbols_of(model, node), symbols);
                    EXPECT_EQ(counts_of(model, node), counts);
                }
            }
        }
    }
}

// A node without entries (the start node at model_order) receives the byte as
// its only entry, count 1, with a children array of one empty slot.
TEST(BumpCount, FirstEntryOfAnEmptyNodeGetsAChildSlot)
{
    Model model;
    ModelScope scope{model};
    const NodeRef node = scope.make_node({});
    bump_count(model, node, 'z');
    EXPECT_EQ(symbols_of(model, node), std::vector<int>{'z'});
    EXPECT_EQ(counts_of(model, node), std::vector<int>{1});
    EXPECT_EQ(children_list(model, node), std::vector<NodeRef>{NO_NODE});
}

// A node that holds all 256 byte values never appends.
TEST(BumpCount, FullNodeNeverAppends)
{
    Model model;
    ModelScope scope{model};
    std::vector<SymbolCount> all;
    for (int b = 0; b < 256; b++)
        all.push_back({static_cast<std::uint8_t>(b), 1});
    const NodeRef node = scope.make_node(all);
    const std::uint64_t requests = model.alloc.requests;
    for (int b : {200, 0, 255, 200}) {
        bump_count(model, node, static_cast<std::uint8_t>(b));
        EXPECT_EQ(top_of(model, node), 255);
    }
    EXPECT_EQ(model.alloc.requests, requests) << "no array grows";
    EXPECT_EQ(symbols_of(model, node)[0], 200);
    EXPECT_EQ(counts_of(model, node)[0], 3);
}

// update_orders counts the byte from the order where it was coded (0 at the
// least) up to model_order, and leaves the lower orders alone; it tells the
// advance where the byte's entry ended in each node it counted (the byte
// goes in front of the start entry {0, 0}, so at index 0), and nothing for
// the others, whose slots the advance must not read at a guessed index.
TEST(UpdateOrders, CountsFromTheCodingOrderUp)
{
    for (int coded_at : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(coded_at);
        Model model;
        ModelScope scope{model};
        model.model_order = 3;
        build_model(model);
        std::vector<std::vector<int>> before;
        for (int k = 0; k <= 3; k++)
            before.push_back(counts_of(model, model.active_nodes[k]));
        model.coding_order = coded_at;

        const LearntIndices learnt = update_orders(model, 'q');

        EXPECT_EQ(model.coding_order, coded_at) << "update_orders only reads coding_order";
        for (int k = 0; k <= 3; k++) {
            SCOPED_TRACE(::testing::Message() << "order " << k);
            const NodeRef node = model.active_nodes[k];
            if (k < coded_at) {
                EXPECT_EQ(counts_of(model, node), before[k]);
                EXPECT_EQ(learnt.at(k), NO_INDEX);
            } else {
                ASSERT_GE(top_of(model, node), 0);
                EXPECT_EQ(symbols_of(model, node)[0], 'q');
                EXPECT_EQ(counts_of(model, node)[0], 1);
                EXPECT_EQ(learnt.at(k), 0);
            }
        }
        EXPECT_EQ(learnt.at(-1), NO_INDEX) << "order -1 is never counted";
    }
}

// The first byte of a run is counted at every order: in each chain node the
// start entry {0, 0} is exchanged behind it together with its child.
TEST(UpdateOrders, FirstByteGoesInFrontOfTheStartEntry)
{
    Model model;
    ModelScope scope{model};
    model.model_order = 2;
    build_model(model);
    const NodeRef order1 = model.active_nodes[1];
    const NodeRef order2 = model.active_nodes[2];
    model.coding_order = UNIFORM_ORDER;

    update_orders(model, 'q');

    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(::testing::Message() << "order " << k);
        const NodeRef node = model.active_nodes[k];
        EXPECT_EQ(symbols_of(model, node), (std::vector<int>{'q', 0}));
        EXPECT_EQ(counts_of(model, node), (std::vector<int>{1, 0}));
        EXPECT_EQ(children_list(model, node), (std::vector<NodeRef>{NO_NODE, k == 0 ? order1 : order2}))
            << "the zero context keeps its child";
    }
    EXPECT_EQ(symbols_of(model, order2), std::vector<int>{'q'});
    EXPECT_EQ(counts_of(model, order2), std::vector<int>{1});
}

// The advance at order 2 after "x a", byte b: the context "ab" is created
// under the node of "a" with the node of "b" (created first, under the
// order-0 node) as its shorter; the count that the update gave b in the node
// of "a" is kept. As the top order's context met first, "ab" is staged,
// then packed in its slot when left; met again it gets a node of its own,
// with what it learnt, and keeps that node.
TEST(AdvanceContexts, CreatesMissingContextsFromTheLowestOrderUp)
{
    Model model;
    ModelScope scope{model};
    model.model_order = 2;
    build_model(model);
    const NodeRef order0 = model.active_nodes[0];
    code_and_learn_all(model, "xa");
    const NodeRef node_a = current_context(model, 1);
    ASSERT_EQ(node_a, child_of(model, order0, find_in(model, order0, 'a')));
    ASSERT_GT(find_in(model, order0, 'b'), top_of(model, order0)) << "b has not been seen";

    code_and_learn(model, 'b');

    const NodeRef node_b = child_of(model, order0, find_in(model, order0, 'b'));
    ASSERT_NE(node_b, NO_NODE);
    EXPECT_EQ(shorter_of(model, node_b), order0);
    EXPECT_EQ(symbols_of(model, node_a), std::vector<int>{'b'}) << "b is held once in the node of a";
    EXPECT_EQ(counts_of(model, node_a), std::vector<int>{1}) << "reusing the entry keeps its count";
    const NodeRef node_ab = child_of(model, node_a, 0);
    ASSERT_NE(node_ab, NO_NODE);
    EXPECT_EQ(shorter_of(model, node_ab), node_b);
    EXPECT_EQ(model.active_nodes[2], node_ab);
    EXPECT_EQ(model.linked_order, 2) << "the advance leaves order 1 to be linked";
    EXPECT_EQ(current_context(model, 1), node_b);
    EXPECT_EQ(model.active_nodes[0], order0);
    EXPECT_EQ(node_ab, model.staging);

    code_and_learn_all(model, "xa");
    EXPECT_EQ(children_list(model, node_a), std::vector<NodeRef>{PACKED_CHILD}) << "ab, left, is packed";
    code_and_learn(model, 'b');
    const NodeRef met_again = model.active_nodes[2];
    EXPECT_NE(met_again, model.staging);
    EXPECT_EQ(child_of(model, node_a, 0), met_again);
    EXPECT_EQ(shorter_of(model, met_again), node_b);
    EXPECT_EQ(symbols_of(model, met_again), std::vector<int>{'x'}) << "what ab learnt comes with it";
    EXPECT_EQ(counts_of(model, met_again), std::vector<int>{1});

    code_and_learn_all(model, "xab");
    EXPECT_EQ(model.active_nodes[2], met_again) << "a context that has a node keeps it";
}

// At order 7, "abcdefghij" meets every context from order 1 up for the
// first time: those of orders 2 to 7 are kept in groups, one per turn.
// Then "cdefghi" meets them again one order deeper on each byte: "cd"
// (order 2), "cde" (order 3, whose suffix "de" is met again with it), and
// so on to "cdefghi" (order 7). Each gets a node of its own as it is met,
// holding what it learnt the first time (the byte that followed it, count
// 1), with the node of its suffix as its shorter and, below the top, its
// child still grouped; the contexts above it are new, and staged. The
// group of "cdefghi" is given back, its every context having its node.
TEST(AdvanceContexts, GroupedContextsMetAgainGetNodesFromTheLowestOrderUp)
{
    Model model;
    ModelScope scope{model};
    model.model_order = 7;
    build_model(model);
    code_and_learn_all(model, "abcdefghij");
    const NodeRef order0 = model.active_nodes[0];
    const auto node_of = [&](const std::string &context) {
        NodeRef node = order0;
        for (char c : context) {
            const int i = find_in(model, node, static_cast<std::uint8_t>(c));
            EXPECT_LE(i, top_of(model, node)) << context;
            node = child_of(model, node, i);
        }
        return node;
    };
    const NodeRef node_c = child_of(model, order0, find_in(model, order0, 'c'));
    ASSERT_NE(grouped_context(model, node_c, find_in(model, node_c, 'd')), 0u) << "cd, met once, is grouped";
    const std::uint32_t spare_before = model.store.free_group;

    struct Step {
        char byte;
        std::string context;  // the one met again, deepest first
        int order;
        int learnt;           // the byte that followed it the first time
    };
    const Step steps[] = {{'c', "c", 1, 'd'},     {'d', "cd", 2, 'e'},      {'e', "cde", 3, 'f'},
                          {'f', "cdef", 4, 'g'},  {'g', "cdefg", 5, 'h'},   {'h', "cdefgh", 6, 'i'},
                          {'i', "cdefghi", 7, 'j'}};
    for (std::size_t n = 0; n < std::size(steps); n++) {
        const Step &step = steps[n];
        SCOPED_TRACE(step.context);
        code_and_learn(model, static_cast<std::uint8_t>(step.byte));
        const NodeRef met = current_context(model, step.order);
        EXPECT_NE(met, model.staging);
        EXPECT_EQ(node_of(step.context), met) << "the context's slot in its parent holds its node";
        EXPECT_EQ(shorter_of(model, met), node_of(step.context.substr(1))) << "its shorter is its suffix's node";
        EXPECT_EQ(symbols_of(model, met), std::vector<int>{step.learnt}) << "what it learnt comes with it";
        EXPECT_EQ(counts_of(model, met), std::vector<int>{1});
        if (step.order >= 2 && step.order < model.model_order) {
            const std::uint32_t child = grouped_context(model, met, 0);
            ASSERT_NE(child, 0u) << "its child, met once, is still grouped";
            EXPECT_EQ(group_context_entry(model, child).symbol, steps[n + 1].learnt) << "what the child learnt";
        }
        for (int k = step.order + 1; k <= model.model_order; k++)
            EXPECT_EQ(current_context(model, k), model.stage_nodes[model.stage_set][k]) << "new above it";
    }
    EXPECT_NE(model.store.free_group, spare_before) << "the group of cdefghi went back once cdefghi had its node";
    code_and_learn_all(model, "jcdefghi");
    EXPECT_EQ(model.active_nodes[7], node_of("cdefghi")) << "a context that has a node keeps it";
}

// At order 0 an advance changes nothing; at order 1 only slot 1 moves.
TEST(AdvanceContexts, LowOrdersMoveOnlyWhatTheyHave)
{
    for (int order : {0, 1}) {
        SCOPED_TRACE(order);
        Model model;
        ModelScope scope{model};
        model.model_order = order;
        build_model(model);
        const NodeRef order0 = model.active_nodes[0];
        for (char c : std::string("abcab")) {
            const auto byte = static_cast<std::uint8_t>(c);
            code_and_learn(model, byte);
            EXPECT_EQ(model.active_nodes[0], order0);
            EXPECT_EQ(model.active_nodes[UNIFORM_ORDER], model.uniform_node);
            EXPECT_EQ(model.active_nodes[CONTROL_ORDER], model.control_node);
            const NodeRef expected = order == 1 ? child_of(model, order0, find_in(model, order0, byte)) : NO_NODE;
            EXPECT_EQ(model.active_nodes[1], expected);
        }
        EXPECT_EQ(model.active_nodes[2], NO_NODE);
    }
}

// At a negative order neither the update nor the advance does anything.
TEST(AdvanceContexts, NegativeOrderLearnsNothing)
{
    Model model;
    ModelScope scope{model};
    model.model_order = -1;
    build_model(model);
    const std::uint64_t requests = model.alloc.requests;
    for (char c : std::string("hello")) {
        EXPECT_EQ(code_and_learn(model, static_cast<std::uint8_t>(c)), UNIFORM_ORDER);
        EXPECT_EQ(model.coding_order, -1);
    }
    EXPECT_EQ(model.alloc.requests, requests) << "no node or entry was created";
    EXPECT_FALSE(has_children(model, model.uniform_node));
    EXPECT_EQ(counts_of(model, model.uniform_node), std::vector<int>(256, 1));
}

// Over a real input, at every order: after each byte the active contexts are
// linked by shorter, and every tree node keeps its invariants (entries by
// falling count, each byte once, no count of 255, a children array beside
// any entries, children whose shorter lies one order lower, and at
// model_order slots that hold, once known, the node of model_order that
// follows the entry's byte). Contexts packed in their parent's slot are of
// model_order and hold one entry; the staging node is the context in hand
// and never a cached successor.
TEST(ModelInvariants, HoldOverARunAtEveryOrder)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "she sells sea shells by the sea shore; ";
    for (int i = 0; i < 600; i++)
        text += static_cast<char>((i * 7919) % 251);
    for (int order = 0; order <= MAX_ORDER; order++) {
        SCOPED_TRACE(order);
        Model model;
        ModelScope scope{model};
        model.model_order = order;
        build_model(model);
        for (char c : text) {
            code_and_learn(model, static_cast<std::uint8_t>(c));
            ASSERT_EQ(model.coding_order, order);
            ASSERT_EQ(model.active_nodes[0], child_of(model, model.uniform_node, 0));
            for (int k = order; k >= 1; k--)
                ASSERT_EQ(shorter_of(model, model.active_nodes[k]), current_context(model, k - 1)) << "order " << k;
        }
        const auto tree = snapshot_tree(model);
        std::map<NodeRef, int> order_of;
        for (const auto &state : tree)
            order_of[state.node] = state.order;
        for (const auto &state : tree) {
            std::vector<bool> seen(256, false);
            for (std::size_t i = 0; i < state.counts.size(); i++) {
                EXPECT_FALSE(seen[state.symbols[i]]) << "a byte occurs once per node";
                seen[state.symbols[i]] = true;
                EXPECT_LT(state.counts[i], 255);
                if (i > 0) {
                    EXPECT_LE(state.counts[i], state.counts[i - 1]) << "entries by falling count";
                }
            }
            if (!state.counts.empty()) {
                EXPECT_EQ(state.children.size(), state.counts.size()) << "children beside entries";
            }
            EXPECT_LE(state.order, order);
            if (state.node == PACKED_CHILD) {
                EXPECT_EQ(state.order, order) << "only the top order is packed";
                EXPECT_EQ(state.counts.size(), 1u) << "a packed context holds one entry";
                continue;
            }
            if (state.node == GROUPED_CHILD) {
                EXPECT_GE(state.order, MIN_GROUPED_ORDER) << "orders 0 and 1 are never grouped";
                EXPECT_EQ(state.counts.size(), 1u) << "a grouped context holds one entry";
                const NodeRef child = state.order < order ? GROUPED_CHILD : NO_NODE;
                EXPECT_EQ(state.children, std::vector<NodeRef>{child}) << "the child of a grouped context is grouped";
                continue;
            }
            if (order >= 1 && state.node == model.staging) {
                EXPECT_EQ(model.active_nodes[order], model.staging) << "only the context in hand is staged";
            }
            for (std::size_t i = 0; i < state.children.size(); i++) {
                const NodeRef child = state.children[i];
                if (child == GROUPED_CHILD) {
                    EXPECT_LT(state.order, order) << "only nodes are cached";
                    continue;
                }
                if (child == NO_NODE || child == PACKED_CHILD)
                    continue;
                if (state.order == order) {
                    // The successor of this context and the entry's byte:
                    // a node of model_order whose shorter is the node that
                    // the shorter of this one holds the byte's child in.
                    ASSERT_EQ(order_of.count(child), 1u);
                    EXPECT_EQ(order_of[child], order);
                    EXPECT_NE(child, model.staging) << "only nodes are cached";
                    const NodeRef below = shorter_of(model, state.node);
                    const int at = find_in(model, below, static_cast<std::uint8_t>(state.symbols[i]));
                    ASSERT_LE(at, top_of(model, below));
                    EXPECT_EQ(child_of(model, below, at), child) << "successor of entry " << i;
                    continue;
                }
                // A child one order up drops its oldest byte into a node of
                // this node's order.
                ASSERT_EQ(order_of.count(shorter_of(model, child)), 1u);
                EXPECT_EQ(order_of[shorter_of(model, child)], state.order);
            }
        }
    }
}

// Contexts met once take no node, and only those the run meets again get
// one: those of model_order are packed in their parent's slot or kept in a
// group, and those of orders MIN_GROUPED_ORDER to model_order - 1 are kept
// in groups when their turn keeps them so. A turn groups its new contexts
// from the lowest one of MIN_GROUP_SPAN or more below the top, and those
// whose parent the turn before grouped (or staged at the top), up to the
// top; every other context has its node, and so has the start chain of
// zero contexts, made with the model. Counted from the input: the context
// after byte p is the last bytes of the input preceded by model_order zero
// bytes, the start context included, and the fixed nodes and the two sets
// of stage nodes come on top.
TEST(TopContexts, OnlyThoseMetAgainGetANode)
{
    std::string text;
    std::uint64_t state = 1;
    for (int i = 0; i < 3000; i++) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        text += static_cast<char>(state >> 56);
    }
    text += "abcabcabcabc aaaaaaaa the theme, the them, then";
    for (int order = 1; order <= MAX_ORDER; order++) {
        SCOPED_TRACE(order);
        Model model;
        ModelScope scope{model};
        model.model_order = order;
        build_model(model);
        code_and_learn_all(model, text);

        const std::string padded = std::string(static_cast<std::size_t>(order), '\0') + text;
        const auto context = [&](std::size_t p, int k) { return padded.substr(p + order - k, k); };
        std::vector<std::map<std::string, int>> met(static_cast<std::size_t>(order) + 1);
        for (std::size_t p = 0; p <= text.size(); p++) {
            for (int k = 0; k <= order; k++)
                met[k][context(p, k)]++;
        }
        // The contexts that got a node when first met: the start chain,
        // and at each later turn those below the orders it groups.
        std::vector<std::set<std::string>> seen(static_cast<std::size_t>(order) + 1);
        std::vector<std::set<std::string>> made_as_node(static_cast<std::size_t>(order) + 1);
        for (int k = 0; k <= order; k++) {
            seen[k].insert(context(0, k));
            if (k < order)
                made_as_node[k].insert(context(0, k));
        }
        int staged_before = order;  // the start model stages its top context
        std::size_t grouped_turns = 0;
        for (std::size_t p = 1; p <= text.size(); p++) {
            int lowest_new = order + 1;
            for (int k = 0; k <= order && lowest_new > order; k++)
                lowest_new = seen[k].count(context(p, k)) == 0 ? k : lowest_new;
            const int start = std::max(lowest_new, MIN_GROUPED_ORDER);
            const int grouped_from = std::min(start + MIN_GROUP_SPAN <= order ? start : order + 1, staged_before + 1);
            ASSERT_GE(grouped_from, lowest_new) << "a context whose parent was met first is new";
            for (int k = lowest_new; k < order && k < grouped_from; k++)
                made_as_node[k].insert(context(p, k));
            // The lowest context staged: the group's, else the top one met
            // first, kept alone.
            staged_before = grouped_from <= order ? grouped_from : lowest_new <= order ? order : order + 1;
            grouped_turns += grouped_from < order ? 1 : 0;
            for (int k = 0; k <= order; k++)
                seen[k].insert(context(p, k));
        }
        std::size_t nodes = 2 + 2 * static_cast<std::size_t>(order);  // uniform_node, control_node, stage nodes
        std::size_t met_again = 0;
        for (int k = 0; k <= order; k++) {
            nodes += made_as_node[k].size();
            for (const auto &[held, times] : met[k])
                met_again += times >= 2 && made_as_node[k].count(held) == 0 ? 1 : 0;
        }
        if (order >= 2) {
            ASSERT_GT(met[order].size(), 2 * met_again) << "the input meets most contexts without a node once";
        }
        if (order >= MIN_GROUPED_ORDER + MIN_GROUP_SPAN) {
            EXPECT_GT(grouped_turns, text.size() / 2) << "random bytes keep most turns' contexts in groups";
        }
        EXPECT_EQ(node_count(model), nodes + met_again);
    }
}

// The ranges the model hands out for "abab" at order 1, then the end event.
TEST(RangeSequence, AbabAtOrderOne)
{
    Model model;
    ModelScope scope{model};
    model.model_order = 1;
    build_model(model);
    std::vector<CodingRange> ranges;
    std::vector<int> coded_at;
    for (char c : std::string("abab"))
        coded_at.push_back(code_and_learn(model, static_cast<std::uint8_t>(c), &ranges));
    EXPECT_EQ(locate_down(model, END_SYMBOL, &ranges), CONTROL_ORDER);

    const std::vector<std::vector<int>> expected = {
        {0, 1, 1},     {0, 1, 1}, {158, 159, 257},                   // a: escapes at 1 and 0, byte at -1
        {0, 1, 1},     {1, 2, 2}, {157, 158, 256},                   // b: a excluded at -1
        {0, 1, 1},     {1, 2, 4},                                    // a at order 0
        {0, 1, 2},                                                   // b at order 1
        {1, 2, 2},     {3, 4, 4}, {254, 255, 255}, {0, 1, 3},        // end
    };
    std::vector<std::vector<int>> got;
    for (const CodingRange &r : ranges)
        got.push_back({r.low_count, r.high_count, r.scale});
    EXPECT_EQ(got, expected);
    EXPECT_EQ(coded_at, (std::vector<int>{-1, -1, 0, 1}));
}

}  // namespace
}  // namespace talven
