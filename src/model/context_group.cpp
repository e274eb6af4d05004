#include "model/context_group.h"

#include <cassert>

#include "common/failure.h"
#include "model/top_context.h"

namespace talven {

namespace {

// The group of the turn being staged, made when there is none yet. The
// group left, whose contexts below the top have their children in it,
// names it as its `next`.
std::uint32_t turn_group(Model &model)
{
    if (model.staged_group != 0)
        return model.staged_group;
    const std::uint32_t group = carve_group(model.alloc, model.store);
    if (group == 0)
        abort_with_message(NEW_CONTEXT_FAILURE);
    group_at(model.store, group) = GroupRecord{0, model.age, 0, 0};
    if (model.left_group != 0)
        group_at(model.store, model.left_group).next = group;
    model.staged_group = group;
    return group;
}

// The stage node of `order` in the current set, made the new context with
// `shorter` as its shorter node.
NodeRef stage_node(Model &model, int order, NodeRef shorter)
{
    const NodeRef ref = model.stage_nodes[model.stage_set][order];
    clear_node(model.store, ref, shorter);
    if (order < model.staged_lowest)
        model.staged_lowest = order;
    return ref;
}

}  // namespace

bool reserve_stage_nodes(Model &model)
{
    for (int set = 0; set < 2; set++) {
        for (int k = 1; k <= model.model_order; k++) {
            model.stage_nodes[set][k] = carve_node(model.alloc, model.store);
            if (model.stage_nodes[set][k] == NO_NODE)
                return false;
        }
    }
    model.stage_set = 0;
    model.staging = model.stage_nodes[0][model.model_order];
    return true;
}

void leave_group(Model &model)
{
    // Every staged context holds the one byte of the turn, counted once in
    // the same update: the top one stands for all.
    const EntryView top = entry_view(model.store, model.staging);
    assert(top.top == 0 && "a new context is left holding the one byte counted in it");
    const SymbolCount entry = top.entry(0);
    const std::uint16_t age = counts_age(model.store, model.staging);
#ifndef NDEBUG
    for (int k = model.staged_lowest; k < model.model_order; k++) {
        const NodeRef ref = model.stage_nodes[model.stage_set][k];
        const EntryView below = entry_view(model.store, ref);
        assert(below.top == 0 && below.entry(0).symbol == entry.symbol && below.entry(0).count == entry.count &&
               counts_age(model.store, ref) == age && "a turn's new contexts hold the same entry");
    }
#endif
    GroupRecord &record = group_at(model.store, model.staged_group);
    record.symbol = entry.symbol;
    record.count = entry.count;
    record.age = age;
    model.stage_set ^= 1;
    model.staging = model.stage_nodes[model.stage_set][model.model_order];
}

NodeRef stage_past_staged(Model &model, int from, NodeRef shorter)
{
    // The record is made before the first request rather than after it:
    // it makes no request of its own, and fails with the same message.
    turn_group(model);
    NodeRef *const stage = model.stage_nodes[model.stage_set];
    NodeRef lower = shorter;
    for (int k = from; k <= model.model_order; k++) {
        if (!grant_request(model.alloc, NEW_CONTEXT_FAILURE))
            abort_with_message(NEW_CONTEXT_FAILURE);
        clear_node(model.store, stage[k], lower);
        lower = stage[k];
    }
    if (from < model.staged_lowest)
        model.staged_lowest = from;
    return lower;
}

NodeRef stage_grouped(Model &model, NodeRef parent, int index, int order, NodeRef shorter)
{
    set_slot(model.store, parent, index, group_slot(turn_group(model)));
    return stage_node(model, order, shorter);
}

NodeRef ungroup_context(Model &model, NodeRef parent, int index, std::uint32_t slot, int order, NodeRef shorter)
{
    const std::uint32_t group = slot_group(slot);
    const NodeRef ref = node_met_again(model, group_entry(model, group), shorter);
    if (order < model.model_order) {
        // The child under the byte: the next turn's group, or, for the
        // group the advance is leaving (a run of one byte meets the
        // context again at once), the one being staged, which the child
        // joins one order up.
        const std::uint32_t child = group == model.left_group ? turn_group(model) : group_at(model.store, group).next;
        assert(child != 0 && "a grouped context's child is in the next group");
        set_slot(model.store, ref, 0, group_slot(child));
    } else {
        // The top order's context is the group's last: those below it are
        // its suffixes and have their nodes already. (It is never that of
        // the group left: a group with contexts below the top is followed
        // by new contexts only.)
        assert(group != model.left_group && "a group left has its top context met first");
        release_group(model.store, group);
    }
    set_slot(model.store, parent, index, ref);
    return ref;
}

void settle_groups(Model &model)
{
    // Given-back records are settled too: their age and count are never
    // read, and their `next` (the free list) is left alone.
    const std::uint32_t span = group_span(model.store);
    for (std::uint32_t group = 1; group < span; group++) {
        const SymbolCount entry = group_entry(model, group);
        GroupRecord &record = group_at(model.store, group);
        record.count = entry.count;
        record.age = model.age;
    }
}

}  // namespace talven
