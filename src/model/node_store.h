// Where the context tree lives: three pools of fixed-size units, addressed
// by 32-bit references instead of pointers.
//
// Why: a run at order 7 makes millions of nodes and entries. With one heap
// block per array and 64-bit pointers a node costs 32 bytes plus two heap
// headers; here a node is 16 bytes, an entry 2 and a child slot 4, and the
// arrays of a node sit in blocks carved from one large array per pool (a
// node of one entry holds its entry and its slot itself: model.h).
//
// Layout:
//   - A pool is one array of units; a reference is an index into it. The
//     array doubles when it is full, and may move when it does: a pointer
//     or reference into a pool is good only until the next carve from that
//     same pool (new_node() for nodes, a growing array for entries and
//     children). Code that keeps a ContextNode& across new_node() fetches
//     it again.
//   - Reference 0 is never handed out: it means "none".
//   - An array block's capacity is the smallest size class that holds its
//     length, so a block is found from the array's length alone and nothing
//     else is stored. Growing past the class moves the array to a block of
//     the next class; the old block goes on a free list of its class and
//     serves the next array of that size, or, split, smaller ones
//     (take_block). A free block holds the reference
//     of the next free block in its first four bytes, which is why entry
//     blocks are never smaller than two units.
//   - Nothing is released before the model is destroyed, which releases the
//     pools wholesale.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/memory.h"

namespace talven {

using NodeRef = std::uint32_t;
constexpr NodeRef NO_NODE = 0;

constexpr std::uint32_t MAX_POOL_UNITS = 0xFFFFFFFFu;  // every 32-bit reference
constexpr std::uint32_t INITIAL_POOL_UNITS = 1u << 12;

// Capacities of the array blocks: steps of about 1.5, so that a block is at
// most a third empty. The largest holds an entry block header and 256 entries.
constexpr int SIZE_CLASS_COUNT = 16;
constexpr unsigned MAX_ARRAY_UNITS = 259;  // three header units and 256 entries
constexpr std::uint16_t CLASS_CAPACITY[SIZE_CLASS_COUNT] = {1,  2,  3,  4,  6,  8,   12,  16,
                                                            24, 32, 48, 64, 96, 128, 192, MAX_ARRAY_UNITS};

// The smallest class whose capacity is at least `length` (1..259).
int size_class(unsigned length);

// Glossary:
//   base        the units; `capacity` of them allocated, `used` carved.
//   free_heads  per size class, the first free block, or 0.
//   free_counts per size class, the number of free blocks.
template <typename Unit>
struct UnitPool {
    Unit *base = nullptr;
    std::uint32_t used = 0;
    std::uint32_t capacity = 0;
    std::uint32_t free_heads[SIZE_CLASS_COUNT] = {};
    std::uint32_t free_counts[SIZE_CLASS_COUNT] = {};
};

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
    release_block(alloc, pool.base, std::size_t{pool.capacity} * sizeof(Unit));
    pool = UnitPool<Unit>{};
}

template <typename Unit>
void give_block(UnitPool<Unit> &pool, std::uint32_t ref, int cls);

// A block of size class `cls`: a free one of that class if there is one;
// else the front of the smallest larger free block of a class that holds
// more than SPLIT_RESERVE of them, whose rest goes back to the free lists
// in blocks of the largest classes that fit (no smaller than
// `min_class`; a rest below that is lost); else a new one. 0 when memory is
// exhausted.
//
// Why the split: arrays grow through the classes, and a run whose nodes
// all grow together (random data fills every order-2 node to 256 entries)
// leaves each class's blocks behind once no array is that small any more;
// without the split they would stay unused while new blocks are carved.
// A class keeps SPLIT_RESERVE free blocks unsplit for the arrays that grow
// into it: on text, where few blocks are left behind, splitting those
// would only move the carving to the larger arrays.
template <typename Unit>
std::uint32_t take_block(Allocator &alloc, UnitPool<Unit> &pool, int cls, int min_class)
{
    const std::uint32_t head = pool.free_heads[cls];
    if (head != 0) {
        std::memcpy(&pool.free_heads[cls], unit_at(pool, head), sizeof(std::uint32_t));
        pool.free_counts[cls]--;
        return head;
    }
    for (int larger = cls + 1; larger < SIZE_CLASS_COUNT; larger++) {
        if (pool.free_counts[larger] <= SPLIT_RESERVE)
            continue;
        const std::uint32_t block = pool.free_heads[larger];
        std::memcpy(&pool.free_heads[larger], unit_at(pool, block), sizeof(std::uint32_t));
        pool.free_counts[larger]--;
        std::uint32_t rest = block + CLASS_CAPACITY[cls];
        unsigned left = CLASS_CAPACITY[larger] - CLASS_CAPACITY[cls];
        for (int piece = larger - 1; piece >= min_class && left != 0; piece--) {
            while (CLASS_CAPACITY[piece] <= left) {
                give_block(pool, rest, piece);
                rest += CLASS_CAPACITY[piece];
                left -= CLASS_CAPACITY[piece];
            }
        }
        return block;
    }
    return carve_units(alloc, pool, CLASS_CAPACITY[cls]);
}

template <typename Unit>
void give_block(UnitPool<Unit> &pool, std::uint32_t ref, int cls)
{
    std::memcpy(unit_at(pool, ref), &pool.free_heads[cls], sizeof(std::uint32_t));
    pool.free_heads[cls] = ref;
    pool.free_counts[cls]++;
}

// Moves an array of `old_length` units at `ref` (0 when empty) to a block
// that holds `new_length` units (1..259); units past the old length are
// zero. Sets `ref` and returns true, or returns false when memory is
// exhausted, with the array untouched. `min_class` keeps blocks large
// enough to hold a free-list link.
template <typename Unit>
bool resize_array(Allocator &alloc, UnitPool<Unit> &pool, std::uint32_t &ref, unsigned old_length,
                  unsigned new_length, int min_class)
{
    const auto class_for = [min_class](unsigned length) {
        const int cls = size_class(length);
        return cls < min_class ? min_class : cls;
    };
    const int new_class = class_for(new_length);
    const int old_class = old_length == 0 ? -1 : class_for(old_length);
    std::uint32_t target = ref;
    if (new_class != old_class) {
        target = take_block(alloc, pool, new_class, min_class);
        if (target == 0)
            return false;
        if (old_length != 0) {
            const unsigned kept = old_length < new_length ? old_length : new_length;
            std::memcpy(unit_at(pool, target), unit_at(pool, ref), kept * sizeof(Unit));
            give_block(pool, ref, old_class);
        }
    }
    if (new_length > old_length)
        std::memset(unit_at(pool, target) + old_length, 0, (new_length - old_length) * sizeof(Unit));
    ref = target;
    return true;
}

// Returns an array of `length` units (> 0) to its free list.
template <typename Unit>
void release_array(UnitPool<Unit> &pool, std::uint32_t ref, unsigned length, int min_class)
{
    const int cls = size_class(length);
    give_block(pool, ref, cls < min_class ? min_class : cls);
}

}  // namespace talven
