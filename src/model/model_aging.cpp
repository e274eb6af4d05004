#include "model/model_aging.h"

#include "model/symbol_ranges.h"
#include "model/top_context.h"

namespace talven {

namespace {

// How far ahead of the slot being settled the walk over a node's top-order
// contexts asks for the next ones: their nodes from NODE_AHEAD slots on,
// and, once a node has arrived, its entry block (the header holds the age)
// from BLOCK_AHEAD slots on.
constexpr int NODE_AHEAD = 32;
constexpr int BLOCK_AHEAD = 16;

inline bool holds_node(NodeRef slot) { return slot != NO_NODE && !is_packed(slot); }

// Settles the contexts of model_order in the slots of a node one order
// below (`length` slots): packed contexts where they lie, nodes one by one.
// Those nodes are scattered over the pool and each costs two loads that
// miss the caches (the node, then its entry block), and nothing else
// depends on them: asked for some slots ahead, they arrive while the walk
// settles the ones before. Random data makes millions of them, and the walk
// runs every SETTLE_PERIOD flushes over all: walked one at a time, 20 MB of
// random bytes at order 3 spent 7 % of its time here, 5 MB 2 %.
void settle_top_slots(Model &model, NodeRef *slots, int length)
{
    // The asks are written out in the loop: kept in small functions of
    // their own, which write nothing, the compiler dropped their calls.
    for (int i = -NODE_AHEAD; i < length; i++) {
        if (const int ahead = i + NODE_AHEAD; ahead < length && holds_node(slots[ahead]))
            __builtin_prefetch(unit_at(model.nodes, slots[ahead]));
        if (const int ahead = i + BLOCK_AHEAD; ahead >= 0 && ahead < length && holds_node(slots[ahead])) {
            const ContextNode &node = node_at(model, slots[ahead]);
            if (node.top > 0)
                __builtin_prefetch(unit_at(model.entries, entry_block(node)));
        }
        if (i < 0)
            continue;
        if (is_packed(slots[i]))
            slots[i] = settled_packed(model, slots[i]);
        else if (slots[i] != NO_NODE)
            settle_counts(model, node_at(model, slots[i]));
    }
}

}  // namespace

void settle_tree(Model &model, NodeRef ref, int order)
{
    ContextNode &node = node_at(model, ref);
    settle_counts(model, node);
    // The slots of a node at model_order hold successors, not children.
    if (order == model.model_order)
        return;
    // Settling allocates nothing, so the slots stay where they are.
    NodeRef *children = children_of(model, node);
    if (children == nullptr)
        return;
    if (order + 1 == model.model_order) {
        settle_top_slots(model, children, node.top + 1);
        return;
    }
    for (int i = 0; i <= node.top; i++) {
        if (is_packed(children[i]))
            children[i] = settled_packed(model, children[i]);
        else if (children[i] != NO_NODE)
            settle_tree(model, children[i], order + 1);
    }
}

void age_model(Model &model)
{
    if (model.model_order < 0)
        return;
    model.age++;
    if (model.age % SETTLE_PERIOD == 0)
        settle_tree(model, model.active_nodes[0], 0);
}

void learn_flush(Model &model)
{
    age_model(model);
    model.coding_order = model.model_order;
    clear_exclusions(model);
}

}  // namespace talven
