/*
 * Builds byte strings for tests: a size and, except in prose(), a seed fix every byte. generate()
 * picks a generator by name, and each basic generator starts its own Rng from the seed, so calls
 * share no generator state and may come in any order. The helpers draw from the Rng they are
 * handed by reference, so one draw added, dropped or moved changes what follows it. Most
 * generators append whole units (sentences, functions, records, runs) until the buffer reaches the
 * size, then cut it back, often in the middle of a unit. mixed() and text_noise_text() are put
 * together from other generators and change whenever those do.
 */
#include "support/datagen.h"

#include <array>
#include <stdexcept>

namespace talven_test {

namespace {

void append(Bytes &out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The word model: a few classes of English words, each list by rank (the
// first ones drawn far more often, as in English), and a small grammar of
// clauses over them, so that the text has the local structure of prose
// (a determiner before a noun, a verb after a subject, recurring phrases)
// and not only its letter frequencies.
constexpr std::string_view DETERMINERS[] = {"the", "a", "this", "his", "her", "their", "that", "every", "some", "our", "no", "its"};
constexpr std::string_view ADJECTIVES[] = {"old", "new", "small", "great", "long", "little", "good", "same", "last", "dark",
                              "quiet", "open", "early", "whole", "narrow", "cold"};
// Used by text() and also by the comments that source_code() writes, so an edit here changes the
// bytes of both. The order matters as much as the words, because ranked() takes the position as
// the frequency.
constexpr std::string_view NOUNS[] = {"man", "time", "house", "day", "way", "river", "world", "hand", "life", "door", "child",
                         "eye", "woman", "place", "work", "night", "letter", "morning", "question", "evening",
                         "road", "window", "voice", "table", "file", "stream", "model", "context", "order", "count"};
constexpr std::string_view VERBS[] = {"was", "had", "saw", "made", "took", "found", "gave", "told", "kept", "left",
                         "brought", "opened", "followed", "read", "heard", "closed", "wrote", "carried"};
constexpr std::string_view PREPOSITIONS[] = {"of", "in", "to", "with", "on", "at", "from", "by", "into", "over", "after",
                                "under", "through", "before"};
constexpr std::string_view CONJUNCTIONS[] = {"and", "but", "so", "while", "because", "when", "or"};
constexpr std::string_view PRONOUNS[] = {"he", "she", "it", "they", "I", "we", "you"};
constexpr std::string_view ADVERBS[] = {"then", "again", "never", "still", "soon", "always", "often", "slowly"};

// Drawn uniformly, unlike the lists above. The stated size has to match the list: with fewer
// entries the array would still compile and end in empty views, which made_up_word() could then
// draw. Each entry starts with a lowercase ASCII letter, which noun_phrase() relies on to
// capitalise a name.
constexpr std::array<std::string_view, 24> SYLLABLES = {
    "ka", "lo", "mer", "tin", "sa", "ve", "dor", "qui", "an", "el", "bra", "gus",
    "fen", "hol", "ri", "po", "nus", "ter", "wy", "zo", "cha", "ith", "mon", "dre",
};

// A word of `words` drawn with weight 1000 / (rank + 2).
template <std::size_t N>
std::string_view ranked(Rng &rng, const std::string_view (&words)[N])
{
    // The weights are rounded down to integers, and the loop below recomputes them with the same
    // expression, so the two must stay alike. For the seven pronouns they are 500, 333, 250, 200,
    // 166, 142 and 125, a total of 1716.
    std::uint32_t total = 0;
    for (std::size_t rank = 0; rank < N; rank++)
        total += 1000 / static_cast<std::uint32_t>(rank + 2);
    std::uint32_t pick = rng.below(total);
    // Walks down the weights until the pick falls inside one. With the pronouns, a pick of 600
    // exceeds the 500 of "he", leaves 100, and 100 is below 333, so "she" is returned. Since the
    // pick is below the total, the walk stops before the end of the list.
    std::size_t rank = 0;
    for (; pick >= 1000 / static_cast<std::uint32_t>(rank + 2); rank++)
        pick -= 1000 / static_cast<std::uint32_t>(rank + 2);
    return words[rank];
}

// Joins two to four syllables; the count is drawn first, then one syllable at a time, and the same
// syllable may come twice.
std::string made_up_word(Rng &rng)
{
    std::string word;
    for (std::uint32_t n = 2 + rng.below(3); n > 0; n--)
        word += SYLLABLES[rng.below(SYLLABLES.size())];
    return word;
}

// Appends words to lines that wrap before column 72.
struct Wrapper {
    Bytes &out;
    // Characters already on the current line. Zero means the line is empty, so the next word gets
    // neither a space nor a line break before it.
    std::size_t column = 0;
    void word(std::string_view w)
    {
        // The 1 is the space that would come before the word. At column 66 a word of five letters
        // makes exactly 72 and stays, while one of six goes to the next line. A word longer than a
        // line is not split.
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

// noun phrase: determiner, sometimes an adjective or a number, a noun; now
// and then a made-up name instead.
void noun_phrase(Rng &rng, std::vector<std::string> &words)
{
    // A name stands for the whole phrase, hence the early return without determiner or noun.
    if (rng.chance(5)) {
        std::string name = made_up_word(rng);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        words.push_back(name);
        return;
    }
    if (rng.chance(4)) {
        // The number takes the place of determiner and adjective: 2 to 21 in seven cases of ten,
        // otherwise 2 to 2001. Starting at 2 avoids a count of one or zero before the noun.
        words.push_back(std::to_string(2 + rng.below(rng.chance(70) ? 20 : 2000)));
    } else {
        words.emplace_back(ranked(rng, DETERMINERS));
        if (rng.chance(30))
            words.emplace_back(ranked(rng, ADJECTIVES));
    }
    words.emplace_back(ranked(rng, NOUNS));
}

// clause: subject, verb, object or adverb, sometimes a prepositional phrase.
void clause(Rng &rng, std::vector<std::string> &words)
{
    // Whichever branches are taken, a clause adds at least three words (subject, verb, and an
    // adverb or object), so text() can use front() and back() without checking for an empty list.
    if (rng.chance(40))
        words.emplace_back(ranked(rng, PRONOUNS));
    else
        noun_phrase(rng, words);
    words.emplace_back(ranked(rng, VERBS));
    if (rng.chance(15))
        words.emplace_back(ranked(rng, ADVERBS));
    else
        noun_phrase(rng, words);
    // Each further phrase needs another 45 percent draw, so the number has no fixed limit but
    // averages a little under one.
    while (rng.chance(45)) {
        words.emplace_back(ranked(rng, PREPOSITIONS));
        noun_phrase(rng, words);
    }
}

// --- source ------------------------------------------------------------------

constexpr std::array<std::string_view, 20> NAME_PARTS = {
    "node", "count", "total", "buffer", "index", "length", "order", "state", "entry", "limit",
    "next", "first", "last", "table", "range", "scale", "symbol", "input", "output", "size",
};
// This table and the two after it are drawn uniformly, by index, so reordering their entries
// changes the generated source.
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
    // Three operands in ten are numbers, mostly below 16 and otherwise below 65536; the rest are
    // identifiers.
    if (rng.chance(30))
        return std::to_string(rng.chance(70) ? rng.below(16) : rng.below(65536));
    return identifier(rng);
}

std::string expression(Rng &rng)
{
    // One draw per statement: the order in which the operands of a + are
    // evaluated is unspecified, and would make the bytes compiler-dependent.
    std::string e = operand(rng);
    // Adds zero to two operators, each with its operand, so an expression has one to three
    // operands. No parentheses are written.
    for (std::uint32_t n = rng.below(3); n > 0; n--) {
        e += ' ';
        e += OPERATORS[rng.below(OPERATORS.size())];
        e += ' ';
        e += operand(rng);
    }
    return e;
}

void indent(Bytes &out, int depth) { out.insert(out.end(), static_cast<std::size_t>(4 * depth), ' '); }

// Writes `count` statements at the given depth straight into `out`, calling itself for the bodies
// of loops and conditions. Lines are assembled with one draw per statement, for the reason given
// in expression().
void statements(Bytes &out, Rng &rng, int depth, int count)
{
    for (int s = 0; s < count; s++) {
        indent(out, depth);
        // Picks 0 to 2 open a block, 3 is a comment, 4 and 5 a declaration, 6 to 8 an assignment
        // and 9 a return. From depth 3 on only 5 to 9 can come up, so no block opens there and the
        // recursion ends, with an indentation of at most 12 spaces when the caller starts at depth
        // 1.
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
            // The opening line must already be in `out`, since the one to three statements of the
            // body are appended directly after it.
            statements(out, rng, depth + 1, 1 + static_cast<int>(rng.below(3)));
            indent(out, depth);
            append(out, "}\n");
            continue;
        }
        if (pick == 3) {
            line = "/* ";
            line += ranked(rng, NOUNS);
            line += " ";
            line += ranked(rng, NOUNS);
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
    // Lowest byte first, so 0x1234 in two bytes becomes 0x34, 0x12. Bits above `nbytes` bytes are
    // dropped, and `nbytes` may be at most 4, because shifting a 32-bit value by 32 is undefined.
    for (int i = 0; i < nbytes; i++)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes text(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out;
    Wrapper line{out};
    std::vector<std::string> words;
    // The size does not influence any draw before it is reached, so a shorter text is a prefix of
    // a longer one with the same seed.
    while (out.size() < size) {
        for (std::uint32_t sentences = 2 + rng.below(6); sentences > 0 && out.size() < size; sentences--) {
            words.clear();
            clause(rng, words);
            while (rng.chance(35)) {
                // Punctuation is attached to the word before it, so the wrapper counts it in the
                // width and never moves it to a line of its own.
                words.back() += rng.chance(70) ? "," : ";";
                words.emplace_back(ranked(rng, CONJUNCTIONS));
                clause(rng, words);
            }
            std::string &first = words.front();
            // The test leaves alone a first word that is a number, a made-up name or "I", where
            // the subtraction would give a wrong character.
            if (first[0] >= 'a' && first[0] <= 'z')
                first[0] = static_cast<char>(first[0] - 'a' + 'A');
            words.back() += rng.chance(85) ? "." : rng.chance(50) ? "?" : "!";
            for (const std::string &word : words)
                line.word(word);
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
        head += ranked(rng, NOUNS);
        head += " ";
        head += identifier(rng);
        head += " of the ";
        head += ranked(rng, NOUNS);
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
            // `p` counts down to 1, so the last parameter gets no comma.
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
        // Prices are multiples of 100 from 100 to 50000, and about half of them are lowered by
        // one, for example 500 to 499.
        price = 100 * (1 + rng.below(500));
        if (rng.chance(50))
            price -= 1;
    }
    while (out.size() < size) {
        // The step is 1 in most records and at most 3, so ids rise strictly until the 32-bit value
        // wraps.
        id += 1 + (rng.chance(90) ? 0 : rng.below(3));
        time += rng.below(600);
        const std::uint32_t category = rng.below(8);
        // The widths 4 + 4 + 2 + 2 + 4 make up the 16 bytes of a record; changing one shifts the
        // distance at which the fields repeat.
        put_le(out, id, 4);
        put_le(out, time, 4);
        put_le(out, category, 2);
        put_le(out, rng.chance(70) ? 1 + rng.below(4) : rng.below(1000), 2);
        // Four times in five the price is the one fixed for the category, so it can be predicted
        // from the field two places earlier. `category` is also the index, so its range must match
        // the size of `prices`.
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
        // The alphabet may hold the same value twice, and neighbouring runs may draw the same
        // value and merge into a longer one.
        const std::uint8_t value = rng.chance(85) ? alphabet[rng.below(4)] : rng.byte();
        const std::uint32_t kind = rng.below(10);
        // Six runs in ten are 1 to 8 bytes long, three are 9 to 308 and one is 300 to 5299.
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
    // Each round shuffles the previous permutation further. Every block of 256 bytes holds each
    // value once, so wherever the output is cut, the counts of two values differ by at most one.
    while (out.size() < size) {
        rng.shuffle(permutation);
        out.insert(out.end(), permutation.begin(), permutation.end());
    }
    // Also shortens the two fixed sweeps when `size` is below 512: 300 bytes are 0 to 255 followed
    // by 255 down to 212.
    out.resize(size);
    return out;
}

Bytes letters(std::size_t size, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out(size);
    for (auto &b : out) {
        // Of the 234 picks, the first 26 give a space, one in nine. The other 208 cover the
        // alphabet exactly eight times, so the letters are equally likely; a pick of 30 gives 30 %
        // 26 = 4, an 'e'.
        const std::uint32_t pick = rng.below(9 * 26);
        b = static_cast<std::uint8_t>(pick < 26 ? ' ' : 'a' + pick % 26);
    }
    return out;
}

Bytes mixed(std::size_t size, std::uint64_t seed)
{
    using Kind = Bytes (*)(std::size_t, std::uint64_t);
    // The stretches follow this order and start again after the last entry, so adding or moving
    // one changes the output. mixed() itself must stay out, or it would call itself.
    static constexpr Kind KINDS[] = {text, random_bytes, source_code, binary_table, runs, all_byte_values, letters};
    Rng rng{seed};
    Bytes out;
    for (std::size_t k = 0; out.size() < size; k++) {
        // Stretches are 2048 to 16383 bytes long, each with a seed of its own, so a kind that
        // comes round again brings new data.
        const std::size_t stretch = 2048 + rng.below(14336);
        const Bytes piece = KINDS[k % std::size(KINDS)](stretch, rng.next());
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(size);
    return out;
}

Bytes text_noise_text(std::size_t size, std::uint64_t seed)
{
    Bytes out = text(size / 3, seed);
    const Bytes middle = random_bytes(size / 3, seed + 1);
    out.insert(out.end(), middle.begin(), middle.end());
    // Takes what the two rounded-down thirds leave, so the total is exact: a size of 100 splits
    // into 33, 33 and 34.
    const Bytes tail = text(size - out.size(), seed + 2);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes prose(std::size_t size)
{
    static constexpr std::string_view PARAGRAPH =
        "A compressor is trusted with data that exists nowhere else. When the disk fills up, "
        "when memory runs out or the file it reads back has been cut short, it must say so "
        "and stop, and never hand back bytes that were not there. ";
    Bytes out;
    // The paragraph ends in a space, so the copies join without running two words together.
    while (out.size() < size)
        append(out, PARAGRAPH);
    out.resize(size);
    return out;
}

const std::vector<std::string> &generator_kinds()
{
    // Every name here has to be one that generate() accepts. The two lists are kept apart, so a
    // new kind must be added to both.
    static const std::vector<std::string> kinds = {"text",      "source",  "table", "runs",
                                                   "random",    "all_bytes", "letters", "mixed"};
    return kinds;
}

// Names are matched exactly, including case. text_noise_text() and prose() have no name here and
// can only be called directly.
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

// The list is built on the first call and the same object is returned from then on. Each entry's
// kind goes to generate(), which throws for a name it does not know.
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
