#include "support/datagen.h"

#include <array>
#include <stdexcept>

namespace talven_test {

namespace {

void append(Bytes &out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Words by rank: the first ones are drawn far more often than the last.
constexpr std::array<std::string_view, 120> WORDS = {
    "the", "of", "and", "to", "a", "in", "is", "that", "it", "was", "for", "on", "as", "with", "he", "be",
    "at", "by", "this", "had", "not", "are", "but", "from", "or", "have", "an", "they", "which", "one",
    "you", "were", "her", "all", "she", "there", "would", "their", "we", "him", "been", "has", "when",
    "who", "will", "more", "no", "if", "out", "so", "said", "what", "up", "its", "about", "into", "than",
    "them", "can", "only", "other", "new", "some", "could", "time", "these", "two", "may", "then", "do",
    "first", "any", "my", "now", "such", "like", "our", "over", "man", "me", "even", "most", "made",
    "after", "also", "did", "many", "before", "must", "through", "back", "years", "where", "much", "your",
    "way", "well", "down", "should", "because", "each", "just", "those", "people", "house", "river",
    "compressor", "context", "order", "escape", "interval", "stream", "model", "count", "table", "file",
    "letter", "morning", "question", "evening",
};

constexpr std::array<std::string_view, 24> SYLLABLES = {
    "ka", "lo", "mer", "tin", "sa", "ve", "dor", "qui", "an", "el", "bra", "gus",
    "fen", "hol", "ri", "po", "nus", "ter", "wy", "zo", "cha", "ith", "mon", "dre",
};

// The cumulative weights of a 1/(rank + 3) draw over WORDS, in integers:
// "the" about one word in twelve, as in English.
struct WordWeights {
    std::array<std::uint32_t, WORDS.size()> cumulative{};
    std::uint32_t total = 0;
    WordWeights()
    {
        for (std::size_t rank = 0; rank < WORDS.size(); rank++) {
            total += 100000 / static_cast<std::uint32_t>(rank + 3);
            cumulative[rank] = total;
        }
    }
};

std::string_view ranked_word(Rng &rng)
{
    static const WordWeights weights;
    const std::uint32_t pick = rng.below(weights.total);
    std::size_t low = 0, high = WORDS.size() - 1;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (weights.cumulative[middle] > pick)
            high = middle;
        else
            low = middle + 1;
    }
    return WORDS[low];
}

std::string made_up_word(Rng &rng)
{
    std::string word;
    for (std::uint32_t n = 2 + rng.below(3); n > 0; n--)
        word += SYLLABLES[rng.below(SYLLABLES.size())];
    return word;
}

// Appends `word` to a line that wraps before column 72.
struct Wrapper {
    Bytes &out;
    std::size_t column = 0;
    void word(std::string_view w)
    {
        if (column != 0 && column + 1 + w.size() > 72) {
            out.push_back('\n');
            column = 0;
        } else if (column != 0) {
            out.push_back(' ');
            column++;
        }
        append(out, w);
        column += w.size();
    }
    void paragraph()
    {
        append(out, "\n\n");
        column = 0;
    }
};

std::string sentence_word(Rng &rng)
{
    if (rng.chance(3))
        return std::to_string(rng.below(rng.chance(50) ? 100 : 10000));
    if (rng.chance(6))
        return made_up_word(rng);
    return std::string(ranked_word(rng));
}

// --- source ------------------------------------------------------------------

constexpr std::array<std::string_view, 20> NAME_PARTS = {
    "node", "count", "total", "buffer", "index", "length", "order", "state", "entry", "limit",
    "next", "first", "last", "table", "range", "scale", "symbol", "input", "output", "size",
};
constexpr std::array<std::string_view, 6> TYPES = {"int", "unsigned", "long", "size_t", "uint8_t *", "const char *"};
constexpr std::array<std::string_view, 6> OPERATORS = {"+", "-", "*", "<<", "&", "|"};
constexpr std::array<std::string_view, 6> COMPARISONS = {"<", ">", "==", "!=", "<=", ">="};

std::string identifier(Rng &rng)
{
    std::string name(NAME_PARTS[rng.below(NAME_PARTS.size())]);
    if (rng.chance(50)) {
        name += '_';
        name += NAME_PARTS[rng.below(NAME_PARTS.size())];
    }
    return name;
}

std::string operand(Rng &rng)
{
    if (rng.chance(30))
        return std::to_string(rng.chance(70) ? rng.below(16) : rng.below(65536));
    return identifier(rng);
}

std::string expression(Rng &rng)
{
    // One draw per statement: the order in which the operands of a + are
    // evaluated is unspecified, and would make the bytes compiler-dependent.
    std::string e = operand(rng);
    for (std::uint32_t n = rng.below(3); n > 0; n--) {
        e += ' ';
        e += OPERATORS[rng.below(OPERATORS.size())];
        e += ' ';
        e += operand(rng);
    }
    return e;
}

void indent(Bytes &out, int depth) { out.insert(out.end(), static_cast<std::size_t>(4 * depth), ' '); }

void statements(Bytes &out, Rng &rng, int depth, int count)
{
    for (int s = 0; s < count; s++) {
        indent(out, depth);
        const std::uint32_t pick = depth < 3 ? rng.below(10) : 5 + rng.below(5);
        std::string line;
        if (pick <= 2) {
            if (pick == 0) {
                const std::string counter = identifier(rng);
                line = "for (" + counter + " = 0; " + counter + " < ";
                line += operand(rng);
                line += "; " + counter + "++) {\n";
            } else {
                line = "if (" + identifier(rng) + " ";
                line += COMPARISONS[rng.below(COMPARISONS.size())];
                line += " ";
                line += operand(rng);
                line += ") {\n";
            }
            append(out, line);
            statements(out, rng, depth + 1, 1 + static_cast<int>(rng.below(3)));
            indent(out, depth);
            append(out, "}\n");
            continue;
        }
        if (pick == 3) {
            line = "/* ";
            line += ranked_word(rng);
            line += " ";
            line += ranked_word(rng);
            line += " ";
            line += identifier(rng);
            line += " */\n";
        } else if (pick <= 5) {
            line = TYPES[rng.below(TYPES.size())];
            line += " ";
            line += identifier(rng);
            line += " = ";
            line += expression(rng);
            line += ";\n";
        } else if (pick <= 8) {
            line = identifier(rng);
            line += rng.chance(50) ? " += " : " = ";
            line += expression(rng);
            line += ";\n";
        } else {
            line = "return " + expression(rng) + ";\n";
        }
        append(out, line);
    }
}

// --- the kinds ---------------------------------------------------------------

void put_le(Bytes &out, std::uint32_t value, int nbytes)
{
    for (int i = 0; i < nbytes; i++)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes text(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out;
    Wrapper line{out};
    while (out.size() < size) {
        for (std::uint32_t sentences = 2 + rng.below(6); sentences > 0 && out.size() < size; sentences--) {
            const std::uint32_t words = 4 + rng.below(14);
            for (std::uint32_t w = 0; w < words; w++) {
                std::string word = sentence_word(rng);
                if (w == 0 && word[0] >= 'a' && word[0] <= 'z')
                    word[0] = static_cast<char>(word[0] - 'a' + 'A');
                if (w + 1 == words)
                    word += rng.chance(80) ? "." : rng.chance(50) ? "?" : "!";
                else if (rng.chance(8))
                    word += rng.chance(80) ? "," : ";";
                line.word(word);
            }
        }
        line.paragraph();
    }
    out.resize(size);
    return out;
}

Bytes source_code(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out;
    while (out.size() < size) {
        std::string head = "/* ";
        head += ranked_word(rng);
        head += " ";
        head += identifier(rng);
        head += " of the ";
        head += ranked_word(rng);
        head += " */\n";
        if (rng.chance(50))
            head += "static ";
        head += TYPES[rng.below(TYPES.size())];
        head += " ";
        head += identifier(rng);
        head += "(";
        for (std::uint32_t p = 1 + rng.below(3); p > 0; p--) {
            head += TYPES[rng.below(TYPES.size())];
            head += " ";
            head += identifier(rng);
            if (p > 1)
                head += ", ";
        }
        head += ")\n{\n";
        append(out, head);
        statements(out, rng, 1, 2 + static_cast<int>(rng.below(8)));
        append(out, "}\n\n");
    }
    out.resize(size);
    return out;
}

Bytes binary_table(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out;
    std::uint32_t id = rng.below(1000);
    std::uint32_t time = 1700000000u + rng.below(1u << 20);
    std::array<std::uint32_t, 8> prices{};
    for (auto &price : prices) {
        price = 100 * (1 + rng.below(500));
        if (rng.chance(50))
            price -= 1;
    }
    while (out.size() < size) {
        id += 1 + (rng.chance(90) ? 0 : rng.below(3));
        time += rng.below(600);
        const std::uint32_t category = rng.below(8);
        put_le(out, id, 4);
        put_le(out, time, 4);
        put_le(out, category, 2);
        put_le(out, rng.chance(70) ? 1 + rng.below(4) : rng.below(1000), 2);
        put_le(out, rng.chance(80) ? prices[category] : rng.below(100000), 4);
    }
    out.resize(size);
    return out;
}

Bytes runs(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    std::array<std::uint8_t, 4> alphabet{};
    for (auto &value : alphabet)
        value = rng.byte();
    Bytes out;
    while (out.size() < size) {
        const std::uint8_t value = rng.chance(85) ? alphabet[rng.below(4)] : rng.byte();
        const std::uint32_t kind = rng.below(10);
        const std::uint32_t length = kind < 6 ? 1 + rng.below(8) : kind < 9 ? 9 + rng.below(300) : 300 + rng.below(5000);
        out.insert(out.end(), length, value);
    }
    out.resize(size);
    return out;
}

Bytes random_bytes(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out(size);
    for (auto &b : out)
        b = rng.byte();
    return out;
}

Bytes all_byte_values(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out;
    for (int v = 0; v < 256; v++)
        out.push_back(static_cast<std::uint8_t>(v));
    for (int v = 255; v >= 0; v--)
        out.push_back(static_cast<std::uint8_t>(v));
    std::array<std::uint8_t, 256> permutation{};
    for (int v = 0; v < 256; v++)
        permutation[v] = static_cast<std::uint8_t>(v);
    while (out.size() < size) {
        rng.shuffle(permutation);
        out.insert(out.end(), permutation.begin(), permutation.end());
    }
    out.resize(size);
    return out;
}

Bytes letters(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out(size);
    for (auto &b : out) {
        const std::uint32_t pick = rng.below(9 * 26);
        b = static_cast<std::uint8_t>(pick < 26 ? ' ' : 'a' + pick % 26);
    }
    return out;
}

Bytes mixed(std::size_t size, std::uint64_t seed)
{
    using Kind = Bytes (*)(std::size_t, std::uint64_t);
    static constexpr Kind KINDS[] = {text, random_bytes, source_code, binary_table, runs, all_byte_values, letters};
    Rng rng{seed};
    Bytes out;
    for (std::size_t k = 0; out.size() < size; k++) {
        const std::size_t stretch = 2048 + rng.below(14336);
        const Bytes piece = KINDS[k % std::size(KINDS)](stretch, rng.next());
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(size);
    return out;
}

Bytes prose(std::size_t size)
{
    static constexpr std::string_view PARAGRAPH =
        "A compressor is trusted with data that exists nowhere else. When the disk fills up, "
        "when memory runs out or the file it reads back has been cut short, it must say so "
        "and stop, and never hand back bytes that were not there. ";
    Bytes out;
    while (out.size() < size)
        append(out, PARAGRAPH);
    out.resize(size);
    return out;
}

const std::vector<std::string> &generator_kinds()
{
    static const std::vector<std::string> kinds = {"text",      "source",  "table", "runs",
                                                   "random",    "all_bytes", "letters", "mixed"};
    return kinds;
}

Bytes generate(std::string_view kind, std::size_t size, std::uint64_t seed)
{
    if (kind == "text")
        return text(size, seed);
    if (kind == "source")
        return source_code(size, seed);
    if (kind == "table")
        return binary_table(size, seed);
    if (kind == "runs")
        return runs(size, seed);
    if (kind == "random")
        return random_bytes(size, seed);
    if (kind == "all_bytes")
        return all_byte_values(size, seed);
    if (kind == "letters")
        return letters(size, seed);
    if (kind == "mixed")
        return mixed(size, seed);
    throw std::invalid_argument("unknown kind of generated data: " + std::string(kind));
}

const std::vector<StandardInput> &standard_inputs()
{
    // Sizes: long enough for many ratio checks and, for text and source, a
    // tree that flushes age at the high orders; short enough that all of
    // them at all nine orders take a few seconds. The short ones end before
    // the first check (turn 256) or just after it.
    static const std::vector<StandardInput> inputs = {
        {"empty", "text", 0, 1},
        {"text-100", "text", 100, 1},
        {"random-300", "random", 300, 1},
        {"text-200k", "text", 200000, 1},
        {"source-150k", "source", 150000, 2},
        {"table-100k", "table", 100000, 3},
        {"runs-100k", "runs", 100000, 4},
        {"random-30k", "random", 30000, 5},
        {"all-bytes-20k", "all_bytes", 20000, 6},
        {"letters-50k", "letters", 50000, 7},
        {"mixed-250k", "mixed", 250000, 8},
    };
    return inputs;
}

}  // namespace talven_test
