#include "model/top_context.h"

#include <cassert>

#include "common/failure.h"

namespace talven {

namespace {

// The slot of the staged context in its parent, looked up again: the
// parent may have gained an entry or exchanged two since the context was
// staged (the parent is the shorter node of the next context), which moves
// or reorders its slots.
NodeRef &staged_slot(const Model &model)
{
    const ContextNode &parent = node_at(model, model.staged_parent);
    const int i = find_entry(model, parent, model.staged_symbol);
    assert(i <= parent.top && "the staged context's entry stays in its parent");
    return children_of(model, parent)[i];
}

NodeRef stage(Model &model, NodeRef parent, int index, std::uint8_t symbol, const ContextNode &context)
{
    node_at(model, model.staging) = context;
    model.staged_parent = parent;
    model.staged_symbol = symbol;
    children_of(model, node_at(model, parent))[index] = model.staging;
    return model.staging;
}

}  // namespace

bool reserve_staging(Model &model)
{
    model.staging = carve_node(model);
    return model.staging != NO_NODE;
}

NodeRef stage_packed(Model &model, NodeRef parent, int index, NodeRef shorter)
{
    const ContextNode &holder = node_at(model, parent);
    const std::uint32_t slot = settled_packed(model, children_of(model, holder)[index]);
    const SymbolCount entry = packed_entry(slot);
    // The compact form of a node: the entry, then its 16-bit age; an empty
    // slot, for the successor it may cache once it is a node.
    ContextNode context{0, entry.count, {entry, {}}, 0, shorter};
    set_counts_age(model, context, model.age);
    return stage(model, parent, index, entries_of(model, holder)[index].symbol, context);
}

NodeRef stage_new(Model &model, NodeRef parent, int index, std::uint8_t symbol, NodeRef shorter)
{
    return stage(model, parent, index, symbol, ContextNode{-1, 0, {}, 0, shorter});
}

NodeRef write_back_staged(Model &model)
{
    const ContextNode &staged = node_at(model, model.staging);
    assert(staged.top >= 0 && "a context is left only after a byte was counted in it");
    if (staged.top == 0) {
        // What the context cached as its successor is dropped: the cache
        // is a short cut, the tree does not depend on it.
        staged_slot(model) = pack_context(staged.head[0], counts_age(model, staged));
        return NO_NODE;
    }
    // Its entry and children blocks are already the pool's: the node's 16
    // bytes move, and the staging node is free again.
    const NodeRef ref = carve_node(model);
    if (ref == NO_NODE)
        abort_with_message("Error #10: reallocating table space!");
    node_at(model, ref) = node_at(model, model.staging);
    staged_slot(model) = ref;
    return ref;
}

}  // namespace talven
