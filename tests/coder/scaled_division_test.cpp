// The coder's width x count / scale by reciprocal equals the integer
// division for every scale, at the widths where the correction step matters
// most (the largest and smallest normalised widths) and at seeded others.
#include <gtest/gtest.h>

#include "coder/scaled_division.h"
#include "support/datagen.h"

namespace talven {
namespace {

TEST(ScaledDivision, EqualsTheDivisionForEveryScale)
{
    talven_test::Rng rng{16382};
    const std::uint32_t widths[] = {0x4001, 0x4002, 0x8000, 0x9C40, 0xFFFF, 0x10000};
    std::uint64_t mismatches = 0;
    for (std::uint32_t scale = 1; scale <= LARGEST_SCALE; scale++) {
        for (std::uint32_t width : widths) {
            const std::uint32_t counts[] = {0, 1, scale / 3, scale / 2, scale - 1, scale,
                                            rng.below(scale + 1)};
            for (std::uint32_t count : counts) {
                if (scaled(width, count, scale) != width * count / scale && mismatches++ < 10)
                    ADD_FAILURE() << width << " x " << count << " / " << scale;
            }
        }
    }
    for (int i = 0; i < 2000000; i++) {
        const std::uint32_t scale = 1 + rng.below(LARGEST_SCALE);
        const std::uint32_t width = 0x4001 + rng.below(0xC000);
        const std::uint32_t count = rng.below(scale + 1);
        if (scaled(width, count, scale) != width * count / scale && mismatches++ < 10)
            ADD_FAILURE() << width << " x " << count << " / " << scale;
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace talven
