// The product's model held to the reference model (support/reference_model.h)
// turn by turn, in both directions.
//
// The product's side is the real compression loop: the turns of
// compress_stream() (begin_compress_turn(), code_compress_turn()) on a
// Model, with two watches that change nothing the loop does: every coded
// range is seen on its way to encode_range(), and every allocation request
// is seen with the message that would report its failure (a RequestWatch
// on the model's allocator, model/memory.h). The stream it writes must be
// the one compress_stream() writes, which proves that the watched run is
// the real one. The reader's side is the real decompression loop
// (decompress_turn()) on the stream of a first such run, watched the same
// way: the ranges the
// decoder narrows by (a RangeWatch, codec/decompress_loop.h) and its
// model's requests.
//
// The reference runs beside it on the same input, and the two must agree on
// the requests of the start model and then, turn by turn, on the symbol
// coded (so on where the flushes fall), on every range (order, low, high,
// scale; escapes included) and on every request (by its message's number).
// The reader must agree with the reference in the same way, and decode
// every turn's symbol. The first disagreement of either is reported with
// the side (writer or reader), the order of the run, the turn
// (counted from 1, as the ratio check counts them), its symbol, the input
// bytes read before it, and the node: its order and its context bytes,
// oldest first (zero bytes before the input's start, as the model starts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/bytes.h"
#include "support/reference_model.h"

namespace talven_test {

// The product's compression run, one turn at a time, watched.
struct ProductRun {
    ProductRun(const Bytes &input, int order);
    ~ProductRun();

    // The next turn; after the record whose symbol is END_SYMBOL, stream()
    // is complete.
    TurnRecord next_turn();
    const Bytes &stream() const;

private:
    struct State;
    std::unique_ptr<State> state_;

public:
    const TurnRecord &build_record;  // the start model's requests
};

// The product's decompression run of `stream`, one turn at a time,
// watched; next_turn() throws talven::Fatal when the decoder rejects the
// stream.
struct ProductDecodeRun {
    ProductDecodeRun(const Bytes &stream, int order);
    ~ProductDecodeRun();

    TurnRecord next_turn();

private:
    struct State;
    std::unique_ptr<State> state_;

public:
    const TurnRecord &build_record;
};

// How far a comparison got: `disagreement` is empty when the two models
// agreed on every turn (and both streams equal compress_stream()'s);
// `turns` the turns compared; the rest counts what they met: flushes,
// ranges, requests, and the reference's halvings of a node at the rescale
// limit and of a count at 255.
struct Agreement {
    std::string disagreement;
    std::uint64_t turns = 0;
    std::uint64_t flushes = 0;
    std::uint64_t ranges = 0;
    std::uint64_t requests = 0;
    std::uint64_t rescales = 0;
    std::uint64_t count_halvings = 0;
};

// Compresses `input` at `order` with both models, turn by turn, and stops at
// the first disagreement.
Agreement compare_with_reference(const Bytes &input, int order);

// The message number in a failure text ("Failure #8: ..." gives 8), 0 when
// it has none.
int message_number(const char *message);

}  // namespace talven_test
