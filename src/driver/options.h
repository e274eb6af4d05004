// Command-line words of both programs.
//
// Both take the same three option words, each followed by its value, in any
// order, a later one overriding an earlier one: "-f", "-c" and "-o". Words
// are compared whole and case-sensitively. Any other word, or an option word
// with no value after it, is a usage error. Names are kept as strings of any
// length. talven also takes "--best", a word on its own (compress at every
// order and keep the smallest stream); untalven does not.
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
    bool best = false;
};

// Reads the words that follow the program's name; nullopt on a usage error.
// "--best" is a usage error unless `accept_best`.
std::optional<OptionWords> parse_option_words(int argc, const char *const *argv, bool accept_best = false);

// The standard decimal conversion: leading white space, an optional sign,
// then digits up to the first non-digit; no digits give 0. Saturates far
// outside the range of model orders instead of overflowing.
long leading_decimal(const char *text);

}  // namespace talven
