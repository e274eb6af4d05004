// Aging: a flush halves every count of the context tree and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/context_node.h"
#include "model/model_aging.h"
#include "model_fixtures.h"

namespace talven {
namespace {

using namespace talven_test;

const char *const TEXT = "abracadabra, abracadabra; a cadaver, a candelabra, a bar.";

std::vector<NodeRef> active_of(const Model &model)
{
    return std::vector<NodeRef>(model.active_nodes + CONTROL_ORDER, model.active_nodes + MAX_ORDER + 1);
}

class Aging : public ::testing::TestWithParam<int> {};

// Aging halves every count of every tree node, removes no entry or node,
// keeps every child where it was and leaves active_nodes, uniform_node and
// control_node as they were.
TEST_P(Aging, HalvesEveryTreeNodeAndNothingElse)
{
    Model model;
    ModelScope scope{model};
    model.model_order = GetParam();
    build_model(model);
    code_and_learn_all(model, TEXT);
    const std::vector<NodeState> before = snapshot_tree(model);
    const std::vector<NodeRef> active = active_of(model);
    const std::vector<int> uniform = counts_of(model, model.uniform_node);
    const std::vector<int> control = counts_of(model, model.control_node);
    const std::size_t bytes = model.alloc.bytes_in_use;
    const std::uint64_t requests = model.alloc.requests;

    model.coding_order = CONTROL_ORDER;
    exclude_byte(model, 'a');
    learn_flush(model);

    const std::vector<NodeState> after = snapshot_tree(model);
    ASSERT_EQ(after.size(), before.size()) << "no node is removed";
    for (std::size_t n = 0; n < before.size(); n++) {
        ASSERT_EQ(after[n].node, before[n].node);
        EXPECT_EQ(after[n].symbols, before[n].symbols) << "no entry is removed or moved";
        EXPECT_EQ(after[n].children, before[n].children);
        std::vector<int> halved;
        for (int count : before[n].counts)
            halved.push_back(count >> 1);
        EXPECT_EQ(after[n].counts, halved) << "node " << n << " of order " << before[n].order;
    }
    EXPECT_EQ(active_of(model), active);
    EXPECT_EQ(counts_of(model, model.uniform_node), uniform);
    EXPECT_EQ(counts_of(model, model.control_node), control);
    EXPECT_EQ(model.alloc.bytes_in_use, bytes) << "aging allocates and frees nothing";
    EXPECT_EQ(model.alloc.requests, requests);
    EXPECT_EQ(model.coding_order, model.model_order) << "the flush turn ends like any turn";
    EXPECT_EQ(model.excluded['a'], 0);
}

INSTANTIATE_TEST_SUITE_P(TreeOrders, Aging, ::testing::Range(0, MAX_ORDER + 1));

// Two flushes with no update between them divide every count by 4, remainder
// dropped; counts of 1 at model_order fall to 0 and their entries stay.
TEST(AgingTwice, DividesByFourAndKeepsZeroEntries)
{
    Model model;
    ModelScope scope{model};
    model.model_order = 2;
    build_model(model);
    code_and_learn_all(model, TEXT);
    const std::vector<NodeState> before = snapshot_tree(model);

    age_model(model);
    age_model(model);

    const std::vector<NodeState> after = snapshot_tree(model);
    ASSERT_EQ(after.size(), before.size());
    bool met_top_order_ones = false;
    for (std::size_t n = 0; n < before.size(); n++) {
        std::vector<int> quartered;
        for (int count : before[n].counts)
            quartered.push_back(count / 4);
        EXPECT_EQ(after[n].counts, quartered);
        if (before[n].order == 2 && !before[n].counts.empty() && before[n].counts.front() == 1)
            met_top_order_ones = true;
    }
    EXPECT_TRUE(met_top_order_ones) << "the text gives nodes at model_order whose counts are all 1";
}

// The fixed nodes keep their counts through any number of flushes.
TEST(AgingTwice, FixedNodesNeverAge)
{
    Model model;
    ModelScope scope{model};
    model.model_order = 1;
    build_model(model);
    code_and_learn_all(model, TEXT);
    for (int i = 0; i < 10; i++)
        age_model(model);
    EXPECT_EQ(counts_of(model, model.uniform_node), std::vector<int>(256, 1));
    EXPECT_EQ(counts_of(model, model.control_node), (std::vector<int>{1, 1}));
    for (const NodeState &state : snapshot_tree(model)) {
        for (int count : state.counts)
            EXPECT_EQ(count, 0);
    }
}

// A model of order -1 has no tree: aging changes nothing and does not fail.
TEST(AgingTwice, OrderMinusOneHasNothingToAge)
{
    Model model;
    ModelScope scope{model};
    model.model_order = -1;
    build_model(model);
    const std::uint64_t requests = model.alloc.requests;
    learn_flush(model);
    EXPECT_EQ(model.alloc.requests, requests);
    EXPECT_EQ(counts_of(model, model.uniform_node), std::vector<int>(256, 1));
    EXPECT_EQ(model.coding_order, -1);
}

}  // namespace
}  // namespace talven

namespace talven {
namespace {

using namespace talven_test;

// Flushes are counted in 16 bits, and a node catches up on the halvings it
// missed when it is next used. A node left alone for a whole wrap of the
// counter (65536 flushes) must not look current: its counts are long gone.
// A node used in between keeps what it learnt after that use, halved only
// by the flushes since. Contexts packed in their parent's slot compare ages
// on 15 bits, and group records on 16: the same holds for them, through the
// walk that settles the tree and the groups every SETTLE_PERIOD flushes.
// At order 2 the text's top contexts are packed; at order 7 its contexts
// of orders 2 to 7 are grouped as well.
TEST(AgingLazily, ANodeLeftAloneForAWrapOfTheCounterIsCleared)
{
    for (const int order : {2, 7}) {
        SCOPED_TRACE(order);
        Model model;
        ModelScope scope{model};
        model.model_order = order;
        build_model(model);
        code_and_learn_all(model, TEXT);
        int counted = 0;
        int grouped = 0;
        for (const NodeState &state : snapshot_tree(model)) {
            for (int count : state.counts)
                counted += count;
            grouped += state.node == GROUPED_CHILD ? 1 : 0;
        }
        ASSERT_GT(counted, 0);
        ASSERT_EQ(grouped > 0, order == 7) << "the text keeps contexts in groups at order 7";

        for (std::uint32_t i = 0; i < 65536; i++)
            age_model(model);
        for (const NodeState &state : snapshot_tree(model)) {
            for (int count : state.counts)
                EXPECT_EQ(count, 0) << "node of order " << state.order;
        }

        // Learn again, then age three times: counts of up to 7 fall to 0, and a
        // count of 8 or more keeps its eighth.
        const std::string run(40, 'q');
        code_and_learn_all(model, run);
        const std::vector<NodeState> before = snapshot_tree(model);
        for (int i = 0; i < 3; i++)
            age_model(model);
        const std::vector<NodeState> after = snapshot_tree(model);
        ASSERT_EQ(after.size(), before.size());
        bool met_large_count = false;
        for (std::size_t n = 0; n < before.size(); n++) {
            std::vector<int> eighths;
            for (int count : before[n].counts) {
                eighths.push_back(count >> 3);
                met_large_count = met_large_count || count >= 8;
            }
            EXPECT_EQ(after[n].counts, eighths);
        }
        EXPECT_TRUE(met_large_count) << "the run of q gives counts of 8 and more";
    }
}

}  // namespace
}  // namespace talven
