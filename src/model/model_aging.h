// Aging: after a coded FLUSH_SYMBOL every count of the context tree is
// halved, so the model forgets old statistics when the data changes.
//
// Only counts change: no node or entry is removed (every tree node with
// entries has a children array), active_nodes stay where they are, and the
// two fixed nodes below order 0 are never aged. A model of order -1 has no
// tree, so aging does nothing there.
#pragma once

#include "model/context_node.h"

namespace talven {

// Halves every node of the tree, the order-0 node last.
void age_model(Model &model);

// Halves `node` and every node below it.
void halve_tree(Model &model, ContextNode *node);

// The whole end of a flush turn, the same for writer and reader: age, reset
// coding_order, clear the exclusions. The contexts do not move.
void learn_flush(Model &model);

}  // namespace talven
