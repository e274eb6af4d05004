// Learning from a coded byte: the count update and the context advance.
//
// update_orders() raises the byte's count in the nodes from the order where
// it was coded (0 at the least) up to model_order, keeping every node's
// entries ordered by falling count with a single exchange per update.
// advance_contexts() then moves active_nodes to the contexts that end with
// the byte, creating nodes for contexts met for the first time, from the
// lowest order up, so a new node's `shorter` always exists before it.
//
// The advance moves only the context of model_order. The contexts below it
// are its chain of shorter nodes, and most turns never read them: text is
// coded at the top order on nearly every byte. So they are linked when a
// turn escapes to them (descend_order()), one load per order escaped to,
// instead of one dependent load per order on every byte.
//
// Invariants kept for every tree node (orders 0 to model_order):
//   - a byte occurs in at most one entry, so top <= 255;
//   - between updates no count is 255: reaching it halves the node at once;
//   - counts never increase from entry 0 towards top;
//   - a node with entries has one children slot per entry, so halving never
//     removes a tree entry. A node at model_order has no children: its
//     slots cache, once known, the node of model_order that follows the
//     entry's byte (the context with the oldest byte dropped and the byte
//     appended), which saves the advance a search one order down. Nodes
//     never move or go away, and a context that has a node keeps it, so a
//     cached successor stays right. A successor without a node of its own
//     (a packed or grouped context, top_context.h, context_group.h) is not
//     cached;
//   - the slots of a node at model_order - 1 hold the contexts of
//     model_order as nodes, packed (top_context.h) or grouped
//     (context_group.h), those of a lower node its children as nodes or
//     grouped; the contexts in hand are nodes: stage nodes when the run
//     meets them first;
//   - active_nodes[k]->shorter == active_nodes[k - 1] for every k from
//     max(linked_order, 1) to model_order.
#pragma once

#include <cstdint>

#include "model/context_node.h"

namespace talven {

// Where the update left the byte's entry in each node it counted it in,
// for the advance that follows: index[k] for the node of order k, known
// for the orders from `lowest` to model_order only. The advance reads there
// the slots of the next contexts instead of searching for the byte.
struct LearntIndices {
    int lowest = MAX_ORDER + 1;  // at least 0 once set
    // 16 bits, not 8: as bytes their stores and loads cost order 7 about
    // 1 % more instructions.
    std::int16_t index[MAX_ORDER + 1] = {};
    // k >= 0 holds wherever `lowest` is set; tested too, so that no
    // caller (order -1 asks) reads before the array.
    int at(int k) const { return k >= lowest && k >= 0 ? index[k] : NO_INDEX; }
};

// Counts `byte` in the nodes of orders max(coding_order, 0) to model_order.
// `coded_index` is the entry that coded the byte at coding_order, when
// known.
LearntIndices update_orders(Model &model, std::uint8_t byte, int coded_index = NO_INDEX);

// Counts `byte` in one node: appends it with count 0 when absent, moves it to
// the front of its run of equal counts, raises it, halves at 255. Returns
// the index where the byte's entry ends.
int bump_count(Model &model, NodeRef node, std::uint8_t byte);

// The same for the entry at `index`, known to hold the byte.
int bump_entry(Model &model, NodeRef node, int index);

// Moves the context of model_order to the one that ends with `byte`, and
// leaves the orders below it to be linked; `learnt` says where the update
// left the byte, when known.
void advance_contexts(Model &model, std::uint8_t byte, const LearntIndices &learnt = {});

// Links the current context of order linked_order - 1 (1 at the least) from
// the one above it.
inline void link_lower_context(Model &model)
{
    const int k = --model.linked_order;
    model.active_nodes[k] = node_shorter(model.store, model.active_nodes[k + 1]);
}

// The escape of a turn: coding goes on one order down, whose current
// context is linked first when the advance left it behind.
inline void descend_order(Model &model)
{
    const int k = --model.coding_order;
    if (k >= 1 && k < model.linked_order)
        link_lower_context(model);
}

// The current context of order k (0 to model_order), linked when needed:
// for readers outside a turn's descent.
inline NodeRef current_context(Model &model, int k)
{
    while (k >= 1 && k < model.linked_order)
        link_lower_context(model);
    return model.active_nodes[k];
}

// The whole end of a byte turn, the same for writer and reader: update, reset
// coding_order, clear the exclusions, advance. `coded_index` as for
// update_orders().
void learn_byte(Model &model, std::uint8_t byte, int coded_index = NO_INDEX);

// The end of any turn whose symbol has been coded, the same for writer and
// reader: FLUSH_SYMBOL ages the model (learn_flush() in model_aging.h), a
// byte is learnt by learn_byte(). END_SYMBOL ends the run and is not learnt.
void learn_symbol(Model &model, int symbol, int coded_index = NO_INDEX);

}  // namespace talven
