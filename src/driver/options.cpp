/*
 * Splits the command line into option values and converts numbers written in decimal.
 * parse_option_words walks the words once, storing values as raw text without judging them;
 * leading_decimal is a separate step that never reports an error.
 */
#include "driver/options.h"

#include <cctype>
#include <cstring>

namespace talven {

std::optional<OptionWords> parse_option_words(int argc, const char *const *argv, ExtraWords extra)
{
    OptionWords words;
    int i = 0;
    while (i < argc) {
        const char *word = argv[i];
        if (extra.best && std::strcmp(word, "--best") == 0) {
            words.best = true;  // a word without a value
            i++;
            continue;
        }
        constexpr const char MEMORY_WORD[] = "--memory=";
        // The length without the terminating zero makes this a prefix test; "--memory" without "="
        // falls through to the usage error.
        if (extra.memory && std::strncmp(word, MEMORY_WORD, sizeof MEMORY_WORD - 1) == 0) {
            words.memory = std::string(word + sizeof MEMORY_WORD - 1);
            i++;
            continue;
        }
        if (extra.info && (std::strcmp(word, "--help") == 0 || std::strcmp(word, "--version") == 0)) {
            words.info = word[2] == 'h' ? InfoRequest::help : InfoRequest::version;
            // Words after this one are not looked at, but a bad word before it has already failed
            // the parse.
            return words;
        }
        std::string *value = nullptr;
        bool *given = nullptr;
        if (std::strcmp(word, "-f") == 0) {
            value = &words.f_value;
            given = &words.f_given;
        } else if (std::strcmp(word, "-c") == 0) {
            value = &words.c_value;
            given = &words.c_given;
        } else if (std::strcmp(word, "-o") == 0) {
            value = &words.o_value;
            given = &words.o_given;
        } else {
            return std::nullopt;
        }
        // The next word is the value whatever it looks like: "-f -c" names a file "-c", and "-f
        // --best" does not set best.
        if (i + 1 >= argc)
            return std::nullopt;
        *value = argv[i + 1];
        *given = true;
        i += 2;
    }
    return words;
}

long leading_decimal(const char *text)
{
    constexpr long SATURATION = 1000000000L;  // far beyond any order, far below LONG_MAX
    while (std::isspace(static_cast<unsigned char>(*text)))
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        text++;
    }
    long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        // Once value reaches SATURATION, further digits are skipped over but no longer added.
        if (value < SATURATION)
            value = value * 10 + (*text - '0');
        text++;
    }
    // " -12x3" skips the space, notes the sign, reads 12, stops at x and gives -12.
    return negative ? -value : value;
}

}  // namespace talven
