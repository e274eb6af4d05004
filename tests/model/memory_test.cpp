// The allocator's blocks: a block keeps its contents while it grows and
// shrinks, on both sides of the size from which it gets a mapping of its
// own; the accounting (bytes in use, the peak, the limit, the gate) is the
// same on either side; and a refused growth leaves the block whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/memory.h"

namespace {

using namespace talven;

#if defined(__linux__)
constexpr bool HAS_MAPPINGS = true;
#else
constexpr bool HAS_MAPPINGS = false;
#endif

std::uint8_t pattern_at(std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

void fill(void *block, std::size_t from, std::size_t to)
{
    auto *bytes = static_cast<std::uint8_t *>(block);
    for (std::size_t i = from; i < to; i++)
        bytes[i] = pattern_at(i);
}

// The first index in [0, n) whose byte lost its pattern, or n.
std::size_t first_changed(const void *block, std::size_t n)
{
    const auto *bytes = static_cast<const std::uint8_t *>(block);
    for (std::size_t i = 0; i < n; i++)
        if (bytes[i] != pattern_at(i))
            return i;
    return n;
}

bool on_huge_boundary(const void *block) { return reinterpret_cast<std::uintptr_t>(block) % HUGE_PAGE_NBYTES == 0; }

// A gate that admits up to `budget` bytes and keeps its own count, so that
// what it was told can be held against the allocator's bytes_in_use.
struct CountingGate {
    MemoryGate gate{admit, give_back};
    std::size_t budget = 0;
    std::size_t held = 0;

    static bool admit(MemoryGate &gate, const Allocator &, std::size_t more)
    {
        auto &self = reinterpret_cast<CountingGate &>(gate);
        if (self.held + more > self.budget)
            return false;
        self.held += more;
        return true;
    }
    static void give_back(MemoryGate &gate, const Allocator &, std::size_t less)
    {
        reinterpret_cast<CountingGate &>(gate).held -= less;
    }
};

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;

// One block through the sizes a pool takes: small, across the mapped size,
// past the huge-page size by an odd amount, then down again, with a gate
// that sees every change. Each step writes the bytes it adds and checks the
// ones it keeps.
TEST(MemoryBlocks, GrowAndShrinkAcrossTheMappedSizesKeepTheContents)
{
    const std::size_t sizes[] = {
        4 * KIB,
        MAPPED_FROM_NBYTES - 1,
        MAPPED_FROM_NBYTES,
        3 * MIB + 5,
        HUGE_PAGES_FROM_NBYTES - 1,
        HUGE_PAGES_FROM_NBYTES,
        2 * HUGE_PAGES_FROM_NBYTES + 12345,
        HUGE_PAGES_FROM_NBYTES + 3,
        MAPPED_FROM_NBYTES / 2,
        700,
    };
    CountingGate counting;
    counting.budget = 4 * HUGE_PAGES_FROM_NBYTES;
    Allocator alloc;
    alloc.gate = &counting.gate;
    void *block = nullptr;
    std::size_t nbytes = 0;
    std::size_t peak = 0;
    bool mapped = false;
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        void *resized = resize_block(alloc, block, nbytes, size);
        ASSERT_NE(resized, nullptr);
        const std::size_t kept = std::min(nbytes, size);
        EXPECT_EQ(first_changed(resized, kept), kept);
        fill(resized, kept, size);
        block = resized;
        nbytes = size;
        peak = std::max(peak, size);
        EXPECT_EQ(alloc.bytes_in_use, size);
        EXPECT_EQ(alloc.bytes_peak, peak);
        EXPECT_EQ(counting.held, size);
        // Once mapped, a block keeps its mapping, shrunk or not.
        mapped = mapped || (HAS_MAPPINGS && size >= MAPPED_FROM_NBYTES);
        EXPECT_EQ(has_own_mapping(alloc, block), mapped);
        if (mapped && size >= HUGE_PAGES_FROM_NBYTES) {
            EXPECT_TRUE(on_huge_boundary(block));
        }
    }
    EXPECT_FALSE(alloc.limit_reached);
    release_block(alloc, block, nbytes);
    EXPECT_EQ(alloc.bytes_in_use, 0u);
    EXPECT_EQ(counting.held, 0u);
    EXPECT_EQ(alloc.bytes_peak, peak);
}

TEST(MemoryBlocks, NewBlocksAreZeroOnEitherSide)
{
    for (const std::size_t size : {std::size_t{100}, MAPPED_FROM_NBYTES - 1, MAPPED_FROM_NBYTES,
                                   HUGE_PAGES_FROM_NBYTES + 1}) {
        SCOPED_TRACE(size);
        Allocator alloc;
        auto *bytes = static_cast<std::uint8_t *>(allocate_block(alloc, size));
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(has_own_mapping(alloc, bytes), HAS_MAPPINGS && size >= MAPPED_FROM_NBYTES);
        EXPECT_EQ(alloc.bytes_in_use, size);
        release_block(alloc, bytes, size);
        EXPECT_EQ(alloc.bytes_in_use, 0u);
    }
}

// A growth refused by the limit or by the gate, into a mapping or within
// one: the call fails, the block is the caller's as it was, nothing is
// counted, and the same growth passes once there is room.
TEST(MemoryBlocks, RefusedGrowthLeavesTheBlockWhole)
{
    struct Case {
        std::size_t from, to;
        bool by_gate;
    };
    const Case cases[] = {
        {64 * KIB, MAPPED_FROM_NBYTES, false},
        {64 * KIB, MAPPED_FROM_NBYTES, true},
        {MAPPED_FROM_NBYTES, HUGE_PAGES_FROM_NBYTES, false},
        {HUGE_PAGES_FROM_NBYTES, 2 * HUGE_PAGES_FROM_NBYTES, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + (c.by_gate ? ", gate" : ", limit"));
        CountingGate counting;
        Allocator alloc;
        if (c.by_gate) {
            counting.budget = c.to - 1;
            alloc.gate = &counting.gate;
        } else {
            alloc.limit_nbytes = c.to - 1;
        }
        void *block = resize_block(alloc, nullptr, 0, c.from);
        ASSERT_NE(block, nullptr);
        fill(block, 0, c.from);
        const bool mapped = has_own_mapping(alloc, block);

        EXPECT_EQ(resize_block(alloc, block, c.from, c.to), nullptr);
        EXPECT_TRUE(alloc.limit_reached);
        EXPECT_EQ(alloc.bytes_in_use, c.from);
        EXPECT_EQ(alloc.bytes_peak, c.from);
        EXPECT_EQ(has_own_mapping(alloc, block), mapped);
        EXPECT_EQ(first_changed(block, c.from), c.from);
        if (c.by_gate) {
            EXPECT_EQ(counting.held, c.from);
        }

        counting.budget = c.to;
        alloc.limit_nbytes = alloc.gate == nullptr ? c.to : 0;
        void *grown = resize_block(alloc, block, c.from, c.to);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(first_changed(grown, c.from), c.from);
        EXPECT_EQ(alloc.bytes_in_use, c.to);
        release_block(alloc, grown, c.to);
        EXPECT_EQ(alloc.bytes_in_use, 0u);
    }
}

// More large blocks than the allocator keeps mappings for: the ones beyond
// come from the C library, every block keeps its own bytes through a
// growth, and a slot given back serves the next large block.
TEST(MemoryBlocks, BlocksBeyondTheMappingSlotsComeFromTheLibrary)
{
    constexpr std::size_t COUNT = MAPPED_BLOCK_SLOTS + 3;
    Allocator alloc;
    std::vector<std::uint8_t *> blocks;
    for (std::size_t i = 0; i < COUNT; i++) {
        auto *block = static_cast<std::uint8_t *>(allocate_block(alloc, MAPPED_FROM_NBYTES));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(has_own_mapping(alloc, block), HAS_MAPPINGS && i < MAPPED_BLOCK_SLOTS) << i;
        block[0] = static_cast<std::uint8_t>(i);
        block[MAPPED_FROM_NBYTES - 1] = static_cast<std::uint8_t>(~i);
        blocks.push_back(block);
    }
    for (std::size_t i = 0; i < COUNT; i++) {
        auto *grown = static_cast<std::uint8_t *>(resize_block(alloc, blocks[i], MAPPED_FROM_NBYTES, 2 * MAPPED_FROM_NBYTES));
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(grown[0], static_cast<std::uint8_t>(i)) << i;
        EXPECT_EQ(grown[MAPPED_FROM_NBYTES - 1], static_cast<std::uint8_t>(~i)) << i;
        blocks[i] = grown;
    }
    EXPECT_EQ(alloc.bytes_in_use, COUNT * 2 * MAPPED_FROM_NBYTES);

    release_block(alloc, blocks[0], 2 * MAPPED_FROM_NBYTES);
    void *again = allocate_block(alloc, MAPPED_FROM_NBYTES);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(has_own_mapping(alloc, again), HAS_MAPPINGS);
    release_block(alloc, again, MAPPED_FROM_NBYTES);
    for (std::size_t i = 1; i < COUNT; i++)
        release_block(alloc, blocks[i], 2 * MAPPED_FROM_NBYTES);
    EXPECT_EQ(alloc.bytes_in_use, 0u);
}

}  // namespace
