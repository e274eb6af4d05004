// width x count / scale, the one division the coder makes twice per coded
// event (in both directions), by one multiplication with a reciprocal.
//
// Why: an integer division costs tens of cycles; the scale is below 16383,
// so a table of 32-bit reciprocals (64 KiB) turns it into two multiplies
// in a row (width x count, then by the reciprocal) and a shift, with
// exactly the result of the division and no correction step.
//
// Exactness: the dividend x = width x count is below 2^30 (width <= 2^16,
// count <= scale < 2^14). For a scale d let l = bit_width(d - 1), so that
// 2^(l-1) < d <= 2^l (l = 0 for d = 1), K = 30 + l, and m = ceil(2^K / d),
// with m d = 2^K + e, 0 <= e < d. Then
//
//     x m / 2^K = x / d + x e / (d 2^K),  and  x e < 2^30 2^l = 2^K,
//
// so the quotient is x / d plus less than 1 / d. The fraction of x / d is
// at most (d - 1) / d, so adding less than 1 / d never reaches the next
// integer: floor(x m / 2^K) = floor(x / d) for every such x and d, scale 1
// included (m = 2^30, K = 30). As 2^(l-1) < d <= 2^l, the reciprocal lies
// in [2^30, 2^31) and fits 32 bits, and x m < 2^61 fits 64.
//
// Branch-free: no correction step, and the shift comes from the scale.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#include "coder/coder_interval.h"

namespace talven {

namespace detail {

constexpr unsigned DIVIDEND_BITS = 30;  // width x count < 2^16 x 2^14

// K - DIVIDEND_BITS for scale d: the bits of d - 1, that is 31 minus the
// leading zeros of 2 (d - 1) + 1, an operand never 0, so the count needs no
// test for zero.
constexpr unsigned reciprocal_shift(std::uint32_t scale)
{
    return 31 - static_cast<unsigned>(__builtin_clz(2 * scale - 1));
}

constexpr std::array<std::uint32_t, LARGEST_SCALE + 1> make_reciprocals()
{
    std::array<std::uint32_t, LARGEST_SCALE + 1> table{};
    for (std::uint32_t d = 1; d <= LARGEST_SCALE; d++) {
        const std::uint64_t power = std::uint64_t{1} << (DIVIDEND_BITS + reciprocal_shift(d));
        table[d] = static_cast<std::uint32_t>((power + d - 1) / d);
    }
    return table;
}

inline constexpr std::array<std::uint32_t, LARGEST_SCALE + 1> RECIPROCALS = make_reciprocals();

// The bounds the proof above uses, checked for every scale: the dividend
// fits DIVIDEND_BITS, d <= 2^l, each reciprocal lies in [2^30, 2^31), and
// its excess e = m d - 2^K is below d, hence below 2^l, so x e < 2^K for
// every dividend x; and the products of ScaledWidth fit 64 bits.
constexpr bool reciprocals_exact()
{
    if (std::uint64_t{0x10000} * LARGEST_SCALE >= std::uint64_t{1} << DIVIDEND_BITS)
        return false;
    for (std::uint32_t d = 1; d <= LARGEST_SCALE; d++) {
        const unsigned l = reciprocal_shift(d);
        if (l != static_cast<unsigned>(std::bit_width(d - 1)))
            return false;
        const std::uint64_t power = std::uint64_t{1} << (DIVIDEND_BITS + l);
        const std::uint64_t excess = std::uint64_t{RECIPROCALS[d]} * d - power;
        if (d > (1u << l) || RECIPROCALS[d] < (1u << 30) || RECIPROCALS[d] >= (1u << 31) || excess >= d)
            return false;
        // The product in the order scaled_count() takes it: (2^16 m) times
        // a count of at most LARGEST_SCALE fits 64 bits.
        if (std::uint64_t{0x10000} * RECIPROCALS[d] > ~std::uint64_t{0} / LARGEST_SCALE)
            return false;
    }
    return true;
}
static_assert(reciprocals_exact(), "one multiply gives the exact quotient for every scale");

}  // namespace detail

// The width of one coded event taken by its scale's reciprocal, for the
// two counts the event divides: x m = (width m) count, so both products
// share one multiply by the reciprocal, and each count costs one multiply
// and a shift. width m < 2^16 2^31 = 2^47, and times a count below 2^14 it
// stays below 2^61: the product still fits 64 bits, and it is x m exactly,
// so the quotient is the division's as above.
struct ScaledWidth {
    std::uint64_t width_reciprocal;  // width x RECIPROCALS[scale]
    unsigned shift;                  // K = DIVIDEND_BITS + l for the scale
};

// width <= 2^16 and 1 <= scale <= LARGEST_SCALE.
inline ScaledWidth scaled_width(std::uint32_t width, std::uint32_t scale)
{
    assert(scale >= 1 && scale <= LARGEST_SCALE && width <= 0x10000);
    return ScaledWidth{std::uint64_t{width} * detail::RECIPROCALS[scale],
                       detail::DIVIDEND_BITS + detail::reciprocal_shift(scale)};
}

// floor(width * count / scale) for the width and scale of `by`, count <= scale.
inline std::uint32_t scaled_count(ScaledWidth by, std::uint32_t count)
{
    return static_cast<std::uint32_t>((by.width_reciprocal * count) >> by.shift);
}

// floor(width * count / scale) for width <= 2^16, count <= scale, and
// 1 <= scale <= LARGEST_SCALE (so the product stays below 2^30).
inline std::uint32_t scaled(std::uint32_t width, std::uint32_t count, std::uint32_t scale)
{
    assert(count <= scale);
    return scaled_count(scaled_width(width, scale), count);
}

}  // namespace talven
