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
//     (the compact form, model.h); the accessors below hide which form a
//     node is in.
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
// Memory comes from the pools of node_store.h; nodes are referred to by
// NodeRef. A ContextNode& is good until the next new node (the node pool
// may move then); entry and child pointers until their pool next grows.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/model.h"

namespace talven {

inline ContextNode &node_at(const Model &model, NodeRef ref) { return *unit_at(model.nodes, ref); }

// The largest node reference: a children slot with bit 31 set holds a
// packed context instead (top_context.h).
constexpr NodeRef MAX_NODE_REF = 0x7FFFFFFFu;

// One unit of the node pool, not yet set; NO_NODE when memory is exhausted
// or the pool has reached MAX_NODE_REF. Makes no request: the callers do.
NodeRef carve_node(Model &model);

// An entry block holds a header, then the entries. The first header unit is
// the age of the counts. A wide node's block (WIDE_THRESHOLD entries or
// more) has two more header units, the reference of its WideIndex, so a
// narrow node, which is nearly every node, pays for one unit only.
constexpr unsigned NARROW_HEADER_UNITS = 1;
constexpr unsigned WIDE_HEADER_UNITS = 3;

inline bool wide_length(unsigned length) { return length >= WIDE_THRESHOLD; }

inline unsigned header_units(unsigned length) { return wide_length(length) ? WIDE_HEADER_UNITS : NARROW_HEADER_UNITS; }

// The units of an entry block for `length` entries (0 for no block).
inline unsigned entry_units(unsigned length) { return length == 0 ? 0 : length + header_units(length); }

// The reference of a node's entry block (nodes of two entries or more).
inline std::uint32_t entry_block(const ContextNode &node)
{
    std::uint32_t ref;
    std::memcpy(&ref, node.head, sizeof ref);
    return ref;
}

inline void set_entry_block(ContextNode &node, std::uint32_t ref) { std::memcpy(node.head, &ref, sizeof ref); }

// Nodes live in their pool, never as constants: a read-only view of one
// may hand out its compact entry and slot for writing.
inline SymbolCount *entries_of(const Model &model, const ContextNode &node)
{
    if (node.top <= 0)
        return node.top < 0 ? nullptr : const_cast<SymbolCount *>(node.head);
    return unit_at(model.entries, entry_block(node)) + header_units(static_cast<unsigned>(node.top + 1));
}

// The reference in the header of a wide node's block: its index in the
// wides pool, MIRROR_FLAG set when the counts' mirror follows it.
constexpr std::uint32_t MIRROR_FLAG = 0x80000000u;

inline std::uint32_t wide_ref(const Model &model, const ContextNode &node)
{
    if (!wide_length(static_cast<unsigned>(node.top + 1)))
        return 0;
    std::uint32_t ref;
    std::memcpy(&ref, unit_at(model.entries, entry_block(node)) + 1, sizeof ref);
    return ref;
}

// The node's index by byte value, or nullptr when it has none.
inline WideIndex *wide_of(const Model &model, const ContextNode &node)
{
    const std::uint32_t ref = wide_ref(model, node) & ~MIRROR_FLAG;
    return ref == 0 ? nullptr : unit_at(model.wides, ref);
}

// The node's counts by byte value (0 for the values it lacks), or nullptr
// when it has no mirror.
inline std::uint8_t *wide_counts(const Model &model, const ContextNode &node)
{
    const std::uint32_t ref = wide_ref(model, node);
    return (ref & MIRROR_FLAG) == 0 ? nullptr : unit_at(model.wides, (ref & ~MIRROR_FLAG) + 1)->position;
}

// Gives a wide node without a mirror its counts' mirror: positions and
// counts move to two new units side by side (the old unit is left behind,
// as when a node stops being wide). The mirror only speeds the sums, so
// when memory is exhausted the node goes on without it.
void mirror_counts(Model &model, const ContextNode &node);

// The age of a node's counts: in the node for the compact form, else in the
// header unit of its entry block.
inline std::uint16_t counts_age(const Model &model, const ContextNode &node)
{
    std::uint16_t age;
    std::memcpy(&age, node.top == 0 ? &node.head[1] : unit_at(model.entries, entry_block(node)), sizeof age);
    return age;
}

inline void set_counts_age(const Model &model, ContextNode &node, std::uint16_t age)
{
    std::memcpy(node.top == 0 ? &node.head[1] : unit_at(model.entries, entry_block(node)), &age, sizeof age);
}

// The children slots of the node, or nullptr when it has no children
// array. A node of one entry always has its slot.
inline NodeRef *children_of(const Model &model, const ContextNode &node)
{
    if (node.top == 0)
        return const_cast<NodeRef *>(&node.children);
    return node.top < 0 || node.children == 0 ? nullptr : unit_at(model.children, node.children);
}

// Asks for the first children slots of a node of two entries or more.
inline void prefetch_children(const Model &model, NodeRef ref)
{
    const ContextNode &node = node_at(model, ref);
    if (node.top > 0 && node.children != 0)
        __builtin_prefetch(unit_at(model.children, node.children));
}

// grow_children() for a node of no entry or one: the slot in the node, or
// a block of two that takes over the node's slot.
bool grow_compact_children(Model &model, ContextNode &node, unsigned old_length);

// Grows the children slots of a tree node of `old_length` entries by one
// empty slot; false when memory is exhausted. The caller makes the request.
// Inline, like the growth within a size class in resize_array(): every new
// entry of a node comes through here.
inline bool grow_children(Model &model, ContextNode &node, unsigned old_length)
{
    if (old_length > 1)
        return resize_array(model.alloc, model.children, node.children, old_length, old_length + 1, MIN_CHILD_CLASS);
    return grow_compact_children(model, node, old_length);
}

// Builds the start model for `model.model_order`. Ends through
// abort_with_message() with "Failure #1" to "Failure #8" when memory runs
// out; destroy_model() is still safe afterwards.
void build_model(Model &model);

// Releases every block of the model; safe on a model that failed half-way.
void destroy_model(Model &model);

// Index of the first entry holding `symbol`, or top + 1 when there is none.
inline int find_entry(const Model &model, const ContextNode &node, std::uint8_t symbol)
{
    const SymbolCount *entries = entries_of(model, node);
    if (wide_length(static_cast<unsigned>(node.top + 1))) {
        if (const WideIndex *wide = wide_of(model, node); wide != nullptr) {
            const int i = wide->position[symbol];
            return i <= node.top && entries[i].symbol == symbol ? i : node.top + 1;
        }
    }
    int i = 0;
    while (i <= node.top && entries[i].symbol != symbol)
        i++;
    return i;
}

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

// Halves every count of the node, rounding down. A node without a children
// array also loses its run of trailing zero counts (and its entries array
// when nothing remains).
void halve_node(Model &model, NodeRef node);

// resize_entries() in every case: a node going into or out of the compact
// form, a first block, a block whose header changes size.
bool reshape_entries(Model &model, ContextNode &node, unsigned old_length, unsigned new_length);

// Moves the entries to a block for `new_length` entries, or into the node
// for one entry (0 releases nothing: use only lengths of at least 1); the
// age moves with them. False when memory is exhausted. A node going to or
// from one entry keeps `children` in step only through grow_children().
// A block of two entries or more that keeps its header (it stays narrow or
// stays wide), as for nearly every new entry, is resized inline, so that a
// growth within the size class costs no call.
inline bool resize_entries(Model &model, ContextNode &node, unsigned old_length, unsigned new_length)
{
    if (old_length < 2 || new_length < 2 || header_units(old_length) != header_units(new_length))
        return reshape_entries(model, node, old_length, new_length);
    std::uint32_t block = entry_block(node);
    if (!resize_array(model.alloc, model.entries, block, entry_units(old_length), entry_units(new_length),
                      MIN_ENTRY_CLASS))
        return false;
    set_entry_block(node, block);
    return true;
}

// Sets entry i, keeping the node's WideIndex, if any, in step.
inline void set_entry(const Model &model, const ContextNode &node, int i, SymbolCount entry)
{
    entries_of(model, node)[i] = entry;
    if (WideIndex *wide = wide_of(model, node); wide != nullptr) {
        wide->position[entry.symbol] = static_cast<std::uint8_t>(i);
        if (std::uint8_t *counts = wide_counts(model, node); counts != nullptr)
            counts[entry.symbol] = entry.count;
    }
}

// Recomputes `total` from the counts.
void recount_node(const Model &model, ContextNode &node);

// Applies `shift` halvings at once (8 or more clear every count, which is
// at most 255) and recounts.
void shift_counts(const Model &model, ContextNode &node, unsigned shift);

// The same for a tree node, whose counts fall from entry 0 on: only its
// leading run of nonzero counts can change, so the walk stops at the first
// zero. A node met again after many flushes (random data meets nearly every
// node so) costs its few live counts, not its 256 entries.
void age_counts(const Model &model, ContextNode &node, unsigned shift);

// Brings a tree node's counts up to the model's age: one shift right per
// flush it has not seen yet.
inline void settle_counts(const Model &model, ContextNode &node)
{
    if (node.top < 0)
        return;
    const std::uint16_t age = counts_age(model, node);
    if (age == model.age)
        return;
    age_counts(model, node, static_cast<std::uint16_t>(model.age - age));
    set_counts_age(model, node, model.age);
}

}  // namespace talven
