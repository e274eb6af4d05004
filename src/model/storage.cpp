#include "model/storage.h"

#include <bit>

namespace talven {

using namespace layout;

namespace {

constexpr unsigned BYTE_VALUES = 256;

// Gives the wide block at `block` a WideIndex built from its `length`
// entries.
bool make_wide(Allocator &alloc, TreeStore &store, std::uint32_t block, unsigned length)
{
    const std::uint32_t ref = carve_units(alloc, store.wides, 1);
    if (ref == 0)
        return false;
    WideIndex &wide = *unit_at(store.wides, ref);
    std::memset(&wide, 0, sizeof wide);
    const SymbolCount *entries = unit_at(store.entries, block) + WIDE_HEADER_UNITS;
    for (unsigned i = 0; i < length; i++)
        wide.position[entries[i].symbol] = static_cast<std::uint8_t>(i);
    std::memcpy(unit_at(store.entries, block) + 1, &ref, sizeof ref);
    return true;
}

// Sums of the counts of consecutive entries, four entries to a 64-bit
// word. An entry is two bytes, its count the second, so the counts of a
// word, masked into 16-bit lanes, add lane by lane: at most 64 words give a
// lane below 2^16, and a node's counts add up to at most 255 x 256 < 2^16,
// so one multiplication adds the lanes. A byte at a time, a walk over half
// a wide node (random data meets one at order 0 on every byte) cost a load
// and an add per entry.
constexpr std::uint64_t COUNT_LANES = 0x00FF00FF00FF00FFu;
constexpr std::uint64_t ADD_LANES = 0x0001000100010001u;

inline std::uint64_t count_lanes(const SymbolCount *four)
{
    static_assert(sizeof(SymbolCount) == 2, "four entries fill a word");
    std::uint64_t word;
    std::memcpy(&word, four, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        word >>= 8;
    return word & COUNT_LANES;
}

inline unsigned add_lanes(std::uint64_t lanes) { return static_cast<unsigned>((lanes * ADD_LANES) >> 48); }

}  // namespace

namespace layout {

void mirror_counts(Allocator &alloc, TreeStore &store, const ContextNode &node)
{
    const std::uint32_t ref = carve_units(alloc, store.wides, 2);
    if (ref == 0 || ref + 1 >= MIRROR_FLAG)
        return;
    const WideIndex *old = wide_of(store, node);
    WideIndex &positions = *unit_at(store.wides, ref);
    std::memcpy(positions.position, old->position, sizeof positions.position);
    std::uint8_t *counts = unit_at(store.wides, ref + 1)->position;
    std::memset(counts, 0, sizeof positions.position);
    const SymbolCount *entries = entries_of(store, node);
    for (int i = 0; i <= node.top; i++)
        counts[entries[i].symbol] = entries[i].count;
    const std::uint32_t flagged = ref | MIRROR_FLAG;
    std::memcpy(unit_at(store.entries, entry_block(node)) + 1, &flagged, sizeof flagged);
}

bool grow_compact_children(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length)
{
    if (old_length == 0) {
        node.children = 0;  // the compact form's slot, empty
        return true;
    }
    // Out of the compact form: the slot moves to a block of two.
    std::uint32_t block = 0;
    if (!resize_array(alloc, store.children, block, 0, 2, MIN_CHILD_CLASS))
        return false;
    unit_at(store.children, block)[0] = node.children;
    node.children = block;
    return true;
}

bool reshape_entries(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length, unsigned new_length,
                     std::uint16_t age)
{
    const unsigned kept = old_length < new_length ? old_length : new_length;
    if (new_length == 1) {
        // Into the compact form: the entry and the age go into the node.
        SymbolCount entry{0, 0};
        std::uint16_t entry_age = age;
        if (old_length > 1) {
            const SymbolCount *block = unit_at(store.entries, entry_block(node));
            entry = block[header_units(old_length)];
            std::memcpy(&entry_age, block, sizeof entry_age);
            release_array(alloc, store.entries, entry_block(node), entry_units(old_length), MIN_ENTRY_CLASS);
        }
        node.head[0] = entry;
        std::memcpy(&node.head[1], &entry_age, sizeof entry_age);
        return true;
    }
    if (old_length == 1) {
        // Out of the compact form: a block with the entry behind its age.
        std::uint32_t block = 0;
        if (!resize_array(alloc, store.entries, block, 0, entry_units(new_length), MIN_ENTRY_CLASS))
            return false;
        SymbolCount *to = unit_at(store.entries, block);
        to[0] = node.head[1];
        to[header_units(new_length)] = node.head[0];
        set_entry_block(node, block);
        return !wide_length(new_length) || make_wide(alloc, store, block, 1);
    }
    if (old_length != 0 && wide_length(old_length) != wide_length(new_length)) {
        // The header changes size: the entries move to a new block, behind
        // the age, and a node that turns wide gets its index.
        std::uint32_t block = 0;
        if (!resize_array(alloc, store.entries, block, 0, entry_units(new_length), MIN_ENTRY_CLASS))
            return false;
        const SymbolCount *from = unit_at(store.entries, entry_block(node));
        SymbolCount *to = unit_at(store.entries, block);
        to[0] = from[0];
        std::memcpy(to + header_units(new_length), from + header_units(old_length), kept * sizeof(SymbolCount));
        release_array(alloc, store.entries, entry_block(node), entry_units(old_length), MIN_ENTRY_CLASS);
        set_entry_block(node, block);
        return !wide_length(new_length) || make_wide(alloc, store, block, kept);
    }
    std::uint32_t block = entry_block(node);
    if (!resize_array(alloc, store.entries, block, entry_units(old_length), entry_units(new_length), MIN_ENTRY_CLASS))
        return false;
    set_entry_block(node, block);
    if (old_length != 0)
        return true;
    // A new block starts with counts of the current age: it holds no count
    // yet that an earlier flush could have halved.
    std::memcpy(unit_at(store.entries, block), &age, sizeof age);
    return !wide_length(new_length) || make_wide(alloc, store, block, 0);
}

}  // namespace layout

NodeRef carve_node(Allocator &alloc, TreeStore &store)
{
    const NodeRef ref = carve_units(alloc, store.nodes, 1);
    return ref > MAX_NODE_REF ? NO_NODE : ref;
}

void set_single_entry_node(TreeStore &store, NodeRef ref, SymbolCount entry, std::uint16_t age, NodeRef shorter)
{
    // The compact form: the entry, then its 16-bit age; an empty slot.
    ContextNode &node = node_at(store, ref);
    node = ContextNode{0, entry.count, {entry, {}}, 0, shorter};
    std::memcpy(&node.head[1], &age, sizeof age);
}

void release_store(Allocator &alloc, TreeStore &store)
{
    release_pool(alloc, store.nodes);
    release_pool(alloc, store.entries);
    release_pool(alloc, store.children);
    release_pool(alloc, store.wides);
}

void set_entries(TreeStore &store, NodeRef ref, const SymbolCount *entries, unsigned length)
{
    ContextNode &node = node_at(store, ref);
    node.top = static_cast<std::int16_t>(length - 1);
    for (unsigned i = 0; i < length; i++)
        set_entry(store, ref, static_cast<int>(i), entries[i]);
    recount_node(store, ref);
}

void recount_node(TreeStore &store, NodeRef ref)
{
    ContextNode &node = node_at(store, ref);
    const SymbolCount *entries = entries_of(store, node);
    unsigned total = 0;
    for (int i = 0; i <= node.top; i++)
        total += entries[i].count;
    node.total = static_cast<std::uint16_t>(total);
}

void shift_counts(TreeStore &store, NodeRef ref, unsigned shift)
{
    // Eight halvings or more clear a count (at most 255); a shift by 8 of a
    // byte widened to 32 bits does exactly that.
    ContextNode &node = node_at(store, ref);
    const unsigned by = shift >= 8 ? 8 : shift;
    SymbolCount *entries = entries_of(store, node);
    unsigned total = 0;
    for (int i = 0; i <= node.top; i++) {
        const auto count = static_cast<std::uint8_t>(unsigned{entries[i].count} >> by);
        entries[i].count = count;
        total += count;
    }
    node.total = static_cast<std::uint16_t>(total);
    if (std::uint8_t *counts = wide_counts(store, node); counts != nullptr) {
        for (unsigned b = 0; b < BYTE_VALUES; b++)
            counts[b] = static_cast<std::uint8_t>(unsigned{counts[b]} >> by);
    }
}

void age_counts(TreeStore &store, NodeRef ref, unsigned shift)
{
    ContextNode &node = node_at(store, ref);
    const unsigned by = shift >= 8 ? 8 : shift;
    SymbolCount *entries = entries_of(store, node);
    std::uint8_t *counts = wide_counts(store, node);
    unsigned total = 0;
    for (int i = 0; i <= node.top && entries[i].count != 0; i++) {
        const auto count = static_cast<std::uint8_t>(unsigned{entries[i].count} >> by);
        entries[i].count = count;
        total += count;
        if (counts != nullptr)
            counts[entries[i].symbol] = count;
    }
    node.total = static_cast<std::uint16_t>(total);
}

bool truncate_entries(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned length, std::uint16_t age)
{
    ContextNode &node = node_at(store, ref);
    const unsigned old_length = length_of(node);
    if (length == 0) {
        if (old_length > 1)
            release_array(alloc, store.entries, entry_block(node), entry_units(old_length), MIN_ENTRY_CLASS);
        set_entry_block(node, 0);
        node.top = -1;
        return true;
    }
    if (!resize_entries(alloc, store, ref, old_length, length, age))
        return false;
    node.top = static_cast<std::int16_t>(length - 1);
    return true;
}

bool make_slot_block(Allocator &alloc, TreeStore &store, NodeRef ref, unsigned length)
{
    ContextNode &node = node_at(store, ref);
    std::uint32_t block = 0;
    if (!resize_array(alloc, store.children, block, 0, length, MIN_CHILD_CLASS))
        return false;
    node.children = block;
    return true;
}

// Out of line, like the walks' own callers' rare paths: inlined, they made
// the decoder's loop 2 % longer on text.
[[gnu::noinline]] int pass_words_up(EntryView view, int last, unsigned count, unsigned &low)
{
    int i = last;
    for (; i >= 3; i -= 4) {
        const unsigned four = add_lanes(count_lanes(view.first + i - 3));
        if (count < low + four)
            break;
        low += four;
    }
    return i;
}

[[gnu::noinline]] int pass_words_down(EntryView view, unsigned count, unsigned &high)
{
    int i = 0;
    for (; i + 3 <= view.top && count + 4u * view.first[i].count < high; i += 4)
        high -= add_lanes(count_lanes(view.first + i));
    return i;
}

[[gnu::noinline]] unsigned word_sum(EntryView view, int from, int to)
{
    std::uint64_t lanes = 0;
    int j = from;
    for (; j + 4 <= to; j += 4)
        lanes += count_lanes(view.first + j);
    unsigned sum = add_lanes(lanes);
    for (; j < to; j++)
        sum += view.first[j].count;
    return sum;
}

// A node of a small total has few nonzero counts, and they lead its entries
// (counts fall from entry 0 on): their walk is short. Random data makes such
// nodes: aged by a flush every 256 bytes, most of their counts are 0.
// A node with the mirror of its counts (a busy one: text's nodes of orders 0
// to 2, random data's of orders 0 and 1) is summed by byte value, a loop
// over the 256 values with no dependence on the node's order, which the
// compiler turns into vector code. Otherwise the excluded counts are taken
// from the stored total: the flags are read eight at a time as one 64-bit
// word (each flag 0 or 1, so a word with none set is 0), and each excluded
// byte value finds its entry through the index.
unsigned effective_total(const TreeStore &store, const EntryView &view, const std::uint8_t *excluded)
{
    const ContextNode &node = *view.node;
    const SymbolCount *entries = view.first;
    if (node.total < MIRROR_TOTAL) {
        unsigned total = 0;
        for (int i = 0; i <= node.top && entries[i].count != 0; i++)
            total += entries[i].count & static_cast<std::uint8_t>(excluded[entries[i].symbol] - 1u);
        return total;
    }
    if (const std::uint8_t *counts = wide_counts(store, node); counts != nullptr) {
        unsigned total = 0;
        for (unsigned b = 0; b < BYTE_VALUES; b++)
            total += counts[b] & static_cast<std::uint8_t>(excluded[b] - 1u);
        return total;
    }
    const WideIndex &wide = *wide_of(store, node);
    unsigned excluded_sum = 0;
    for (unsigned group = 0; group < BYTE_VALUES / 8; group++) {
        std::uint64_t flags;
        std::memcpy(&flags, excluded + 8 * group, sizeof flags);
        while (flags != 0) {
            const unsigned b = 8 * group + static_cast<unsigned>(std::countr_zero(flags)) / 8;
            flags &= flags - 1;
            const unsigned i = wide.position[b];
            if (static_cast<int>(i) <= node.top && entries[i].symbol == b)
                excluded_sum += entries[i].count;
        }
    }
    return node.total - excluded_sum;
}

unsigned listed_counts_in(const TreeStore &store, const EntryView &view, const std::uint8_t *values, unsigned n,
                          int from, int to)
{
    const SymbolCount *entries = view.first;
    const WideIndex &wide = *wide_of(store, *view.node);
    unsigned sum = 0;
    for (unsigned k = 0; k < n; k++) {
        const unsigned b = values[k];
        const int i = wide.position[b];
        if (i >= from && i < to && entries[i].symbol == b)
            sum += entries[i].count;
    }
    return sum;
}

unsigned listed_counts(const TreeStore &store, const EntryView &view, const std::uint8_t *values, unsigned n)
{
    const std::uint8_t *counts = wide_counts(store, *view.node);
    if (counts == nullptr)
        return listed_counts_in(store, view, values, n, 0, view.top + 1);
    unsigned sum = 0;
    for (unsigned k = 0; k < n; k++)
        sum += counts[values[k]];
    return sum;
}

bool flag_offered_by_value(const TreeStore &store, const EntryView &view, std::uint8_t *excluded)
{
    const ContextNode &node = *view.node;
    const std::uint8_t *counts = wide_counts(store, node);
    if (counts == nullptr || node.total < MIRROR_TOTAL)
        return false;
    // The last entry is given back the flag it had.
    const std::uint8_t last = view.first[node.top].symbol;
    const std::uint8_t kept = excluded[last];
    for (unsigned b = 0; b < BYTE_VALUES; b++)
        excluded[b] |= static_cast<std::uint8_t>(counts[b] != 0);
    excluded[last] = kept;
    return true;
}

}  // namespace talven
