#include "model/top_context.h"

#include <cassert>

#include "common/failure.h"

namespace talven {

bool reserve_staging(Model &model)
{
    model.staging = carve_node(model);
    return model.staging != NO_NODE;
}

NodeRef unpack_context(Model &model, NodeRef parent, int index, NodeRef shorter)
{
    const NodeRef ref = carve_node(model);
    if (ref == NO_NODE)
        abort_with_message("Failure #8: allocating new table");
    NodeRef &slot = children_of(model, node_at(model, parent))[index];
    const SymbolCount entry = packed_entry(settled_packed(model, slot));
    // The compact form of a node: the entry, then its 16-bit age; an empty
    // slot, for the successor it will cache.
    ContextNode &node = node_at(model, ref);
    node = ContextNode{0, entry.count, {entry, {}}, 0, shorter};
    set_counts_age(model, node, model.age);
    slot = ref;
    return ref;
}

NodeRef stage_new(Model &model, NodeRef parent, int index, std::uint8_t symbol, NodeRef shorter)
{
    node_at(model, model.staging) = ContextNode{-1, 0, {}, 0, shorter};
    model.staged_parent = parent;
    model.staged_symbol = symbol;
    model.staged_index = index;
    children_of(model, node_at(model, parent))[index] = model.staging;
    return model.staging;
}

void write_back_staged(Model &model)
{
    const ContextNode &staged = node_at(model, model.staging);
    assert(staged.top == 0 && "a new context is left holding the one byte counted in it");
    // The slot is looked up again when its entry has moved: the parent may
    // have exchanged two entries since the context was staged (it is the
    // shorter node of the context in hand when the two contexts differ in
    // their oldest byte only). What the context cached as its successor
    // is dropped: the cache is a short cut, the tree does not depend on it.
    const ContextNode &parent = node_at(model, model.staged_parent);
    int i = model.staged_index;
    if (i > parent.top || entries_of(model, parent)[i].symbol != model.staged_symbol)
        i = find_entry(model, parent, model.staged_symbol);
    assert(i <= parent.top && "the staged context's entry stays in its parent");
    children_of(model, parent)[i] = pack_context(staged.head[0], counts_age(model, staged));
}

}  // namespace talven
