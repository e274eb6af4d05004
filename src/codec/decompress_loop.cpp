#include "codec/decompress_loop.h"

#include <cstring>
#include <initializer_list>

#include "codec/flush_trigger.h"
#include "codec/progress.h"
#include "common/failure.h"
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
// one the writer makes. Runs only for a byte found below its first node.
void check_escapes_were_due(const Model &model, const ArithDecoder &decoder, int byte)
{
    for (int k = model.coding_order + 1; k <= model.model_order; k++) {
        if (locate_symbol(model, model.active_nodes[k], byte, k).symbol != ESCAPE)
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

Located decode_symbol(Model &model, ArithDecoder &decoder)
{
    for (;;) {
        const NodeRef node = model.active_nodes[model.coding_order];
        compute_cum_counts(model, node);
        const unsigned count = decode_count(decoder, model.cum_counts[0]);
        const Located located = locate_count(model, node, count, model.coding_order);
        if (located.symbol == ESCAPE && model.coding_order == CONTROL_ORDER)
            reject(decoder, IMPOSSIBLE_ESCAPE);
        decode_range(decoder, located.range.low_count, located.range.high_count, located.range.scale);
        if (located.symbol != ESCAPE) {
            if (located.symbol >= 0 && model.coding_order < model.model_order)
                check_escapes_were_due(model, decoder, located.symbol);
            return located;
        }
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
        if ((symbol == FLUSH_SYMBOL) != trigger.flush_pending) {
            // An end in place of a due flush, followed by exactly the
            // finishing bits, is a complete stream: the flush is the fault.
            if (symbol == END_SYMBOL && finish_check(decoder))
                abort_with_message(MISPLACED_FLUSH);
            reject(decoder, MISPLACED_FLUSH);
        }
        if (symbol == END_SYMBOL)
            break;
        if (symbol != FLUSH_SYMBOL)
            write_byte(output, static_cast<std::uint8_t>(symbol));
        if (symbol == FLUSH_SYMBOL)
            trigger.flush_pending = false;
        learn_symbol(model, symbol, decoded.index);
    }
    if (!finish_check(decoder))
        abort_with_message(BAD_STREAM_END);
    flush_writer(output);
    const std::int64_t compressed_nbytes = static_cast<std::int64_t>(decoder.file_nbytes);
    report_progress(report, static_cast<std::int64_t>(output.handed), compressed_nbytes);
    if (report != nullptr)
        std::fputs("\n", report);
}

}  // namespace talven
