/*
 * Turns the growth of input and output since the last check into a percentage that decides whether
 * a flush is due.
 */
#include "codec/flush_trigger.h"

#include <cassert>

namespace talven {

void check_ratio(FlushTrigger &trigger, std::int64_t input_position, std::int64_t output_estimate,
                 std::FILE *report)
{
    const std::int64_t in_delta = input_position - trigger.input_mark;
    std::int64_t out_delta = output_estimate - trigger.output_mark;
    if (out_delta == 0)
        out_delta = 1;
    assert(in_delta > 0 && "255 or 256 bytes are read between two checks");
    // The division truncates: over 256 input bytes, 232 output bytes give 90 and no flush, 233
    // give 91 and a flush.
    const std::int64_t ratio = out_delta * 100 / in_delta;
    trigger.input_mark = input_position;
    trigger.output_mark = output_estimate;
    trigger.flush_pending = ratio > FLUSH_RATIO_PERCENT;
    if (trigger.flush_pending && report != nullptr)
        std::fputs("Flushing... \r", report);
}

}  // namespace talven
