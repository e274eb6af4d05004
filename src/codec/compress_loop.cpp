#include "codec/compress_loop.h"

#include "coder/coder_interval.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven {

// The model halves a node before its scale reaches RESCALE_LIMIT, and that
// is what keeps every range within what the coder accepts: the two limits
// are one fact, seen from each side.
static_assert(RESCALE_LIMIT == LARGEST_SCALE + 1, "every scale the model makes is one the coder takes");

// The coder's state is held in locals for the whole turn (EncoderRun) and
// put back at its end: the same state after every range, so the same bits.
int encode_symbol(Model &model, ArithEncoder &coder, BitWriter &bits, int symbol)
{
    EncoderRun run = begin_encoder_run(coder, bits);
    const int index = code_symbol(model, symbol, [&run, &coder, &bits](const CodingRange &range) {
        code_range(run, coder, bits, range.low_count, range.high_count, range.scale);
    });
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
    for (;;) {
        int symbol = FLUSH_SYMBOL;
        if (!begin_compress_turn(turns, static_cast<std::int64_t>(input.consumed))) {
            const int byte = read_byte(input);
            symbol = byte < 0 ? END_SYMBOL : byte;
        }
        code_compress_turn(turns, symbol);
        if (symbol == END_SYMBOL)
            break;
    }
    finish_compress(turns, static_cast<std::int64_t>(input.consumed));
}

}  // namespace talven
