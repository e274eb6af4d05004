// The storage of the context tree: the one place that knows how a node, its
// entries, its children slots, its age, its index by byte value and the
// mirror of its counts are laid out, and that includes the pool allocator
// (node_store.h). The rules of the model (symbol_ranges, model_update,
// model_aging, top_context, context_node) read and change the tree only
// through the operations below, so that the layout can change under them.
//
// What a node is, to the rules: its head (the number of entries, the sum of
// the counts, the shorter node), an age its counts are current for (a tree
// node with entries; see settle_counts()), the entries in their order
// (symbol and count), and one children slot per entry (a 32-bit value whose
// meaning is the rules': a node, a packed context, a successor).
//
// Layout today (hidden by this boundary):
//   - four pools of node_store.h: nodes (16 bytes), entries (2 bytes),
//     children slots (4 bytes) and wide indexes (256 bytes);
//   - a node of one entry holds its entry, its 16-bit age and its slot in
//     the node itself (the compact form); a node of more holds the
//     reference of an entry block (one header unit, the age, then the
//     entries; a wide node, WIDE_THRESHOLD entries or more, has two more
//     header units, the reference of its index) and of a children block;
//   - a wide node has a WideIndex, the entry index of each byte value; once
//     its total reaches MIRROR_TOTAL, also the counts by byte value in the
//     unit after it (the mirror), kept by every operation that changes a
//     count.
//
// Contract:
//   - A NodeRef stays good for the whole run: a reference does not change
//     when its pool moves, and no node is released before release_store().
//   - An EntryView or SlotView is good until the node's arrays next grow or
//     shrink (grow_entries(), grow_slots(), resize_entries(),
//     truncate_entries()) and, for a node of one entry, until the next node
//     is carved (its entry and slot live in the node pool, which may move
//     then). Entries and slots are read through a view as they stand;
//     `top` and `total` are copies made when the view was taken.
//   - Every operation that changes a count keeps the node's total and its
//     mirror; every one that moves an entry keeps its slot with it and the
//     index by byte value in step.
//   - No operation here makes an allocation request (grant_request()): the
//     rules make them, in their numbered order, around the growths.
//   - No operation settles a node: reading counts that are current is the
//     rules' business (the lazy age, context_node.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "model/memory.h"
#include "model/node_store.h"

namespace talven {

// One entry of a node, two bytes: a byte value (or, in control_node, the
// event with its sign reversed) and how often it has followed the context.
struct SymbolCount {
    std::uint8_t symbol;
    std::uint8_t count;
};

// An entry index that stands for "not known".
constexpr int NO_INDEX = -1;

// A node of this many entries or more is wide: it is found by byte value
// through an index instead of a walk. A wide node whose total has reached
// MIRROR_TOTAL also keeps its counts by byte value, so that it is summed
// and its offered values flagged in vector code. Random data at order 3
// gives an index to nearly every order-2 context (65,536 of them), aged to
// small totals: they keep the positions only, 256 bytes instead of 512.
constexpr int WIDE_THRESHOLD = 64;
constexpr unsigned MIRROR_TOTAL = 48;

// The largest node reference: a children slot with bit 31 set holds a
// packed context instead (top_context.h).
constexpr NodeRef MAX_NODE_REF = 0x7FFFFFFFu;

// A wide node's index by byte value: the entry index of each byte value
// (meaningful only for the values the node holds: check the entry).
struct WideIndex {
    std::uint8_t position[256];
};

// Glossary (16 bytes):
//   top       index of the last entry; -1 when the node has no entries.
//   total     the sum of the counts (at most 255 x 256, so 16 bits hold it).
//   head      four bytes whose use depends on the number of entries:
//               none   all zero;
//               one    the entry itself, then the 16-bit age that its
//                      count is current for (the compact form);
//               more   the 32-bit reference of the entry block.
//   children  with one entry, the entry's children slot itself; with more,
//             the reference of the children slots (one per entry;
//             uniform_node has a single one), or 0 when the node has no
//             children array.
//   shorter   the node of this context without its oldest byte.
//
// Why the compact form: most nodes of a run hold one entry (three in four
// at order 7 on source text, three in four of the top order on random
// bytes); in the node itself they cost no blocks, and the node's count, age
// and child come with the node in one cache line.
struct ContextNode {
    std::int16_t top;
    std::uint16_t total;
    SymbolCount head[2];
    std::uint32_t children;
    NodeRef shorter;
};

// The pools the tree is made of.
struct TreeStore {
    UnitPool<ContextNode> nodes;
    UnitPool<SymbolCount> entries;
    UnitPool<NodeRef> children;
    UnitPool<WideIndex> wides;
};

// The layout's own helpers: nothing outside this header and storage.cpp
// calls them, but the tests and the census that examine the storage itself.
namespace layout {

// The smallest block class of each pool. No entry block is one unit long
// (a header unit and at least two entries: a node of one entry keeps it in
// the node), so a free rest of one entry unit is dropped, not listed for
// arrays that never ask for it. A child block may be a single slot.
constexpr int MIN_ENTRY_CLASS = 1;
constexpr int MIN_CHILD_CLASS = 0;

// An entry block holds a header, then the entries. The first header unit is
// the age of the counts. A wide node's block has two more header units, the
// reference of its WideIndex, so a narrow node, which is nearly every node,
// pays for one unit only.
constexpr unsigned NARROW_HEADER_UNITS = 1;
constexpr unsigned WIDE_HEADER_UNITS = 3;

// The reference in the header of a wide node's block: its index in the
// wides pool, MIRROR_FLAG set when the counts' mirror follows it.
constexpr std::uint32_t MIRROR_FLAG = 0x80000000u;

inline ContextNode &node_at(const TreeStore &store, NodeRef ref) { return *unit_at(store.nodes, ref); }

inline bool wide_length(unsigned length) { return length >= WIDE_THRESHOLD; }

inline unsigned length_of(const ContextNode &node) { return static_cast<unsigned>(node.top + 1); }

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
inline SymbolCount *entries_of(const TreeStore &store, const ContextNode &node)
{
    if (node.top <= 0)
        return node.top < 0 ? nullptr : const_cast<SymbolCount *>(node.head);
    return unit_at(store.entries, entry_block(node)) + header_units(length_of(node));
}

inline std::uint32_t wide_ref(const TreeStore &store, const ContextNode &node)
{
    if (!wide_length(length_of(node)))
        return 0;
    std::uint32_t ref;
    std::memcpy(&ref, unit_at(store.entries, entry_block(node)) + 1, sizeof ref);
    return ref;
}

// The node's index by byte value, or nullptr when it has none.
inline WideIndex *wide_of(const TreeStore &store, const ContextNode &node)
{
    const std::uint32_t ref = wide_ref(store, node) & ~MIRROR_FLAG;
    return ref == 0 ? nullptr : unit_at(store.wides, ref);
}

// The node's counts by byte value (0 for the values it lacks), or nullptr
// when it has no mirror.
inline std::uint8_t *wide_counts(const TreeStore &store, const ContextNode &node)
{
    const std::uint32_t ref = wide_ref(store, node);
    return (ref & MIRROR_FLAG) == 0 ? nullptr : unit_at(store.wides, (ref & ~MIRROR_FLAG) + 1)->position;
}

// The children slots of the node, or nullptr when it has no children
// array. A node of one entry always has its slot.
inline NodeRef *children_of(const TreeStore &store, const ContextNode &node)
{
    if (node.top == 0)
        return const_cast<NodeRef *>(&node.children);
    return node.top < 0 || node.children == 0 ? nullptr : unit_at(store.children, node.children);
}

// grow_slots() for a node of no entry or one: the slot in the node, or a
// block of two that takes over the node's slot.
bool grow_compact_children(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length);

// resize_entries() in every case but a block that keeps its header: a node
// going into or out of the compact form, a first block, a block whose
// header changes size.
bool reshape_entries(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length, unsigned new_length,
                     std::uint16_t age);

// Gives a wide node without a mirror its counts' mirror: positions and
// counts move to two new units side by side (the old unit is left behind,
// as when a node stops being wide). The mirror only speeds the sums, so
// when memory is exhausted the node goes on without it.
void mirror_counts(Allocator &alloc, TreeStore &store, const ContextNode &node);

}  // namespace layout

// --- Nodes -----------------------------------------------------------------

// One unit of the node pool, not yet set; NO_NODE when memory is exhausted
// or the pool has reached MAX_NODE_REF. May move the node pool.
NodeRef carve_node(Allocator &alloc, TreeStore &store);

// Sets the node to an empty one: no entries, no children slots.
inline void clear_node(TreeStore &store, NodeRef ref, NodeRef shorter)
{
    layout::node_at(store, ref) = ContextNode{-1, 0, {}, 0, shorter};
}

// Sets the node to one of a single entry, its count current for `age`,
// with an empty slot.
void set_single_entry_node(TreeStore &store, NodeRef ref, SymbolCount entry, std::uint16_t age, NodeRef shorter);

// What a node is, by value.
struct NodeHead {
    int top;         // index of the last entry; -1 without entries
    unsigned total;  // the sum of the counts
    NodeRef shorter;
};

inline NodeHead node_head(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    return NodeHead{node.top, node.total, node.shorter};
}

inline int node_top(const TreeStore &store, NodeRef ref) { return layout::node_at(store, ref).top; }
inline unsigned node_total(const TreeStore &store, NodeRef ref) { return layout::node_at(store, ref).total; }
inline NodeRef node_shorter(const TreeStore &store, NodeRef ref) { return layout::node_at(store, ref).shorter; }

// The age of the counts of a node with entries.
inline std::uint16_t counts_age(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    std::uint16_t age;
    std::memcpy(&age, node.top == 0 ? &node.head[1] : unit_at(store.entries, layout::entry_block(node)), sizeof age);
    return age;
}

inline void set_counts_age(TreeStore &store, NodeRef ref, std::uint16_t age)
{
    ContextNode &node = layout::node_at(store, ref);
    std::memcpy(node.top == 0 ? &node.head[1] : unit_at(store.entries, layout::entry_block(node)), &age, sizeof age);
}

// The nodes carved so far (unit 0 of the pool, "none", not counted).
inline std::size_t node_count(const TreeStore &store) { return store.nodes.used == 0 ? 0 : store.nodes.used - 1; }

// Releases every pool.
void release_store(Allocator &alloc, TreeStore &store);

// --- Entries ---------------------------------------------------------------

// A node's entries as they stand: entry i for 0 <= i <= top. See the
// contract above for how long it is good.
struct EntryView {
    const SymbolCount *first;
    int top;
    unsigned total;
    ContextNode *node;  // the storage's own: where the view was taken

    SymbolCount entry(int i) const { return first[i]; }
    unsigned symbol(int i) const { return first[i].symbol; }
    unsigned count(int i) const { return first[i].count; }
};

inline EntryView entry_view(const TreeStore &store, NodeRef ref)
{
    ContextNode &node = layout::node_at(store, ref);
    return EntryView{layout::entries_of(store, node), node.top, node.total, &node};
}

// Index of the first entry holding `symbol`, or top + 1 when there is none,
// in the node `view` was taken from.
inline int find_entry(const TreeStore &store, const EntryView &view, std::uint8_t symbol)
{
    const SymbolCount *entries = view.first;
    const int top = view.top;
    if (layout::wide_length(static_cast<unsigned>(top + 1))) {
        if (const WideIndex *wide = layout::wide_of(store, *view.node); wide != nullptr) {
            const int i = wide->position[symbol];
            return i <= top && entries[i].symbol == symbol ? i : top + 1;
        }
    }
    int i = 0;
    while (i <= top && entries[i].symbol != symbol)
        i++;
    return i;
}

inline int find_entry(const TreeStore &store, NodeRef ref, std::uint8_t symbol)
{
    return find_entry(store, entry_view(store, ref), symbol);
}

// Whether the node has an index by byte value (wide nodes only).
inline bool has_wide_index(const TreeStore &store, const EntryView &view)
{
    return layout::wide_of(store, *view.node) != nullptr;
}

// Makes room for one more entry behind the node's `old_length` (= top + 1)
// entries; false when memory is exhausted, with the entries untouched. A
// first block's counts are current for `age`. push_entry() then fills it.
inline bool grow_entries(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned old_length, std::uint16_t age);

// Resizes the node's entries from `old_length` to `new_length` (1 or more)
// entries, keeping the first ones and their age; the node's `top` is the
// caller's to set (push_entry(), set_entries(), truncate_entries()). A
// node going to or from one entry keeps its slots in step only through
// grow_slots(). False when memory is exhausted.
inline bool resize_entries(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned old_length, unsigned new_length,
                           std::uint16_t age)
{
    ContextNode &node = layout::node_at(store, ref);
    if (old_length < 2 || new_length < 2 || layout::header_units(old_length) != layout::header_units(new_length))
        return layout::reshape_entries(alloc, store, node, old_length, new_length, age);
    // A block of two entries or more that keeps its header (it stays
    // narrow or stays wide), as for nearly every new entry, is resized
    // inline, so that a growth within the size class costs no call.
    std::uint32_t block = layout::entry_block(node);
    if (!resize_array(alloc, store.entries, block, layout::entry_units(old_length), layout::entry_units(new_length),
                      layout::MIN_ENTRY_CLASS))
        return false;
    layout::set_entry_block(node, block);
    return true;
}

inline bool grow_entries(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned old_length, std::uint16_t age)
{
    return resize_entries(alloc, store, ref, old_length, old_length + 1, age);
}

// Sets entry i, keeping the index by byte value and the mirror in step
// (not the total: see recount_node()).
inline void set_entry(TreeStore &store, NodeRef ref, int i, SymbolCount entry)
{
    const ContextNode &node = layout::node_at(store, ref);
    layout::entries_of(store, node)[i] = entry;
    if (WideIndex *wide = layout::wide_of(store, node); wide != nullptr) {
        wide->position[entry.symbol] = static_cast<std::uint8_t>(i);
        if (std::uint8_t *counts = layout::wide_counts(store, node); counts != nullptr)
            counts[entry.symbol] = entry.count;
    }
}

// Appends `entry` behind the last one, into the room grow_entries() made,
// and counts it in the total.
inline void push_entry(TreeStore &store, NodeRef ref, SymbolCount entry)
{
    ContextNode &node = layout::node_at(store, ref);
    node.top++;
    node.total = static_cast<std::uint16_t>(node.total + entry.count);
    set_entry(store, ref, node.top, entry);
}

// Gives a node without entries the `length` entries at `entries` (room
// for them made by resize_entries()), and their total.
void set_entries(TreeStore &store, NodeRef ref, const SymbolCount *entries, unsigned length);

// Recomputes the total from the counts.
void recount_node(TreeStore &store, NodeRef ref);

// Exchanges entries i and j of the node `view` was taken from, with their
// slots, keeping the index in step. The view stays good; its entries i and
// j now read exchanged.
inline void exchange_entries(TreeStore &store, const EntryView &view, int i, int j)
{
    const ContextNode &node = *view.node;
    auto *entries = const_cast<SymbolCount *>(view.first);
    const SymbolCount held = entries[i];
    entries[i] = entries[j];
    entries[j] = held;
    if (NodeRef *children = layout::children_of(store, node); children != nullptr) {
        const NodeRef slot = children[i];
        children[i] = children[j];
        children[j] = slot;
    }
    if (WideIndex *wide = layout::wide_of(store, node); wide != nullptr) {
        wide->position[entries[i].symbol] = static_cast<std::uint8_t>(i);
        wide->position[entries[j].symbol] = static_cast<std::uint8_t>(j);
    }
}

// Adds one to the count of entry i (below 255) and to the total, keeping
// the mirror; a wide node whose total reaches MIRROR_TOTAL is given its
// mirror (without a request: the mirror only speeds the sums, and a node
// goes on without it when memory is exhausted), in the node `view` was
// taken from. Returns the new count (the view's `total` is then behind).
inline unsigned add_count(Allocator &alloc, TreeStore &store, const EntryView &view, int i)
{
    ContextNode &node = *view.node;
    auto *entries = const_cast<SymbolCount *>(view.first);
    const auto count = static_cast<std::uint8_t>(entries[i].count + 1);
    entries[i].count = count;
    node.total++;
    if (layout::wide_of(store, node) != nullptr) {
        if (std::uint8_t *counts = layout::wide_counts(store, node); counts != nullptr)
            counts[entries[i].symbol] = count;
        else if (node.total >= MIRROR_TOTAL)
            layout::mirror_counts(alloc, store, node);
    }
    return count;
}

// Applies `shift` halvings to every count at once (8 or more clear every
// count, which is at most 255) and recounts.
void shift_counts(TreeStore &store, NodeRef ref, unsigned shift);

// The same for a node whose counts fall from entry 0 on (a tree node): only
// its leading run of nonzero counts can change, so the walk stops at the
// first zero. A node met again after many flushes (random data meets nearly
// every node so) costs its few live counts, not its 256 entries.
void age_counts(TreeStore &store, NodeRef ref, unsigned shift);

// Cuts the node's entries to the first `length` (0 releases them, which
// cannot fail; more may fail, when memory is exhausted, with nothing
// changed). Only for a node without children slots beyond what it keeps.
bool truncate_entries(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned length, std::uint16_t age);

// --- Sums over the counts ----------------------------------------------------

// The walks over consecutive entries a word at a time, with nothing
// excluded; they return the entry where a walk one entry at a time goes
// on, with `low` or `high` moved past the entries passed.
//
// Up from entry `last` (the last nonzero count), where entry i spans
// [low, low + count_i), while `count` lies at or beyond low + the four
// counts.
int pass_words_up(EntryView view, int last, unsigned count, unsigned &low);

// Down from entry 0, where entry i spans [high - count_i, high). Four
// entries whose first count is c span at most 4c: while the count lies
// farther below, they are passed whole.
int pass_words_down(EntryView view, unsigned count, unsigned &high);

// The sum of the counts of entries [from, to), a word at a time.
unsigned word_sum(EntryView view, int from, int to);

// The sum of the counts of a wide node that has an index whose symbol's
// flag in `excluded` (256 flags, each 0 or 1) is 0, by whichever way its
// layout sums fastest (see storage.cpp).
unsigned effective_total(const TreeStore &store, const EntryView &view, const std::uint8_t *excluded);

// The sum of the counts that the wide node `view` was taken from (one with
// an index) holds for the `n` byte values of `values` (distinct; 0 for
// those it lacks), each found by value: through the mirror of its counts,
// else through its index.
unsigned listed_counts(const TreeStore &store, const EntryView &view, const std::uint8_t *values, unsigned n);

// The same for the values whose entries lie in [from, to), through the
// index.
unsigned listed_counts_in(const TreeStore &store, const EntryView &view, const std::uint8_t *values, unsigned n,
                          int from, int to);

// Sets the flag in `excluded` of every byte value whose count is nonzero,
// but the last entry's, by byte value in vector code, when the node keeps
// the mirror of its counts and its total is at least MIRROR_TOTAL; false,
// with nothing flagged, otherwise: below that total the nonzero counts are
// few and lead the entries, and the caller's walk over them is shorter.
bool flag_offered_by_value(const TreeStore &store, const EntryView &view, std::uint8_t *excluded);

// --- Children slots -----------------------------------------------------------

// Whether the node has children slots (a node of one entry always has its
// slot).
inline bool has_slots(const TreeStore &store, NodeRef ref)
{
    return layout::children_of(store, layout::node_at(store, ref)) != nullptr;
}

// Slot i of a node that has slots.
inline NodeRef slot_at(const TreeStore &store, NodeRef ref, int i)
{
    return layout::children_of(store, layout::node_at(store, ref))[i];
}

inline void set_slot(TreeStore &store, NodeRef ref, int i, NodeRef value)
{
    layout::children_of(store, layout::node_at(store, ref))[i] = value;
}

// Makes room for the slot of one more entry behind the node's `old_length`
// (= top + 1) slots, empty; false when memory is exhausted.
inline bool grow_slots(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned old_length)
{
    ContextNode &node = layout::node_at(store, ref);
    if (old_length > 1)
        return resize_array(alloc, store.children, node.children, old_length, old_length + 1, layout::MIN_CHILD_CLASS);
    return layout::grow_compact_children(alloc, store, node, old_length);
}

// Gives a node of two entries or more (uniform_node: 256) a block of
// `length` empty slots of its own, whatever its number of entries; false
// when memory is exhausted.
bool make_slot_block(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned length);

// Every slot of a node, for the walks that visit them all (the settle
// walk): slot i for 0 <= i < length. Good while the node's arrays keep
// their size.
struct SlotView {
    NodeRef *first;
    int length;

    NodeRef at(int i) const { return first[i]; }
    void set(int i, NodeRef value) const { first[i] = value; }
};

// The slots of a tree node, one per entry; length 0 when it has none.
// (uniform_node's single slot is no walk's: read it with slot_at().)
inline SlotView slot_view(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    NodeRef *slots = layout::children_of(store, node);
    return SlotView{slots, slots == nullptr ? 0 : node.top + 1};
}

// --- Prefetch -------------------------------------------------------------------

// Asks for the node itself.
inline void prefetch_node(const TreeStore &store, NodeRef ref) { __builtin_prefetch(unit_at(store.nodes, ref)); }

// Asks for the first children slots of a node of two entries or more.
inline void prefetch_slots(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (node.top > 0 && node.children != 0)
        __builtin_prefetch(unit_at(store.children, node.children));
}

// Asks for slot i of the node `view` was taken from, if it has slots.
inline void prefetch_slot(const TreeStore &store, const EntryView &view, int i)
{
    if (const NodeRef *children = layout::children_of(store, *view.node); children != nullptr)
        __builtin_prefetch(children + i);
}

// Asks for the first line of the entries (and the age) of a node of two
// entries or more.
inline void prefetch_entries(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (node.top > 0)
        __builtin_prefetch(unit_at(store.entries, layout::entry_block(node)));
}

// Asks for the first lines of the entries and of the slots of a node of
// two entries or more: what a turn that starts there reads first and last.
inline void prefetch_arrays(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (node.top > 0) {
        __builtin_prefetch(unit_at(store.entries, layout::entry_block(node)));
        if (node.children != 0)
            __builtin_prefetch(unit_at(store.children, node.children));
    }
}

// Asks for every line of the entries (and the age) of a node of two
// entries or more; returns whether it is wide (it may have an index for
// prefetch_wide_index(), once the entries have arrived).
inline bool prefetch_all_entries(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (node.top <= 0)
        return false;
    const char *block = reinterpret_cast<const char *>(unit_at(store.entries, layout::entry_block(node)));
    const unsigned nbytes = layout::entry_units(layout::length_of(node)) * sizeof(SymbolCount);
    for (unsigned offset = 0; offset < nbytes; offset += 64)
        __builtin_prefetch(block + offset);
    __builtin_prefetch(block + nbytes - 1);
    return layout::wide_length(layout::length_of(node));
}

// Asks for the whole index by byte value of a wide node, if it has one.
inline void prefetch_wide_index(const TreeStore &store, NodeRef ref)
{
    if (const WideIndex *wide = layout::wide_of(store, layout::node_at(store, ref)); wide != nullptr) {
        const char *positions = reinterpret_cast<const char *>(wide->position);
        for (unsigned offset = 0; offset < sizeof wide->position; offset += 64)
            __builtin_prefetch(positions + offset);
        __builtin_prefetch(positions + sizeof wide->position - 1);
    }
}

}  // namespace talven
