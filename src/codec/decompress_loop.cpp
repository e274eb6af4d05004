#include "codec/decompress_loop.h"

#include <cassert>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "codec/compress_loop.h"
#include "codec/flush_trigger.h"
#include "codec/progress.h"
#include "common/failure.h"
#include "model/context_group.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven {

namespace {

// Every rejection of the stream's structure goes through here. Once the
// decoder has read past the end of the file, the bits it decodes from are
// partly the zeros it supplies there, so the fault may be the missing rest
// of the file: such a stream is reported as truncated.
[[noreturn]] void reject(const ArithDecoder &decoder, const char *message)
{
    abort_with_message(decoder.past_end ? TRUNCATED_STREAM : message);
}

// The writer codes a byte in the first node, from model_order down, that
// holds it with a nonzero count. The exclusions keep such a byte out of the
// lower orders only when it is not its node's last entry, so a stream can
// still point at a byte below a node that predicts it: that stream is not
// one the writer makes. Runs only for a byte found below its first node,
// and reads one entry of each node above: the last, the only one whose byte
// the exclusions let through (a full search for the byte in every order
// above cost random bytes at order 3 about 96 instructions a byte).
// Inlined into the decoding, as the compiler chose before the decoding
// became a template: as a call it cost random bytes 18 instructions a byte.
[[gnu::always_inline]] inline void check_escapes_were_due(const Model &model, const ArithDecoder &decoder, int byte)
{
    for (int k = model.coding_order + 1; k <= model.model_order; k++) {
        // Not settled, and predicting nothing: see decode_watched().
        if (k == LOOK_AHEAD_ORDER && counts_aged_to_nothing(model, model.active_nodes[k]))
            continue;
        const bool predicted = predicts_past_exclusions(model, model.active_nodes[k], static_cast<std::uint8_t>(byte));
        assert(predicted == (locate_symbol(model, model.active_nodes[k], byte, k).symbol != ESCAPE) &&
               "only a node's last entry passes its exclusions");
        if (predicted)
            reject(decoder, ESCAPE_PAST_SYMBOL);
    }
}

}  // namespace

bool is_stream_damage(const char *message)
{
    for (const char *damage : {TRUNCATED_STREAM, IMPOSSIBLE_ESCAPE, ESCAPE_PAST_SYMBOL, MISPLACED_FLUSH, BAD_STREAM_END}) {
        if (message == damage || (message != nullptr && std::strcmp(message, damage) == 0))
            return true;
    }
    return false;
}

namespace {

// The reader's look-ahead on data that escapes to the low orders, where
// the writer's (compress_loop.cpp) asks three turns ahead. The reader
// knows a byte only once it has decoded it, but then at once the order-2
// context of the next turn: the slot under the byte in the order-1 node,
// which stays in the caches. Random data meets each of the 65,536 order-2
// contexts once in 65,536 bytes, cold by then: asked for here, before the
// update, the node is on its way while the update works. Runs only for a
// byte decoded below an order-2 node that has entries, all counted 0 or
// to be so once settled (a context aged to nothing, the sign of such data,
// which the decoding leaves unsettled, see decode_watched(); one met for
// the first time has none, as text's mostly), never at model_order 2 or
// below (the
// context of order 2 is then the turn's first node, which the advance
// asks for). The node was read by the decoding, so the test waits for
// nothing. It only reads the tree: the update's work and its requests are
// the same. Called where decode_watched()'s general path finds a byte
// below its first node, the only place such a byte below LOOK_AHEAD_ORDER
// comes from (pass_empty_nodes() leaves that node to the general path):
// run after the decoding, before the update, it cost the loop spills (text
// at order 3 took 0.8 % more instructions; a flag carried there from the
// decoding, 3 % at order 1, where it never runs).
[[gnu::always_inline]] inline void ask_next_context(const Model &model, std::uint8_t byte)
{
    if (model.model_order <= LOOK_AHEAD_ORDER || model.coding_order >= LOOK_AHEAD_ORDER)
        return;
    const NodeRef aged = model.active_nodes[LOOK_AHEAD_ORDER];
    if (node_top(model.store, aged) < 0 || !counts_aged_to_nothing(model, aged))
        return;
    // Below the top order a slot holds a node or a grouped context
    // (context_group.h), which has no node to ask for.
    const NodeRef next = slot_under(model.store, model.active_nodes[LOOK_AHEAD_ORDER - 1], byte);
    if (holds_node(next))
        prefetch_node(model.store, next);
}

// decode_symbol() with the decoder's state in `run` (`decoder` is up to
// date only where decode_run_range() says) and each range handed to
// take(range) before the decoder narrows by it: one instance for the
// loops (Unwatched), one for a test's watch. Inlined into each turn, so
// that `run` stays in registers from one event to the next.
template <typename TakeRange>
[[gnu::always_inline]] inline Located decode_watched(Model &model, DecoderRun &run, ArithDecoder &decoder,
                                                     TakeRange &&take)
{
    // The escape from a node whose counts are all 0, below the first node
    // (see the loop below).
    const auto escape_all_zero = [&model, &take](NodeRef node) __attribute__((always_inline)) {
        prefetch_slots(model.store, node);
        prefetch_wide_index(model.store, node);
        take(CodingRange{0, 1, 1});
        descend_order(model);
    };
    // The first node of the turn, where nothing is excluded yet: the short
    // path whenever it is a narrow tree node, once past the nodes whose
    // counts are all 0 (mostly contexts met for the first time: on the
    // first 1 MB of Calgary, a turn in three at order 5, five in six at
    // order 7). Each of those escapes over the whole scale 1, which narrows
    // nothing and reads nothing, as in the loop below, and offers nothing to
    // exclude; decoded as any other range, it cost the reader the whole step
    // of the interval that the writer skips (code_range()). Marked unlikely,
    // as at orders 1 and 3 it is: laid out as the common case, it cost their
    // turns some spills of the decoder's state. The byte of the node with
    // counts needs no check of the orders above, which predict nothing, nor
    // the look-ahead: pass_empty_nodes() leaves the node of LOOK_AHEAD_ORDER
    // to the loop below.
    NodeRef node = model.active_nodes[model.coding_order];
    bool first_node = short_first_node(model, node);
    if (first_node && node_total(model.store, node) == 0) [[unlikely]] {
        if (model.coding_order == LOOK_AHEAD_ORDER + 1) {
            // Random data's at order 3 on nearly every byte: the node below
            // is the look-ahead's, which the loop below codes, so there is
            // nothing to pass but this one, and the call cost such data
            // 0.45 % more instructions.
            take(CodingRange{0, 1, 1});
            descend_order(model);
            first_node = false;
        } else {
            first_node = pass_empty_nodes(model, [&take] { take(CodingRange{0, 1, 1}); });
            node = model.active_nodes[model.coding_order];
        }
    }
    if (first_node) {
        const FirstNode first = first_entries(model, node);
        const Located located = locate_first_count(first, scaled_window(run, first.scale));
        take(located.range);
        decode_run_range(run, decoder, located.range.low_count, located.range.high_count, located.range.scale);
        if (located.symbol != ESCAPE)
            return located;
        exclude_offered(model, node);
        descend_order(model);
        // An order-2 node that the flushes it missed have aged to nothing
        // is known so from the node alone: its scale is 1, and it is
        // neither settled nor summed here, so that its entries are first
        // read by the update (which settles it before it counts the byte
        // there), after the lower orders have decoded the byte. Random
        // data meets its order-2 contexts so, each once in 65,536 bytes:
        // the block, asked for by the advance just before (see
        // ask_next_context()), then has the lower orders' decoding to
        // arrive in, instead of holding up this step. Only for the node
        // right below a first node of order 3, the order the reader's
        // look-ahead serves: tested at every node of the loop below, it
        // cost text 1 % more instructions.
        if (const NodeRef below = model.active_nodes[model.coding_order];
            model.coding_order == LOOK_AHEAD_ORDER && counts_aged_to_nothing(model, below))
            escape_all_zero(below);
    }
    for (;;) {
        const NodeRef node = model.active_nodes[model.coding_order];
        compute_cum_counts(model, node);
        if (model.cum_counts[0] == 1) {
            // A node whose counts are all 0 (a context met for the first
            // time, or aged to nothing) has the scale 1 and only its escape,
            // which spans the whole interval: the writer's coder is left as
            // it was, so no bit is read and no division made. Such a node
            // offers nothing to exclude. Random data escapes so at the top
            // two orders on nearly every byte. Its children slots are asked
            // for, as the writer does (see encode_symbol()), and its index
            // by byte value, if it is wide: the update reads it once the
            // lower orders have decoded the byte.
            escape_all_zero(node);
            continue;
        }
        const Located located =
            locate_count(model, node, scaled_window(run, model.cum_counts[0]), model.coding_order);
        if (located.symbol == ESCAPE && model.coding_order == CONTROL_ORDER)
            reject(decoder, IMPOSSIBLE_ESCAPE);
        take(located.range);
        decode_run_range(run, decoder, located.range.low_count, located.range.high_count, located.range.scale);
        if (located.symbol != ESCAPE) {
            if (located.symbol >= 0 && model.coding_order < model.model_order) {
                ask_next_context(model, static_cast<std::uint8_t>(located.symbol));
                check_escapes_were_due(model, decoder, located.symbol);
            }
            return located;
        }
        exclude_offered(model, node);
        descend_order(model);
    }
}

// Shows nothing: the loops' own decoding.
struct Unwatched {
    void operator()(const CodingRange &) const {}
};

}  // namespace

Located decode_symbol(Model &model, ArithDecoder &decoder)
{
    DecoderRun run = begin_decoder_run(decoder);
    try {
        const Located located = decode_watched(model, run, decoder, Unwatched{});
        end_decoder_run(run, decoder);
        return located;
    } catch (...) {
        end_decoder_run(run, decoder);
        throw;
    }
}

namespace {

// The ratio check's turn, every 256th: the progress line and the check on
// `decoded_nbytes`, the bytes decoded so far, with `decoder` brought up to
// date for them.
inline void run_check(DecompressTurns &turns, const DecoderRun &run, std::int64_t decoded_nbytes)
{
    ArithDecoder &decoder = turns.decoder;
    end_decoder_run(run, decoder);
    report_progress(turns.report, decoded_nbytes, encoder_output_estimate(decoder));
    check_ratio(turns.trigger, decoded_nbytes, encoder_output_estimate(decoder), turns.report);
}

// The body of a turn after its count (and its check, on a check's turn),
// with the decoder's state in `run`, inlined into the loop of
// decompress_stream() so that the whole-stream path pays no call per byte
// and keeps `run` in registers. `decoder` is brought up to date before
// whatever reads it: the length check once the file has ended, and the
// checks at the stream's end; reject() reads only `past_end`, which the
// refill keeps current. `check_turn` is true when the ratio check ran on
// this turn or may have: only such a turn can owe a flush, since the check
// that asks for one is followed by the flush on its own turn or by a
// rejection. A decoded byte goes to emit(byte) before the model learns it;
// the ranges go to take (see decode_watched()).
template <typename Emit, typename TakeRange = Unwatched>
[[gnu::always_inline]] inline int run_turn(DecompressTurns &turns, DecoderRun &run, bool check_turn, Emit emit,
                                           TakeRange take = {})
{
    ArithDecoder &decoder = turns.decoder;
    const Located decoded = decode_watched(turns.model, run, decoder, take);
    const int symbol = decoded.symbol;
    // The common case, a byte on a turn where no flush can be due and the
    // file has not ended, takes one test; the end, a flush, a check's turn
    // and every turn once the file has ended take the checks.
    static_assert(FLUSH_SYMBOL < 0 && END_SYMBOL < 0, "a decoded byte is never negative");
    if ((symbol < 0) | check_turn | run.past_end) [[unlikely]] {
        if (run.past_end) {
            end_decoder_run(run, decoder);
            if (!stream_long_enough(decoder))
                abort_with_message(TRUNCATED_STREAM);
        }
        if ((symbol == FLUSH_SYMBOL) != turns.trigger.flush_pending) {
            end_decoder_run(run, decoder);
            // An end in place of a due flush, followed by exactly the
            // finishing bits, is a complete stream: the flush is the fault.
            if (symbol == END_SYMBOL && finish_check(decoder))
                abort_with_message(MISPLACED_FLUSH);
            reject(decoder, MISPLACED_FLUSH);
        }
        if (symbol == END_SYMBOL) {
            end_decoder_run(run, decoder);
            if (!finish_check(decoder))
                abort_with_message(BAD_STREAM_END);
            return END_SYMBOL;
        }
        if (symbol == FLUSH_SYMBOL)
            turns.trigger.flush_pending = false;  // a due flush, decoded where it is due
        else
            emit(static_cast<std::uint8_t>(symbol));
    } else {
        emit(static_cast<std::uint8_t>(symbol));
    }
    learn_symbol(turns.model, symbol, decoded.index);
    return symbol;
}

// One turn on the state kept in `decoder`, put back however the turn ends.
template <typename TakeRange>
int run_single_turn(DecompressTurns &turns, std::int64_t decoded_nbytes, TakeRange take)
{
    DecoderRun run = begin_decoder_run(turns.decoder);
    try {
        if (count_turn(turns.trigger))
            run_check(turns, run, decoded_nbytes);
        const int symbol = run_turn(turns, run, true, [](std::uint8_t) {}, take);
        end_decoder_run(run, turns.decoder);
        return symbol;
    } catch (...) {
        end_decoder_run(run, turns.decoder);
        throw;
    }
}

}  // namespace

int decompress_turn(DecompressTurns &turns, std::int64_t decoded_nbytes)
{
    return run_single_turn(turns, decoded_nbytes, Unwatched{});
}

int decompress_turn(DecompressTurns &turns, std::int64_t decoded_nbytes, const RangeWatch &watch)
{
    return run_single_turn(turns, decoded_nbytes, [&watch, &turns](const CodingRange &range) {
        watch.seen(watch.context, range, turns.model.coding_order);
    });
}

void finish_decompress(DecompressTurns &turns, std::int64_t decoded_nbytes)
{
    const std::int64_t compressed_nbytes = static_cast<std::int64_t>(turns.decoder.file_nbytes);
    report_progress(turns.report, decoded_nbytes, compressed_nbytes);
    if (turns.report != nullptr)
        std::fputs("\n", turns.report);
}

void decompress_stream(Model &model, ArithDecoder &decoder, ByteWriter &output, std::FILE *report)
{
    DecompressTurns turns{model, decoder, report};
    // The decoder's state stays in `run` from the first turn to the last
    // (see run_turn() for where `decoder` is brought up to date), and is put
    // back when a failure leaves the loop, so that the caller sees it as it
    // stood. Copied in and out of the struct on every event, it cost the
    // reader a dozen loads and stores an event. The same for the bytes
    // waiting in the output (`filled` stands for output.filled) and the
    // turn count (`turn_count` for turns.trigger.turn_count), put back
    // where they are read: before the output is flushed, on the check's
    // turn, at the end and when a failure leaves the loop.
    DecoderRun run = begin_decoder_run(decoder);
    std::size_t filled = output.filled;
    std::uint8_t turn_count = turns.trigger.turn_count;
    const auto emit = [&output, &filled](std::uint8_t byte) { write_byte(output, filled, byte); };
    const auto put_back = [&] {
        end_decoder_run(run, decoder);
        output.filled = filled;
        turns.trigger.turn_count = turn_count;
    };
    try {
        for (;;) {
            const bool check_turn = count_turn(turn_count);
            if (check_turn) [[unlikely]] {
                turns.trigger.turn_count = turn_count;
                run_check(turns, run, static_cast<std::int64_t>(output.handed + filled));
            }
            if (run_turn(turns, run, check_turn, emit) == END_SYMBOL)
                break;
        }
    } catch (...) {
        put_back();
        throw;
    }
    put_back();
    flush_writer(output);
    finish_decompress(turns, static_cast<std::int64_t>(output.handed));
}

}  // namespace talven
