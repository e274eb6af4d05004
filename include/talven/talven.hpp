// A C++ layer over the C interface of talven.h, in this header alone: the
// same calls with C++ types (std::vector for bytes in memory, a bool that
// says ok), for programs that prefer them. It adds no symbol to the
// library and asks for C++17.
//
// Every call returns a Result and never throws; the messages are those of
// the C calls. See talven.h for what each call checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "talven/talven.h"

namespace talven {

static_assert(sizeof(std::uint8_t) == sizeof(unsigned char), "bytes are unsigned char");

inline constexpr int LOWEST_ORDER = TALVEN_LOWEST_ORDER;
inline constexpr int HIGHEST_ORDER = TALVEN_HIGHEST_ORDER;
inline constexpr int DEFAULT_ORDER = TALVEN_DEFAULT_ORDER;

// The one test of an order: true from LOWEST_ORDER to HIGHEST_ORDER.
inline constexpr bool order_supported(long order) { return order >= LOWEST_ORDER && order <= HIGHEST_ORDER; }

// How a call runs: the order, where progress lines go (null for none), and,
// for the framed calls only, the threads (0: the machine's cores within the
// library's memory budget; see talven.h).
struct Settings {
    int order = DEFAULT_ORDER;
    std::FILE *progress = nullptr;
    int threads = 0;
};

// What a call did. `damaged`: the compressed data is not what talven
// writes at this order (status TALVEN_DAMAGED).
struct Result {
    bool ok = false;
    const char *message = "";
    bool damaged = false;
    std::uint64_t input_nbytes = 0;
    std::uint64_t output_nbytes = 0;
    int status = TALVEN_FAILED;
};

// A stream to read from: as talven_read_fn. A read() that throws fails
// like one that returns a negative count.
struct Source {
    void *context = nullptr;
    std::ptrdiff_t (*read)(void *context, std::uint8_t *buffer, std::size_t capacity) = nullptr;
};

// A stream to write to: write() returns true when it took all the bytes.
// One that throws fails like one that returns false.
struct Sink {
    void *context = nullptr;
    bool (*write)(void *context, const std::uint8_t *bytes, std::size_t nbytes) = nullptr;
};

// A Source over fread() and a Sink over fwrite() of `file`, which stays the
// caller's to flush and close.
inline Source stdio_source(std::FILE *file)
{
    return Source{file, [](void *context, std::uint8_t *buffer, std::size_t capacity) {
                      return talven_stdio_read(context, buffer, capacity);
                  }};
}

inline Sink stdio_sink(std::FILE *file)
{
    return Sink{file, [](void *context, const std::uint8_t *bytes, std::size_t nbytes) {
                    return talven_stdio_write(context, bytes, nbytes) != 0;
                }};
}

namespace detail {

inline Result result_of(const talven_result &result)
{
    Result r;
    r.ok = result.status == TALVEN_OK;
    r.message = result.message;
    r.damaged = result.status == TALVEN_DAMAGED;
    r.input_nbytes = result.input_nbytes;
    r.output_nbytes = result.output_nbytes;
    r.status = result.status;
    return r;
}

inline std::ptrdiff_t read_source(void *context, unsigned char *buffer, std::size_t capacity)
{
    const Source &source = *static_cast<const Source *>(context);
    if (source.read == nullptr)
        return -1;
    try {
        return source.read(source.context, buffer, capacity);
    } catch (...) {
        return -1;
    }
}

inline int write_sink(void *context, const unsigned char *bytes, std::size_t nbytes)
{
    const Sink &sink = *static_cast<const Sink *>(context);
    if (sink.write == nullptr)
        return 0;
    try {
        return sink.write(sink.context, bytes, nbytes) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Runs `call`, a function with the parameters of talven_compress_stream(),
// on a Source and a Sink.
template <typename Call>
Result run_with_callbacks(Source input, Sink output, const Settings &settings, Call call)
{
    return result_of(call(read_source, &input, write_sink, &output, settings.order, settings.progress));
}

// Bytes in memory as a Source, through the library's one memory reader.
inline Source memory_source(talven_memory_input &memory)
{
    return Source{&memory, [](void *context, std::uint8_t *buffer, std::size_t capacity) {
                      return talven_memory_read(context, buffer, capacity);
                  }};
}

// A vector as a Sink. A vector that cannot grow is not a write failure but
// memory exhaustion, and is reported as such.
struct Growing {
    std::vector<std::uint8_t> *out;
    bool out_of_memory;
};

inline bool append(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto &growing = *static_cast<Growing *>(context);
    try {
        growing.out->insert(growing.out->end(), bytes, bytes + nbytes);
        return true;
    } catch (...) {
        growing.out_of_memory = true;
        return false;
    }
}

template <typename Call>
Result run_in_memory(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                     const Settings &settings, Call call)
{
    out.clear();
    talven_memory_input memory{data, data != nullptr ? nbytes : 0, 0};
    Growing growing{&out, false};
    Result result = run_with_callbacks(memory_source(memory), Sink{&growing, append}, settings, call);
    if (!result.ok) {
        out.clear();
        if (growing.out_of_memory) {
            result.message = "Had trouble holding the output in memory: out of memory!";
            result.status = TALVEN_NO_MEMORY;
        }
    }
    return result;
}

}  // namespace detail

// Compresses everything `input` holds into `compressed`.
inline Result compress(Source input, Sink compressed, const Settings &settings = {})
{
    return detail::run_with_callbacks(input, compressed, settings, talven_compress_stream);
}

// Decompresses the stream `compressed` holds into `output`.
inline Result decompress(Source compressed, Sink output, const Settings &settings = {})
{
    return detail::run_with_callbacks(compressed, output, settings, talven_decompress_stream);
}

// The same for bytes in memory: the result replaces the contents of `out`;
// after any failure `out` is empty, so no unchecked byte is ever handed
// out. A vector that cannot grow fails with "Had trouble holding the output
// in memory: out of memory!".
inline Result compress(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                       const Settings &settings = {})
{
    return detail::run_in_memory(data, nbytes, out, settings, talven_compress_stream);
}

inline Result decompress(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                         const Settings &settings = {})
{
    return detail::run_in_memory(data, nbytes, out, settings, talven_decompress_stream);
}

// The framed calls (talven_frame_compress_stream() and the like): the same
// forms as compress() and decompress(), writing and reading frames, which
// record the order (settings.order is not used to decompress) and check
// every block.
namespace detail {

template <bool Compressing>
struct FrameCall {
    int threads;
    talven_result operator()(talven_read_fn read, void *read_context, talven_write_fn write, void *write_context,
                             int order, std::FILE *progress) const
    {
        if (Compressing)
            return talven_frame_compress_stream(read, read_context, write, write_context, order, threads, progress);
        return talven_frame_decompress_stream(read, read_context, write, write_context, threads, progress);
    }
};

}  // namespace detail

inline Result frame_compress(Source input, Sink compressed, const Settings &settings = {})
{
    return detail::run_with_callbacks(input, compressed, settings, detail::FrameCall<true>{settings.threads});
}

inline Result frame_decompress(Source compressed, Sink output, const Settings &settings = {})
{
    return detail::run_with_callbacks(compressed, output, settings, detail::FrameCall<false>{settings.threads});
}

inline Result frame_compress(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                             const Settings &settings = {})
{
    return detail::run_in_memory(data, nbytes, out, settings, detail::FrameCall<true>{settings.threads});
}

inline Result frame_decompress(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                               const Settings &settings = {})
{
    return detail::run_in_memory(data, nbytes, out, settings, detail::FrameCall<false>{settings.threads});
}

inline std::size_t frame_compress_bound(std::size_t nbytes) { return talven_frame_compress_bound(nbytes); }

// talven_compress_best_stream() with C++ types: one Sink per order (index:
// order - LOWEST_ORDER) and a function told when an order is out of the
// race (see talven_best_outputs for when and from which threads).
struct BestSinks {
    Sink order[TALVEN_ORDER_COUNT] = {};
    void *context = nullptr;
    void (*discard)(void *context, int order) = nullptr;
};

namespace detail {

inline void forward_discard(void *context, int order)
{
    const BestSinks &sinks = *static_cast<const BestSinks *>(context);
    if (sinks.discard == nullptr)
        return;
    try {
        sinks.discard(sinks.context, order);
    } catch (...) {
        // The order is out of the race either way.
    }
}

}  // namespace detail

// Compresses `input` at every order at once and keeps the smallest stream,
// whose order goes to `chosen_order` (left alone after a failure).
// settings.order is not used.
inline Result compress_best(Source input, const BestSinks &outputs, int &chosen_order, const Settings &settings = {})
{
    talven_best_outputs c_outputs{};
    c_outputs.write = detail::write_sink;
    for (int i = 0; i < TALVEN_ORDER_COUNT; i++)
        c_outputs.write_contexts[i] = const_cast<Sink *>(&outputs.order[i]);
    c_outputs.discard = detail::forward_discard;
    c_outputs.discard_context = const_cast<BestSinks *>(&outputs);
    return detail::result_of(
        talven_compress_best_stream(detail::read_source, &input, &c_outputs, settings.progress, &chosen_order));
}

// The same for bytes in memory: `out` receives the chosen stream. Each
// order's output is held in a vector only while the order can still win.
// After any failure `out` is empty and chosen_order is left alone.
inline Result compress_best(const std::uint8_t *data, std::size_t nbytes, std::vector<std::uint8_t> &out,
                            int &chosen_order, const Settings &settings = {})
{
    out.clear();
    talven_memory_input memory{data, data != nullptr ? nbytes : 0, 0};
    std::vector<std::uint8_t> buffers[TALVEN_ORDER_COUNT];
    detail::Growing growing[TALVEN_ORDER_COUNT];
    BestSinks sinks;
    for (int i = 0; i < TALVEN_ORDER_COUNT; i++) {
        growing[i] = detail::Growing{&buffers[i], false};
        sinks.order[i] = Sink{&growing[i], detail::append};
    }
    sinks.context = buffers;
    sinks.discard = [](void *context, int order) {
        std::vector<std::uint8_t>().swap(static_cast<std::vector<std::uint8_t> *>(context)[order - LOWEST_ORDER]);
    };
    int chosen = LOWEST_ORDER;
    Result result = compress_best(detail::memory_source(memory), sinks, chosen, settings);
    if (result.ok) {
        out.swap(buffers[chosen - LOWEST_ORDER]);
        chosen_order = chosen;
    } else if (result.status == TALVEN_WRITE_FAILED) {
        // A vector's write fails only when it cannot grow.
        result.message = "Had trouble holding the output in memory: out of memory!";
        result.status = TALVEN_NO_MEMORY;
    }
    return result;
}

// talven_compress_bound() and talven_version().
inline std::size_t compress_bound(std::size_t nbytes) { return talven_compress_bound(nbytes); }
inline const char *version() { return talven_version(); }

}  // namespace talven
