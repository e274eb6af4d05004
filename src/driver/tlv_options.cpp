/*
 * Turns the command line's words into one TlvOptions, in a single pass from left to right. Short
 * letters are translated to long names, so both spellings end in the same table of setters; only
 * order and threads carry values and go through the number parser. No function here prints or
 * exits: an error becomes text in `failure`, which also stops the loops. run_tlv tests that field
 * before it uses the others.
 */
#include "driver/tlv_options.h"

#include <cstdlib>
#include <cstring>

#include "talven/talven.hpp"  // order_supported

namespace talven {

namespace {

// The most threads -T takes: far more than any machine's cores, few enough
// that a mistyped count cannot exhaust the process.
constexpr long MAX_THREADS = 1024;

// A whole decimal number, or false.
bool parse_number(const std::string &text, long &value)
{
    // Without this test an empty text would pass as 0, since strtol stops at once on the
    // terminating null.
    if (text.empty())
        return false;
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    // Trailing characters fail the first test ("3x" stops at the x). strtol clamps an overflowing
    // number to the limits of long, which the range test then rejects, so errno needs no check.
    return *end == '\0' && value > -1000000 && value < 1000000;
}

void set_order(TlvOptions &options, const std::string &text)
{
    long order = 0;
    // On failure the previous order stays in place and only `failure` changes.
    if (!parse_number(text, order) || !order_supported(order))
        options.failure = "the order must be from -1 to 7, not '" + text + "'";
    else
        options.order = static_cast<int>(order);
}

void set_threads(TlvOptions &options, const std::string &text)
{
    long threads = 0;
    if (!parse_number(text, threads) || threads < 0 || threads > MAX_THREADS)
        options.failure = "the threads must be from 0 to 1024, not '" + text + "'";
    else
        options.threads = static_cast<int>(threads);
}

// A long option without its value: true when known.
bool set_long_flag(TlvOptions &options, const std::string &name)
{
    struct Flag {
        const char *name;
        void (*apply)(TlvOptions &);
    };
    // Entries that write the same field override each other, so "-dz" compresses and "-qv" is
    // verbose.
    static const Flag flags[] = {
        {"decompress", [](TlvOptions &o) { o.mode = TlvMode::decompress; }},
        {"uncompress", [](TlvOptions &o) { o.mode = TlvMode::decompress; }},
        {"compress", [](TlvOptions &o) { o.mode = TlvMode::compress; }},
        {"test", [](TlvOptions &o) { o.mode = TlvMode::test; }},
        {"stdout", [](TlvOptions &o) { o.to_stdout = true; }},
        {"to-stdout", [](TlvOptions &o) { o.to_stdout = true; }},
        {"keep", [](TlvOptions &o) { o.keep = true; }},
        {"force", [](TlvOptions &o) { o.force = true; }},
        {"quiet", [](TlvOptions &o) { o.verbosity = 0; }},
        {"verbose", [](TlvOptions &o) { o.verbosity = 2; }},
        {"best", [](TlvOptions &o) { o.best = true; }},
        {"raw", [](TlvOptions &o) { o.raw = true; }},
        {"help", [](TlvOptions &o) { o.help = true; }},
        {"version", [](TlvOptions &o) { o.version = true; }},
    };
    for (const Flag &flag : flags) {
        if (name == flag.name) {
            flag.apply(options);
            return true;
        }
    }
    return false;
}

// One short option letter without a value: true when known.
bool set_short_flag(TlvOptions &options, char letter)
{
    // Each letter's position here is its index in `names`, so both lists must change together: 'k'
    // is at 4, and names[4] is "keep".
    static const char *const letters = "dztckfqvhV";
    static const char *const names[] = {"decompress", "compress", "test", "stdout", "keep",
                                        "force",      "quiet",    "verbose", "help", "version"};
    const char *at = std::strchr(letters, letter);
    // strchr also finds the terminating null, whose index 10 would lie past the end of `names`.
    if (letter == '\0' || at == nullptr)
        return false;
    return set_long_flag(options, names[at - letters]);
}

}  // namespace

TlvOptions parse_tlv_options(const std::string &program, int argc, const char *const *argv)
{
    TlvOptions options;
    // The program's name is applied before the words, so an option can still override its mode:
    // "untlv -z" compresses.
    if (program == "untlv")
        options.mode = TlvMode::decompress;
    if (program == "tlvcat") {
        options.mode = TlvMode::decompress;
        options.to_stdout = true;
    }
    bool options_ended = false;
    for (int i = 0; i < argc && options.failure.empty(); i++) {
        const std::string word = argv[i];
        // Advancing `i` keeps the loop from reading the value again as an option or file. The next
        // word is taken even when it starts with a dash, which lets "-o -1" work.
        const auto next_value = [&](const std::string &name) -> std::string {
            if (i + 1 < argc)
                return argv[++i];
            options.failure = "option '" + name + "' requires a value";
            return "";
        };
        if (options_ended || word == "-" || word.size() < 2 || word[0] != '-') {
            options.files.push_back(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (word.compare(0, 2, "--") == 0) {
            const std::size_t equals = word.find('=');
            const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const bool has_value = equals != std::string::npos;
            if (name == "order" || name == "threads") {
                const std::string value = has_value ? word.substr(equals + 1) : next_value(word);
                // After a missing value the setter is skipped, as parsing the empty string would
                // replace the message.
                if (options.failure.empty())
                    (name == "order" ? set_order : set_threads)(options, value);
            } else if (has_value || !set_long_flag(options, name)) {
                // A flag given a value, such as "--keep=1", also ends here, without being applied.
                options.failure = "unknown option '" + word + "'";
            }
        } else {
            // Grouped short options; -o and -T take the rest of the word
            // or the next one; a digit is an order.
            for (std::size_t k = 1; k < word.size() && options.failure.empty(); k++) {
                const char letter = word[k];
                if (letter == 'o' || letter == 'T') {
                    // In "-dT4" the T is at k = 2, so the value is "4"; in "-dT 4" nothing follows
                    // it and the next word is used.
                    const std::string value = k + 1 < word.size() ? word.substr(k + 1) : next_value(word);
                    if (options.failure.empty())
                        (letter == 'o' ? set_order : set_threads)(options, value);
                    break;
                }
                // Each digit is an order by itself, so "-12" leaves order 2, while 8 and 9 fall
                // through to the unknown option.
                if (letter >= '0' && letter <= '7')
                    options.order = letter - '0';
                else if (!set_short_flag(options, letter))
                    options.failure = std::string("unknown option '-") + letter + "'";
            }
        }
    }
    return options;
}

}  // namespace talven
