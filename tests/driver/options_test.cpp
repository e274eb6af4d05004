// The command-line words: pairs of option word and value, the decimal
// conversion of the order and the orders the program accepts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"
#include "talven/talven.hpp"

namespace talven {
namespace {

std::optional<OptionWords> parse(const std::vector<std::string> &words)
{
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    return parse_option_words(static_cast<int>(argv.size()), argv.data());
}

// Option words come in pairs, in any order, the last occurrence winning;
// words are compared whole and case-sensitively, and a word without a value
// is an error.
TEST(ParseOptionWords, PairsInAnyOrder)
{
    struct Case {
        std::vector<std::string> words;
        bool ok;
        std::string f, c, o;
    };
    const Case cases[] = {
        {{}, true, "", "", ""},
        {{"-o", "2", "-f", "a", "-c", "b"}, true, "a", "b", "2"},
        {{"-c", "b", "-o", "2", "-f", "a"}, true, "a", "b", "2"},
        {{"-f", "a", "-c", "b", "-o", "2"}, true, "a", "b", "2"},
        {{"-f", "x", "-f", "a", "-o", "5", "-o", "1"}, true, "a", "", "1"},
        {{"-f", "-c"}, true, "-c", "", ""},
        {{"-f", ""}, true, "", "", ""},
        {{"-F", "a"}, false, "", "", ""},
        {{"-f2", "a"}, false, "", "", ""},
        {{"--f", "a"}, false, "", "", ""},
        {{"-f"}, false, "", "", ""},
        {{"-c", "b", "-o"}, false, "", "", ""},
        {{"-f", "a", "-c", "b", "extra"}, false, "", "", ""},
        {{"-f", "a", "-c", "b", "-x", "y"}, false, "", "", ""},
        {{"f", "a"}, false, "", "", ""},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &w : c.words)
            shown += "[" + w + "] ";
        SCOPED_TRACE(shown);
        const auto words = parse(c.words);
        ASSERT_EQ(words.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(words->f_value, c.f);
        EXPECT_EQ(words->c_value, c.c);
        EXPECT_EQ(words->o_value, c.o);
    }
}

// "--help" and "--version" (untalven's) stand where an option word would,
// and the first one met ends the parsing; as a value they are file names,
// and where they are not asked for they are unknown words.
TEST(ParseOptionWords, InfoWordsOnlyWhereAskedFor)
{
    struct Case {
        std::vector<std::string> words;
        bool ok;
        InfoRequest info;
    };
    const Case cases[] = {
        {{"--help"}, true, InfoRequest::help},
        {{"--version"}, true, InfoRequest::version},
        {{"-o", "5", "--version", "junk"}, true, InfoRequest::version},
        {{"--help", "--version"}, true, InfoRequest::help},
        {{"-f", "--help"}, true, InfoRequest::none},
        {{"-x", "--help"}, false, InfoRequest::none},
        {{"-help"}, false, InfoRequest::none},
        {{"--Help"}, false, InfoRequest::none},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv;
        for (const std::string &w : c.words)
            argv.push_back(w.c_str());
        const auto words = parse_option_words(static_cast<int>(argv.size()), argv.data(), ExtraWords{.info = true});
        ASSERT_EQ(words.has_value(), c.ok) << c.words.front();
        if (c.ok) {
            EXPECT_EQ(words->info, c.info) << c.words.front();
        }
        EXPECT_FALSE(parse(c.words).has_value() && parse(c.words)->info != InfoRequest::none);
    }
    EXPECT_FALSE(parse({"--help"}).has_value()) << "talven does not take them";
    EXPECT_EQ(parse_option_words(2, std::vector<const char *>{"-f", "--help"}.data(), ExtraWords{.info = true})->f_value, "--help");
}

// A name is kept whole, however long.
TEST(ParseOptionWords, LongNamesAreKeptWhole)
{
    const std::string name(10000, 'n');
    const auto words = parse({"-c", name, "-f", name + "/x"});
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->c_value, name);
    EXPECT_EQ(words->f_value, name + "/x");
    EXPECT_TRUE(words->c_given);
    EXPECT_TRUE(words->f_given);
    EXPECT_FALSE(words->o_given);
}

// The leading decimal number: white space, a sign, digits up to the first
// other character; no digits give 0. Far too many digits stay far outside
// the orders instead of overflowing.
TEST(LeadingDecimal, StandardConversion)
{
    struct Case {
        const char *text;
        long value;
    };
    const Case cases[] = {
        {"3", 3},   {"x", 0},    {"2x", 2},  {" 7", 7},   {"\t\n-1", -1}, {"+5", 5}, {"", 0},
        {"-", 0},   {"- 1", 0},  {"99", 99}, {"-2", -2},  {"007", 7},     {"8", 8},  {"1e3", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(leading_decimal(c.text), c.value) << '"' << c.text << '"';
    EXPECT_GT(leading_decimal("99999999999999999999999999"), 7);
    EXPECT_LT(leading_decimal("-99999999999999999999999999"), -1);
}

// The program accepts orders -1 to 7 and no other.
TEST(OrderSupported, MinusOneToSeven)
{
    for (long order = -5; order <= 12; order++)
        EXPECT_EQ(order_supported(order), order >= -1 && order <= 7) << order;
    EXPECT_FALSE(order_supported(99));
    EXPECT_FALSE(order_supported(-1000000000L));
}

}  // namespace
}  // namespace talven
