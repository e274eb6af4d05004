// The incremental stream object of include/talven/talven.h, shared by its
// four kinds: the bare compressor and decompressor (library_stream.cpp) and
// the framed ones (frame_stream.cpp). talven_stream_process() checks the
// arguments and the state that every kind has, then hands the call to the
// kind's own run function; talven_stream_free() deletes through the
// virtual destructor, which releases what the kind holds (a model, the
// threads and their blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "talven/talven.h"

namespace talven {

enum class StreamKind { compress, decompress, frame_compress, frame_decompress };

}  // namespace talven

// Glossary:
//   kind          which of the four, fixed at creation.
//   status        TALVEN_MORE while running, TALVEN_OK once done, a
//                 failure once dead (then every call returns it).
//   message       "" until a failure; then its text.
//   input_ended   the caller has said the input ends, and all of it has
//                 been taken: more input is a bad call.
struct talven_stream {
    talven::StreamKind kind;
    int status = TALVEN_MORE;
    const char *message = "";
    bool input_ended = false;

    explicit talven_stream(talven::StreamKind k) : kind(k) {}
    virtual ~talven_stream() = default;
    talven_stream(const talven_stream &) = delete;
    talven_stream &operator=(const talven_stream &) = delete;
};

namespace talven {

// Copies what fits of pending[position, size) into `out`; empties `pending`
// once it is all handed out.
void hand_out(std::vector<std::uint8_t> &pending, std::size_t &position, talven_out &out);

// The framed kinds' run functions (frame_stream.cpp): one call's work, as
// talven_stream_process() describes it; failures are thrown as Fatal.
void run_frame_compressor(talven_stream &stream, talven_in &in, talven_out &out, bool end);
void run_frame_decompressor(talven_stream &stream, talven_in &in, talven_out &out, bool end);

// Where a framed stream prints a progress line per block (null: nowhere).
void set_frame_progress(talven_stream &stream, std::FILE *progress);

}  // namespace talven
