#include "model/symbol_ranges.h"

#include <array>
#include <cassert>
#include <cstring>

namespace talven {

namespace {

constexpr unsigned BYTE_VALUES = 256;

// The largest escape count: below this far from the rescale limit, a node's
// scale cannot reach it, whatever is excluded.
constexpr unsigned MAX_ESCAPE_COUNT = 65;

// The division by the largest count, by a multiplication: with
// r = floor(2^16 / largest) + 1, (n * r) >> 16 exceeds n / largest by less
// than n / 2^16 <= 2^-10, which is below the distance 1 / largest of a
// fraction n / largest from the next integer: so for the numerators here
// (at most 64) it is floor(n / largest) exactly. Every coded node divides
// once, on the way to the coder.
constexpr std::array<std::uint32_t, 256> make_largest_reciprocals()
{
    std::array<std::uint32_t, 256> table{};
    for (unsigned largest = 1; largest < 256; largest++)
        table[largest] = (1u << 16) / largest + 1;
    return table;
}

constexpr std::array<std::uint32_t, 256> LARGEST_RECIPROCALS = make_largest_reciprocals();

// The numerator of the escape count, (256 - t) * t / 256, by t = top: t
// enters the estimate, so a node with one entry (t = 0) gets the escape
// count 1, and t = 128 gives the largest numerator, (256 - 128) * 128 / 256
// = 64. A table, since every coded node asks for it.
constexpr std::array<std::uint8_t, 256> make_escape_numerators()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned t = 0; t < 256; t++)
        table[t] = static_cast<std::uint8_t>((BYTE_VALUES - t) * t / BYTE_VALUES);
    return table;
}

constexpr std::array<std::uint8_t, 256> ESCAPE_NUMERATORS = make_escape_numerators();

unsigned escape_count(int top, unsigned largest)
{
    return ((ESCAPE_NUMERATORS[static_cast<unsigned>(top)] * LARGEST_RECIPROCALS[largest]) >> 16) + 1;
}

constexpr bool reciprocals_divide_exactly()
{
    for (unsigned largest = 1; largest < 256; largest++) {
        for (unsigned n = 0; n <= 64; n++) {
            if (((n * LARGEST_RECIPROCALS[largest]) >> 16) != n / largest)
                return false;
        }
    }
    return true;
}
static_assert(reciprocals_divide_exactly(), "the escape count is the same as by division");

// The general pass, for a tree node while exclusions are in force (never
// control_node, which ignores them): one walk over the entries, from the
// last to the first, fills cum_counts and returns the scale. Branch-free: an
// excluded entry adds its count masked to 0. Entries are ordered by falling
// count, so the largest count, excluded or not, is the first.
// With `mark`, the same walk also excludes the node's symbols for the lower
// orders (all entries with a nonzero count but the last): a symbol occurs
// once in a node, so marking an entry right after reading its own flag
// cannot change the node's sum. The last entry, never marked, is summed
// ahead of the loop, so that the loop marks without testing the index, and
// the trailing zero counts apart, so that it marks without testing the
// count; the entries' address is held in a local, since a byte stored may
// alias anything the compiler cannot see is distinct.
template <bool mark>
unsigned sum_counts(Model &model, const EntryView &entries)
{
    const int top = entries.top;
    const SymbolCount *first = entries.first;
    std::uint8_t *excluded = model.excluded;
    std::uint16_t *cum = model.cum_counts;
    cum[top + 2] = 0;
    if (top < 0)
        return 1;
    unsigned total = first[top].count & (excluded[first[top].symbol] - 1u);  // all ones unless excluded
    cum[top + 1] = static_cast<std::uint16_t>(total);
    // The zero counts trail the node (a settled tree node's counts fall
    // from entry 0 on): they add nothing and are not marked.
    int i = top - 1;
    for (; i >= 0 && first[i].count == 0; i--)
        cum[i + 1] = static_cast<std::uint16_t>(total);
    // Two entries a round: the loop's own steps are a fifth of an
    // entry's; unrolled so, expanding and compressing text at orders 3 to 7
    // took 0.5 to 0.7 % fewer instructions (four a round gave less, and
    // cost expanding at order 1 0.4 %).
#pragma GCC unroll 2
    for (; i >= 0; i--) {
        const unsigned count = first[i].count;
        const unsigned symbol = first[i].symbol;
        total += count & (excluded[symbol] - 1u);
        cum[i + 1] = static_cast<std::uint16_t>(total);
        if constexpr (mark)
            excluded[symbol] = 1;  // its count is not 0
    }
    // Listing the marks here cost text 3 % more instructions, in the pass
    // it runs most after the first node; the list serves the wide nodes of
    // data that repeats little, whose narrow nodes mark little.
    if constexpr (mark)
        model.excluded_listed = EXCLUSIONS_UNLISTED;
    const unsigned largest = first[0].count;
    if (largest == 0)
        return 1;
    return total + escape_count(top, largest);
}

// The same scale without exclusions, from the stored total. Entries are
// ordered by falling count, so the first count is the largest.
unsigned stored_scale(const EntryView &entries)
{
    const unsigned largest = entries.top < 0 ? 0 : entries.count(0);
    if (largest == 0)
        return 1;
    return entries.total + escape_count(entries.top, largest);
}

// The scale of a node coded with nothing excluded, halved while it reaches
// RESCALE_LIMIT, with the node's entries as they were summed.
inline FirstNode scale_stored(Model &model, NodeRef ref)
{
    EntryView entries = entry_view(model.store, ref);
    unsigned scale = stored_scale(entries);
    // Rare (the node's total must reach some 16,300, and a count of 255
    // halves it sooner): marked so, the common case falls through instead
    // of jumping out of line and back.
    if (scale >= RESCALE_LIMIT) [[unlikely]] {
        do {
            halve_node(model, ref);
            entries = entry_view(model.store, ref);
            scale = stored_scale(entries);
        } while (scale >= RESCALE_LIMIT);
    }
    return FirstNode{entries, scale};
}

// The same into cum_counts[0] and [1]. cum_filled is the caller's to
// clear.
inline void fill_stored_scale(Model &model, NodeRef ref)
{
    const FirstNode node = scale_stored(model, ref);
    model.cum_counts[1] = static_cast<std::uint16_t>(node.entries.total);
    model.cum_counts[0] = static_cast<std::uint16_t>(node.scale);
}

// The walk from entry 0, which ends at the total, down to `wanted`, with
// nothing excluded: every count is effective. The escape when the node
// lacks the symbol or holds it with count 0.
inline Located walk_to_symbol(EntryView entries, unsigned total, unsigned scale, int symbol, int wanted)
{
    unsigned high = total;
    for (int i = 0; i <= entries.top; i++) {
        const SymbolCount entry = entries.entry(i);
        if (entry.symbol == wanted) {
            if (entry.count == 0)
                break;
            return Located{symbol,
                           CodingRange{static_cast<std::uint16_t>(high - entry.count), static_cast<std::uint16_t>(high),
                                       static_cast<std::uint16_t>(scale)},
                           i};
        }
        high -= entry.count;
    }
    return Located{ESCAPE, CodingRange{static_cast<std::uint16_t>(total), static_cast<std::uint16_t>(scale),
                                       static_cast<std::uint16_t>(scale)}};
}

// The inverse walk: the entry whose range [high - count_i, high) holds
// the count (below `high`), with the counts given by `effective_count`,
// from entry `first`, whose range ends at `high` (entry 0 and the total,
// unless a faster pass has gone over the first entries already).
// at_least(bound) tells whether the count is at least `bound`: a count
// compared, or the decoder's window compared by products. The counts below
// `high` sum to it down to 0, so the walk ends.
struct FoundCount {
    int index;
    unsigned low;
    unsigned high;
};

template <typename AtLeast, typename Effective>
inline FoundCount walk_to_count(EntryView entries, int first, unsigned high, AtLeast at_least,
                                Effective effective_count)
{
    for (int i = first;; i++) {
        const unsigned low = high - effective_count(entries.entry(i));
        if (at_least(low))
            return FoundCount{i, low, high};
        high = low;
    }
}

// Below this many values listed as excluded, a wide node's excluded counts
// are looked up by value and taken from the stored total: one lookup a
// value, where effective_total() passes over the node's entries or over
// all 256 values.
constexpr unsigned LISTED_SUM_LIMIT = 32;

// The scale of a wide node with exclusions in force, its total summed from
// the list of excluded values when it is short, else as its layout sums
// fastest (effective_total()). Entries are ordered by falling count, so the
// first count is the largest.
unsigned wide_scale(Model &model, const EntryView &entries)
{
    const unsigned total =
        model.excluded_listed < LISTED_SUM_LIMIT
            ? entries.total - listed_counts(model.store, entries, model.excluded_list, model.excluded_listed)
            : effective_total(model.store, entries, model.excluded);
    model.cum_counts[1] = static_cast<std::uint16_t>(total);
    const unsigned largest = entries.count(0);
    if (largest == 0)
        return 1;
    return total + escape_count(entries.top, largest);
}

// Flags that exclude nothing, for control_node, which ignores exclusions.
constexpr std::uint8_t NO_EXCLUSIONS[BYTE_VALUES] = {};

// The flags that apply to a node of `order`.
inline const std::uint8_t *exclusions_at(const Model &model, int order)
{
    return order == CONTROL_ORDER ? NO_EXCLUSIONS : model.excluded;
}

// The effective count of an entry: 0 when its symbol is excluded.
inline unsigned effective(const std::uint8_t *excluded, SymbolCount entry)
{
    return entry.count & static_cast<std::uint8_t>(excluded[entry.symbol] - 1u);
}

// The walk up from entry `last`, where entry i spans [low, low + its
// effective count), passing four entries at a time while `count` lies at or
// beyond low + the four's effective counts: no entry of four passed could
// have ended the walk, since the sums of its first entries are at most the
// four's. Returns the entry where the walk one entry at a time goes on.
// With nothing excluded (`excluded` null) the counts of four are summed as
// one word (pass_words_up()); with exclusions in force the flags are read
// one by one, but the four share one comparison. Random data decodes most
// of its bytes so, at orders 1 and 0 of flat wide nodes. Out of line, one
// call for both: the decoder's loop keeps its shape on text.
[[gnu::noinline]] int pass_counts_up(EntryView view, int last, unsigned count, unsigned &low,
                                     const std::uint8_t *excluded)
{
    if (excluded == nullptr)
        return pass_words_up(view, last, count, low);
    int i = last;
    for (; i >= 3; i -= 4) {
        const unsigned four = effective(excluded, view.entry(i)) + effective(excluded, view.entry(i - 1)) +
                              effective(excluded, view.entry(i - 2)) + effective(excluded, view.entry(i - 3));
        if (count < low + four)
            break;
        low += four;
    }
    return i;
}

// Below this many entries the walk a byte at a time stays: on text the
// symbol is mostly among the first few entries of its node.
constexpr int WORD_SUM_ENTRIES = 16;

// The low end of the range of entry i of a wide node whose cum_counts
// holds only the scale and the total: the effective counts on one side of
// the entry, summed from the nearer end (entry 0 ends at the total, the
// last entry starts at 0); with nothing excluded, a long side a word at a
// time. Out of line: inlined, it made the encoder's loop 1 % longer on
// text, where wide nodes are few.
// The effective counts of entries [from, to) of a wide node while few
// values are excluded and listed: summed a word at a time, less the
// excluded values' counts on that side, looked up by value.
unsigned listed_side_sum(const Model &model, const EntryView &entries, int from, int to)
{
    return word_sum(entries, from, to) -
           listed_counts_in(model.store, entries, model.excluded_list, model.excluded_listed, from, to);
}

[[gnu::noinline]] unsigned wide_low(const Model &model, EntryView entries, int i, const std::uint8_t *excluded)
{
    const int top = entries.top;
    if (2 * i < top) {
        unsigned low = model.cum_counts[1] - entries.count(i);
        if (!model.any_excluded && i >= WORD_SUM_ENTRIES)
            return low - word_sum(entries, 0, i);
        if (model.excluded_listed < LISTED_SUM_LIMIT && i >= WORD_SUM_ENTRIES)
            return low - listed_side_sum(model, entries, 0, i);
        for (int j = 0; j < i; j++)
            low -= effective(excluded, entries.entry(j));
        return low;
    }
    if (!model.any_excluded && top - i >= WORD_SUM_ENTRIES)
        return word_sum(entries, i + 1, top + 1);
    if (model.excluded_listed < LISTED_SUM_LIMIT && top - i >= WORD_SUM_ENTRIES)
        return listed_side_sum(model, entries, i + 1, top + 1);
    // The entries after the first zero count add nothing.
    unsigned low = 0;
    for (int j = i + 1; j <= top && entries.count(j) != 0; j++)
        low += effective(excluded, entries.entry(j));
    return low;
}

// The byte sum of a word whose byte lanes add up to less than 256.
constexpr unsigned lane_sum(std::uint64_t lanes) { return static_cast<unsigned>((lanes * 0x0101010101010101u) >> 56); }

// Byte values above `byte` whose flag is set. Flags are 0 or 1, so eight of
// them read as one 64-bit word add lane by lane: the values up to the next
// multiple of 8 one by one, then whole groups of eight, at most 31 of them,
// whose lanes stay below 32 and their sum below 256, so one multiplication
// sums the lanes. Random data reaches uniform_node on a large share of its
// bytes, and a loop over the values above `byte` ran 128 steps on average.
// Kept out of line: inlined, the compiler ran the groups' loop ahead of the
// test for uniform_node, on every byte (text pays 5 % more instructions).
[[gnu::noinline]] unsigned excluded_above(const Model &model, unsigned byte)
{
    const unsigned first = byte + 1;
    const unsigned first_group = (first + 7) / 8;
    unsigned n = 0;
    for (unsigned b = first; b < 8 * first_group; b++)
        n += model.excluded[b];
    std::uint64_t lanes = 0;
    for (unsigned group = first_group; group < BYTE_VALUES / 8; group++) {
        std::uint64_t flags;
        std::memcpy(&flags, model.excluded + 8 * group, sizeof flags);
        lanes += flags;
    }
    return n + lane_sum(lanes);
}

void compute_uniform_counts(Model &model)
{
    const unsigned offered = model.excluded_listed != EXCLUSIONS_UNLISTED
                                 ? BYTE_VALUES - model.excluded_listed
                                 : BYTE_VALUES - excluded_above(model, 0) - model.excluded[0];
    model.cum_counts[1] = static_cast<std::uint16_t>(offered);
    model.cum_counts[0] = static_cast<std::uint16_t>(offered + 1);  // the escape count is 1 at t = 255
}

}  // namespace

void compute_cum_counts(Model &model, NodeRef ref)
{
    if (ref == model.uniform_node) {
        compute_uniform_counts(model);
        model.cum_filled = false;
        return;
    }
    if (model.coding_order >= 0)
        settle_counts(model, ref);
    model.cum_marked = false;
    if (!model.any_excluded || model.coding_order == CONTROL_ORDER) {
        fill_stored_scale(model, ref);
        model.cum_filled = false;
        return;
    }
    // With exclusions in force the node is summed: a wide node as
    // wide_scale() says, any other by walking its entries. When its counts cannot reach
    // the rescale limit (the usual case), that walk marks its symbols too:
    // they are final. Otherwise the node may be halved first, and the marks
    // wait for exclude_offered().
    const EntryView entries = entry_view(model.store, ref);
    if (has_wide_index(model.store, entries)) {
        unsigned scale = wide_scale(model, entries);
        while (scale >= RESCALE_LIMIT) {
            halve_node(model, ref);
            scale = wide_scale(model, entry_view(model.store, ref));
        }
        model.cum_counts[0] = static_cast<std::uint16_t>(scale);
        model.cum_filled = false;
        return;
    }
    unsigned scale;
    if (entries.total + MAX_ESCAPE_COUNT < RESCALE_LIMIT) {
        scale = sum_counts<true>(model, entries);
        model.cum_marked = true;
    } else {
        scale = sum_counts<false>(model, entries);
        while (scale >= RESCALE_LIMIT) {
            halve_node(model, ref);
            scale = sum_counts<false>(model, entry_view(model.store, ref));
        }
    }
    model.cum_counts[0] = static_cast<std::uint16_t>(scale);
    model.cum_filled = true;
}

Located locate_symbol(const Model &model, NodeRef ref, int symbol, int order)
{
    const std::uint16_t *cum = model.cum_counts;
    const Located escape{ESCAPE, CodingRange{cum[1], cum[0], cum[0]}};
    if (ref == model.uniform_node) {
        if (symbol < 0)
            return escape;
        const auto low = static_cast<unsigned>(BYTE_VALUES - 1 - symbol) - excluded_above(model, symbol);
        return Located{symbol, CodingRange{static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(low + 1), cum[0]}};
    }
    const EntryView entries = entry_view(model.store, ref);
    // Events are stored with their sign reversed and live only in
    // control_node; elsewhere a negative value matches no entry.
    const int wanted = order == CONTROL_ORDER ? -symbol : symbol;
    if (wanted < 0 || wanted > 255)
        return escape;
    const std::uint8_t *excluded = exclusions_at(model, order);
    const auto range = [&](unsigned low, unsigned count, int i) {
        return Located{symbol, CodingRange{static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(low + count), cum[0]},
                       i};
    };
    if (entries.top >= WIDE_THRESHOLD - 1 && has_wide_index(model.store, entries)) {
        // Found through the index. Unless cum_counts holds the layout, the
        // range follows from the effective counts on one side of the entry,
        // summed from the nearer end (entry 0 ends at the total, the last
        // entry starts at 0).
        const int i = find_entry(model.store, entries, static_cast<std::uint8_t>(wanted));
        if (i > entries.top)
            return escape;
        // The update reads the entry's children slot, coded or escaped:
        // random data's order-2 nodes, wide and far beyond the caches,
        // escape so on nearly every byte, and the update comes after the
        // lower orders have coded it.
        prefetch_slot(model.store, entries, i);
        if (entries.count(i) == 0)
            return escape;
        if (model.cum_filled)
            return Located{symbol, CodingRange{cum[i + 2], cum[i + 1], cum[0]}, i};
        return range(wide_low(model, entries, i, excluded), entries.count(i), i);
    }
    // A node whose counts are all 0 predicts nothing, whatever is
    // excluded: its escape, without a walk over its entries. Random data
    // meets one below the top order on nearly every byte, aged to nothing
    // by the flushes. The stored total is enough to tell: a count at 0
    // stays 0 however many flushes the node has not seen yet.
    if (entries.total == 0)
        return escape;
    // One walk from entry 0, which ends at the total, down to the symbol;
    // with nothing excluded (the first node of a turn, nearly always) every
    // count is effective.
    if (excluded == NO_EXCLUSIONS || !model.any_excluded)
        return walk_to_symbol(entries, cum[1], cum[0], symbol, wanted);
    for (int i = 0; i <= entries.top; i++) {
        if (static_cast<int>(entries.symbol(i)) == wanted) {
            if (entries.count(i) == 0)
                break;
            return Located{symbol, CodingRange{cum[i + 2], cum[i + 1], cum[0]}, i};
        }
    }
    return escape;
}

Located locate_count(const Model &model, NodeRef ref, ScaledWindow window, int order)
{
    const std::uint16_t *cum = model.cum_counts;
    assert(!count_at_least(window, cum[0]) && "a reader decodes counts inside the scale only");
    if (count_at_least(window, cum[1]))
        return Located{ESCAPE, CodingRange{cum[1], cum[0], cum[0]}};
    if (ref == model.uniform_node) {
        const unsigned count = window_count(window);
        // Entry b's range starts at the number of offered values above b:
        // walk down from 255 until `count` offered values lie above.
        // Eight flags at a time first: a group whose offered values all
        // lie above `count` is passed whole (flags are 0 or 1, so the lane
        // sum of the group is its number of excluded values).
        unsigned above = 0;
        int byte = BYTE_VALUES - 1;
        for (; byte >= 7; byte -= 8) {
            std::uint64_t group;
            std::memcpy(&group, model.excluded + byte - 7, sizeof group);
            const unsigned offered = 8 - lane_sum(group);
            if (above + offered > count)
                break;
            above += offered;
        }
        for (;; byte--) {
            if (model.excluded[byte] == 0) {
                if (above == count)
                    break;
                above++;
            }
        }
        return Located{byte, CodingRange{static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(count + 1), cum[0]}};
    }
    const EntryView entries = entry_view(model.store, ref);
    int i = 0;
    unsigned low;
    unsigned high;
    if (model.cum_filled) {
        // cum[i + 1] does not increase with i, and cum[1] > count; the first
        // entry whose lower bound cum[i + 2] is at or below the count owns
        // it, found by binary search. Empty ranges (zero or excluded counts)
        // are passed over because their lower bound equals the next one's.
        int end = entries.top;
        while (i < end) {
            const int middle = (i + end) / 2;
            if (!count_at_least(window, cum[middle + 2]))
                i = middle + 1;
            else
                end = middle;
        }
        low = cum[i + 2];
        high = cum[i + 1];
    } else {
        const std::uint8_t *excluded = exclusions_at(model, order);
        // A count in the lower half of the total of a wide node whose
        // counts are nearly flat (random data makes such nodes) is found
        // sooner walking up from 0, from the last nonzero count: the walk
        // from entry 0 would pass half the node on average. Where the
        // counts are skewed (text), the lower half of the total is spread
        // over the many small counts of the tail, and the walk from entry
        // 0 stays the shorter. The counts fall from entry 0 on, so a
        // binary search finds the first zero; the entries behind it span
        // nothing.
        // Flat: the largest count at most a sixteenth of the total (so
        // that a skewed node pays no search), and at most four times the
        // mean of the nonzero counts.
        //
        // With nothing excluded, the walks over such a node pass four
        // entries a word at a time while the count lies beyond them.
        const bool wide = entries.top >= WIDE_THRESHOLD - 1;
        const unsigned count = wide ? window_count(window) : 0;
        int zero = entries.top + 1;
        bool from_low_end = false;
        if (wide && 2 * count < cum[1] && 16u * entries.count(0) <= entries.total) {
            for (int first = 0; first < zero;) {
                const int middle = (first + zero) / 2;
                if (entries.count(middle) != 0)
                    first = middle + 1;
                else
                    zero = middle;
            }
            from_low_end = entries.count(0) * static_cast<unsigned>(zero) <= 4u * entries.total;
        }
        if (from_low_end) {
            // Entry i spans [low, low + count_i); count < cum[1] ends the
            // walk by entry 0.
            low = 0;
            i = zero - 1;
            i = pass_counts_up(entries, i, count, low, model.any_excluded ? excluded : nullptr);
            for (;; i--) {
                const unsigned here = effective(excluded, entries.entry(i));
                if (count < low + here) {
                    high = low + here;
                    break;
                }
                low += here;
            }
        } else {
            // Walking down from the total, from entry 0, as the writer's
            // search does: entries are ordered by falling count, so the walk
            // ends soonest on average, and a byte that dominates its node
            // (a long run) is found at once. Entry i spans
            // [high - count_i, high).
            int first = 0;
            high = cum[1];
            if (wide && !model.any_excluded)
                first = pass_words_down(entries, count, high);
            const auto effective_count = [excluded](SymbolCount entry) { return effective(excluded, entry); };
            const FoundCount found =
                wide ? walk_to_count(entries, first, high, [count](unsigned bound) { return count >= bound; },
                                     effective_count)
                     : walk_to_count(entries, first, high,
                                     [window](unsigned bound) { return count_at_least(window, bound); },
                                     effective_count);
            i = found.index;
            low = found.low;
            high = found.high;
        }
    }
    const int stored = static_cast<int>(entries.symbol(i));
    const int symbol = order == CONTROL_ORDER ? -stored : stored;
    return Located{symbol, CodingRange{static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(high), cum[0]}, i};
}

namespace {

// compute_cum_counts() for the first node of a turn, for both directions:
// a tree node with nothing excluded, whose stored total is not 0. Returns
// the node's entries, settled, and its scale, which it leaves out of
// cum_counts: no one reads them there (the next node of the turn computes
// its own), and their two stores were a cost of every byte.
//
// A node whose counts are all 0 does not come here: its scale is 1, the
// escape's range all of it, whatever its age, so neither its entry block
// is read nor the node settled (the update settles it before it counts the
// byte there); the loops pass it with pass_empty_nodes(). Random data meets
// its top-order contexts so once the walk of model_aging.h has settled them
// to nothing since they were last met, and their blocks, asked for by the
// advance, then have until the update to arrive instead of holding up the
// turn's first step.
inline FirstNode first_counted_scale(Model &model, NodeRef ref)
{
    // cum_marked is already false: only a node summed with exclusions in
    // force sets it, and the turn's end clears it with the exclusions.
    // cum_filled is read only right after compute_cum_counts(), which sets it.
    assert(model.coding_order >= 0 && "the first node of a turn is a tree node");
    assert(node_total(model.store, ref) != 0 && "a node whose counts are all 0 escapes without a look");
    assert(!model.any_excluded && !model.cum_marked && "nothing is excluded yet in the turn");
    // A node with counts has entries: only its age is to be looked at.
    if (counts_age(model.store, ref) != model.age)
        settle_counts(model, ref);
    const FirstNode first = scale_stored(model, ref);
    assert(first.entries.top < WIDE_THRESHOLD - 1 && "a wide node takes the general path");
    return first;
}

}  // namespace

Located locate_first_symbol(Model &model, NodeRef ref, int symbol)
{
    const FirstNode first = first_counted_scale(model, ref);
    return walk_to_symbol(first.entries, first.entries.total, first.scale, symbol, symbol);
}

FirstNode first_entries(Model &model, NodeRef ref) { return first_counted_scale(model, ref); }

Located locate_first_count(const FirstNode &first, ScaledWindow window)
{
    const EntryView &entries = first.entries;
    const unsigned total = entries.total;
    const unsigned scale = first.scale;
    if (count_at_least(window, total))
        return Located{ESCAPE, CodingRange{static_cast<std::uint16_t>(total), static_cast<std::uint16_t>(scale),
                                           static_cast<std::uint16_t>(scale)}};
    assert(entries.top < WIDE_THRESHOLD - 1 && "a wide node takes the general path");
    const FoundCount found =
        walk_to_count(entries, 0, total, [window](unsigned bound) { return count_at_least(window, bound); },
                      [](SymbolCount entry) { return entry.count; });
    return Located{static_cast<int>(entries.symbol(found.index)),
                   CodingRange{static_cast<std::uint16_t>(found.low), static_cast<std::uint16_t>(found.high),
                               static_cast<std::uint16_t>(scale)},
                   found.index};
}

void exclude_offered(Model &model, NodeRef ref)
{
    if (ref == model.uniform_node)
        return;
    if (model.cum_marked) {
        model.any_excluded = true;
        return;
    }
    // Counts all 0 offer nothing; their entries are not read (see
    // fill_first_scale()), nor where they are.
    if (node_total(model.store, ref) == 0)
        return;
    const EntryView entries = entry_view(model.store, ref);
    // A busy wide node by byte value, in vector code.
    if (flag_offered_by_value(model.store, entries, model.excluded)) {
        model.any_excluded = true;
        model.excluded_listed = EXCLUSIONS_UNLISTED;
        return;
    }
    // A node that offers nothing (no entries, or only its last) leaves the
    // lower orders on the short path that needs no exclusion. The nonzero
    // counts lead the entries, so the walk ends at the first zero.
    bool offered = false;
    unsigned listed = model.excluded_listed;
    const unsigned listing = listed != EXCLUSIONS_UNLISTED;
    for (int i = 0; i < entries.top && entries.count(i) != 0; i++) {
        const std::uint8_t symbol = entries.symbol(i);
        model.excluded_list[exclusion_slot(listed)] = symbol;
        listed += (model.excluded[symbol] ^ 1u) & listing;
        model.excluded[symbol] = 1;
        offered = true;
    }
    model.excluded_listed = static_cast<std::uint16_t>(listed);
    model.any_excluded = model.any_excluded || offered;
}

// Below this many values listed, the flags are cleared one by one; from it
// on (and unlisted) all 256 at once.
constexpr unsigned LISTED_CLEAR_LIMIT = 16;

void clear_exclusions(Model &model)
{
    if (!model.any_excluded)
        return;
    if (model.excluded_listed < LISTED_CLEAR_LIMIT) {
        for (unsigned k = 0; k < model.excluded_listed; k++)
            model.excluded[model.excluded_list[k]] = 0;
    } else {
        std::memset(model.excluded, 0, sizeof model.excluded);
    }
    model.excluded_listed = 0;
    model.any_excluded = false;
    model.cum_marked = false;
}

}  // namespace talven
