#include "model/storage.h"

#include <bit>

namespace talven {

using namespace layout;

namespace {

constexpr unsigned BYTE_VALUES = 256;

// A new WideIndex for the `length` entries at `entries`: its reference,
// or 0 when memory is exhausted.
std::uint32_t make_wide(Allocator &alloc, TreeStore &store, const SymbolCount *entries, unsigned length)
{
    const std::uint32_t ref = carve_units(alloc, store.wides, 1);
    if (ref == 0)
        return 0;
    WideIndex &wide = *unit_at(store.wides, ref);
    std::memset(&wide, 0, sizeof wide);
    for (unsigned i = 0; i < length; i++)
        wide.position[entries[i].symbol] = static_cast<std::uint8_t>(i);
    return ref;
}

// Copies `n` bytes (2 or more) between blocks that do not overlap. A block
// moves on nearly every growth of a small node (order 7 on text moves one
// on a third of its new entries, most of them a few entries long), and a
// call of memcpy for a few bytes cost more than the copy: up to 32 bytes
// go as two fixed-size moves that overlap in the middle.
template <std::size_t WIDTH>
inline void copy_ends(std::uint8_t *to, const std::uint8_t *from, std::size_t n)
{
    std::uint8_t head[WIDTH];
    std::uint8_t tail[WIDTH];
    std::memcpy(head, from, WIDTH);
    std::memcpy(tail, from + n - WIDTH, WIDTH);
    std::memcpy(to, head, WIDTH);
    std::memcpy(to + n - WIDTH, tail, WIDTH);
}

inline void copy_block_bytes(void *to, const void *from, std::size_t n)
{
    auto *t = static_cast<std::uint8_t *>(to);
    const auto *f = static_cast<const std::uint8_t *>(from);
    if (n <= 4)
        copy_ends<2>(t, f, n);
    else if (n <= 8)
        copy_ends<4>(t, f, n);
    else if (n <= 16)
        copy_ends<8>(t, f, n);
    else if (n <= 32)
        copy_ends<16>(t, f, n);
    else
        std::memcpy(t, f, n);
}

// The first cell of a block node's block, and the halves before its pivot.
unsigned pivot_offset(int cls, bool wide)
{
    return wide ? 3 + 2 * block_room(cls, true) : 2 * block_room(cls, false);
}

std::uint32_t block_cell(const ContextNode &node)
{
    const bool wide = (node.head.count & BlockShape::WIDE) != 0;
    return (node.ref - pivot_offset(node.head.symbol, wide)) / 3;
}

// A record block of class `cls` whose pivot fits its 32 bits (they count
// halves, so the pool holds at most 2^32 / 3 cells); 0 when memory is
// exhausted.
inline std::uint32_t take_record_block(Allocator &alloc, TreeStore &store, int cls)
{
    const std::uint32_t cell = take_block(alloc, store.records, cls, MIN_RECORD_CLASS);
    if (cell != 0 && std::uint64_t{cell} + CLASS_CAPACITY[cls] > 0xFFFFFFFFu / 3) {
        leave_block(alloc, store.records, cell, cls);
        return 0;
    }
    return cell;
}

// Returns the block of a block node to the free lists.
void leave_node_block(Allocator &alloc, TreeStore &store, const ContextNode &node)
{
    leave_block(alloc, store.records, block_cell(node), node.head.symbol);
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
    store_slot(wide_ref_at(store, node), ref | MIRROR_FLAG);
}

bool rebuild_block(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length, unsigned new_length)
{
    const bool wide = wide_length(new_length);
    const bool old_wide = old_length >= 2 && (node.head.count & BlockShape::WIDE) != 0;
    const bool slots = slots_kept(node);
    const int cls = block_class(new_length);
    const std::uint32_t cell = take_record_block(alloc, store, cls);
    if (cell == 0)
        return false;
    const std::uint32_t pivot = 3 * cell + pivot_offset(cls, wide);
    const unsigned kept = old_length < new_length ? old_length : new_length;
    const SymbolCount *from = entries_of(store, node);
    SymbolCount *to = block_entries(store, pivot);
    std::uint32_t index = 0;
    if (wide) {
        index = old_wide ? wide_ref(store, node) : make_wide(alloc, store, from, kept);
        if (index == 0) {
            leave_block(alloc, store.records, cell, cls);
            return false;
        }
    }
    if (kept != 0)
        copy_block_bytes(to, from, kept * sizeof(SymbolCount));
    // Slots 0 to kept - 1 lie side by side, slot kept - 1 lowest.
    if (slots && kept != 0)
        copy_block_bytes(block_slot(store, pivot, static_cast<int>(kept) - 1),
                    slot_of(store, node, static_cast<int>(kept) - 1), kept * sizeof(NodeRef));
    if (old_length >= 2)
        leave_node_block(alloc, store, node);
    node.head = SymbolCount{static_cast<std::uint8_t>(cls), static_cast<std::uint8_t>(
                                                                (slots ? BlockShape::HAS_SLOTS : 0) |
                                                                (wide ? BlockShape::WIDE : 0))};
    node.ref = pivot;
    if (wide)
        store_slot(wide_ref_at(store, node), index);
    return true;
}

bool reshape_entries(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length, unsigned new_length,
                     std::uint16_t age)
{
    if (old_length == 0) {
        // A first block or entry starts with counts of the current age: it
        // holds no count yet that an earlier flush could have halved.
        node.age = age;
        node.ref = 0;
    }
    if (new_length == 1) {
        // Into the compact form: the entry and its slot go into the node.
        if (old_length >= 2) {
            const SymbolCount entry = block_entries(store, node.ref)[0];
            const NodeRef slot = slots_kept(node) ? load_slot(block_slot(store, node.ref, 0)) : NO_NODE;
            leave_node_block(alloc, store, node);
            node.head = entry;
            node.ref = slot;
        }
        return true;
    }
    return rebuild_block(alloc, store, node, old_length, new_length);
}

}  // namespace layout

NodeRef carve_node(Allocator &alloc, TreeStore &store)
{
    const NodeRef ref = carve_units(alloc, store.nodes, 1);
    return ref > MAX_NODE_REF ? NO_NODE : ref;
}

std::uint32_t carve_group(Allocator &alloc, TreeStore &store)
{
    if (const std::uint32_t ref = store.free_group; ref != 0) {
        store.free_group = group_at(store, ref).next;
        return ref;
    }
    const std::uint32_t ref = carve_units(alloc, store.groups, 1);
    return ref > MAX_GROUP_REF ? 0 : ref;
}

void release_store(Allocator &alloc, TreeStore &store)
{
    release_pool(alloc, store.nodes);
    release_pool(alloc, store.records);
    release_pool(alloc, store.wides);
    release_pool(alloc, store.groups);
    store.free_group = 0;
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
    // Counts that sum to 0 are all 0, and stay so: neither the entries nor
    // the mirror are read. The walk that settles the whole tree (random
    // data's top-order contexts, met once, long aged to nothing) then reads
    // the node alone.
    if (node.total == 0)
        return;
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
        if (old_length >= 2)
            leave_node_block(alloc, store, node);
        node.head = SymbolCount{};
        node.ref = 0;
        node.top = -1;
        return true;
    }
    if (!resize_entries(alloc, store, ref, old_length, length, age))
        return false;
    node.top = static_cast<std::int16_t>(length - 1);
    return true;
}

namespace layout {

// The growth nearly every rebuilt block is: a narrow block node with slots
// whose next entry does not fit its class, into a block of the class that
// holds it, still narrow (or a node of one entry into its first block).
// The same steps as rebuild_block() in the same order, so the pools end in
// the same state, without the cases this one cannot meet: no index to keep
// or make, no shape to work out, the slots known to be there, and the
// kept entries all of the old ones.
bool grow_narrow_block(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length)
{
    const unsigned new_length = old_length + 1;
    const int cls = size_class(new_length);
    const std::uint32_t cell = take_record_block(alloc, store, cls);
    if (cell == 0)
        return false;
    const std::uint32_t pivot = 3 * cell + 2 * std::uint32_t{CLASS_CAPACITY[cls]};
    if (old_length == 1) {
        *block_entries(store, pivot) = node.head;
        store_slot(block_slot(store, pivot, 0), node.ref);
    } else {
        copy_block_bytes(block_entries(store, pivot), block_entries(store, node.ref), old_length * sizeof(SymbolCount));
        const int last = static_cast<int>(old_length) - 1;
        copy_block_bytes(block_slot(store, pivot, last), block_slot(store, node.ref, last),
                         old_length * sizeof(NodeRef));
        leave_block(alloc, store.records, (node.ref - 2 * std::uint32_t{CLASS_CAPACITY[node.head.symbol]}) / 3,
                    node.head.symbol);
    }
    store_slot(block_slot(store, pivot, static_cast<int>(old_length)), NO_NODE);
    node.head = SymbolCount{static_cast<std::uint8_t>(cls), BlockShape::HAS_SLOTS};
    node.ref = pivot;
    return true;
}

bool grow_slots_moving(Allocator &alloc, TreeStore &store, ContextNode &node, unsigned old_length)
{
    const unsigned new_length = old_length + 1;
    if (!wide_length(new_length) && (old_length == 1 || (node.head.count & BlockShape::HAS_SLOTS) != 0))
        return grow_narrow_block(alloc, store, node, old_length);
    if (old_length == 1 || block_class(new_length) != node.head.symbol ||
        wide_length(new_length) != ((node.head.count & BlockShape::WIDE) != 0)) {
        if (!rebuild_block(alloc, store, node, old_length, new_length))
            return false;
    }
    if ((node.head.count & BlockShape::HAS_SLOTS) == 0) {
        // A node without slots gets them all, empty.
        std::memset(block_slot(store, node.ref, static_cast<int>(old_length) - 1), 0, old_length * sizeof(NodeRef));
        node.head.count |= BlockShape::HAS_SLOTS;
    }
    store_slot(block_slot(store, node.ref, static_cast<int>(old_length)), NO_NODE);
    return true;
}

}  // namespace layout

bool make_slot_block(Allocator &, TreeStore &store, NodeRef ref, unsigned length)
{
    ContextNode &node = node_at(store, ref);
    std::memset(block_slot(store, node.ref, static_cast<int>(length) - 1), 0, length * sizeof(NodeRef));
    node.head.count |= BlockShape::HAS_SLOTS;
    return true;
}

// Out of line, like the walks' own callers' rare paths: inlined, they made
// the decoder's loop 2 % longer on text. Sixteen entries a step (four
// words, whose 16-bit lanes add without carrying: a lane holds at most
// 4 x 255), then eight, then four: a flat node of random data is passed
// over half its entries on average, and the steps' own work (the
// comparison, the sum of the lanes, the loop) is shared by more entries
// (random bytes at order 3 expanded with 0.8 % fewer instructions).
[[gnu::noinline]] int pass_words_up(EntryView view, int last, unsigned count, unsigned &low)
{
    const SymbolCount *first = view.first;
    int i = last;
    for (; i >= 15; i -= 16) {
        const unsigned sixteen = add_lanes(count_lanes(first + i - 15) + count_lanes(first + i - 11) +
                                           count_lanes(first + i - 7) + count_lanes(first + i - 3));
        if (count < low + sixteen)
            break;
        low += sixteen;
    }
    for (; i >= 7; i -= 8) {
        const unsigned eight = add_lanes(count_lanes(first + i - 7) + count_lanes(first + i - 3));
        if (count < low + eight)
            break;
        low += eight;
    }
    for (; i >= 3; i -= 4) {
        const unsigned four = add_lanes(count_lanes(first + i - 3));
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
