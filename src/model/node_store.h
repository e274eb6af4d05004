// Where the context tree lives: pools of fixed-size units, addressed by
// 32-bit references instead of pointers.
//
// Why: a run at order 7 makes millions of nodes and entries. With one heap
// block per array and 64-bit pointers a node costs 32 bytes plus two heap
// headers; here a node is 16 bytes and an entry with its child slot 6, and
// the blocks of a node sit in blocks carved from one large array per pool
// (a node of one entry holds its entry and its slot itself: storage.h).
//
// Layout:
//   - A pool is one array of units; a reference is an index into it. The
//     array doubles when it is full, and may move when it does: a pointer
//     or reference into a pool is good only until the next carve from that
//     same pool (new_node() for nodes, a growing block for records). Code
//     that keeps a ContextNode& across new_node() fetches it again.
//   - Reference 0 is never handed out: it means "none".
//   - An array block's capacity is one of the size classes, the smallest
//     that holds the array; its user knows which (storage.h keeps it in the
//     node). Growing past the class moves the array to a block of the next
//     class; the old block goes on a free list of its class (leave_block)
//     and serves the next array of that size, or, split, smaller ones
//     (take_block). The free lists are stacks of references
//     held beside the pool, so that neither pushing a block nor gathering
//     the blocks for a merge reads the blocks themselves.
//   - Free blocks that lie side by side are merged now and then into free
//     runs, which serve arrays of any class (merge_free_blocks). The runs
//     too are listed beside the pool: a run is never read to find the next.
//   - Nothing is released before the model is destroyed, which releases the
//     pools wholesale.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "model/memory.h"

namespace talven {

using NodeRef = std::uint32_t;
constexpr NodeRef NO_NODE = 0;

constexpr std::uint32_t MAX_POOL_UNITS = 0xFFFFFFFFu;  // every 32-bit reference
constexpr std::uint32_t INITIAL_POOL_UNITS = 1u << 12;

// Capacities of the array blocks: steps of about 1.5, so that a block is at
// most a third empty. The largest holds 256 entries and a wide node's header.
constexpr int SIZE_CLASS_COUNT = 16;
constexpr unsigned MAX_ARRAY_UNITS = 259;
constexpr std::uint16_t CLASS_CAPACITY[SIZE_CLASS_COUNT] = {1,  2,  3,  4,  6,  8,   12,  16,
                                                            24, 32, 48, 64, 96, 128, 192, MAX_ARRAY_UNITS};

// The smallest class whose capacity is at least `length` (1..259).
int size_class(unsigned length);

// The largest class whose capacity is at most `units` (1 or more).
int fitting_class(std::uint32_t units);

// Glossary:
//   base        the units; `capacity` of them allocated, `used` carved.
//   free_refs   per size class, the stack of free blocks (`free_room`
//               references allocated, the last on top).
//   free_counts per size class, the number of free blocks.
//   splittable  bit c set when class c has more than SPLIT_RESERVE free
//               blocks (take_block() splits those), so that a block no
//               class can give is known at once.
//   spare, spare_units  the free run being carved from: its first unit and
//               its length (0 when there is none).
//   run_list    the free runs the last merge made, in the order of their
//               references: `run_room` first units (32 bits each), then
//               as many lengths (8 bits each, see LONG_RUN); `run_count`
//               of them listed, those from `run_next` on not yet carved
//               from.
//   settled_counts  per size class, the free blocks the last
//               merge_free_blocks() left on the list.
//   left_behind units of the blocks that arrays have left (or released)
//               since the last merge_free_blocks().
template <typename Unit>
struct UnitPool {
    Unit *base = nullptr;
    std::uint32_t used = 0;
    std::uint32_t capacity = 0;
    std::uint32_t *free_refs[SIZE_CLASS_COUNT] = {};
    std::uint32_t free_counts[SIZE_CLASS_COUNT] = {};
    std::uint32_t splittable = 0;
    std::uint32_t free_room[SIZE_CLASS_COUNT] = {};
    std::uint32_t settled_counts[SIZE_CLASS_COUNT] = {};
    std::uint32_t spare = 0;
    std::uint32_t spare_units = 0;
    void *run_list = nullptr;
    std::uint32_t run_room = 0;
    std::uint32_t run_count = 0;
    std::uint32_t run_next = 0;
    std::uint64_t left_behind = 0;
};

// The shortest free run, 96 bytes: a shorter stretch holds no more than a
// few blocks of the small classes, and goes on their lists at once. Listed
// as a run, it mostly came back to those lists anyway, when a request too
// large for it passed it by (take_from_runs()). On 1 MB of random bytes at
// order 3, where merges make thousands of short runs, eight bytes as the
// shortest cost 2.8 % more instructions, and 5 MB of random bytes peaked
// 1.3 % higher; text is within 0.3 % either way.
template <typename Unit>
constexpr std::uint32_t MIN_RUN_UNITS = (96 + sizeof(Unit) - 1) / sizeof(Unit);

// A run of LONG_RUN units or more has LONG_RUN as its length in the run
// list and its true length in its own first four bytes. Five bytes a run
// instead of eight: random bytes at order 3 list some 20,000 runs a pool,
// nearly all shorter (a merge makes few long runs: about 1 in 2,000).
constexpr std::uint32_t LONG_RUN = 255;
constexpr std::size_t RUN_BYTES = sizeof(std::uint32_t) + 1;

template <typename Unit>
inline std::uint32_t *run_firsts(const UnitPool<Unit> &pool)
{
    return static_cast<std::uint32_t *>(pool.run_list);
}

template <typename Unit>
inline std::uint8_t *run_lengths(const UnitPool<Unit> &pool)
{
    return static_cast<std::uint8_t *>(pool.run_list) + std::size_t{pool.run_room} * sizeof(std::uint32_t);
}

// The length of listed run `i`.
template <typename Unit>
std::uint32_t run_units(const UnitPool<Unit> &pool, std::uint32_t i)
{
    std::uint32_t units = run_lengths(pool)[i];
    if (units == LONG_RUN)
        std::memcpy(&units, unit_at(pool, run_firsts(pool)[i]), sizeof units);
    return units;
}

// When the blocks left behind since the last merge reach this share of the
// carved units (1 / MERGE_SHARE), at least MERGE_FLOOR, a carve from the
// pool's end merges the free blocks first. A merge costs a pass over the
// blocks left since the last one and over a bitmap of used / 8 bytes, and
// the arrays then live in the runs, away from their neighbours in carve
// order. On 2.5 MB of random bytes at order 3 a quarter made 47 merges of
// 16 ms in all; a sixteenth takes another 4 % off the peak (5 MB of random
// bytes: 78.1 to 75.3 MiB, from 16.4 to 15.8 bytes per input byte), for a
// time within the noise of the machine (1.02 of a quarter's, spread 0.90 to
// 1.14). The floor keeps small runs from merging at all.
constexpr std::uint32_t MERGE_SHARE = 16;
constexpr std::uint32_t MERGE_FLOOR = 1u << 14;

// A class's free blocks are split for smaller arrays only beyond this many:
// the first ones are kept for the arrays that grow into the class.
constexpr std::uint32_t SPLIT_RESERVE = 256;

template <typename Unit>
inline Unit *unit_at(const UnitPool<Unit> &pool, std::uint32_t ref)
{
    return pool.base + ref;
}

// Carves `count` consecutive units from the pool; returns 0 when memory is
// exhausted. May move the pool.
template <typename Unit>
std::uint32_t carve_units(Allocator &alloc, UnitPool<Unit> &pool, std::uint32_t count)
{
    const std::uint32_t first = pool.used == 0 ? 1 : pool.used;  // unit 0 stays unused: 0 means "none"
    if (count > MAX_POOL_UNITS - first)
        return 0;
    if (first + count > pool.capacity) {
        std::uint64_t grown = pool.capacity == 0 ? INITIAL_POOL_UNITS : std::uint64_t{pool.capacity} * 2;
        if (grown < std::uint64_t{first} + count)
            grown = std::uint64_t{first} + count;
        if (grown > MAX_POOL_UNITS)
            grown = MAX_POOL_UNITS;
        void *units = resize_block(alloc, pool.base, std::size_t{pool.capacity} * sizeof(Unit),
                                   static_cast<std::size_t>(grown) * sizeof(Unit));
        if (units == nullptr)
            return 0;
        pool.base = static_cast<Unit *>(units);
        pool.capacity = static_cast<std::uint32_t>(grown);
    }
    pool.used = first + count;
    return first;
}

template <typename Unit>
void release_pool(Allocator &alloc, UnitPool<Unit> &pool)
{
    for (int cls = 0; cls < SIZE_CLASS_COUNT; cls++)
        release_block(alloc, pool.free_refs[cls], std::size_t{pool.free_room[cls]} * sizeof(std::uint32_t));
    release_block(alloc, pool.run_list, pool.run_room * RUN_BYTES);
    release_block(alloc, pool.base, std::size_t{pool.capacity} * sizeof(Unit));
    pool = UnitPool<Unit>{};
}

// Doubles the room of the free list of class `cls`; false when memory is
// exhausted. Out of line: a list grows a few dozen times in a run, and
// give_block() is on every growth of a block.
template <typename Unit>
[[gnu::noinline]] bool widen_free_list(Allocator &alloc, UnitPool<Unit> &pool, int cls)
{
    const std::uint32_t room = pool.free_room[cls] == 0 ? 64 : pool.free_room[cls] * 2;
    void *refs = resize_block(alloc, pool.free_refs[cls], std::size_t{pool.free_room[cls]} * sizeof(std::uint32_t),
                              std::size_t{room} * sizeof(std::uint32_t));
    if (refs == nullptr)
        return false;
    pool.free_refs[cls] = static_cast<std::uint32_t *>(refs);
    pool.free_room[cls] = room;
    return true;
}

// Puts the block at `ref` on the free list of class `cls`. A list that
// cannot grow (memory exhausted) loses the block.
template <typename Unit>
inline void give_block(Allocator &alloc, UnitPool<Unit> &pool, std::uint32_t ref, int cls)
{
    if (pool.free_counts[cls] == pool.free_room[cls] && !widen_free_list(alloc, pool, cls))
        return;
    pool.free_refs[cls][pool.free_counts[cls]++] = ref;
    if (pool.free_counts[cls] == SPLIT_RESERVE + 1)
        pool.splittable |= 1u << cls;
}

// The block on top of the free list of class `cls`, taken off it, or 0.
template <typename Unit>
std::uint32_t pop_block(UnitPool<Unit> &pool, int cls)
{
    if (pool.free_counts[cls] == 0)
        return 0;
    if (pool.free_counts[cls] == SPLIT_RESERVE + 1)
        pool.splittable &= ~(1u << cls);
    return pool.free_refs[cls][--pool.free_counts[cls]];
}

// Puts the `units` free units at `ref` on the free lists, in blocks of the
// largest classes that fit, none below `min_class`; a rest smaller than
// that class is lost.
template <typename Unit>
void give_units(Allocator &alloc, UnitPool<Unit> &pool, std::uint32_t ref, std::uint32_t units, int min_class)
{
    while (units >= CLASS_CAPACITY[min_class]) {
        const int piece = fitting_class(units);
        give_block(alloc, pool, ref, piece);
        ref += CLASS_CAPACITY[piece];
        units -= CLASS_CAPACITY[piece];
    }
}

// Appends the run of `units` free units at `first` to the run list; false
// when the list cannot grow (memory exhausted).
template <typename Unit>
bool list_run(Allocator &alloc, UnitPool<Unit> &pool, std::uint32_t first, std::uint32_t units)
{
    if (pool.run_count == pool.run_room) {
        const std::uint32_t room = pool.run_room == 0 ? 256 : pool.run_room * 2;
        void *list = resize_block(alloc, pool.run_list, pool.run_room * RUN_BYTES, room * RUN_BYTES);
        if (list == nullptr)
            return false;
        // The lengths follow the first units: they move up with the room.
        auto *bytes = static_cast<std::uint8_t *>(list);
        std::memmove(bytes + std::size_t{room} * sizeof(std::uint32_t),
                     bytes + std::size_t{pool.run_room} * sizeof(std::uint32_t), pool.run_count);
        pool.run_list = list;
        pool.run_room = room;
    }
    run_firsts(pool)[pool.run_count] = first;
    run_lengths(pool)[pool.run_count] = static_cast<std::uint8_t>(units < LONG_RUN ? units : LONG_RUN);
    if (units >= LONG_RUN)
        std::memcpy(unit_at(pool, first), &units, sizeof units);
    pool.run_count++;
    return true;
}

// Gathers every free block and free run of the pool and merges those that
// lie side by side: runs that end at the pool's end are given back to it
// (`used` falls), the other runs of MIN_RUN_UNITS or more become the free
// runs, in the order of their references, and what is shorter goes back to
// the free lists. The blocks are marked in a bitmap of one bit per carved
// unit, which lives only during the call; when it cannot be had, nothing
// is merged. A run that the run list has no room for (memory exhausted)
// goes to the free lists.
//
// Why: arrays grow through the classes, and when many of them grow
// together (random data fills every order-2 node at once) each class's
// blocks are left behind side by side, in the order they were carved,
// while no array is that small any more. Merged, they serve the larger
// arrays that follow.
template <typename Unit>
[[gnu::noinline]] void merge_free_blocks(Allocator &alloc, UnitPool<Unit> &pool, int min_class)
{
    pool.left_behind = 0;
    const std::size_t words = (std::size_t{pool.used} + 63) / 64;
    auto *bits = static_cast<std::uint64_t *>(allocate_block(alloc, words * sizeof(std::uint64_t)));
    if (bits == nullptr)
        return;
    const auto mark = [bits](std::uint32_t first, std::uint32_t units) {
        while (units != 0) {
            const unsigned bit = first % 64;
            const std::uint32_t span = units < 64 - bit ? units : 64 - bit;
            bits[first / 64] |= (span == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1) << bit;
            first += span;
            units -= span;
        }
    };
    // Only the blocks on top of each list, those left since the last merge
    // (as far as the counts tell), are gathered: the ones below were there
    // at the last merge and had no free neighbour then, and walking them
    // again at every merge would cost more than the few that might merge.
    for (int cls = 0; cls < SIZE_CLASS_COUNT; cls++) {
        std::uint32_t fresh =
            pool.free_counts[cls] > pool.settled_counts[cls] ? pool.free_counts[cls] - pool.settled_counts[cls] : 0;
        for (; fresh != 0; fresh--)
            mark(pool.free_refs[cls][--pool.free_counts[cls]], CLASS_CAPACITY[cls]);
        if (pool.free_counts[cls] <= SPLIT_RESERVE)
            pool.splittable &= ~(1u << cls);
    }
    for (std::uint32_t run = pool.run_next; run < pool.run_count; run++)
        mark(run_firsts(pool)[run], run_units(pool, run));
    mark(pool.spare, pool.spare_units);
    pool.run_count = pool.run_next = pool.spare = pool.spare_units = 0;

    // The first unit at or after `from` whose bit is `set`; `limit` when
    // there is none before it.
    const std::uint32_t limit = pool.used;
    const auto find = [bits, limit](std::uint32_t from, bool set) {
        std::size_t w = from / 64;
        const std::size_t end = (std::size_t{limit} + 63) / 64;
        if (w >= end)
            return limit;
        std::uint64_t word = (set ? bits[w] : ~bits[w]) & (~std::uint64_t{0} << (from % 64));
        while (word == 0) {
            if (++w == end)
                return limit;
            word = set ? bits[w] : ~bits[w];
        }
        const std::size_t found = w * 64 + static_cast<unsigned>(__builtin_ctzll(word));
        return found < limit ? static_cast<std::uint32_t>(found) : limit;
    };
    for (std::uint32_t first = find(0, true); first < limit;) {
        const std::uint32_t end = find(first, false);
        const std::uint32_t units = end - first;
        if (end == limit)
            pool.used = first;
        else if (units < MIN_RUN_UNITS<Unit> || !list_run(alloc, pool, first, units))
            give_units(alloc, pool, first, units, min_class);
        first = end == limit ? limit : find(end, true);
    }
    release_block(alloc, bits, words * sizeof(std::uint64_t));
    std::memcpy(pool.settled_counts, pool.free_counts, sizeof pool.settled_counts);
}

// `units` consecutive units from the free runs, or 0 when they have none
// that long. The rest of a run too short for the request goes to the free
// lists; the runs are carved in the order of their references.
//
// The list is released once its last run is taken, which is before the
// merge that follows allocates its bitmap, so that the two never meet: a
// list kept from one merge to the next added 0.4 MiB to the peak on 5 MB
// of random bytes at order 3. Released, the peak is that of runs linked
// through their own units, which need no list (75.5 to 75.7 MiB
// compressing against 75.5, 75.3 expanding against 75.8).
template <typename Unit>
std::uint32_t take_from_runs(Allocator &alloc, UnitPool<Unit> &pool, std::uint32_t units, int min_class)
{
    while (pool.spare_units < units) {
        if (pool.spare_units != 0)
            give_units(alloc, pool, pool.spare, pool.spare_units, min_class);
        pool.spare_units = 0;
        if (pool.run_next == pool.run_count) {
            release_block(alloc, pool.run_list, pool.run_room * RUN_BYTES);
            pool.run_list = nullptr;
            pool.run_room = pool.run_count = pool.run_next = 0;
            return 0;
        }
        pool.spare = run_firsts(pool)[pool.run_next];
        pool.spare_units = run_units(pool, pool.run_next);
        pool.run_next++;
    }
    const std::uint32_t ref = pool.spare;
    pool.spare += units;
    pool.spare_units -= units;
    return ref;
}

// take_block() once the class's own free list is empty. Out of line: it
// holds the merge, and inlined it made every take_block() save and restore
// the registers the merge needs, where most calls only pop a block.
template <typename Unit>
[[gnu::noinline]] std::uint32_t take_block_elsewhere(Allocator &alloc, UnitPool<Unit> &pool, int cls, int min_class)
{
    if (const std::uint32_t larger_ones = pool.splittable & (~1u << cls); larger_ones != 0) {
        const int larger = std::countr_zero(larger_ones);
        const std::uint32_t block = pop_block(pool, larger);
        give_units(alloc, pool, block + CLASS_CAPACITY[cls], CLASS_CAPACITY[larger] - CLASS_CAPACITY[cls], min_class);
        return block;
    }
    // Without a run or a list, take_from_runs() would find nothing.
    if (pool.spare_units != 0 || pool.run_list != nullptr) {
        if (const std::uint32_t ref = take_from_runs(alloc, pool, CLASS_CAPACITY[cls], min_class); ref != 0)
            return ref;
    }
    const std::uint32_t share = pool.used / MERGE_SHARE;
    if (pool.left_behind >= std::uint64_t{share > MERGE_FLOOR ? share : MERGE_FLOOR}) {
        merge_free_blocks(alloc, pool, min_class);
        if (const std::uint32_t block = pop_block(pool, cls); block != 0)
            return block;
        if (const std::uint32_t ref = take_from_runs(alloc, pool, CLASS_CAPACITY[cls], min_class); ref != 0)
            return ref;
    }
    return carve_units(alloc, pool, CLASS_CAPACITY[cls]);
}

// A block of size class `cls`: a free one of that class if there is one;
// else the front of the smallest larger free block of a class that holds
// more than SPLIT_RESERVE of them, whose rest goes back to the free lists
// in blocks of the largest classes that fit (no smaller than
// `min_class`; a rest below that is lost); else the front of a free run;
// else a new one, after merging the free blocks when enough were left
// behind since the last merge. 0 when memory is exhausted.
//
// Why the split: arrays grow through the classes, and a run whose nodes
// all grow together (random data fills every order-2 node to 256 entries)
// leaves each class's blocks behind once no array is that small any more;
// without the split they would stay unused while new blocks are carved.
// A class keeps SPLIT_RESERVE free blocks unsplit for the arrays that grow
// into it: on text, where few blocks are left behind, splitting those
// would only move the carving to the larger arrays.
template <typename Unit>
inline std::uint32_t take_block(Allocator &alloc, UnitPool<Unit> &pool, int cls, int min_class)
{
    if (const std::uint32_t block = pop_block(pool, cls); block != 0)
        return block;
    return take_block_elsewhere(alloc, pool, cls, min_class);
}

// Returns a block that an array has left to the free list of its class.
template <typename Unit>
void leave_block(Allocator &alloc, UnitPool<Unit> &pool, std::uint32_t ref, int cls)
{
    give_block(alloc, pool, ref, cls);
    pool.left_behind += CLASS_CAPACITY[cls];
}

}  // namespace talven
