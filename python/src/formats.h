// The two formats of the module, behind one short list of operations, so
// that everything above (the one-shot functions, the incremental objects,
// the file object) is written once for both:
//
//   FORMAT_TLV  the checked frame: magic, the order, blocks with their
//               lengths and checksums. Its decoder reads the order from the
//               frame and finds the frame's end by itself, leaving what
//               follows untaken. Its blocks are coded apart, `threads` of
//               them at once (1: on the calling thread only, 0: on every
//               core the library's memory budget allows); the bytes are the
//               same for every count.
//   FORMAT_RAW  the bare stream, byte for byte what `talven -o N` writes: no
//               header, no length, no order. Its decoder must be told the
//               order, and knows the stream is whole only once it is told
//               the input has ended (a bare stream cannot tell bytes after
//               its end from damage). It is one stream, coded on the
//               calling thread.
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
    bool takes_threads;               // more than one thread can code it
    int (*make_compressor)(talven_stream **stream, int order, int threads, const char **message);
    int (*make_decompressor)(talven_stream **stream, int order, int threads, const char **message);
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
