// A read-only view of the context tree, in the model's own terms: a
// context's entries with their counts as of the model's age, its children
// and its shorter context, and how many nodes the model holds.
//
// For tests and tools that read the model (an adversary that prices every
// byte, checks of the model's rules), so that they name no field of the
// storage: how a node keeps its entries (in the node, in a block), its age
// and its children, and where the pools are, may change without them. The
// coding loops never call these: they read the nodes through
// context_node.h, settling them as they go. Nothing here writes to the
// model, settles a node, or asks for memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/model.h"

namespace talven {

// The entries of the context's node: 0 for a node without entries.
int entry_count(const Model &model, NodeRef context);

// Entry `i` (0 <= i < entry_count()) of the context's node, its count as
// the model will read it on the node's next use: with every flush since the
// node was last touched applied (lazy aging, model_aging.h).
SymbolCount settled_entry(const Model &model, NodeRef context, int i);

// The count of `symbol` in the context's node as settled_entry() gives it;
// 0 when the node lacks the symbol.
unsigned symbol_count(const Model &model, NodeRef context, std::uint8_t symbol);

// The context with its oldest byte dropped (NO_NODE below order 1 and for
// the fixed nodes).
NodeRef shorter_context(const Model &model, NodeRef context);

// What slot `i` of the context's node holds: NO_NODE, a node, a packed
// context of the top order (see holds_packed_context()) or a context kept
// in a group (see grouped_context()). NO_NODE too for a node without
// children.
NodeRef child_slot(const Model &model, NodeRef context, int i);

// Whether slot `i` holds a context of the top order kept without a node of
// its own (top_context.h), and that context's one entry, its count as the
// model reads it on the context's next meeting.
bool holds_packed_context(const Model &model, NodeRef context, int i);
SymbolCount packed_context_entry(const Model &model, NodeRef context, int i);

// The group record of the context kept in a group (context_group.h) in
// slot `i`, or 0 when the slot holds none; the one entry of the group's
// contexts, its count as the model reads it when they are met again; and
// the group that holds their children (0 when there is none yet), for a
// group whose contexts lie below the top order.
std::uint32_t grouped_context(const Model &model, NodeRef context, int i);
SymbolCount group_context_entry(const Model &model, std::uint32_t group);
std::uint32_t group_children(const Model &model, std::uint32_t group);

// The index of the entry of `symbol` in the context's node, or
// entry_count() when the node lacks it.
int entry_index(const Model &model, NodeRef context, std::uint8_t symbol);

// Whether the context's node has children slots.
bool has_child_slots(const Model &model, NodeRef context);

// The nodes the model holds: the two fixed ones, the stage nodes from
// order 1 up (two per order), and one for each context that has a node of
// its own.
std::size_t node_count(const Model &model);

}  // namespace talven
