#include "model/model_aging.h"

#include "model/context_group.h"
#include "model/symbol_ranges.h"
#include "model/top_context.h"

namespace talven {

namespace {

// How far ahead of the slot being settled the walk over a node's top-order
// contexts asks for the next ones: their nodes (which hold the age) from
// NODE_AHEAD slots on, and, once a node has arrived, its entries (which a
// node behind the age halves) from BLOCK_AHEAD slots on, unless its counts
// are all 0 already, which leaves the entries unread (age_counts()).
constexpr int NODE_AHEAD = 32;
constexpr int BLOCK_AHEAD = 16;

// Settles the contexts of model_order in the slots of a node one order
// below (`length` slots): packed contexts where they lie, nodes one by one
// (with `nodes` false, the packed contexts alone).
// Those nodes are scattered over the pool and each costs two loads that
// miss the caches (the node, then its entries), and nothing else
// depends on them: asked for some slots ahead, they arrive while the walk
// settles the ones before. Random data makes millions of them, and the walk
// runs every SETTLE_PERIOD flushes over all: walked one at a time, 20 MB of
// random bytes at order 3 spent 7 % of its time here, 5 MB 2 %.
void settle_top_slots(Model &model, SlotView slots, bool nodes)
{
    const int length = slots.length;
    if (!nodes) {
        for (int i = 0; i < length; i++) {
            if (const NodeRef slot = slots.at(i); is_packed(slot))
                slots.set(i, settled_packed(model, slot));
        }
        return;
    }
    // The asks are written out in the loop: kept in small functions of
    // their own, which write nothing, the compiler dropped their calls.
    for (int i = -NODE_AHEAD; i < length; i++) {
        if (const int ahead = i + NODE_AHEAD; ahead < length && holds_node(slots.at(ahead)))
            prefetch_node(model.store, slots.at(ahead));
        if (const int ahead = i + BLOCK_AHEAD; ahead >= 0 && ahead < length && holds_node(slots.at(ahead)) &&
                                                node_total(model.store, slots.at(ahead)) != 0)
            prefetch_entries(model.store, slots.at(ahead));
        if (i < 0)
            continue;
        if (const NodeRef slot = slots.at(i); is_packed(slot))
            slots.set(i, settled_packed(model, slot));
        else if (holds_node(slot))
            settle_counts(model, slot);
    }
}

}  // namespace

void settle_tree(Model &model, NodeRef ref, int order, bool nodes)
{
    if (nodes)
        settle_counts(model, ref);
    // The slots of a node at model_order hold successors, not children.
    if (order == model.model_order)
        return;
    // Settling allocates nothing, so the slots stay where they are.
    const SlotView children = slot_view(model.store, ref);
    if (order + 1 == model.model_order) {
        settle_top_slots(model, children, nodes);
        return;
    }
    for (int i = 0; i < children.length; i++) {
        if (const NodeRef slot = children.at(i); is_packed(slot))
            children.set(i, settled_packed(model, slot));
        else if (holds_node(slot))
            settle_tree(model, slot, order + 1, nodes);
    }
}

void age_model(Model &model)
{
    if (model.model_order < 0)
        return;
    model.age++;
    if (model.age % SETTLE_PERIOD == 0) {
        settle_tree(model, model.active_nodes[0], 0, model.age % NODE_SETTLE_PERIOD == 0);
        // Grouped contexts lie beyond the slots the walk follows (their
        // children are implied), and are settled where they are kept, at
        // every walk.
        settle_groups(model);
    }
}

void learn_flush(Model &model)
{
    age_model(model);
    model.coding_order = model.model_order;
    clear_exclusions(model);
}

}  // namespace talven
