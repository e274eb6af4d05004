// See formats.h: the calls of each format, over include/talven/talven.h.
#include "formats.h"

#include <array>
#include <exception>
#include <functional>  // std::ref
#include <new>
#include <thread>
#include <vector>

namespace talven_python {

namespace {

// Made by a create call that reports a status only: the message of that
// status, in the library's words where it has them.
const char *create_message(int status)
{
    switch (status) {
    case TALVEN_BAD_ORDER:
        return "The order must be from -1 to 7!";
    case TALVEN_NO_MEMORY:
        return "Had trouble building the model: out of memory!";
    default:
        return "Had trouble: an unexpected failure!";
    }
}

int raw_compressor(talven_stream **stream, int order, int, const char **message)
{
    const int status = talven_compressor_create(stream, order);
    *message = status == TALVEN_OK ? "" : create_message(status);
    return status;
}

int raw_decompressor(talven_stream **stream, int order, int, const char **message)
{
    const int status = talven_decompressor_create(stream, order);
    *message = status == TALVEN_OK ? "" : create_message(status);
    return status;
}

// Each order's output grows in a buffer of its own (written from that
// order's thread only) and is released as soon as the order is out.
int write_order(void *context, const unsigned char *bytes, size_t nbytes)
{
    auto *out = static_cast<OutputBuffer *>(context);
    try {
        out->bytes.insert(out->bytes.end(), bytes, bytes + nbytes);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    out->filled = out->bytes.size();
    return 1;
}

void discard_order(void *context, int order)
{
    auto *outputs = static_cast<OutputBuffer *>(context);
    std::vector<unsigned char>().swap(outputs[order - TALVEN_LOWEST_ORDER].bytes);
    outputs[order - TALVEN_LOWEST_ORDER].filled = 0;
}

int raw_best(const void *input, std::size_t input_nbytes, OutputBuffer &out, int *chosen_order, const char **message)
{
    talven_memory_input memory{input, input_nbytes, 0};  // the input is read once
    std::array<OutputBuffer, TALVEN_ORDER_COUNT> outputs;
    talven_best_outputs calls{};
    calls.write = write_order;
    for (int i = 0; i < TALVEN_ORDER_COUNT; i++)
        calls.write_contexts[i] = &outputs[i];
    calls.discard = discard_order;
    calls.discard_context = outputs.data();
    const talven_result result = talven_compress_best_stream(talven_memory_read, &memory, &calls, nullptr, chosen_order);
    *message = result.message;
    if (result.status == TALVEN_OK)
        out = std::move(outputs[*chosen_order - TALVEN_LOWEST_ORDER]);
    return result.status;
}

// A bare stream holds nothing after its end.
const char *raw_after_end(const void *, std::size_t)
{
    return "The compressed file is damaged: its end is not where the data ends!";
}

// ---------------------------------------------------------------------------
// Frames

int tlv_compressor(talven_stream **stream, int order, int threads, const char **message)
{
    const int status = talven_frame_compressor_create(stream, order, threads);
    *message = status == TALVEN_OK ? "" : create_message(status);
    return status;
}

int tlv_decompressor(talven_stream **stream, int, int threads, const char **message)
{
    const int status = talven_frame_decompressor_create(stream, threads);
    *message = status == TALVEN_OK ? "" : create_message(status);
    return status;
}

// Frames follow each other as files joined: the bytes after one must
// begin another (the library's buffer call says the same).
const char *tlv_after_end(const void *rest, std::size_t rest_nbytes)
{
    return talven_frame_magic(rest, rest_nbytes) ? nullptr
                                                 : "The compressed file has data after its end that is not a frame!";
}

// One order's frame of the whole input, on a thread of the search.
struct OrderFrame {
    int order;
    OutputBuffer out;
    int status = TALVEN_FAILED;
    const char *message = "";
};

void compress_frame(const void *input, std::size_t input_nbytes, OrderFrame &frame)
{
    talven_stream *stream = nullptr;
    frame.status = tlv_compressor(&stream, frame.order, 1, &frame.message);
    if (frame.status == TALVEN_OK) {
        talven_in in{input, input_nbytes, 0};
        frame.status = pump(stream, in, true, frame.out, UNLIMITED, input_nbytes / 2);
        frame.message = talven_stream_message(stream);
    }
    talven_stream_free(stream);
}

// Every order's frame at once, a thread each (an order whose thread cannot
// be had runs on the calling thread), and the smallest kept, the lowest
// order on a tie: frames are cut into blocks coded apart, so the order of
// the smallest bare stream of the whole input need not make the smallest
// frame. An order that fails drops out; when all do, the last failure is
// the call's.
int tlv_best(const void *input, std::size_t input_nbytes, OutputBuffer &out, int *chosen_order, const char **message)
{
    std::array<OrderFrame, TALVEN_ORDER_COUNT> frames;
    std::vector<std::thread> threads;
    for (int i = 0; i < TALVEN_ORDER_COUNT; i++) {
        frames[i].order = TALVEN_LOWEST_ORDER + i;
        try {
            threads.emplace_back(compress_frame, input, input_nbytes, std::ref(frames[i]));
        } catch (const std::exception &) {
            compress_frame(input, input_nbytes, frames[i]);
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    OrderFrame *best = nullptr;
    for (OrderFrame &frame : frames) {
        if (frame.status == TALVEN_OK && (best == nullptr || frame.out.filled < best->out.filled))
            best = &frame;
        if (frame.status != TALVEN_OK)
            *message = frame.message;
    }
    if (best == nullptr)
        return frames.back().status;
    out = std::move(best->out);
    *chosen_order = best->order;
    *message = "";
    return TALVEN_OK;
}

constexpr FormatCalls RAW_CALLS = {"FORMAT_RAW",   true,         false,   raw_compressor,
                                   raw_decompressor, raw_after_end, raw_best};
constexpr FormatCalls TLV_CALLS = {"FORMAT_TLV",   false,        true,    tlv_compressor,
                                   tlv_decompressor, tlv_after_end, tlv_best};

}  // namespace

const FormatCalls *format_calls(int format)
{
    switch (format) {
    case FORMAT_TLV:
        return &TLV_CALLS;
    case FORMAT_RAW:
        return &RAW_CALLS;
    default:
        return nullptr;
    }
}

}  // namespace talven_python
