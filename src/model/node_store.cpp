/*
 * Builds two lookup tables at compile time, so that rounding a length up to a class, or a free
 * stretch down to one, is a single load.
 */
#include "model/node_store.h"

#include <array>

namespace talven {

namespace {

constexpr std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> make_class_table()
{
    std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> table{};
    int cls = 0;
    for (unsigned length = 1; length <= MAX_ARRAY_UNITS; length++) {
        // Length 5 passes capacity 4 and stops at 6, class 4; the last capacity equals
        // MAX_ARRAY_UNITS, which ends the search.
        while (CLASS_CAPACITY[cls] < length)
            cls++;
        table[length] = static_cast<std::uint8_t>(cls);
    }
    return table;
}

constexpr std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> CLASS_OF_LENGTH = make_class_table();

constexpr std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> make_fitting_table()
{
    std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> table{};
    int cls = 0;
    for (unsigned units = 1; units <= MAX_ARRAY_UNITS; units++) {
        // The bound is tested first, as at 259 units no next class exists to read.
        while (cls + 1 < SIZE_CLASS_COUNT && CLASS_CAPACITY[cls + 1] <= units)
            cls++;
        table[units] = static_cast<std::uint8_t>(cls);
    }
    return table;
}

constexpr std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> FITTING_CLASS = make_fitting_table();

}  // namespace

int size_class(unsigned length) { return CLASS_OF_LENGTH[length]; }

// Longer stretches get the largest class, and give_units() cuts them piece by piece.
int fitting_class(std::uint32_t units) { return units >= MAX_ARRAY_UNITS ? SIZE_CLASS_COUNT - 1 : FITTING_CLASS[units]; }

}  // namespace talven
