#include "codec/progress.h"

#include <cinttypes>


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

}  // namespace talven
