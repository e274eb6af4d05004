// Streams the compressor would never write, made with its own pieces.
//
// A script lists the events to code, turn by turn, and where to code them.
// A step coded NATURALLY goes through encode_symbol() as in the compression
// loop; a step with a lower `at_order` escapes from every node above that
// order and codes the symbol there, even when a higher node holds it. The
// model learns from every step as the loop would, so the decoder follows the
// script turn for turn, and a test can place one fault exactly: a flush
// where no check asked for one, a byte coded below the node that predicts
// it, an escape out of control_node.
#pragma once

#include <vector>

#include "support/bytes.h"

namespace talven_test {

constexpr int NATURALLY = 100;       // at_order: where the compressor would code it
constexpr int ESCAPE_EVENT = 1000;   // a symbol no node holds: escapes everywhere

struct ScriptStep {
    int symbol;                 // 0..255, FLUSH_SYMBOL, END_SYMBOL or ESCAPE_EVENT
    int at_order = NATURALLY;   // for a byte: the order that codes it
};

// Codes the steps at `order` and finishes the stream after the last one.
// An ESCAPE_EVENT escapes from every node down to control_node included,
// and the turn ends there, the model unchanged. Throws std::logic_error when a step names a
// node that cannot code its byte.
Bytes encode_script(int order, const std::vector<ScriptStep> &steps);

// The steps of an ordinary run: each byte coded naturally, then END_SYMBOL.
// The flushes of the real loop are not inserted.
std::vector<ScriptStep> plain_steps(const Bytes &input);

}  // namespace talven_test
