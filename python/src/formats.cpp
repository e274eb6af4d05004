// See formats.h: the calls of each format, over include/talven/talven.h.
#include "formats.h"

#include <array>
#include <cstring>
#include <new>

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

int raw_compressor(talven_stream **stream, int order, const char **message)
{
    const int status = talven_compressor_create(stream, order);
    *message = status == TALVEN_OK ? "" : create_message(status);
    return status;
}

int raw_decompressor(talven_stream **stream, int order, const char **message)
{
    const int status = talven_decompressor_create(stream, order);
    *message = status == TALVEN_OK ? "" : create_message(status);
    return status;
}

// The input of the best-order search: one buffer, read once.
struct MemoryInput {
    const unsigned char *bytes;
    std::size_t nbytes;
    std::size_t position = 0;
};

ptrdiff_t read_memory(void *context, unsigned char *buffer, size_t capacity)
{
    auto *input = static_cast<MemoryInput *>(context);
    std::size_t n = input->nbytes - input->position;
    if (n > capacity)
        n = capacity;
    if (n != 0)
        std::memcpy(buffer, input->bytes + input->position, n);
    input->position += n;
    return static_cast<ptrdiff_t>(n);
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
    MemoryInput memory{static_cast<const unsigned char *>(input), input_nbytes};
    std::array<OutputBuffer, TALVEN_ORDER_COUNT> outputs;
    talven_best_outputs calls{};
    calls.write = write_order;
    for (int i = 0; i < TALVEN_ORDER_COUNT; i++)
        calls.write_contexts[i] = &outputs[i];
    calls.discard = discard_order;
    calls.discard_context = outputs.data();
    const talven_result result = talven_compress_best_stream(read_memory, &memory, &calls, nullptr, chosen_order);
    *message = result.message;
    if (result.status == TALVEN_OK)
        out = std::move(outputs[*chosen_order - TALVEN_LOWEST_ORDER]);
    return result.status;
}

constexpr FormatCalls RAW_CALLS = {"FORMAT_RAW", true, false, raw_compressor, raw_decompressor, raw_best};

}  // namespace

const FormatCalls *format_calls(int format)
{
    switch (format) {
    case FORMAT_RAW:
        return &RAW_CALLS;
    default:
        return nullptr;
    }
}

}  // namespace talven_python
