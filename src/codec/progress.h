// The progress line both loops print every 256th turn and at the end:
// "in/out, bits-per-byte\r", overwriting itself on a terminal.
#pragma once

#include <cstdint>
#include <cstdio>

namespace talven {

// Prints "in/out, bits-per-byte\r" to `report` (nothing when it is null).
// An output of 0 counts as 1.
void report_progress(std::FILE *report, std::int64_t input_position, std::int64_t output_estimate);

}  // namespace talven
