#include "model/top_context.h"

#include <cassert>

#include "common/failure.h"

namespace talven {

NodeRef node_met_again(Model &model, SymbolCount entry, NodeRef shorter)
{
    const NodeRef ref = carve_node(model.alloc, model.store);
    if (ref == NO_NODE)
        abort_with_message(NEW_CONTEXT_FAILURE);
    set_single_entry_node(model.store, ref, entry, model.age, shorter);
    return ref;
}

NodeRef unpack_context(Model &model, NodeRef parent, int index, NodeRef shorter)
{
    // A node of one entry, settled, with an empty slot for the successor it
    // will cache.
    const NodeRef ref =
        node_met_again(model, packed_entry(settled_packed(model, slot_at(model.store, parent, index))), shorter);
    set_slot(model.store, parent, index, ref);
    return ref;
}

NodeRef stage_new(Model &model, NodeRef parent, int index, std::uint8_t symbol, NodeRef shorter)
{
    clear_node(model.store, model.staging, shorter);
    model.staged_parent = parent;
    model.staged_symbol = symbol;
    model.staged_index = index;
    model.staged_lowest = model.model_order;
    set_slot(model.store, parent, index, model.staging);
    return model.staging;
}

void write_back_staged(Model &model)
{
    assert(node_top(model.store, model.staging) == 0 && "a new context is left holding the one byte counted in it");
    // The slot is looked up again when its entry has moved: the parent may
    // have exchanged two entries since the context was staged (it is the
    // shorter node of the context in hand when the two contexts differ in
    // their oldest byte only). What the context cached as its successor
    // is dropped: the cache is a short cut, the tree does not depend on it.
    const NodeRef parent = model.staged_parent;
    const EntryView entries = entry_view(model.store, parent);
    int i = model.staged_index;
    if (i > entries.top || entries.symbol(i) != model.staged_symbol)
        i = find_entry(model.store, parent, model.staged_symbol);
    assert(i <= entries.top && "the staged context's entry stays in its parent");
    const SymbolCount staged = entry_view(model.store, model.staging).entry(0);
    set_slot(model.store, parent, i, pack_context(staged, counts_age(model.store, model.staging)));
}

}  // namespace talven
