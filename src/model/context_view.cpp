/*
 * Answers questions about a context's node by reading the model's store, and changes nothing.
 * Counts are aged on a copy of the entry, so the stored count and age stay as they were. Child
 * queries all read the slot through child_slot() first, then test which kind of reference it
 * holds.
 */
#include "model/context_view.h"

#include <cassert>

#include "model/context_group.h"
#include "model/context_node.h"
#include "model/top_context.h"

namespace talven {

namespace {

// Every count is below 256: eight halvings or more clear it.
constexpr unsigned CLEARING_SHIFT = 8;

}  // namespace

// The top is the index of the last entry, so -1 means an empty node.
int entry_count(const Model &model, NodeRef context) { return node_top(model.store, context) + 1; }

SymbolCount settled_entry(const Model &model, NodeRef context, int i)
{
    const EntryView entries = entry_view(model.store, context);
    assert(i >= 0 && i <= entries.top && "an entry of the node");
    SymbolCount entry = entries.entry(i);
    // The fixed nodes below order 0 are never aged; their age stays 0 while
    // the model's advances, so they are told apart by their place.
    if (context == model.uniform_node || context == model.control_node)
        return entry;
    // The cast keeps the difference right after the age wraps: age 2 against a node's 65535 gives
    // 3 flushes, and a count of 20 becomes 2.
    const unsigned shift = static_cast<std::uint16_t>(model.age - counts_age(model.store, context));
    // The shift can reach 65535, and shifting by the width of unsigned or more is undefined, hence
    // the test.
    entry.count = static_cast<std::uint8_t>(shift >= CLEARING_SHIFT ? 0u : unsigned{entry.count} >> shift);
    return entry;
}

unsigned symbol_count(const Model &model, NodeRef context, std::uint8_t symbol)
{
    const int i = find_entry(model.store, context, symbol);
    // A missing symbol gives an index past the last entry, which settled_entry() would assert on.
    return i < entry_count(model, context) ? settled_entry(model, context, i).count : 0u;
}

NodeRef shorter_context(const Model &model, NodeRef context) { return node_shorter(model.store, context); }

NodeRef child_slot(const Model &model, NodeRef context, int i)
{
    return has_slots(model.store, context) ? slot_at(model.store, context, i) : NO_NODE;
}

bool holds_packed_context(const Model &model, NodeRef context, int i)
{
    return is_packed(child_slot(model, context, i));
}

SymbolCount packed_context_entry(const Model &model, NodeRef context, int i)
{
    assert(holds_packed_context(model, context, i) && "a packed context in the slot");
    return packed_entry(settled_packed(model, child_slot(model, context, i)));
}

std::uint32_t grouped_context(const Model &model, NodeRef context, int i)
{
    const NodeRef slot = child_slot(model, context, i);
    return is_grouped(slot) ? slot_group(slot) : 0;
}

SymbolCount group_context_entry(const Model &model, std::uint32_t group) { return group_entry(model, group); }

std::uint32_t group_children(const Model &model, std::uint32_t group) { return group_at(model.store, group).next; }

int entry_index(const Model &model, NodeRef context, std::uint8_t symbol)
{
    return find_entry(model.store, context, symbol);
}

bool has_child_slots(const Model &model, NodeRef context)
{
    return has_slots(model.store, context);
}

std::size_t node_count(const Model &model)
{
    // The argument selects the overload for the store, so this does not call itself.
    return ::talven::node_count(model.store);
}

}  // namespace talven
