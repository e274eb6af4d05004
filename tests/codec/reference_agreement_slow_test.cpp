// The product's model held to the reference model (support/model_agreement.h)
// on inputs long enough to take seconds (label "slow", left out of the
// sanitize preset's run): a megabyte of text at order 7, where the tree
// grows deep and wide, and random bytes long enough for 16,384 flushes and
// more, so that the product's walk that settles the whole tree (every
// 16,384 flushes) is met by the comparison too. The random bytes run at
// order 1, the cheapest order for the reference that still has contexts
// above order 0 for the walk to settle, packed ones among them.
#include <gtest/gtest.h>

#include "support/datagen.h"
#include "support/model_agreement.h"

namespace talven_test {
namespace {

constexpr std::uint64_t SEED = 18;

TEST(ReferenceAgreementLong, AMegabyteOfTextAtOrderSeven)
{
    const Agreement agreement = compare_with_reference(text(1 << 20, SEED), 7);
    EXPECT_EQ(agreement.disagreement, "");
}

// 16,384 flushes need 16,384 checks, one every 256 turns, the flush turn
// included: 255 bytes each.
TEST(ReferenceAgreementLong, RandomBytesPastTheWalkThatSettlesTheTree)
{
    constexpr std::uint64_t SETTLE_FLUSHES = 16384;
    const Agreement agreement = compare_with_reference(random_bytes(SETTLE_FLUSHES * 255 + 100 * 1000, SEED), 1);
    EXPECT_EQ(agreement.disagreement, "");
    EXPECT_GT(agreement.flushes, SETTLE_FLUSHES);
}

}  // namespace
}  // namespace talven_test
