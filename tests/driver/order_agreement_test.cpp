// The comparison of an order search's outputs as they are produced
// (driver/order_agreement.h): scratch space holds at most what is still in
// dispute. Orders that agree leave no scratch file at all, however long
// their output, and the agreed bytes reach the settled output once; where
// two orders part, only the tails from there on go to scratch files, and
// only those are compared at the end. Before, every order spooled its whole
// output (untalven -o auto on 100 MB of zeros: 694 MB in the temporary
// folder).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "driver/order_agreement.h"
#include "support/bytes.h"
#include "support/datagen.h"
#include "support/scratch_folder.h"

namespace talven {
namespace {

using talven_test::Bytes;
using talven_test::ScratchFolder;

struct Settled {
    Bytes bytes;
};

Sink settled_sink(Settled &settled)
{
    return Sink{&settled, [](void *context, const std::uint8_t *bytes, std::size_t nbytes) {
                    auto *s = static_cast<Settled *>(context);
                    s->bytes.insert(s->bytes.end(), bytes, bytes + nbytes);
                    return true;
                }};
}

// One order: writes `data` in pieces of `piece` bytes, then ends.
void produce(Agreement &agreement, int index, const Bytes &data, std::size_t piece, bool valid)
{
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::size_t n = std::min(piece, data.size() - at);
        ASSERT_TRUE(agree_write(agreement, index, data.data() + at, n));
    }
    agree_end(agreement, index, valid);
}

off_t size_of(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? status.st_size : -1;
}

TEST(OrderAgreement, OrdersThatAgreeUseNoScratchSpace)
{
    ScratchFolder dir;
    Settled settled;
    Agreement agreement(settled_sink(settled), dir.path.string());
    const Bytes data = talven_test::random_bytes(6 * WINDOW_NBYTES + 123, 4);
    const std::size_t pieces[] = {65536, 4096, 65536, 1000};
    for (int i = 0; i < 4; i++)
        join_agreement(agreement, i);
    {
        std::vector<std::jthread> orders;
        for (int i = 0; i < 4; i++)
            orders.emplace_back([&, i] { produce(agreement, i, data, pieces[i], true); });
    }
    EXPECT_FALSE(agreement.disputed);
    for (const int spill : agreement.spills)
        EXPECT_EQ(spill, -1) << "a scratch file was made";
    EXPECT_EQ(agree_finish(agreement, {0, 1, 2, 3}), Comparison::same);
    EXPECT_EQ(settled.bytes, data);
}

// Two orders part after `common` bytes: the agreed prefix is settled, the
// tails alone are spilled, and the end tells them apart, or keeps the one
// that stayed valid.
TEST(OrderAgreement, OnlyTheTailsInDisputeAreSpilled)
{
    const std::size_t common = 3 * WINDOW_NBYTES + 17;
    const Bytes prefix = talven_test::random_bytes(common, 5);
    const Bytes tail_a = talven_test::random_bytes(2 * WINDOW_NBYTES, 6);
    const Bytes tail_b = talven_test::random_bytes(WINDOW_NBYTES / 2, 7);
    for (const bool both_valid : {true, false}) {
        SCOPED_TRACE(both_valid ? "both valid" : "the second fails");
        ScratchFolder dir;
        Settled settled;
        Agreement agreement(settled_sink(settled), dir.path.string());
        join_agreement(agreement, 0);
        join_agreement(agreement, 1);
        {
            std::jthread a([&] { produce(agreement, 0, talven_test::joined(prefix, tail_a), 65536, true); });
            std::jthread b([&] { produce(agreement, 1, talven_test::joined(prefix, tail_b), 4096, both_valid); });
        }
        if (both_valid) {
            EXPECT_TRUE(agreement.disputed);
            EXPECT_EQ(agreement.settled_nbytes, common);
            EXPECT_EQ(size_of(agreement.spills[0]), static_cast<off_t>(tail_a.size()));
            EXPECT_EQ(size_of(agreement.spills[1]), static_cast<off_t>(tail_b.size()));
            EXPECT_EQ(agree_finish(agreement, {0, 1}), Comparison::different);
            EXPECT_EQ(settled.bytes, prefix);
        } else {
            // Whether the two met in dispute before the second failed
            // depends on their pace; either way its spill goes with it.
            EXPECT_EQ(agreement.spills[1], -1) << "a failed order's spill is dropped";
            EXPECT_EQ(agree_finish(agreement, {0}), Comparison::same);
            EXPECT_EQ(settled.bytes, talven_test::joined(prefix, tail_a));
        }
    }
}

// An order that ends where another goes on is in dispute with it too: the
// same bytes up to there, other lengths.
TEST(OrderAgreement, AnOrderEndingEarlierIsInDispute)
{
    ScratchFolder dir;
    Settled settled;
    Agreement agreement(settled_sink(settled), dir.path.string());
    const Bytes data = talven_test::random_bytes(3 * WINDOW_NBYTES, 8);
    const Bytes shorter(data.begin(), data.begin() + WINDOW_NBYTES);
    join_agreement(agreement, 0);
    join_agreement(agreement, 1);
    {
        std::jthread a([&] { produce(agreement, 0, data, 65536, true); });
        std::jthread b([&] { produce(agreement, 1, shorter, 65536, true); });
    }
    EXPECT_TRUE(agreement.disputed);
    EXPECT_EQ(agreement.settled_nbytes, shorter.size());
    EXPECT_EQ(agree_finish(agreement, {0, 1}), Comparison::different);
}

}  // namespace
}  // namespace talven
