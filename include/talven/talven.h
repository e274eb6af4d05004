// Talven as a library: compress bytes with the context model of orders -1
// to 7, and decompress them back with every check that untalven makes.
//
// The compressed bytes are exactly those of the talven program at the same
// order; each side reads what the other writes. The format records nothing
// but the coded data: no header, no length, no checksum and NO ORDER. Keep
// the order with the data (or agree on one): decompressing at another order
// fails, except for some very short data, which can be valid at several
// orders (the empty input is valid at all of them).
//
// Failure behaviour, for every function here: it never exits the process,
// never throws and never prints anything but the progress lines asked for
// in Settings::progress. It returns a Result; when Result::ok is false,
// Result::message says why. Memory exhaustion, a stream that cannot be read
// or written, a callback that throws, an order outside -1..7 and damaged
// compressed data are all reported this way.
//
// The functions keep no state between calls and share none, so calls may
// run at the same time on different threads, each with its own streams.
//
// Link with the talven library (CMake: find_package(talven), then
// target_link_libraries(your_target PRIVATE talven::talven)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talven {

// The orders a call accepts, and the one the programs use by default.
inline constexpr int LOWEST_ORDER = -1;
inline constexpr int HIGHEST_ORDER = 7;
inline constexpr int DEFAULT_ORDER = 3;

// The one test of an order: true from LOWEST_ORDER to HIGHEST_ORDER.
inline constexpr bool order_supported(long order) { return order >= LOWEST_ORDER && order <= HIGHEST_ORDER; }

// The context model of the core (src/model/context_node.h). A program that
// embeds Talven never needs it: leave Settings::model null.
struct Model;

// How a call runs.
//
//   order     the model order, LOWEST_ORDER to HIGHEST_ORDER. Decompress with
//             the order the data was compressed with.
//   progress  where the programs' progress lines go ("in/out, bits per
//             byte", each ended by a carriage return, "Flushing... " notices
//             and a final line end); null for none.
//   model     null: the call makes a model of its own and releases it before
//             it returns. Otherwise a model not built yet: the call sets its
//             order, builds it, uses it and leaves it to the caller to
//             destroy (destroy_model() in src/model/context_node.h), whether
//             the call succeeded or not. The talven and untalven programs
//             pass theirs so that their tests can make any allocation of it
//             fail.
struct Settings {
    int order = DEFAULT_ORDER;
    std::FILE *progress = nullptr;
    Model *model = nullptr;
};

// What a call did.
//
//   ok             the whole operation succeeded.
//   message        why it failed: a fixed text without a line end, the same
//                  one the programs print (e.g. "Had trouble reading the
//                  input file!", "Failure #6: allocating new table", "The
//                  compressed file is damaged: its end is not where the data
//                  ends!"); "" when ok. Never null; never to be freed.
//   damaged        the compressed data is not what talven writes at this
//                  order: damaged, truncated, or compressed at another order.
//                  Only decompress() sets it, always with ok false.
//   input_nbytes   bytes read from the input (for decompress(), from the
//                  compressed data).
//   output_nbytes  bytes handed to the output.
struct Result {
    bool ok = false;
    const char *message = "";
    bool damaged = false;
    std::uint64_t input_nbytes = 0;
    std::uint64_t output_nbytes = 0;
};

// A stream to read from: a context pointer and a function.
//
// read() copies up to `capacity` (at least 1) bytes of the data into
// `buffer` and returns how many it copied. It returns 0 only at the end of
// the data, and a negative number when reading failed; a call then ends with
// the read failure message of its side. read() should not throw; if it does,
// the exception is caught and counts as a read failure.
struct Source {
    void *context = nullptr;
    std::ptrdiff_t (*read)(void *context, std::uint8_t *buffer, std::size_t capacity) = nullptr;
};

// A stream to write to: a context pointer and a function.
//
// write() takes all `nbytes` bytes and returns true, or returns false when
// they could not all be written; a call then ends with the write failure
// message of its side. As with read(), a thrown exception counts as a write
// failure. The bytes come in blocks of up to 64 KiB.
struct Sink {
    void *context = nullptr;
    bool (*write)(void *context, const std::uint8_t *bytes, std::size_t nbytes) = nullptr;
};

// A Source that reads `file` with fread(); a read error (ferror) is a
// failure. The file stays open and is the caller's to close.
Source stdio_source(std::FILE *file);

// A Sink that writes to `file` with fwrite(); a short write is a failure.
// The sink does not flush: the caller flushes and closes the file, and
// must check that this worked before trusting the output.
Sink stdio_sink(std::FILE *file);

// Compresses everything `input` holds into `compressed`.
//
// Fails with "Had trouble reading the input file!" when input.read fails,
// "Had trouble writing the compressed file!" when compressed.write fails,
// one of the numbered messages "Failure #1" to "Error #11" when the model
// runs out of memory, and "The order must be from -1 to 7!" for another
// order (then nothing is read or written). After a failure the bytes
// already written are an incomplete stream.
Result compress(Source input, Sink compressed, const Settings &settings = {});

// Decompresses the stream `compressed` holds into `output`, with the checks
// untalven makes: the stream must be exactly one that talven writes at
// settings.order, up to its last bit and the end of the data right after
// it; anything else fails with `damaged` set and one of untalven's messages
// ("The compressed file is truncated or damaged, or was written with another
// order!" and the like). It also fails with "Had trouble reading the
// compressed file!" when compressed.read fails, "Had trouble writing the
// output file!" when output.write fails, a numbered message when the model
// runs out of memory, and "The order must be from -1 to 7!".
//
// Most damage shows only at the end of the stream, after bytes were handed
// to `output`: such bytes are not to be trusted, and a caller that writes to
// a file should write to a temporary one and keep it only when ok (as
// untalven does).
Result decompress(Source compressed, Sink output, const Settings &settings = {});

// The same for bytes in memory: the result replaces the contents of `out`.
// Besides the failures above (the read and write ones cannot occur), a
// vector that cannot grow fails with "Had trouble holding the output in
// memory: out of memory!". After any failure `out` is empty, so no
// unchecked byte is ever handed out.
Result compress(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                const Settings &settings = {});
Result decompress(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                  const Settings &settings = {});

}  // namespace talven
