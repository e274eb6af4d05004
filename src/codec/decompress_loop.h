// The decompression loop: the compression loop run backwards, turn for turn.
//
// Each turn decodes one symbol from model_order downwards through the same
// model code the writer uses: compute a node's ranges, find which range the
// stream points into, escape to the next lower order or stop at the symbol.
// The reader keeps the writer's turn count and output estimate, so it runs
// the same ratio check and knows where a flush must stand.
//
// A stream is accepted only if the writer could have made it:
//   - no escape from control_node (the writer never codes one);
//   - no escape from a node that holds the byte finally decoded with a
//     nonzero count (the writer codes a byte in the first node that holds
//     it; exclusion alone does not rule this out, since a node's last entry
//     is never excluded);
//   - FLUSH_SYMBOL exactly on the turns where the ratio check asks for one;
//   - after END_SYMBOL, exactly the finishing bits and zero padding, and the
//     end of the file right there;
//   - never more bits than the file holds (a truncated file, or the wrong
//     order, is reported as soon as the stream runs past the end).
// Every rejection ends through abort_with_message() with one of the texts
// below; a fault met after the decoder has read past the end of the file
// may come from the missing rest of it, and is reported as TRUNCATED_STREAM.
#pragma once

#include <cstdio>

#include "codec/flush_trigger.h"
#include "coder/arith_decoder.h"
#include "coder/byte_stream.h"
#include "model/context_node.h"
#include "model/symbol_ranges.h"

namespace talven {

inline constexpr const char *TRUNCATED_STREAM =
    "The compressed file is truncated or damaged, or was written with another order!";
inline constexpr const char *IMPOSSIBLE_ESCAPE =
    "The compressed file is damaged, or was written with another order: it escapes below the last order!";
inline constexpr const char *ESCAPE_PAST_SYMBOL =
    "The compressed file is damaged, or was written with another order: it escapes past a byte its context predicts!";
inline constexpr const char *MISPLACED_FLUSH =
    "The compressed file is damaged, or was written with another order: a flush is out of place!";
inline constexpr const char *BAD_STREAM_END =
    "The compressed file is damaged: its end is not where the data ends!";

// True for the messages above: the stream is damaged (or read with the
// wrong order), as opposed to a failure of memory, reading or writing.
bool is_stream_damage(const char *message);

// Decodes one symbol through escapes from model_order down; leaves
// coding_order at the order that coded it and returns the symbol with the
// entry that coded it.
Located decode_symbol(Model &model, ArithDecoder &decoder);

// What a test sees of a decoding: seen(context, range, order) for the range
// of every escape and symbol decoded, in order, with the order of its node,
// just before the decoder narrows its interval by it. A node whose only
// range is the escape over the whole scale narrows nothing and is not read
// from the stream; it is shown as that range, (0, 1, 1), as the writer
// coded it.
struct RangeWatch {
    void (*seen)(void *context, const CodingRange &range, int order);
    void *context;
};

// The state of one decompression run between turns: the model, the
// decoder (already initialised on its input) and the ratio check's figures,
// which the reader keeps as the writer did. `report` receives the progress
// lines and flush notices (none when null).
struct DecompressTurns {
    Model &model;
    ArithDecoder &decoder;
    std::FILE *report;
    FlushTrigger trigger{};
};

// Runs one turn: every 256th one prints the progress line and runs the
// ratio check on `decoded_nbytes`, the bytes decoded so far; then decodes
// one symbol and learns it. Returns the byte (0..255), FLUSH_SYMBOL, or
// END_SYMBOL once the end event and the finishing bits after it have been
// checked; nothing may follow END_SYMBOL but finish_decompress(). Throws
// Fatal with one of the texts above as soon as the stream proves
// impossible.

int decompress_turn(DecompressTurns &turns, std::int64_t decoded_nbytes);

// The same with every range shown to `watch`. The loops' own turns are
// instances that show nothing, so they are the code they were without it.
int decompress_turn(DecompressTurns &turns, std::int64_t decoded_nbytes, const RangeWatch &watch);

// After the END_SYMBOL turn: the final progress line and the line end.
void finish_decompress(DecompressTurns &turns, std::int64_t decoded_nbytes);

// Decodes the whole stream that `decoder` reads into `output`, flushing it
// at the end. Progress lines, flush notices and the final line end go to
// `report` (none when null). Throws Fatal on a damaged stream, before the
// output is flushed for the last time.
void decompress_stream(Model &model, ArithDecoder &decoder, ByteWriter &output, std::FILE *report);

}  // namespace talven
