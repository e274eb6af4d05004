// The context tree: one node for every context the run has met.
//
// A context of order k is the sequence of the last k bytes. Its node lists the
// symbols that have followed it, each with a count. The child of a node under
// a symbol is the node of the context extended by that symbol, so the path
// from the order-0 node down to a node spells its context, oldest byte first.
// Each node also points sideways (`shorter`) to the node of its context with
// the oldest byte dropped. Below order 0 stand two fixed nodes:
//
//   uniform_node (order -1)  all 256 byte values, count 1 each, in byte
//                            order; its single child slot holds the order-0
//                            node. Every byte is coded here at the latest.
//   control_node (order -2)  the two events, stored with their sign reversed:
//                            FLUSH_SYMBOL (-2) as 2, END_SYMBOL (-1) as 1,
//                            count 1 each, never updated or aged.
//
// Traps:
//   - The order of the entries carries meaning: searches stop at the first
//     match, coding ranges are laid out in entry order, and the count update
//     keeps entries ordered by falling count with a single exchange.
//   - An entry with count 0 exists (it may carry a child) but predicts
//     nothing: it is coded as an escape.
//   - A tree node with entries always has a children array, one slot per
//     entry, which is why halving never removes an entry from the tree. A
//     node of one entry holds the entry, its age and its slot in the node
//     (the compact form); the storage hides which form a node is in.
//   - The model starts as if the input were preceded by `model_order` zero
//     bytes.
//   - Aging is lazy. A flush halves every count of the tree, and k halvings
//     of a count are one shift right by k, because halving never reorders
//     entries and never removes one from the tree. So a flush only advances
//     model.age; a tree node remembers the age its counts belong to and
//     catches up (settle_counts) before its counts are read or changed.
//     Read a tree node's counts only after settle_counts().
//   - `total` is the sum of the node's counts, kept by every operation that
//     changes a count, so that a node can be coded without summing it when
//     nothing is excluded. Counts set by hand need recount_node().
//
// The nodes, their entries and their slots live in the storage (storage.h),
// which alone knows their layout; nodes are referred to by NodeRef, good
// for the whole run.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace talven {

// The request for a new context's node, where it is made as a child and
// where a packed context of the top order gets a node of its own.
inline constexpr const char *NEW_CONTEXT_FAILURE = "Failure #8: allocating new table";

// Whether a tree node's counts are all 0, or will be once settled, read
// from the node alone (not its entries): its stored total is 0, or it has
// missed eight flushes or more, which shift every 8-bit count to 0.
inline bool counts_aged_to_nothing(const Model &model, NodeRef node)
{
    return node_total(model.store, node) == 0 ||
           static_cast<std::uint16_t>(model.age - counts_age(model.store, node)) >= 8;
}

// Brings a tree node's counts up to the model's age: one shift right per
// flush it has not seen yet.
inline void settle_counts(Model &model, NodeRef node)
{
    if (node_top(model.store, node) < 0)
        return;
    const std::uint16_t age = counts_age(model.store, node);
    if (age == model.age)
        return;
    age_counts(model.store, node, static_cast<std::uint16_t>(model.age - age));
    set_counts_age(model.store, node, model.age);
}

// Builds the start model for `model.model_order`. Ends through
// abort_with_message() with "Failure #1" to "Failure #8" when memory runs
// out; destroy_model() is still safe afterwards.
void build_model(Model &model);

// Releases every block of the model; safe on a model that failed half-way.
void destroy_model(Model &model);

// Hangs a new, empty node under `symbol` (appending the entry {symbol, 0}
// when the node lacks it) whose `shorter` is `shorter`, and returns it.
// `index`, when known, is what find_entry() gives for `symbol` in the node
// (top + 1 when it lacks it), which spares the search.
NodeRef extend_context(Model &model, NodeRef node, std::uint8_t symbol, NodeRef shorter, int index = NO_INDEX);

// The same for a context of model_order, from order 1 up: the new context
// is staged (top_context.h), and the staging node returned, instead of a
// node made. The requests are those of extend_context(), node included, so
// that the messages do not depend on where a context is kept.
NodeRef extend_top_context(Model &model, NodeRef node, std::uint8_t symbol, NodeRef shorter, int index = NO_INDEX);

// The same for a context of order `order` kept in the turn's group
// (context_group.h), hung in a node: the stage node of its order is
// returned. The requests are those of extend_context().
NodeRef extend_grouped_context(Model &model, NodeRef node, std::uint8_t symbol, NodeRef shorter, int order,
                               int index = NO_INDEX);

// Halves every count of the node, rounding down. A node without a children
// array also loses its run of trailing zero counts (and its entries array
// when nothing remains).
void halve_node(Model &model, NodeRef node);

}  // namespace talven
