#include "codec/progress.h"

#include <charconv>

namespace talven {

namespace {

// Writes the decimal digits of `value` at `at`; returns the end. (Not
// std::to_chars for integers: its digit table is an inline template's
// static, which the shared library would export.)
char *put_count(char *at, std::int64_t value)
{
    char digits[20];
    int n = 0;
    auto rest = static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (n != 0)
        *at++ = digits[--n];
    return at;
}

}  // namespace

// The ratio is formatted with std::to_chars, which is defined to give
// printf's own digits ("%" PRId64 "/%" PRId64 ", %2.3f\r": the ratio's five
// characters and more never fall under the width of 2, and an empty input's
// ratio is "inf" either way), at a fraction of printf's cost: at one line
// every 256 turns, fprintf was 2 % of all the instructions of compressing
// text.
void report_progress(std::FILE *report, std::int64_t input_position, std::int64_t output_estimate)
{
    if (report == nullptr)
        return;
    const std::int64_t out = output_estimate == 0 ? 1 : output_estimate;
    // An empty input divides by zero in double precision: the line shows inf.
    const double ratio = static_cast<double>(out) * 8.0 / static_cast<double>(input_position);
    char line[128];  // two counts of at most 19 digits, the ratio
    char *at = put_count(line, input_position);
    *at++ = '/';
    at = put_count(at, out);
    *at++ = ',';
    *at++ = ' ';
    const std::to_chars_result fraction =
        std::to_chars(at, line + sizeof line - 1, ratio, std::chars_format::fixed, 3);
    if (fraction.ec != std::errc{}) {
        // A ratio too long for the line (an input of a few bytes and a
        // huge estimate cannot make one, but the format has no bound).
        std::fprintf(report, "%.*s%2.3f\r", static_cast<int>(at - line), line, ratio);
        return;
    }
    at = fraction.ptr;
    *at++ = '\r';
    std::fwrite(line, 1, static_cast<std::size_t>(at - line), report);
}

}  // namespace talven
