/*
 * Prints the progress line, watches how well recent input compresses, and passes coded symbols to
 * the model. check_ratio() and learn_symbol() share the trigger: the first sets flush_pending
 * after a stretch that compresses poorly, the second clears it once the flush symbol is learned.
 */
#include "driver/progress.h"

#include <cassert>
#include <cinttypes>

#include "model/model_aging.h"
#include "model/model_update.h"

namespace talven {

void report_progress(std::FILE *report, std::int64_t input_position, std::int64_t output_estimate)
{
    if (report == nullptr)
        return;
    const std::int64_t out = output_estimate == 0 ? 1 : output_estimate;
    // An empty input divides by zero in double precision: the line shows inf.
    std::fprintf(report, "%" PRId64 "/%" PRId64 ", %2.3f\r", input_position, out,
                 static_cast<double>(out) * 8.0 / static_cast<double>(input_position));
}

void check_ratio(FlushTrigger &trigger, std::int64_t input_position, std::int64_t output_estimate,
                 std::FILE *report)
{
    const std::int64_t in_delta = input_position - trigger.input_mark;
    std::int64_t out_delta = output_estimate - trigger.output_mark;
    if (out_delta == 0)
        out_delta = 1;
    assert(in_delta > 0 && "255 or 256 bytes are read between two checks");
    // Output as a whole percentage of input, the fraction dropped: 256 bytes in and 230 out give
    // 23000 / 256 = 89.
    const std::int64_t ratio = out_delta * 100 / in_delta;
    // The marks move at every check, so the ratio covers only the latest stretch.
    trigger.input_mark = input_position;
    trigger.output_mark = output_estimate;
    trigger.flush_pending = ratio > FLUSH_RATIO_PERCENT;
    if (trigger.flush_pending && report != nullptr)
        std::fputs("Flushing... \r", report);
}

void learn_symbol(Model &model, FlushTrigger &trigger, int symbol, int coded_index)
{
    if (symbol == FLUSH_SYMBOL) {
        learn_flush(model);
        trigger.flush_pending = false;
    } else {
        learn_byte(model, static_cast<std::uint8_t>(symbol), coded_index);
    }
}

}  // namespace talven
