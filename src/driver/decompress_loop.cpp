/*
 * Decodes a stream symbol by symbol, with each decoded byte both written out and taught to the
 * model before the next one is decoded. decode_symbol finds a symbol, moving to lower orders on
 * escapes; decompress_stream runs the loop, tracks the pending flush and checks the stream's end.
 * A stream that breaks a rule aborts with a message.
 */
#include "driver/decompress_loop.h"

#include "driver/progress.h"
#include "model/failure.h"
#include "model/model_aging.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven {

Located decode_symbol(Model &model, ArithDecoder &decoder)
{
    for (;;) {
        const NodeRef node = model.active_nodes[model.coding_order];
        compute_cum_counts(model, node);
        const unsigned count = decode_count(decoder, model.cum_counts[0]);
        const Located located = locate_count(model, node, count, model.coding_order);
        // An escape here has no lower order to go to; stopping keeps the decrement below from
        // passing CONTROL_ORDER.
        if (located.symbol == ESCAPE && model.coding_order == CONTROL_ORDER)
            abort_with_message(IMPOSSIBLE_ESCAPE);
        // An escape is a coded symbol too: its range is consumed before the next order's count is
        // read.
        decode_range(decoder, located.range.low_count, located.range.high_count, located.range.scale);
        if (located.symbol != ESCAPE)
            return located;
        exclude_offered(model, node);
        model.coding_order--;
    }
}

void decompress_stream(Model &model, ArithDecoder &decoder, ByteWriter &output, std::FILE *report)
{
    FlushTrigger trigger;
    for (;;) {
        if (count_turn(trigger)) {
            const auto decoded = static_cast<std::int64_t>(output.handed + output.filled);
            report_progress(report, decoded, encoder_output_estimate(decoder));
            check_ratio(trigger, decoded, encoder_output_estimate(decoder), report);
        }
        const Located decoded = decode_symbol(model, decoder);
        const int symbol = decoded.symbol;
        if (!stream_long_enough(decoder))
            abort_with_message(TRUNCATED_STREAM);
        // Fails both ways: on a flush that is not pending, and on any other symbol, END_SYMBOL
        // included, while one is.
        if ((symbol == FLUSH_SYMBOL) != trigger.flush_pending)
            abort_with_message(MISPLACED_FLUSH);
        if (symbol == END_SYMBOL)
            break;
        if (symbol == FLUSH_SYMBOL) {
            learn_flush(model);
            trigger.flush_pending = false;
        } else {
            write_byte(output, static_cast<std::uint8_t>(symbol));
            learn_byte(model, static_cast<std::uint8_t>(symbol), decoded.index);
        }
    }
    // Checked before flush_writer, so a bad end aborts without flushing the bytes still buffered.
    if (!finish_check(decoder))
        abort_with_message(BAD_STREAM_END);
    flush_writer(output);
    const std::int64_t compressed_nbytes = static_cast<std::int64_t>(decoder.file_nbytes);
    report_progress(report, static_cast<std::int64_t>(output.handed), compressed_nbytes);
    if (report != nullptr)
        std::fputs("\n", report);
}

}  // namespace talven
