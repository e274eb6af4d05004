#include "model/model_update.h"

#include <cassert>

#include "common/failure.h"
#include "model/context_group.h"
#include "model/model_aging.h"
#include "model/symbol_ranges.h"
#include "model/top_context.h"

namespace talven {

namespace {

constexpr std::uint8_t COUNT_LIMIT = 255;  // a count reaching it halves the node
constexpr int RUN_SCAN = 4;  // entries of a run of equal counts scanned before the search

// Appends {byte, 0} with an empty children slot. Each array is one request,
// tested right after it is made, children first. The first entry goes into
// the node itself and takes no block, but its requests are made all the
// same: the requests follow the growth of the arrays, whatever form holds
// them, so every message stays reachable at every order.
constexpr const char *CHILDREN_GROWTH_FAILURE = "Error #9: reallocating table space!";
constexpr const char *ENTRIES_GROWTH_FAILURE = "Error #10: reallocating table space!";

void append_entry(Model &model, NodeRef node, unsigned length, std::uint8_t byte)
{
    if (!grant_request(model.alloc, CHILDREN_GROWTH_FAILURE) || !grow_slots(model.alloc, model.store, node, length))
        abort_with_message(CHILDREN_GROWTH_FAILURE);
    if (!grant_request(model.alloc, ENTRIES_GROWTH_FAILURE) ||
        !grow_entries(model.alloc, model.store, node, length, model.age))
        abort_with_message(ENTRIES_GROWTH_FAILURE);
    push_entry(model.store, node, SymbolCount{byte, 0});
}

// The first entry in [0, end) whose count is not above `count`, or `end`
// when there is none (counts fall from entry 0 on). A search by halves
// whose steps move the lower end by a select instead of a jump: the number
// of steps follows from `end` alone, and which half holds the answer, a
// coin's toss on random data (whose nodes, aged by the flushes, hold runs
// of hundreds of zero counts), is never guessed. The answer
// lies in [low, low + length] throughout.
[[gnu::always_inline]] inline int run_start(const EntryView &entries, int end, unsigned count)
{
    int low = 0;
    int length = end;
    while (length > 1) {
        const int half = length / 2;
        low += entries.count(low + half - 1) > count ? half : 0;
        length -= half;
    }
    return length == 1 && entries.count(low) > count ? low + 1 : low;
}

// The body of bump_entry() and bump_count(), inlined where the update
// calls it, at least once per byte: as a call it cost order 3 about 3 % of
// its instructions, on text and on random bytes alike. `entries` is the
// view of the node `ref`, settled: bump_count() has settled it already and
// searched it, so the count is raised through the view it searched.
[[gnu::always_inline]] inline int raise_settled(Model &model, NodeRef ref, const EntryView &entries, int i)
{
    // Move to the front of the run of equal counts by one exchange (not a
    // shift): the entries between keep their places.
    const unsigned count = entries.count(i);
    // The run of equal counts starts at the first entry whose count is not
    // above this one (entries are ordered by falling count). On nearly
    // every update the run is a few entries long, so it is scanned back
    // from the entry, one well-predicted step at a time; a run longer than
    // RUN_SCAN (a node full of zero counts after flushes has runs of
    // hundreds) is searched by halves from there. The entry in front of
    // the byte's is tested once before any of it: the byte mostly leads its
    // run (text raises entry 0 on most bytes).
    int j = i;
    if (j > 0 && entries.count(j - 1) == count) {
        j--;
        for (int step = count == 0 ? RUN_SCAN : 1; step < RUN_SCAN && j > 0 && entries.count(j - 1) == count; step++)
            j--;
        if (j > 0 && entries.count(j - 1) == count) {
            // A run of zero counts starts at most `total` entries in: the
            // nonzero counts lead the node, each at least 1, and they sum
            // to the total. A node aged to a small total (random data's
            // wide nodes) so searches a few entries, not all of them.
            int end = j;
            if (count == 0 && entries.total < static_cast<unsigned>(end))
                end = static_cast<int>(entries.total);
            j = run_start(entries, end, count);
        }
    }
    assert(entries.count(j) == count && (j == 0 || entries.count(j - 1) > count) && "j starts the run of equal counts");
    if (j != i)
        exchange_entries(model.store, entries, i, j);
    if (add_count(model.alloc, model.store, entries, j) == COUNT_LIMIT)
        halve_node(model, ref);
    return j;
}

// raise_settled() for the entry that coded the byte: the coding of the turn
// settled its node, so it is not settled again. `entries` is the node's
// view, which a caller that reads the raised entry's slot keeps.
[[gnu::always_inline]] inline int raise_entry(Model &model, NodeRef ref, const EntryView &entries, int i)
{
    assert(counts_age(model.store, ref) == model.age && "the coding of the turn settled the node");
    return raise_settled(model, ref, entries, i);
}

[[gnu::always_inline]] inline int raise_entry(Model &model, NodeRef ref, int i)
{
    return raise_entry(model, ref, entry_view(model.store, ref), i);
}

// The body of bump_count(), inlined into the update's loop over the orders:
// random data counts nearly every byte in three nodes or more, and the
// call's saving and restoring of registers cost it some 20 instructions
// each.
[[gnu::always_inline]] inline int count_byte(Model &model, NodeRef ref, std::uint8_t byte)
{
    settle_counts(model, ref);
    EntryView entries = entry_view(model.store, ref);
    const int i = find_entry(model.store, entries, byte);
    if (i > entries.top) {
        append_entry(model, ref, static_cast<unsigned>(entries.top + 1), byte);
        entries = entry_view(model.store, ref);  // the arrays have grown
    }
    return raise_settled(model, ref, entries, i);
}

}  // namespace

int bump_count(Model &model, NodeRef ref, std::uint8_t byte) { return count_byte(model, ref, byte); }

int bump_entry(Model &model, NodeRef ref, int i)
{
    settle_counts(model, ref);
    return raise_entry(model, ref, i);
}

namespace {

// The node of order model_order - 1 that the advance will reach, under
// the byte in the node of order model_order - 2, whose entry the update
// has just raised to `index`. Random data reaches it through the chain of
// the top order: the slot of the next context in the node of model_order -
// 1 (the update reads it last), that context's node, then its shorter node,
// three loads that miss the caches one after the other. The node of order
// model_order - 2 is one of few (256 at order 3) and stays in the caches,
// so its slot names the same node at once: asked for here, the node
// arrives while the update goes on, and the advance asks for its entry
// block (ask_second_block()).
//
// The same one order up: the slot of the next context of model_order, in
// the node of model_order - 1, is in hand once the update has raised the
// byte there; its node, when it has one, is the advance's next load.
// Called for the orders below model_order.
[[gnu::always_inline]] inline void ask_next_below(const Model &model, int k, int index)
{
    if (k < model.model_order - 2)
        return;
    const NodeRef below = slot_at(model.store, model.active_nodes[k], index);
    if (holds_node(below))
        prefetch_node(model.store, below);
}

}  // namespace

LearntIndices update_orders(Model &model, std::uint8_t byte, int coded_index)
{
    LearntIndices learnt;
    int start = model.coding_order;
    if (start < 0)
        start = 0;
    learnt.lowest = start;
    if (model.coding_order >= 0 && coded_index != NO_INDEX) {
        learnt.index[start] = static_cast<std::int16_t>(raise_entry(model, model.active_nodes[start], coded_index));
        // Coded at the top order (text, mostly): nothing more to count.
        if (start == model.model_order)
            return learnt;
        ask_next_below(model, start, learnt.index[start]);
        start++;
    }
    for (int k = start; k <= model.model_order; k++) {
        learnt.index[k] = static_cast<std::int16_t>(count_byte(model, model.active_nodes[k], byte));
        if (k < model.model_order)
            ask_next_below(model, k, learnt.index[k]);
    }
    return learnt;
}

namespace {

NodeRef make_context(Model &model, NodeRef parent, std::uint8_t byte, int n, int index, NodeRef slot,
                     const LearntIndices &learnt);

// The context of order n, below model_order, that hangs under `byte` in
// `parent` (of order n - 1, the context of that order in hand before the
// advance), created when the run meets it first. `learnt` says where the
// byte's entry is in the nodes in hand that the update counted it in.
// Below model_order a context is a node, or kept in a group
// (context_group.h) until met again. Inline, and only the step that finds
// the node: on most calls the slot holds it. Everything else is
// make_context()'s.
[[gnu::always_inline]] inline NodeRef context_under(Model &model, NodeRef parent, std::uint8_t byte, int n,
                                                    const LearntIndices &learnt)
{
    if (n == 0)
        return slot_at(model.store, parent, 0);
    const int known = learnt.at(n - 1);
    const int i = known != NO_INDEX ? known : find_entry(model.store, parent, byte);
    NodeRef child = NO_NODE;
    if (i <= node_top(model.store, parent)) {
        child = slot_at(model.store, parent, i);
        if (holds_node(child))
            return child;
    }
    return make_context(model, parent, byte, n, i, child, learnt);
}

// The rest of context_under() for a context without a node: met first
// (its node, or its stage node when it joins the turn's group, hung in
// slot `index` of `parent`, top + 1 when the parent lacks the byte), or a
// grouped context met again; `slot` is what the slot holds (NO_NODE when
// the parent lacks the byte): the descent below changes only the slots of
// lower orders. No parent here is a stage node: those are passed in
// context_past_staged().
[[gnu::noinline]] NodeRef make_context(Model &model, NodeRef parent, std::uint8_t byte, int n, int index,
                                       NodeRef slot, const LearntIndices &learnt)
{
    // The context's shorter node comes first, found or made one order
    // down: the parent's shorter node is the context in hand there, so
    // `learnt` holds for it too.
    const NodeRef lower = context_under(model, node_shorter(model.store, parent), byte, n - 1, learnt);
    if (slot != NO_NODE)
        return ungroup_context(model, parent, index, slot, n, lower);
    if (joins_group(model, n))
        return extend_grouped_context(model, parent, byte, lower, n, index);
    return extend_context(model, parent, byte, lower, index);
}

// The context of model_order when its parent was met first by the turn
// just left, and so were that one's suffixes down to left_lowest: the
// contexts above that order are new. The one of left_lowest hangs under a
// node, the shorter of the lowest stage node left. Out of line: text at
// order 7 comes here on about one byte in twenty.
[[gnu::noinline]] NodeRef context_past_staged(Model &model, std::uint8_t byte, const LearntIndices &learnt)
{
    const int lowest = model.left_lowest;
    const NodeRef below = node_shorter(model.store, left_stage_node(model, lowest));
    const NodeRef lower = context_under(model, below, byte, lowest, learnt);
    const NodeRef top = stage_past_staged(model, lowest + 1, lower);
    forget_left_group(model);
    return top;
}

// The context of model_order (from order 1 up) that hangs under `byte` in
// `parent`: a node as it stands, a packed context given a node of its own,
// a context met first staged (top_context.h). `cacheable` tells whether
// the result is a node that stays the context's (not a stage node).
struct TopContext {
    NodeRef node;
    bool cacheable;
};

// The cases of top_context_under() past a node found: the slot `slot`,
// index `index` in `parent` (top + 1 when the parent lacks the byte),
// holds no node. The context's shorter node is found one order down, or
// made there too for a context met first (a packed or grouped context has
// one already, but does not hold it). Inline too: random data comes here
// on nearly every byte, and as a call it cost random data at order 3 1.3 %
// more instructions in the writer and 1.8 % in the reader.
[[gnu::always_inline]] inline TopContext top_context_without_node(Model &model, NodeRef parent, std::uint8_t byte,
                                                                  int index, NodeRef slot, const LearntIndices &learnt)
{
    const int order = model.model_order;
    const NodeRef lower = context_under(model, node_shorter(model.store, parent), byte, order - 1, learnt);
    if (is_packed(slot))
        return {unpack_context(model, parent, index, lower), true};
    if (slot != NO_NODE)
        return {ungroup_context(model, parent, index, slot, order, lower), true};
    if (joins_group(model, order))
        return {extend_grouped_context(model, parent, byte, lower, order, index), false};
    return {extend_top_context(model, parent, byte, lower, index), false};
}

// The context of model_order in `parent` under `byte`, inlined into the
// successor's search; `known` is the byte's index in `parent` when the
// update left it there, else NO_INDEX.
[[gnu::always_inline]] inline TopContext top_context_under(Model &model, NodeRef parent, std::uint8_t byte, int known,
                                                           const LearntIndices &learnt)
{
    const EntryView entries = entry_view(model.store, parent);
    const int i = known != NO_INDEX ? known : find_entry(model.store, entries, byte);
    const NodeRef slot = i <= entries.top ? slot_in(model.store, entries, i) : NO_NODE;
    if (holds_node(slot))
        return {slot, true};
    return top_context_without_node(model, parent, byte, i, slot, learnt);
}

// The context of model_order that follows the one in hand and `byte`, when
// the successor cache did not hold it; caches it when it can.
[[gnu::always_inline]] inline NodeRef find_successor(Model &model, std::uint8_t byte, const LearntIndices &learnt)
{
    const int order = model.model_order;
    NodeRef current = model.active_nodes[order];
    const NodeRef parent = node_shorter(model.store, current);
    if (order == 0)
        return slot_at(model.store, parent, 0);
    // The staged contexts (which have cached nothing) are written where
    // they are kept before their parents' slots can be read again: the
    // next context may be one of them (a run of one byte). Only a turn
    // that staged contexts below the top order in a group leaves any for
    // the descent to pass.
    if (leave_staged_turn(model)) {
        if (left_staged(model, order - 1))
            return context_past_staged(model, byte, learnt);
        current = NO_NODE;
    }
    const TopContext next = top_context_under(model, parent, byte, learnt.at(order - 1), learnt);
    // Only nodes are cached: a stage node holds another context at each
    // visit.
    const int highest = learnt.at(order);
    if (next.cacheable && highest != NO_INDEX && current != NO_NODE)
        set_slot(model.store, current, highest, next.node);
    return next.node;
}

// The successor of a byte coded by the entry `highest` of the node of
// model_order, the first node of its turn, when that entry's slot did not
// cache it: text, on some of its bytes. Nothing was counted below the top,
// so the byte is searched for in the parent; the context in hand is never
// a stage node (one has no entries to code with), so nothing is staged.
// Out of line: the cache holds the successor on most bytes of text.
[[gnu::noinline]] NodeRef uncached_successor(Model &model, std::uint8_t byte, int highest)
{
    const int order = model.model_order;
    const NodeRef current = model.active_nodes[order];
    const NodeRef parent = node_shorter(model.store, current);
    if (order == 0)
        return slot_at(model.store, parent, 0);
    assert(model.staged_lowest > order && "a context that codes a byte was not met first by the turn before");
    LearntIndices learnt;
    learnt.lowest = order;
    learnt.index[order] = static_cast<std::int16_t>(highest);
    const TopContext next = top_context_under(model, parent, byte, NO_INDEX, learnt);
    if (next.cacheable)
        set_slot(model.store, current, highest, next.node);
    return next.node;
}

}  // namespace

namespace {

// The entries of the node that ask_next_below() asked for, which has
// arrived by now (it holds their age): the next turn reads them first.
// Its index by byte value, when it is wide, is read by the next turn's
// update, and asked for when the coding reaches the node (a reader), or
// a turn ahead (the writer, compress_loop.cpp): read here, the block's
// first cell, which names the index, would hold up the advance until
// the block had arrived.
[[gnu::always_inline]] inline void ask_second_block(const Model &model, const LearntIndices &learnt)
{
    const int k = model.model_order - 2;
    assert(learnt.lowest <= k && "the byte was counted two orders below the top or more");
    const NodeRef below = slot_at(model.store, model.active_nodes[k], learnt.index[k]);
    if (!holds_node(below))
        return;
    // The whole block: the entry of the byte, and those that the exchange
    // of the update reads, lie anywhere in it.
    prefetch_all_entries(model.store, below);
}

}  // namespace

namespace {

// Makes `next` the context of model_order in hand.
[[gnu::always_inline]] inline void enter_successor(Model &model, NodeRef next)
{
    model.active_nodes[model.model_order] = next;
    // The next turn starts with this node's entries and ends with its
    // slots: ask for both now, so that their loads overlap the rest of the
    // advance and the loop's own work instead of starting then.
    prefetch_arrays(model.store, next);
    // Orders model_order - 1 down to 1 are linked from the chain of shorter
    // nodes when a turn escapes to them (descend_order()).
    model.linked_order = model.model_order;
}

// learn_byte() for a byte coded by the entry `coded_index` of the node of
// model_order (0 or above), the first node of its turn: text, on most
// bytes. Nothing was excluded, and only that node counts the byte; the
// raised entry's slot caches the successor, mostly. At order 0 it never
// does (uncached_successor() caches nothing there, so the slot is empty),
// and the successor is the one context of order 0, as after an escape.
[[gnu::always_inline]] inline void learn_top_coded(Model &model, std::uint8_t byte, int coded_index)
{
    assert(!model.any_excluded && "a byte coded by the first node of its turn excludes nothing");
    const int order = model.model_order;
    const NodeRef current = model.active_nodes[order];
    // A node with slots keeps its block when halved (halve_node()), so the
    // view the count was raised through still finds the raised entry's slot.
    const EntryView entries = entry_view(model.store, current);
    const int j = raise_entry(model, current, entries, coded_index);
    NodeRef next = slot_in(model.store, entries, j);
    if (next == NO_NODE)
        next = uncached_successor(model, byte, j);
    enter_successor(model, next);
}

}  // namespace

namespace {

// The body of advance_contexts(), the successor found inline: after an
// escape (random data: nearly every byte) the cache rarely holds it.
[[gnu::always_inline]] inline void advance_after_update(Model &model, std::uint8_t byte, const LearntIndices &learnt)
{
    const int order = model.model_order;
    if (order < 0)
        return;
    NodeRef *active = model.active_nodes;
    // The slot of the byte in the node of model_order caches the node of
    // the context that follows it (see the invariants in model_update.h):
    // found there, it saves the search one order down in uncached_successor().
    NodeRef next = NO_NODE;
    if (order > 0 && order >= learnt.lowest) {
        // Counted two orders below the top or more: random data, nearly
        // always; text, coded at the top order mostly, asks for nothing.
        if (learnt.lowest <= order - 2)
            ask_second_block(model, learnt);
        next = slot_at(model.store, active[order], learnt.index[order]);
    }
    if (next == NO_NODE)
        next = find_successor(model, byte, learnt);
    enter_successor(model, next);
}

// learn_byte() after an escape: the update over the orders, the turn's
// end, the advance, in one call out of the loops. Inlined into them, the
// update with the count inside made expanding text at orders 0 to 3 1 to
// 2 % longer.
[[gnu::noinline]] void learn_escaped(Model &model, std::uint8_t byte, int coded_index)
{
    const LearntIndices learnt = update_orders(model, byte, coded_index);
    model.coding_order = model.model_order;
    clear_exclusions(model);
    advance_after_update(model, byte, learnt);
}

}  // namespace

void advance_contexts(Model &model, std::uint8_t byte, const LearntIndices &learnt)
{
    advance_after_update(model, byte, learnt);
}

void learn_byte(Model &model, std::uint8_t byte, int coded_index)
{
    if (model.coding_order == model.model_order && coded_index != NO_INDEX) {
        learn_top_coded(model, byte, coded_index);
        return;
    }
    learn_escaped(model, byte, coded_index);
}

void learn_symbol(Model &model, int symbol, int coded_index)
{
    assert(symbol != END_SYMBOL && "the end is not learnt: the run stops there");
    if (symbol == FLUSH_SYMBOL)
        learn_flush(model);
    else
        learn_byte(model, static_cast<std::uint8_t>(symbol), coded_index);
}

}  // namespace talven
