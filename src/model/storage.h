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
// Layout (hidden by this boundary):
//   - four pools of node_store.h: nodes (16 bytes), records (6-byte cells),
//     wide indexes (256 bytes) and group records (8 bytes, GroupRecord);
//   - a node holds its head and the age of its counts. A node of one entry
//     holds the entry and its slot as well (the compact form); a node of
//     more holds the reference of a record block, which keeps the entries
//     and their slots side by side (see RecordCell);
//   - a wide node, WIDE_THRESHOLD entries or more, has a WideIndex, the
//     entry index of each byte value, named from its block; once its total
//     reaches MIRROR_TOTAL, also the counts by byte value in the unit after
//     it (the mirror), kept by every operation that changes a count.
//
// Why one block for both: a turn reads a node's age, then its entries, then
// the slot of the entry it ends on. With the age in the node and the slot
// beside the entries, that is the node's line and one or two lines of the
// block, from one reference, where it was three arrays in three pools.
//
// Contract:
//   - A NodeRef stays good for the whole run: a reference does not change
//     when its pool moves, and no node is released before release_store().
//   - An EntryView or SlotView is good until the node's block next changes
//     (grow_entries(), grow_slots(), resize_entries(), truncate_entries())
//     and, for a node of one entry, until the next node is carved (its
//     entry and slot live in the node pool, which may move then). Entries
//     and slots are read through a view as they stand; `top` and `total`
//     are copies made when the view was taken.
//   - Every operation that changes a count keeps the node's total and its
//     mirror; every one that moves an entry keeps its slot with it and the
//     index by byte value in step.
//   - No operation here makes an allocation request (grant_request()): the
//     rules make them, in their numbered order, around the growths. A node
//     with slots grows its block once per new entry, at grow_slots(), which
//     the rules call first; grow_entries() then finds the room made.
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
// packed context instead (top_context.h), one with bit 30 set a context
// kept in a group record (context_group.h). 2^30 nodes are 16 GiB.
constexpr NodeRef MAX_NODE_REF = 0x3FFFFFFFu;

// The record of the contexts below the top order that one turn met first,
// while none of them has been met again (context_group.h has the rules).
// Glossary (8 bytes):
//   next    the record of the next turn's group: the group that holds the
//           children of these contexts (0 while there is none); on the
//           free list, the next free record.
//   age     the age `count` is current for.
//   symbol  the one byte every context of the group holds.
//   count   its count.
struct GroupRecord {
    std::uint32_t next;
    std::uint16_t age;
    std::uint8_t symbol;
    std::uint8_t count;
};
static_assert(sizeof(GroupRecord) == 8, "a group costs half a node");

// A wide node's index by byte value: the entry index of each byte value
// (meaningful only for the values the node holds: check the entry).
struct WideIndex {
    std::uint8_t position[256];
};

// Glossary (16 bytes):
//   top       index of the last entry; -1 when the node has no entries.
//   total     the sum of the counts (at most 255 x 256, so 16 bits hold it).
//   age       the age the counts are current for (a node with entries).
//   head      with one entry, the entry itself; with more, the shape of the
//             record block: its size class, then BlockShape flags.
//   ref       with one entry, the entry's children slot itself; with more,
//             the pivot of the record block (see RecordCell).
//   shorter   the node of this context without its oldest byte.
//
// Why the compact form: most nodes of a run hold one entry (three in four
// at order 7 on source text, three in four of the top order on random
// bytes); in the node itself they cost no block, and the node's count, age
// and child come with the node in one cache line.
struct ContextNode {
    std::int16_t top;
    std::uint16_t total;
    std::uint16_t age;
    SymbolCount head;
    std::uint32_t ref;
    NodeRef shorter;
};
static_assert(sizeof(ContextNode) == 16, "four nodes to a cache line");

// A record block is a run of cells of the records pool, of one of the pool's
// size classes: a class of C cells holds C entries (2 bytes each) and their
// C slots (4 bytes each), less one entry in a wide node, whose first cell
// holds the reference of its WideIndex. Counted in 2-byte halves from the
// pool's start, a block at cell b is laid out as
//
//   narrow  [3b, 3b + 2C)       slots, slot i at pivot - 2 (i + 1)
//           [3b + 2C, 3b + 3C)  entries, entry i at pivot + i
//   wide    [3b, 3b + 2)        the WideIndex reference (MIRROR_FLAG set
//                               when the mirror follows it), one half spare
//           then the slots and the entries as above, for C - 1 of each
//
// where the pivot, the half of entry 0, is what the node holds. Slots run
// down from the pivot and entries up, so that both are found from the pivot
// alone, without the block's class; the class (kept in the node's head)
// matters only when the block is resized or left, and for a wide node's
// index. The pivot counts halves, so the pool holds at most 2^32 / 3 cells
// (8 GiB). A slot stands at an even half, not always at a multiple of 4
// bytes: slots are read and written by memcpy.
struct RecordCell {
    std::uint8_t bytes[6];
};

// The pools the tree is made of; `free_group` heads the list of the group
// records given back (0 when empty), chained through their `next`.
struct TreeStore {
    UnitPool<ContextNode> nodes;
    UnitPool<RecordCell> records;
    UnitPool<WideIndex> wides;
    UnitPool<GroupRecord> groups;
    std::uint32_t free_group = 0;
};

// The layout's own helpers: nothing outside this header and storage.cpp
// calls them, but the tests and the census that examine the storage itself.
namespace layout {

// No record block is one cell long: a node of one entry keeps its entry in
// the node, so a free rest of one cell is dropped, not listed for blocks
// that never ask for it.
constexpr int MIN_RECORD_CLASS = 1;

// The flags of a block node's head.count: whether its slots are the node's
// children slots (every tree node's; not control_node's, nor a childless
// node's), and whether the block has a wide node's layout.
namespace BlockShape {
constexpr std::uint8_t HAS_SLOTS = 1;
constexpr std::uint8_t WIDE = 2;
}  // namespace BlockShape

// The reference in a wide block's first cell: its index in the wides pool,
// MIRROR_FLAG set when the counts' mirror follows it.
constexpr std::uint32_t MIRROR_FLAG = 0x80000000u;

inline ContextNode &node_at(const TreeStore &store, NodeRef ref) { return *unit_at(store.nodes, ref); }

inline bool wide_length(unsigned length) { return length >= WIDE_THRESHOLD; }

inline unsigned length_of(const ContextNode &node) { return static_cast<unsigned>(node.top + 1); }

// The size class of a block for `length` entries (2 or more): a wide
// node's needs a cell more, for its index reference.
inline int block_class(unsigned length)
{
    const int cls = size_class(wide_length(length) ? length + 1 : length);
    return cls < MIN_RECORD_CLASS ? MIN_RECORD_CLASS : cls;
}

// The entries (and slots) a block of class `cls` holds.
inline unsigned block_room(int cls, bool wide) { return CLASS_CAPACITY[cls] - (wide ? 1u : 0u); }

inline std::uint8_t *record_bytes(const TreeStore &store) { return reinterpret_cast<std::uint8_t *>(store.records.base); }

// Entry 0 of the block whose pivot is `pivot`.
inline SymbolCount *block_entries(const TreeStore &store, std::uint32_t pivot)
{
    return reinterpret_cast<SymbolCount *>(record_bytes(store)) + pivot;
}

// Slot i of the block whose pivot is `pivot`.
inline std::uint8_t *block_slot(const TreeStore &store, std::uint32_t pivot, int i)
{
    return record_bytes(store) + 2 * std::size_t{pivot} - 4 * (static_cast<std::size_t>(i) + 1);
}

inline NodeRef load_slot(const std::uint8_t *at)
{
    NodeRef value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void store_slot(std::uint8_t *at, NodeRef value) { std::memcpy(at, &value, sizeof value); }

// Where the WideIndex reference of a wide block node stands.
inline std::uint8_t *wide_ref_at(const TreeStore &store, const ContextNode &node)
{
    return block_slot(store, node.ref, static_cast<int>(block_room(node.head.symbol, true))) - 2;
}

// Nodes live in their pool, never as constants: a read-only view of one
// may hand out its compact entry and slot for writing.
inline SymbolCount *entries_of(const TreeStore &store, const ContextNode &node)
{
    if (node.top <= 0)
        return node.top < 0 ? nullptr : const_cast<SymbolCount *>(&node.head);
    return block_entries(store, node.ref);
}

inline std::uint32_t wide_ref(const TreeStore &store, const ContextNode &node)
{
    if (!wide_length(length_of(node)))
        return 0;
    return load_slot(wide_ref_at(store, node));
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

// Whether the node has children slots: a node of one entry always has its
// slot, a block node when its shape says so.
inline bool slots_kept(const ContextNode &node)
{
    return node.top == 0 || (node.top > 0 && (node.head.count & BlockShape::HAS_SLOTS) != 0);
}

// Slot i of a node that has slots.
inline std::uint8_t *slot_of(const TreeStore &store, const ContextNode &node, int i)
{
    if (node.top == 0)
        return reinterpret_cast<std::uint8_t *>(const_cast<std::uint32_t *>(&node.ref));
    return block_slot(store, node.ref, i);
}

// Moves the node's entries, and its slots when it has them, to a new block
// for `new_length` entries (2 or more), keeping the first of each and the
// index by byte value; the node's `top` is the caller's to set. False, with
// nothing changed, when memory is exhausted.
bool rebuild_block(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length, unsigned new_length);

// grow_slots() in every case but the two it handles inline.
bool grow_slots_moving(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length);

// resize_entries() in every case but a block that keeps its shape.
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
    layout::node_at(store, ref) = ContextNode{-1, 0, 0, {}, 0, shorter};
}

// Sets the node to one of a single entry, its count current for `age`,
// with an empty slot.
inline void set_single_entry_node(TreeStore &store, NodeRef ref, SymbolCount entry, std::uint16_t age, NodeRef shorter)
{
    layout::node_at(store, ref) = ContextNode{0, entry.count, age, entry, 0, shorter};
}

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
inline std::uint16_t counts_age(const TreeStore &store, NodeRef ref) { return layout::node_at(store, ref).age; }

inline void set_counts_age(TreeStore &store, NodeRef ref, std::uint16_t age) { layout::node_at(store, ref).age = age; }

// The nodes carved so far (unit 0 of the pool, "none", not counted).
inline std::size_t node_count(const TreeStore &store) { return store.nodes.used == 0 ? 0 : store.nodes.used - 1; }

// Releases every pool.
void release_store(Allocator &alloc, TreeStore &store);

// --- Group records -----------------------------------------------------------

// A group record, not yet set: one given back if there is one, else a new
// one; 0 when memory is exhausted or the pool has reached MAX_GROUP_REF.
// May move the group pool.
std::uint32_t carve_group(Allocator &alloc, TreeStore &store);

// The largest group reference: it stands in the 30 low bits of a slot.
constexpr std::uint32_t MAX_GROUP_REF = 0x3FFFFFFFu;

inline GroupRecord &group_at(const TreeStore &store, std::uint32_t ref) { return *unit_at(store.groups, ref); }

// Gives a record back, for the next carve_group().
inline void release_group(TreeStore &store, std::uint32_t ref)
{
    group_at(store, ref).next = store.free_group;
    store.free_group = ref;
}

// The group records carved so far, free ones included (unit 0 not
// counted), for the walk that settles them all.
inline std::uint32_t group_span(const TreeStore &store) { return store.groups.used; }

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
// in the node `view` was taken from. Always inlined: left to itself, the
// compiler called it out of line in the writer's advance (which has more
// callers of it than the reader's), and text at order 7 ran 1 % more
// instructions there.
[[gnu::always_inline]] inline int find_entry(const TreeStore &store, const EntryView &view, std::uint8_t symbol)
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

// Resizes the node's entries from `old_length` to `new_length` (1 or more)
// entries, keeping the first ones (and their slots); a node that had none
// takes `age` for its counts. The node's `top` is the caller's to set
// (push_entry(), set_entries(), truncate_entries()). False when memory is
// exhausted.
inline bool resize_entries(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned old_length, unsigned new_length,
                           std::uint16_t age)
{
    ContextNode &node = layout::node_at(store, ref);
    // A block that keeps its shape, as for nearly every new entry of a node
    // without slots, stays where it is.
    if (old_length >= 2 && new_length >= 2 && layout::block_class(new_length) == node.head.symbol &&
        layout::wide_length(new_length) == layout::wide_length(old_length))
        return true;
    return layout::reshape_entries(alloc, store, node, old_length, new_length, age);
}

// Makes room for one more entry behind the node's `old_length` (= top + 1)
// entries; false when memory is exhausted, with the entries untouched. A
// node's first entry takes `age` for its counts. push_entry() then fills
// it. A node with slots has had the room made by grow_slots().
inline bool grow_entries(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned old_length, std::uint16_t age)
{
    ContextNode &node = layout::node_at(store, ref);
    if (old_length == 0) {
        node.age = age;  // the entry will go into the node itself
        return true;
    }
    if (layout::slots_kept(node))
        return true;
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
    if (layout::slots_kept(node)) {
        std::uint8_t *slot_i = layout::slot_of(store, node, i);
        std::uint8_t *slot_j = layout::slot_of(store, node, j);
        const NodeRef slot = layout::load_slot(slot_i);
        layout::store_slot(slot_i, layout::load_slot(slot_j));
        layout::store_slot(slot_j, slot);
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
// every node so) costs its few live counts, not its 256 entries; a node
// whose total is 0 costs nothing beyond itself.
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
// [low, low + count_i), while `count` lies at or beyond low + the counts
// of the entries of a step (sixteen, then eight, then four: the entry
// where the walk goes on is within four of the one that holds the count).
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
inline bool has_slots(const TreeStore &store, NodeRef ref) { return layout::slots_kept(layout::node_at(store, ref)); }

// Slot i of a node that has slots.
inline NodeRef slot_at(const TreeStore &store, NodeRef ref, int i)
{
    return layout::load_slot(layout::slot_of(store, layout::node_at(store, ref), i));
}

// Slot i of the node `view` was taken from, which has slots: its node is
// not located again.
inline NodeRef slot_in(const TreeStore &store, const EntryView &view, int i)
{
    return layout::load_slot(layout::slot_of(store, *view.node, i));
}

// The slot of `node` under `byte` as it stands (a node, a packed or a
// grouped context, or none), read without changing anything: NO_NODE when
// the node lacks the byte or has no slots. The loops' look-aheads use it
// to find a coming context before the update makes it current.
inline NodeRef slot_under(const TreeStore &store, NodeRef node, std::uint8_t byte)
{
    const EntryView entries = entry_view(store, node);
    const int i = find_entry(store, entries, byte);
    if (i > entries.top || !has_slots(store, node))
        return NO_NODE;
    return slot_in(store, entries, i);
}

inline void set_slot(TreeStore &store, NodeRef ref, int i, NodeRef value)
{
    layout::store_slot(layout::slot_of(store, layout::node_at(store, ref), i), value);
}

// Makes room for one more entry and its slot, empty, behind the node's
// `old_length` (= top + 1) entries of a node that has slots (or none yet);
// false when memory is exhausted, with nothing changed. Inline for the
// growths that keep the block (a node's first entry, and a block with
// room); at order 7 on text, a call for each cost 1.5 % of the
// instructions.
inline bool grow_slots(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned old_length)
{
    ContextNode &node = layout::node_at(store, ref);
    if (old_length == 0) {
        node.ref = 0;  // the compact form's slot, empty
        return true;
    }
    // The block's class is the smallest that holds the node, so one more
    // entry keeps it exactly when the room takes it and the node does not
    // turn wide.
    const bool wide = (node.head.count & layout::BlockShape::WIDE) != 0;
    if (old_length >= 2 && (node.head.count & layout::BlockShape::HAS_SLOTS) != 0 &&
        old_length < layout::block_room(node.head.symbol, wide) && old_length + 1 != WIDE_THRESHOLD) {
        layout::store_slot(layout::block_slot(store, node.ref, static_cast<int>(old_length)), NO_NODE);
        return true;
    }
    return layout::grow_slots_moving(alloc, store, node, old_length);
}

// Gives a node of two entries or more (uniform_node: 256) `length` empty
// slots of its own, whatever its number of entries: its block has the room
// already, so this cannot fail.
bool make_slot_block(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned length);

// Every slot of a node, for the walks that visit them all (the settle
// walk): slot i for 0 <= i < length. Good while the node's block stays.
struct SlotView {
    std::uint8_t *first;  // slot 0; slot i stands 4 i bytes below it
    int length;

    NodeRef at(int i) const { return layout::load_slot(first - 4 * i); }
    void set(int i, NodeRef value) const { layout::store_slot(first - 4 * i, value); }
};

// The slots of a tree node, one per entry; length 0 when it has none.
// (uniform_node's single slot is no walk's: read it with slot_at().)
inline SlotView slot_view(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (!layout::slots_kept(node))
        return SlotView{nullptr, 0};
    return SlotView{layout::slot_of(store, node, 0), node.top + 1};
}

// --- Prefetch -------------------------------------------------------------------

// Asks for the node itself.
inline void prefetch_node(const TreeStore &store, NodeRef ref) { __builtin_prefetch(unit_at(store.nodes, ref)); }

// Asks for the first children slots of a node of two entries or more.
inline void prefetch_slots(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (node.top > 0)
        __builtin_prefetch(layout::block_slot(store, node.ref, 0));
}

// Asks for slot i of the node `view` was taken from, if it has slots.
inline void prefetch_slot(const TreeStore &store, const EntryView &view, int i)
{
    if (view.top > 0)
        __builtin_prefetch(layout::block_slot(store, view.node->ref, i));
}

// Asks for the first line of the entries of a node of two entries or more.
inline void prefetch_entries(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (node.top > 0)
        __builtin_prefetch(layout::block_entries(store, node.ref));
}

// Asks for the first lines of the entries and of the slots of a node of
// two entries or more: what a turn that starts there reads first and last.
inline void prefetch_arrays(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (node.top > 0) {
        __builtin_prefetch(layout::block_entries(store, node.ref));
        __builtin_prefetch(layout::block_slot(store, node.ref, 0));
    }
}

// Asks for every line of the entries of a node of two entries or more;
// returns whether it is wide (it may have an index for
// prefetch_wide_index(), once the block's first line has arrived).
inline bool prefetch_all_entries(const TreeStore &store, NodeRef ref)
{
    const ContextNode &node = layout::node_at(store, ref);
    if (node.top <= 0)
        return false;
    const char *entries = reinterpret_cast<const char *>(layout::block_entries(store, node.ref));
    const unsigned nbytes = layout::length_of(node) * sizeof(SymbolCount);
    for (unsigned offset = 0; offset < nbytes; offset += 64)
        __builtin_prefetch(entries + offset);
    __builtin_prefetch(entries + nbytes - 1);
    if (!layout::wide_length(layout::length_of(node)))
        return false;
    __builtin_prefetch(layout::wide_ref_at(store, node));
    return true;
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
