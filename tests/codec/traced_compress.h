// The compression loop again, turn for turn, with a trace of the rare
// paths it took, so that a round-trip test can prove it reached them.
//
// It calls the same pieces compress_stream() does, in the same order; the
// tests check that its bytes equal compress_stream()'s, so the trace is the
// trace of the real run. It looks at the model only through what the coder
// sees: the cumulative counts of each node it codes from.
//
// Halvings are seen in the node of the highest order, which every turn
// visits first, before any exclusion: there cum_counts[1] is the node's
// total count. A byte turn raises that node's total by one (the update
// always reaches model_order), so a later visit that finds less, with no
// flush in between, has met a halving: a count that reached 255 during an
// update, or a total that reached the rescale limit while the node was
// being coded.
#pragma once

#include "support/bytes.h"

namespace talven_test {

struct CompressTrace {
    Bytes stream;
    int flushes = 0;
    int halvings = 0;           // of the highest-order nodes, flushes aside
    unsigned largest_scale = 0; // the largest scale handed to the coder
};

CompressTrace traced_compress(const Bytes &input, int order);

}  // namespace talven_test
