#include "model/context_view.h"

#include <cassert>

#include "model/context_node.h"
#include "model/top_context.h"

namespace talven {

namespace {

// Every count is below 256: eight halvings or more clear it.
constexpr unsigned CLEARING_SHIFT = 8;

}  // namespace

int entry_count(const Model &model, NodeRef context) { return node_at(model, context).top + 1; }

SymbolCount settled_entry(const Model &model, NodeRef context, int i)
{
    const ContextNode &node = node_at(model, context);
    assert(i >= 0 && i <= node.top && "an entry of the node");
    SymbolCount entry = entries_of(model, node)[i];
    // The fixed nodes below order 0 are never aged; their age stays 0 while
    // the model's advances, so they are told apart by their place.
    if (context == model.uniform_node || context == model.control_node)
        return entry;
    const unsigned shift = static_cast<std::uint16_t>(model.age - counts_age(model, node));
    entry.count = static_cast<std::uint8_t>(shift >= CLEARING_SHIFT ? 0u : unsigned{entry.count} >> shift);
    return entry;
}

unsigned symbol_count(const Model &model, NodeRef context, std::uint8_t symbol)
{
    const int i = find_entry(model, node_at(model, context), symbol);
    return i < entry_count(model, context) ? settled_entry(model, context, i).count : 0u;
}

NodeRef shorter_context(const Model &model, NodeRef context) { return node_at(model, context).shorter; }

NodeRef child_slot(const Model &model, NodeRef context, int i)
{
    const NodeRef *slots = children_of(model, node_at(model, context));
    return slots == nullptr ? NO_NODE : slots[i];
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

int entry_index(const Model &model, NodeRef context, std::uint8_t symbol)
{
    return find_entry(model, node_at(model, context), symbol);
}

bool has_child_slots(const Model &model, NodeRef context)
{
    return children_of(model, node_at(model, context)) != nullptr;
}

std::size_t node_count(const Model &model)
{
    // Unit 0 of the pool is never handed out: it means "none".
    return model.nodes.used == 0 ? 0 : model.nodes.used - 1;
}

}  // namespace talven
