// What both fuzz targets share beyond the test support library: how an
// input's first byte picks the order, and how a finding ends the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "model/model.h"

// The order a fuzz input's first byte picks, -1 to 7.
inline int order_from(std::uint8_t first) { return first % (talven::MAX_ORDER - talven::MIN_ORDER + 1) + talven::MIN_ORDER; }

// Ends the fuzz run with a finding: the target's name, what went wrong and
// the message the core gave, if any.
[[noreturn]] inline void fuzz_finding(const char *target, const char *what, const char *message)
{
    std::fprintf(stderr, "%s: %s%s%s\n", target, what, message ? ": " : "", message ? message : "");
    std::abort();
}
