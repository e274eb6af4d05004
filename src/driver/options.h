// Command-line words of both programs.
//
// Both take the same three option words, each followed by its value, in any
// order, a later one overriding an earlier one: "-f", "-c" and "-o". Words
// are compared whole and case-sensitively. Any other word, or an option word
// with no value after it, is a usage error. Names are kept as strings of any
// length; the name "-" stands for standard input or standard output,
// whichever side the file is on (see STANDARD_STREAM_NAME).
//
// talven also takes "--best", a word on its own (compress at every order
// and keep the smallest stream). Both take "--memory=SIZE", one word, the
// memory the model may take (driver/memory_setting.h). untalven also takes "--help" and
// "--version" in the place of an option word; the first one met ends the
// parsing. Each program's extra words are, for the other, words it does
// not know.
#pragma once

#include <optional>
#include <string>

namespace talven {

// The file name that means standard input (for a file read) or standard
// output (for a file written).
inline constexpr const char *STANDARD_STREAM_NAME = "-";

// A request that replaces the run: print a text on standard output, exit 0.
enum class InfoRequest { none, help, version };

struct OptionWords {
    std::string f_value;
    std::string c_value;
    std::string o_value;
    bool f_given = false;
    bool c_given = false;
    bool o_given = false;
    bool best = false;
    std::optional<std::string> memory;  // the SIZE of "--memory=SIZE", unchecked
    InfoRequest info = InfoRequest::none;
};

// The words a program takes beyond -f, -c and -o.
struct ExtraWords {
    bool best = false;  // "--best"
    bool info = false;  // "--help" and "--version"
    bool memory = false;  // "--memory=SIZE"
};

// Reads the words that follow the program's name; nullopt on a usage error.
std::optional<OptionWords> parse_option_words(int argc, const char *const *argv, ExtraWords extra = {});

// The standard decimal conversion: leading white space, an optional sign,
// then digits up to the first non-digit; no digits give 0. Saturates far
// outside the range of model orders instead of overflowing.
long leading_decimal(const char *text);

}  // namespace talven
