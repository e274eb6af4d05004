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
// (settle_counts, context_node.h). A node and a group record
// (context_group.h) compare ages on 16 bits, a packed context
// (top_context.h) on 15, so every SETTLE_PERIOD flushes the packed and the
// grouped contexts, and every NODE_SETTLE_PERIOD flushes the nodes as well,
// are brought up to date, and nothing ever lags a full wrap of its counter
// behind. Settling sooner or later gives the same counts (k halvings are
// one shift by k), so when the walks run changes no coded range.
#pragma once

#include <cstdint>

#include "model/context_node.h"

namespace talven {

// Flushes between two walks that settle the whole tree. The walk runs as
// the age reaches a multiple of it, so a context may lag by the period
// itself when it is settled: below 2^15, so that the 15-bit age difference
// of a packed context is never ambiguous.
constexpr std::uint32_t SETTLE_PERIOD = 1u << 14;

// Flushes between two walks that settle the nodes too: a node may lag by
// this much when it is settled, below 2^16, its ages' width. Every other
// walk settles the packed contexts alone: random data's top-order nodes,
// millions of them scattered over the pool, cost the walk two loads each
// that miss the caches, the packed contexts lie side by side in their
// parents' slots.
constexpr std::uint32_t NODE_SETTLE_PERIOD = 2 * SETTLE_PERIOD;
static_assert(NODE_SETTLE_PERIOD % SETTLE_PERIOD == 0 && NODE_SETTLE_PERIOD < (1u << 16),
              "a node walk is a packed walk too, and no node lags a wrap of its 16-bit age");

// Halves every count of the tree (lazily).
void age_model(Model &model);

// Settles `node`, of order `order`, and every node and packed context
// below it in the tree; with `nodes` false, the packed contexts alone.
void settle_tree(Model &model, NodeRef node, int order, bool nodes = true);

// The whole end of a flush turn, the same for writer and reader: age, reset
// coding_order, clear the exclusions. The contexts do not move.
void learn_flush(Model &model);

}  // namespace talven
