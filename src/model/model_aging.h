// Aging: after a coded FLUSH_SYMBOL every count of the context tree is
// halved, so the model forgets old statistics when the data changes.
//
// Only counts change: no node or entry is removed (every tree node with
// entries has a children array), active_nodes stay where they are, and the
// two fixed nodes below order 0 are never aged. A model of order -1 has no
// tree, so aging does nothing there.
//
// The halving is lazy, so a flush costs O(1) however large the tree: it
// advances model.age, and each node catches up on its next use
// (settle_counts, context_node.h). Because model.age is 16 bits, every
// SETTLE_PERIOD flushes the whole tree is brought up to date, so that no
// node ever lags a full wrap of the counter behind.
#pragma once

#include <cstdint>

#include "model/context_node.h"

namespace talven {

// Flushes between two walks that settle the whole tree; below 2^16, so that
// the age difference of a node is never ambiguous.
constexpr std::uint32_t SETTLE_PERIOD = 1u << 15;

// Halves every count of the tree (lazily).
void age_model(Model &model);

// Settles `node`, of order `order`, and every node below it in the tree.
void settle_tree(Model &model, NodeRef node, int order);

// The whole end of a flush turn, the same for writer and reader: age, reset
// coding_order, clear the exclusions. The contexts do not move.
void learn_flush(Model &model);

}  // namespace talven
