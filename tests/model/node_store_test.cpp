// The pools' block allocator: arrays that grow through the size classes
// keep their contents, never share units, and the blocks they leave behind
// serve again.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "model/model.h"

namespace {

using namespace talven;

// Arrays of NodeRef in one pool, each unit holding (array << 16 | index),
// so that a unit handed to two arrays, or a lost copy, shows at once.
struct Arrays {
    Allocator alloc;
    UnitPool<NodeRef> pool;
    std::vector<std::uint32_t> refs;
    std::vector<unsigned> lengths;

    explicit Arrays(std::size_t count) : refs(count, 0), lengths(count, 0) {}
    Arrays(const Arrays &) = delete;
    Arrays &operator=(const Arrays &) = delete;
    ~Arrays() { release_pool(alloc, pool); }

    void resize(std::size_t a, unsigned length)
    {
        ASSERT_TRUE(resize_array(alloc, pool, refs[a], lengths[a], length, MIN_CHILD_CLASS));
        for (unsigned i = lengths[a]; i < length; i++) {
            ASSERT_EQ(unit_at(pool, refs[a])[i], 0u) << "array " << a << " unit " << i << " is not zero";
            unit_at(pool, refs[a])[i] = static_cast<NodeRef>(a << 16 | i);
        }
        lengths[a] = length;
    }

    void expect_intact() const
    {
        for (std::size_t a = 0; a < refs.size(); a++) {
            for (unsigned i = 0; i < lengths[a]; i++)
                ASSERT_EQ(unit_at(pool, refs[a])[i], static_cast<NodeRef>(a << 16 | i)) << "array " << a;
        }
    }

    std::uint64_t live_capacity() const
    {
        std::uint64_t units = 0;
        for (const unsigned length : lengths)
            units += length == 0 ? 0 : CLASS_CAPACITY[size_class(length)];
        return units;
    }
};

// Arrays that all grow together (as random data grows every order-2 node)
// leave each class's blocks behind side by side; merged, they make the
// larger blocks, so the pool carves about 1.3 times what the arrays hold;
// without the merge it carves about 3.5 times that.
TEST(NodeStore, ArraysGrowingTogetherReuseWhatTheyLeave)
{
    Arrays arrays(3000);
    for (unsigned length = 1; length <= 200; length++) {
        for (std::size_t a = 0; a < arrays.refs.size(); a++)
            arrays.resize(a, length);
        if (length % 50 == 0)
            arrays.expect_intact();
    }
    EXPECT_LT(arrays.pool.used, arrays.live_capacity() * 3 / 2);
}

// Arrays of random lengths grown, shrunk and grown again in random order,
// with smaller ones made all along, as on text: contents survive every
// move, every merge and every split, and no unit serves two arrays.
TEST(NodeStore, MixedGrowthKeepsEveryArrayIntact)
{
    Arrays arrays(4000);
    std::mt19937 random(7);
    for (int round = 0; round < 40; round++) {
        for (int step = 0; step < 20000; step++) {
            const std::size_t a = random() % arrays.refs.size();
            const unsigned length = arrays.lengths[a];
            unsigned next = length + 1 + random() % 8;
            if (random() % 4 == 0 && length > 1)
                next = 1 + random() % length;
            if (next > MAX_ARRAY_UNITS)
                next = 1;
            arrays.resize(a, next);
        }
        arrays.expect_intact();
    }
}

}  // namespace
