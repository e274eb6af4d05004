#include "codec/compress_loop.h"

#include "coder/coder_interval.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven {

// The model halves a node before its scale reaches RESCALE_LIMIT, and that
// is what keeps every range within what the coder accepts: the two limits
// are one fact, seen from each side.
static_assert(RESCALE_LIMIT == LARGEST_SCALE + 1, "every scale the model makes is one the coder takes");

// Codes `symbol` with the coder's state in `run`; `coder` and `bits` are
// not brought up to date (see compress_stream()).
inline int encode_symbol_in_run(Model &model, EncoderRun &run, ArithEncoder &coder, BitWriter &bits, int symbol)
{
    return code_symbol(model, symbol, [&run, &coder, &bits](const CodingRange &range) {
        code_range(run, coder, bits, range.low_count, range.high_count, range.scale);
    });
}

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
            learn_coded(turns, symbol, encode_symbol_in_run(model, run, coder, bits, symbol));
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
