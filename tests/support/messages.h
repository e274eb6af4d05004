// The texts the tests expect of the programs, stated here once and not
// taken from the programs' own header, so that a changed text fails: the
// numbered messages of the model, how a failed run shows them, the banners
// and the progress line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talven_test {

// Every numbered message, in number order: NUMBERED_MESSAGES[n - 1] is
// message #n. #1 to #5 belong to the start model (the only ones at order
// -1), #6 to #8 to new contexts, #9 and #10 to growing arrays; #11 (the
// trim of a halved node) no run reaches, only a hand-built node.
inline const std::vector<std::string> NUMBERED_MESSAGES = {
    "Failure #1: allocating context table!",
    "Failure #2: allocating null table!",
    "Failure #3: allocating null table!",
    "Failure #4: allocating null table!",
    "Failure #5: allocating null table!",
    "Failure #6: allocating new table",
    "Failure #7: allocating new table",
    "Failure #8: allocating new table",
    "Error #9: reallocating table space!",
    "Error #10: reallocating table space!",
    "Error #11: reallocating stats space!",
};

inline bool is_numbered(const std::string &message)
{
    return std::find(NUMBERED_MESSAGES.begin(), NUMBERED_MESSAGES.end(), message) != NUMBERED_MESSAGES.end();
}

// The message of a failed run: both programs print a line end, then the
// message on a line of its own, after the banner. Returns the text between
// the last blank line and the final line end of `out`, or "" when `out`
// does not end that way.
inline std::string failure_message(const std::string &out)
{
    if (out.size() < 3 || out.back() != '\n')
        return "";
    const std::size_t start = out.rfind("\n\n", out.size() - 2);
    if (start == std::string::npos)
        return "";
    return out.substr(start + 2, out.size() - start - 3);
}

// The banners the programs print first on standard output.
inline std::string talven_banner(const std::string &input, const std::string &compressed, int order)
{
    return "Compressing " + input + " to " + compressed + ", order " + std::to_string(order) + ".\n";
}

inline std::string untalven_banner(const std::string &compressed, const std::string &output, const std::string &order)
{
    return "Decompressing " + compressed + " to " + output + ", order " + order + ".\n";
}

// The progress line for `in` bytes read and an output estimate `out`, as
// both programs print it on standard error: "in/out, bits-per-byte\r".
inline std::string progress_line(std::int64_t in, std::int64_t out)
{
    char line[128];
    std::snprintf(line, sizeof line, "%lld/%lld, %2.3f\r", static_cast<long long>(in), static_cast<long long>(out),
                  static_cast<double>(out) * 8.0 / static_cast<double>(in));
    return line;
}

}  // namespace talven_test
