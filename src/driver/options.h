// Command-line words of both programs.
//
// Both take the same three option words, each followed by its value, in any
// order, a later one overriding an earlier one: "-f", "-c" and "-o". Words
// are compared whole and case-sensitively. Any other word, or an option word
// with no value after it, is a usage error. Names are kept as strings of any
// length.
#pragma once

#include <optional>
#include <string>

namespace talven {

struct OptionWords {
    std::string f_value;
    std::string c_value;
    std::string o_value;
    bool f_given = false;
    bool c_given = false;
    bool o_given = false;
};

// Reads the words that follow the program's name; nullopt on a usage error.
std::optional<OptionWords> parse_option_words(int argc, const char *const *argv);

// The standard decimal conversion: leading white space, an optional sign,
// then digits up to the first non-digit; no digits give 0. Saturates far
// outside the range of model orders instead of overflowing.
long leading_decimal(const char *text);

}  // namespace talven
