#include "model/node_store.h"

#include <array>

namespace talven {

namespace {

constexpr std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> make_class_table()
{
    std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> table{};
    int cls = 0;
    for (unsigned length = 1; length <= MAX_ARRAY_UNITS; length++) {
        while (CLASS_CAPACITY[cls] < length)
            cls++;
        table[length] = static_cast<std::uint8_t>(cls);
    }
    return table;
}

constexpr std::array<std::uint8_t, MAX_ARRAY_UNITS + 1> CLASS_OF_LENGTH = make_class_table();

}  // namespace

int size_class(unsigned length) { return CLASS_OF_LENGTH[length]; }

}  // namespace talven
