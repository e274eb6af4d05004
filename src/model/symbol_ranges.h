// Coding ranges: how a node's counts become the sub-ranges the arithmetic
// coder divides its interval by, with exclusion and the escape estimate.
//
// Layout of cum_counts for a node whose top is t (indices 0 to t + 2):
//
//   [0]       the scale: all effective counts plus the escape count
//   [1]       the total of the effective counts; the escape's range starts here
//   [i + 1]   the sum of the effective counts of entries i to t
//   [t + 2]   0
//
// Entry i owns [cum[i + 2], cum[i + 1]): entry 0 lies highest, the last entry
// lowest. The effective count of an entry is its count, or 0 when its symbol
// is excluded (except in control_node, which ignores exclusions).
//
// Escape count: ((256 - t) * t / 256) / largest + 1 with truncating
// divisions, where t counts every entry (zero and excluded ones included) and
// `largest` is the largest count, excluded entries included. It is 1 to 65.
//
// Traps:
//   - A node's own symbols are excluded for the lower orders only once it is
//     escaped from (exclude_offered()): a node that codes the symbol ends the
//     turn, and the marks would be cleared unread.
//   - The last entry of a node is never marked, whatever its count.
//   - A scale of RESCALE_LIMIT or more halves the node for good and starts
//     over; the scale handed to the coder is therefore at most 16382.
//
// Short cuts that give the same ranges:
//   - With no exclusion in force (the first node of a turn), the node's
//     stored total is cum_counts[1], its first count is the largest (entries
//     are ordered by falling count), and an entry's range is found by
//     walking down from the total; only cum_counts[0] and [1] are filled.
//   - uniform_node's counts are all 1 for the whole run, so entry b's range
//     starts at the number of byte values above b that are not excluded,
//     and its scale is the number not excluded plus 1. It marks nothing: the
//     only node coded after it is control_node, which ignores exclusions.
#pragma once

#include <cstdint>

#include "coder/coder_interval.h"
#include "model/context_node.h"
#include "model/model_update.h"

namespace talven {

// A scale at this value or above is halved: it keeps a count times the
// coder's interval width (at most 2^16) below 2^31.
constexpr unsigned RESCALE_LIMIT = 16383;

// Marks the result of locate_symbol() / locate_count() that is not a symbol.
constexpr int ESCAPE = -3;

// A range of cumulative counts: low_count < high_count <= scale <= 16382.
struct CodingRange {
    std::uint16_t low_count;
    std::uint16_t high_count;
    std::uint16_t scale;
};

// What a node says about one symbol: `symbol` is the byte (0..255), the event
// (FLUSH_SYMBOL, END_SYMBOL) or ESCAPE; `range` is its coding range; `index`
// the entry that holds the symbol in a tree node (so that the update need
// not search for it again), else NO_INDEX.
struct Located {
    int symbol;
    CodingRange range;
    int index = NO_INDEX;
};

// Computes the scale and total of `node`, whose order is model.coding_order,
// into cum_counts[0] and [1] (and the whole layout when exclusions apply),
// after bringing a tree node up to the model's age and halving it while its
// scale reaches RESCALE_LIMIT.
void compute_cum_counts(Model &model, NodeRef node);

// Right after compute_cum_counts() on the same node: the range of `symbol`
// if the node holds it with a nonzero count, else the escape's range. At
// order -2 an event is looked up with its sign reversed.
Located locate_symbol(const Model &model, NodeRef node, int symbol, int order);

// The inverse of locate_symbol(), for a reader: the symbol (or ESCAPE) whose
// range holds the count that `window` points at, 0 <= count <
// model.cum_counts[0]. Narrow nodes compare the window with their bounds,
// without the division for the count (see ScaledWindow); the uniform node
// and wide nodes divide once, for their arithmetic on the count.
Located locate_count(const Model &model, NodeRef node, ScaledWindow window, int order);

// The first node of a turn, a tree node (coding_order 0 or above) coded
// while nothing is excluded, when it is narrow (short_first_node()):
// compute_cum_counts() and locate_symbol() in one step, the same ranges,
// without the tests that only the other nodes of a turn need (uniform_node,
// control_node, exclusions, the index of a wide node). cum_counts is left
// as it was: the range carries the scale.
inline bool short_first_node(const Model &model, NodeRef node)
{
    return model.coding_order >= 0 && node_top(model.store, node) < WIDE_THRESHOLD - 1;
}
// The node must have a stored total other than 0: a node whose counts are
// all 0 escapes with the scale 1 without being looked at (pass_empty_nodes()).
Located locate_first_symbol(Model &model, NodeRef node, int symbol);

// The same for a reader, in two steps around the decoder: compute_cum_counts()
// for the first node, whose stored total is not 0 either, returning the
// node's entries as summed and its scale (cum_counts is left as it was),
// then locate_count() on those entries, but by comparing the window with
// each entry's scaled bound instead of dividing for the count (see
// ScaledWindow). Nothing may change the tree between the two steps.
struct FirstNode {
    EntryView entries;
    unsigned scale;
};
FirstNode first_entries(Model &model, NodeRef node);
Located locate_first_count(const FirstNode &first, ScaledWindow window);

// The order whose contexts both loops ask for ahead when random data
// escapes past it (the writer's look-ahead in compress_loop.cpp, the
// reader's ask_next_context()): at order 2 random data meets each of its
// 65,536 contexts again, but only once in 65,536 bytes, when the caches
// have long lost it.
constexpr int LOOK_AHEAD_ORDER = 2;

// The nodes that a turn passes on its way down from its first node while
// their counts are all 0, for both directions: each escapes with the scale
// 1 and excludes nothing, so the node below is coded as a first node is
// (locate_first_symbol(), first_entries()), without the general path's
// tests for exclusions; a byte found there needs no check of the orders
// above, which predict nothing. Text meets such nodes at orders 5 and 7 on
// many bytes (contexts new, or aged to nothing by the flushes), hardly ever
// at the low orders. Called when the first node is narrow and its stored
// total 0; calls put_empty() for each node passed, while coding_order is
// its order, and leaves coding_order at the first node it does not pass:
// true when that node takes the first node's short path (narrow, its
// stored total not 0), false when the general path codes it (a wide node,
// uniform_node, or the node of LOOK_AHEAD_ORDER, where the general path
// asks for the look-ahead in either direction).
//
// Out of line: text at orders 1 and 3 reaches it on few bytes, and a loop
// over the nodes inlined into the compression loop cost those orders 0.8 %
// and 0.4 % more instructions (the registers of the whole turn allocated
// otherwise), against 0.3 % and 0.4 % fewer out of line.
template <typename PutEmpty>
[[gnu::noinline]] bool pass_empty_nodes(Model &model, PutEmpty &&put_empty)
{
    // The first node, narrow and its counts all 0 (the caller has looked).
    put_empty();
    descend_order(model);
    for (;;) {
        // Random data's: the general path asks for the look-ahead there.
        if (model.coding_order == LOOK_AHEAD_ORDER && model.model_order > LOOK_AHEAD_ORDER)
            return false;
        const NodeRef node = model.active_nodes[model.coding_order];
        if (!short_first_node(model, node))
            return false;
        if (node_total(model.store, node) != 0)
            return true;
        // As a node below the first that escapes so on the general path.
        prefetch_slots(model.store, node);
        put_empty();
        descend_order(model);
    }
}

// Excludes `byte` for the rest of the turn, as a higher order's offer does.
inline void exclude_symbol(Model &model, std::uint8_t byte)
{
    if (model.excluded[byte] == 0 && model.excluded_listed != EXCLUSIONS_UNLISTED)
        model.excluded_list[model.excluded_listed++] = byte;
    model.excluded[byte] = 1;
    model.any_excluded = true;
}

// After an escape from `node`: excludes its symbols with a nonzero count,
// all but the last entry, for the lower orders of the turn.
void exclude_offered(Model &model, NodeRef node);

// Whether a tree node escaped from earlier in the turn predicts `byte`
// although the exclusions let the byte through to the lower orders. Only
// its last entry can: every other entry with a nonzero count was excluded
// when the node was escaped from, and an excluded byte has no range in a
// lower node. So this is locate_symbol() != ESCAPE for such a node, read
// from one entry. A node whose counts are all 0 (its stored total says so,
// however many flushes it has not seen) predicts nothing, and its entries
// are not read: random data escapes so from an order-2 node aged to
// nothing on nearly every byte, whose entry block nothing else reads
// before the update; read here, the check waited for the block to arrive
// (random bytes at order 3: 0.9 misses of the first-level cache a byte on
// that read, and 8.4 in all where 7.9 are left without it).
inline bool predicts_past_exclusions(const Model &model, NodeRef node, std::uint8_t byte)
{
    if (node_total(model.store, node) == 0)
        return false;
    const EntryView entries = entry_view(model.store, node);
    return entries.top >= 0 && entries.symbol(entries.top) == byte && entries.count(entries.top) != 0;
}

// Clears all 256 exclusion flags, at the end of every turn.
void clear_exclusions(Model &model);

}  // namespace talven
