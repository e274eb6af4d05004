// The compression loop: one turn per symbol, from the first input byte to
// the end event.
//
// Each turn fetches a symbol (an input byte; FLUSH_SYMBOL when the ratio
// check asked for a flush; END_SYMBOL when the input is exhausted) and codes
// it from model_order downwards: an escape in every node that lacks it, then
// its own range where it is found. A byte is found in uniform_node at the
// latest, an event in control_node. The compressed file is exactly the
// sequence of these ranges, arithmetic-coded, then the finishing bits.
#pragma once

#include <cstdio>

#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "model/context_node.h"

namespace talven {

// Codes `symbol` through escapes from model_order down to the node that
// holds it; leaves coding_order at the order that coded it and returns the
// entry that coded it (NO_INDEX in uniform_node and control_node).
int encode_symbol(Model &model, ArithEncoder &coder, BitWriter &bits, int symbol);

// Compresses everything `input` holds into `bits`, finishes the coder and
// writes the last block. Progress lines, flush notices and the final line
// end go to `report` (none when it is null). `model`, `coder` and `bits`
// must be freshly built and initialised.
void compress_stream(Model &model, ByteReader &input, ArithEncoder &coder, BitWriter &bits, std::FILE *report);

}  // namespace talven
