// Where the context tree lives: three pools of fixed-size units, addressed
// by 32-bit references instead of pointers.
//
// Why: a run at order 7 makes millions of nodes and entries. With one heap
// block per array and 64-bit pointers a node costs 32 bytes plus two heap
// headers; here a node is 16 bytes, an entry 2 and a child slot 4, and the
// arrays of a node sit in blocks carved from large chunks.
//
// Layout:
//   - A pool is a table of chunks of CHUNK_UNITS units each. A reference is
//     (chunk index << CHUNK_SHIFT) | offset; chunks never move, so a
//     pointer obtained from a reference stays valid for the whole run.
//   - Reference 0 is never handed out: it means "none".
//   - An array block never straddles two chunks. Its capacity is the
//     smallest size class that holds its length, so a block is found from
//     the array's length alone and nothing else is stored. Growing past the
//     class moves the array to a block of the next class; the old block goes
//     on a free list of its class and serves the next array of that size.
//     A free block holds the reference of the next free block in its first
//     four bytes, which is why entry blocks are never smaller than two
//     entries.
//   - Nothing is released before the model is destroyed, which releases the
//     chunks wholesale.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/memory.h"

namespace talven {

using NodeRef = std::uint32_t;
constexpr NodeRef NO_NODE = 0;

constexpr unsigned CHUNK_SHIFT = 16;
constexpr std::uint32_t CHUNK_UNITS = std::uint32_t{1} << CHUNK_SHIFT;
constexpr std::uint32_t CHUNK_OFFSET_MASK = CHUNK_UNITS - 1;
constexpr std::uint32_t MAX_CHUNKS = std::uint32_t{1} << (32 - CHUNK_SHIFT);  // all 32-bit references

// Capacities of the array blocks: steps of about 1.5, so that a block is at
// most a third empty. The largest holds a header unit and 256 entries.
constexpr int SIZE_CLASS_COUNT = 16;
constexpr unsigned MAX_ARRAY_UNITS = 257;
constexpr std::uint16_t CLASS_CAPACITY[SIZE_CLASS_COUNT] = {1,  2,  3,  4,  6,  8,   12,  16,
                                                            24, 32, 48, 64, 96, 128, 192, MAX_ARRAY_UNITS};

// The smallest class whose capacity is at least `length` (1..257).
int size_class(unsigned length);

// Glossary:
//   chunks          the chunk table, `table_capacity` slots, `chunk_count`
//                   of them in use.
//   next            the reference of the first unit not yet carved from the
//                   last chunk.
//   free_heads      per size class, the first free block, or 0.
template <typename Unit>
struct ChunkedPool {
    Unit **chunks = nullptr;
    std::uint32_t chunk_count = 0;
    std::uint32_t table_capacity = 0;
    std::uint32_t next = 0;
    std::uint32_t free_heads[SIZE_CLASS_COUNT] = {};
};

template <typename Unit>
inline Unit *unit_at(const ChunkedPool<Unit> &pool, std::uint32_t ref)
{
    return pool.chunks[ref >> CHUNK_SHIFT] + (ref & CHUNK_OFFSET_MASK);
}

// Carves `count` consecutive units (1..CHUNK_UNITS - 1) from the pool;
// returns 0 when memory is exhausted.
template <typename Unit>
std::uint32_t carve_units(Allocator &alloc, ChunkedPool<Unit> &pool, std::uint32_t count)
{
    const bool fits = pool.chunk_count != 0 && (pool.next >> CHUNK_SHIFT) < pool.chunk_count &&
                      (pool.next & CHUNK_OFFSET_MASK) + count <= CHUNK_UNITS;
    if (!fits) {
        if (pool.chunk_count == MAX_CHUNKS)
            return 0;
        if (pool.chunk_count == pool.table_capacity) {
            const std::uint32_t grown = pool.table_capacity == 0 ? 16 : pool.table_capacity * 2;
            void *table = resize_block(alloc, pool.chunks, pool.table_capacity * sizeof(Unit *),
                                       grown * sizeof(Unit *));
            if (table == nullptr)
                return 0;
            pool.chunks = static_cast<Unit **>(table);
            pool.table_capacity = grown;
        }
        auto *chunk = static_cast<Unit *>(allocate_block(alloc, CHUNK_UNITS * sizeof(Unit)));
        if (chunk == nullptr)
            return 0;
        pool.chunks[pool.chunk_count] = chunk;
        pool.next = pool.chunk_count << CHUNK_SHIFT;
        // Unit 0 of the first chunk stays unused, so that 0 means "none".
        if (pool.chunk_count == 0)
            pool.next = 1;
        pool.chunk_count++;
    }
    const std::uint32_t ref = pool.next;
    pool.next += count;
    return ref;
}

template <typename Unit>
void release_pool(Allocator &alloc, ChunkedPool<Unit> &pool)
{
    for (std::uint32_t i = 0; i < pool.chunk_count; i++)
        release_block(alloc, pool.chunks[i], CHUNK_UNITS * sizeof(Unit));
    release_block(alloc, pool.chunks, pool.table_capacity * sizeof(Unit *));
    pool = ChunkedPool<Unit>{};
}

// A block of size class `cls`: a free one if there is one, else a new one;
// 0 when memory is exhausted.
template <typename Unit>
std::uint32_t take_block(Allocator &alloc, ChunkedPool<Unit> &pool, int cls)
{
    const std::uint32_t head = pool.free_heads[cls];
    if (head != 0) {
        std::memcpy(&pool.free_heads[cls], unit_at(pool, head), sizeof(std::uint32_t));
        return head;
    }
    return carve_units(alloc, pool, CLASS_CAPACITY[cls]);
}

template <typename Unit>
void give_block(ChunkedPool<Unit> &pool, std::uint32_t ref, int cls)
{
    std::memcpy(unit_at(pool, ref), &pool.free_heads[cls], sizeof(std::uint32_t));
    pool.free_heads[cls] = ref;
}

// Moves an array of `old_length` units at `ref` (0 when empty) to a block
// that holds `new_length` units (1..257); units past the old length are
// zero. Sets `ref` and returns true, or returns false when memory is
// exhausted, with the array untouched. `min_class` keeps blocks large
// enough to hold a free-list link.
template <typename Unit>
bool resize_array(Allocator &alloc, ChunkedPool<Unit> &pool, std::uint32_t &ref, unsigned old_length,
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
        target = take_block(alloc, pool, new_class);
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
void release_array(ChunkedPool<Unit> &pool, std::uint32_t ref, unsigned length, int min_class)
{
    const int cls = size_class(length);
    give_block(pool, ref, cls < min_class ? min_class : cls);
}

}  // namespace talven
