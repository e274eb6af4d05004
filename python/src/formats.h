// The two formats of the module, behind one short list of operations, so
// that everything above (the one-shot functions, the incremental objects,
// the file object) is written once for both:
//
//   FORMAT_TLV  the checked frame: magic, the order, blocks with their
//               lengths and checksums. Its decoder reads the order from the
//               frame and finds the frame's end by itself, leaving what
//               follows untaken. Every call here runs on the calling thread
//               (threads = 1): a Python program gets its parallelism from
//               its own threads, the GIL being released.
//   FORMAT_RAW  the bare stream, byte for byte what `talven -o N` writes: no
//               header, no length, no order. Its decoder must be told the
//               order, and knows the stream is whole only once it is told
//               the input has ended (a bare stream cannot tell bytes after
//               its end from damage).
#pragma once

#include <cstddef>

#include "pump.h"  // OutputBuffer
#include "talven/talven.h"

namespace talven_python {

// The values of talven.FORMAT_TLV and talven.FORMAT_RAW.
enum Format : int { FORMAT_TLV = 1, FORMAT_RAW = 2 };

// What a format does. Each call returns a talven_status; a failure's
// message is in *message (a library text, never null).
struct FormatCalls {
    const char *name;                 // "FORMAT_TLV", for messages
    bool decoder_takes_order;         // the decoder must be given the order
    int (*make_compressor)(talven_stream **stream, int order, const char **message);
    int (*make_decompressor)(talven_stream **stream, int order, const char **message);
    // What the bytes after a whole stream are: null when they may begin
    // another stream of the format, else the message of the damage.
    const char *(*check_after_end)(const void *rest, std::size_t rest_nbytes);
    // The smallest stream of all the orders into `out`, the order chosen
    // into *chosen_order.
    int (*compress_best)(const void *input, std::size_t input_nbytes, OutputBuffer &out, int *chosen_order,
                         const char **message);
};

// The calls of `format`, or null for a value that is no format.
const FormatCalls *format_calls(int format);

}  // namespace talven_python
