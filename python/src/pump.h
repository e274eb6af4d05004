// Driving a library stream over one piece of input into a growing buffer.
//
// Nothing here touches a Python object, so the module runs it with the GIL
// released: the library's work (every byte through the model) happens
// while other threads run Python code or other streams.
#pragma once

#include <cstddef>
#include <vector>

#include "talven/talven.h"

namespace talven_python {

// Bytes a call hands back: [0, filled) of `bytes` are output. The vector
// only grows; its size is the room talven_stream_process() may fill.
struct OutputBuffer {
    std::vector<unsigned char> bytes;
    std::size_t filled = 0;
};

// No output limit: the caller takes whatever the input gives.
inline constexpr std::size_t UNLIMITED = static_cast<std::size_t>(-1);

// Feeds `in` to `stream` (with `end`: the input ends with it) and collects
// the output until one of these, whichever comes first:
//   - the stream is done (TALVEN_OK) or has failed (the status, < 0);
//   - every byte of `in` is taken and the stream asks for more input
//     (TALVEN_MORE; never with `end`);
//   - `out` holds `limit` bytes (TALVEN_MORE; in.pos tells what is left).
// `size_hint` is the first room to give when `out` has none: a guess of
// the output's size, which saves regrowing it.
int pump(talven_stream *stream, talven_in &in, bool end, OutputBuffer &out, std::size_t limit,
         std::size_t size_hint);

}  // namespace talven_python
