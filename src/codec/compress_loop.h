// The compression loop: one turn per symbol, from the first input byte to
// the end event.
//
// Each turn fetches a symbol (an input byte; FLUSH_SYMBOL when the ratio
// check asked for a flush; END_SYMBOL when the input is exhausted) and codes
// it from model_order downwards: an escape in every node that lacks it, then
// its own range where it is found. A byte is found in uniform_node at the
// latest, an event in control_node. The compressed file is exactly the
// sequence of these ranges, arithmetic-coded, then the finishing bits.
//
// A turn is two steps, so that a driver that does not hold the input in
// hand (the incremental stream of the library) can stop between them:
// begin_compress_turn() counts the turn and runs the ratio check, and says
// whether the turn codes a flush; code_compress_turn() codes the symbol and
// learns it. compress_stream() is the loop of turns over a ByteReader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/flush_trigger.h"
#include "codec/progress.h"
#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "model/context_node.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven {

// Codes `symbol` through escapes from model_order down to the node that
// holds it, handing the range of each escape and then the symbol's to
// put_range(const CodingRange &), while coding_order is the order of the
// node that gave it; leaves coding_order at the order that coded the symbol
// and returns the entry that coded it (NO_INDEX in uniform_node and
// control_node). The loop's put_range is encode_range(); a test's watches
// the ranges on their way to it. Inline, so that the loop's instance is the
// code it was before it took a parameter.
//
// look_ahead() is called at most once a turn, when the node of order
// LOOK_AHEAD_ORDER is coded with its counts all 0 (random data meets one
// on nearly every byte, text hardly ever): the compression loop, which
// knows the bytes to come, asks there for the nodes of its next turns. It
// only reads the tree, so it changes neither the ranges nor the requests.
//
// put_empty() is called instead of put_range() for each node that
// pass_empty_nodes() passes, with the range {0, 1, 1} implied: the coder,
// which takes no step on the scale 1, passes a call that does nothing.
template <typename PutRange, typename LookAhead, typename PutEmpty>
inline int code_symbol(Model &model, int symbol, PutRange &&put_range, LookAhead &&look_ahead, PutEmpty &&put_empty)
{
    // The first node of the turn, where nothing is excluded yet: the short
    // path whenever it is a narrow tree node, once past the nodes whose
    // counts are all 0.
    NodeRef node = model.active_nodes[model.coding_order];
    bool first_node = short_first_node(model, node);
    if (first_node && node_total(model.store, node) == 0) [[unlikely]] {
        first_node = pass_empty_nodes(model, put_empty);
        node = model.active_nodes[model.coding_order];
    }
    if (first_node) {
        const Located located = locate_first_symbol(model, node, symbol);
        put_range(located.range);
        if (located.symbol != ESCAPE)
            return located.index;
        exclude_offered(model, node);
        descend_order(model);
    }
    for (;;) {
        const NodeRef node = model.active_nodes[model.coding_order];
        compute_cum_counts(model, node);
        const Located located = locate_symbol(model, node, symbol, model.coding_order);
        // A node whose counts are all 0 escapes, and the byte's update
        // will add it there and move it to the front, children slot too:
        // random data meets such a node at order 2 on nearly every byte,
        // cold. Its slots are asked for now, to arrive by the update.
        if (located.range.scale == 1) {
            prefetch_slots(model.store, node);
            if (model.coding_order == LOOK_AHEAD_ORDER)
                look_ahead();
        }
        put_range(located.range);
        if (located.symbol != ESCAPE)
            return located.index;
        exclude_offered(model, node);
        descend_order(model);
    }
}

template <typename PutRange, typename LookAhead>
inline int code_symbol(Model &model, int symbol, PutRange &&put_range, LookAhead &&look_ahead)
{
    return code_symbol(model, symbol, put_range, look_ahead, [&put_range] { put_range(CodingRange{0, 1, 1}); });
}

template <typename PutRange>
inline int code_symbol(Model &model, int symbol, PutRange &&put_range)
{
    return code_symbol(model, symbol, put_range, [] {});
}

// code_symbol() into the coder.
int encode_symbol(Model &model, ArithEncoder &coder, BitWriter &bits, int symbol);

// The state of one compression run between turns: what it codes with, and
// the ratio check's figures. `model`, `coder` and `bits` must be freshly
// built and initialised when the run starts. `report` receives the progress
// lines and flush notices (none when null).
struct CompressTurns {
    Model &model;
    ArithEncoder &coder;
    BitWriter &bits;
    std::FILE *report;
    FlushTrigger trigger{};
};

// Counts a turn and, every 256th one, prints the progress line and runs
// the ratio check on `input_position`, the input bytes coded so far. True
// when this turn codes FLUSH_SYMBOL; false when it codes the next input
// byte, or END_SYMBOL when there is none.
inline bool begin_compress_turn(CompressTurns &turns, std::int64_t input_position)
{
    if (count_turn(turns.trigger)) {
        report_progress(turns.report, input_position, output_estimate(turns.coder, turns.bits));
        check_ratio(turns.trigger, input_position, output_estimate(turns.coder, turns.bits), turns.report);
    }
    return turns.trigger.flush_pending;
}

// The end of a turn whose symbol has been coded by the entry
// `coded_index`: learns it (nothing after END_SYMBOL).
inline void learn_coded(CompressTurns &turns, int symbol, int coded_index)
{
    static_assert(FLUSH_SYMBOL < 0 && END_SYMBOL < 0, "an input byte is never negative");
    if (symbol < 0) [[unlikely]] {
        if (symbol == END_SYMBOL)
            return;
        turns.trigger.flush_pending = false;
    }
    learn_symbol(turns.model, symbol, coded_index);
}

// Codes the symbol of the turn begun last and learns it. After END_SYMBOL
// only finish_compress() may follow.
inline void code_compress_turn(CompressTurns &turns, int symbol)
{
    learn_coded(turns, symbol, encode_symbol(turns.model, turns.coder, turns.bits, symbol));
}

// The same with every coded range handed to put_range (code_symbol()),
// which must hand it on to encode_range() on turns.coder and turns.bits.
template <typename PutRange>
inline void code_compress_turn(CompressTurns &turns, int symbol, PutRange &&put_range)
{
    learn_coded(turns, symbol, code_symbol(turns.model, symbol, put_range));
}

// After the END_SYMBOL turn: puts the finishing bits, hands the last block
// to the sink, and prints the final progress line and the line end.
void finish_compress(CompressTurns &turns, std::int64_t input_nbytes);

// Compresses everything `input` holds into `bits`, finishes the coder and
// writes the last block. Progress lines, flush notices and the final line
// end go to `report` (none when it is null). `model`, `coder` and `bits`
// must be freshly built and initialised.
void compress_stream(Model &model, ByteReader &input, ArithEncoder &coder, BitWriter &bits, std::FILE *report);

}  // namespace talven
