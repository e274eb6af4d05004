#include "codec/compress_loop.h"

#include "coder/coder_interval.h"
#include "model/context_group.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven {

// The model halves a node before its scale reaches RESCALE_LIMIT, and that
// is what keeps every range within what the coder accepts: the two limits
// are one fact, seen from each side.
static_assert(RESCALE_LIMIT == LARGEST_SCALE + 1, "every scale the model makes is one the coder takes");

// Codes `symbol` with the coder's state in `run`; `coder` and `bits` are
// not brought up to date (see compress_stream()). `look_ahead` as for
// code_symbol().
template <typename LookAhead>
inline int encode_symbol_in_run(Model &model, EncoderRun &run, ArithEncoder &coder, BitWriter &bits, int symbol,
                                LookAhead &&look_ahead)
{
    return code_symbol(
        model, symbol,
        [&run, &coder, &bits](const CodingRange &range) {
            code_range(run, coder, bits, range.low_count, range.high_count, range.scale);
        },
        look_ahead, [] {});  // the range of a node whose counts are all 0 leaves the coder as it is
}

inline int encode_symbol_in_run(Model &model, EncoderRun &run, ArithEncoder &coder, BitWriter &bits, int symbol)
{
    return encode_symbol_in_run(model, run, coder, bits, symbol, [] {});
}

namespace {

// The writer's look-ahead on data that escapes to the low orders. Random
// data meets each of the 65,536 contexts of order 2 once in 65,536 bytes:
// far beyond the caches by then, each visit waits for the node, then for
// its entry block, then for the index the block names, one after the
// other. A reader cannot know the context before it has decoded the byte
// before; the writer has the coming bytes in hand, so it asks three turns
// ahead, one step of the chain a turn: in the turn of byte p, for the node
// of the order-2 context of byte p + 3 (bytes p + 1 and p + 2, found from
// the order-0 node through the order-1 node, which stay in the caches),
// for the block of the one it found in the turn before, and for the index
// of the one it found two turns before, whose block has arrived since.
//
//   asked     the nodes found in the last two turns: asked[0] in the last
//             (its node asked for), asked[1] in the one before (its block
//             asked for); NO_NODE where none was.
//   last_at   the input position after the byte of the last turn that
//             asked (the loop's `at` then), to tell whether that turn was
//             the one before: otherwise the pipeline starts again.
struct LookAhead {
    NodeRef asked[2] = {NO_NODE, NO_NODE};
    std::size_t last_at = 0;
};

// In the turn of the byte `byte`, with `at` the input position after it
// and `filled` the end of the bytes in hand; from model_order 3 up (at
// order 2 the context of order 2 is the turn's first node, which the
// advance asks for). Inlined: as a call the compiler could not see that it
// only reads the tree, and the loop reloaded what it holds across a turn
// (text at order 1, where it never runs, took 0.8 % more instructions).
[[gnu::always_inline]] inline void look_ahead(const Model &model, LookAhead &ahead, int byte,
                                              const std::uint8_t *buffer, std::size_t at, std::size_t filled)
{
    // A context of order 2 met for the first time (text's, mostly) has no
    // entries: only one aged to nothing is a sign of data like random
    // bytes.
    if (byte < 0 || model.model_order <= LOOK_AHEAD_ORDER ||
        node_top(model.store, model.active_nodes[LOOK_AHEAD_ORDER]) < 0)
        return;
    if (ahead.last_at + 1 != at)
        ahead.asked[0] = ahead.asked[1] = NO_NODE;
    if (ahead.asked[1] != NO_NODE)
        prefetch_wide_index(model.store, ahead.asked[1]);
    if (ahead.asked[0] != NO_NODE)
        prefetch_all_entries(model.store, ahead.asked[0]);
    ahead.asked[1] = ahead.asked[0];
    ahead.asked[0] = NO_NODE;
    ahead.last_at = at;
    if (filled - at < 2)
        return;
    // Below the top order a slot holds a node or a grouped context
    // (context_group.h), which has no node to ask for.
    const NodeRef order1 = slot_under(model.store, model.active_nodes[0], buffer[at]);
    if (!holds_node(order1))
        return;
    const NodeRef order2 = slot_under(model.store, order1, buffer[at + 1]);
    if (!holds_node(order2))
        return;
    prefetch_node(model.store, order2);
    ahead.asked[0] = order2;
}

}  // namespace

// The coder's state is held in locals for the whole turn (EncoderRun) and
// put back at its end: the same state after every range, so the same bits.
int encode_symbol(Model &model, ArithEncoder &coder, BitWriter &bits, int symbol)
{
    EncoderRun run = begin_encoder_run(coder, bits);
    const int index = encode_symbol_in_run(model, run, coder, bits, symbol);
    end_encoder_run(run, coder, bits);
    return index;
}

void finish_compress(CompressTurns &turns, std::int64_t input_nbytes)
{
    finish_encoding(turns.coder, turns.bits);
    drain_bits(turns.bits);
    report_progress(turns.report, input_nbytes, output_estimate(turns.coder, turns.bits));
    if (turns.report != nullptr)
        std::fputs("\n", turns.report);
}

void compress_stream(Model &model, ByteReader &input, ArithEncoder &coder, BitWriter &bits, std::FILE *report)
{
    CompressTurns turns{model, coder, bits, report};
    // The coder's state stays in `run` from the first turn to the last, and
    // `coder` and `bits` are brought up to date only where something reads
    // them: before the ratio check and the progress line (on the turns the
    // check runs, when the turn count wraps to 0), before the source is
    // asked for input (talven --best measures an order's output so far
    // there), when a block goes to the sink (code_range()), at the end, and
    // when a failure leaves the loop (the caller may report the output so
    // far). Each of these sees the state it saw when the structs were
    // brought up to date after every turn. Put back and read out again on
    // every turn, the state cost a load of the current byte, a count of
    // leading zeros for the bit position and a dozen moves a byte.
    EncoderRun run = begin_encoder_run(coder, bits);
    // The same for the reader's position and the turn count: `at` stands
    // for input.cursor and input.consumed lags it by at - input.cursor;
    // `turn_count` stands for turns.trigger.turn_count. Both are put back
    // where the same readers look, and the reader's before it refills.
    // A flush is asked for only by the ratio check and coded on the turn
    // that ran it, so the other turns read a byte without a test of it.
    // Kept in the structs, they cost a byte some ten loads and stores,
    // since the model's stores may alias them.
    std::size_t at = input.cursor;
    std::size_t filled = input.filled;
    std::uint8_t turn_count = turns.trigger.turn_count;
    LookAhead ahead;
    // Inlined at each of its calls: made a function of its own, it took the
    // addresses of `run`, `at` and `turn_count` into its closure, which
    // kept them in memory across the whole loop, every event's state
    // stored and loaded again.
    const auto put_back = [&]() __attribute__((always_inline)) {
        end_encoder_run(run, coder, bits);
        input.consumed += at - input.cursor;
        input.cursor = at;
        turns.trigger.turn_count = turn_count;
    };
    // The next input byte, or END_SYMBOL when there is none.
    const auto next_byte = [&]() -> int {
        if (at == filled) [[unlikely]] {
            put_back();
            const int byte = read_byte(input);
            at = input.cursor;
            filled = input.filled;
            return byte < 0 ? END_SYMBOL : byte;
        }
        return input.buffer[at++];
    };
    try {
        for (;;) {
            int symbol;
            if (count_turn(turn_count)) [[unlikely]] {
                // The check's turn: begin_compress_turn() counts it itself.
                turn_count--;
                put_back();
                const bool flush = begin_compress_turn(turns, static_cast<std::int64_t>(input.consumed));
                turn_count = turns.trigger.turn_count;
                symbol = flush ? FLUSH_SYMBOL : next_byte();
            } else {
                symbol = next_byte();
            }
            // The look-ahead takes the cursor by value (a reference to it
            // would keep it in memory across the loop), and is made in the
            // call: a named closure cost text at order 1 0.35 % more
            // instructions.
            learn_coded(turns, symbol,
                        encode_symbol_in_run(model, run, coder, bits, symbol,
                                             [&model, &ahead, &input, symbol, at, filled] {
                                                 look_ahead(model, ahead, symbol, input.buffer, at, filled);
                                             }));
            if (symbol == END_SYMBOL)
                break;
        }
    } catch (...) {
        put_back();
        throw;
    }
    put_back();
    finish_compress(turns, static_cast<std::int64_t>(input.consumed));
}

}  // namespace talven
