/*
 * Backs the core's byte sources and sinks with memory, and a report stream with a temporary file.
 * Each byte_source() or byte_sink() passes the object's address as the context, which its lambda
 * casts back to call take() or put(), so the object must outlive the handle made from it.
 */
#include "support/memory_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/failure.h"

namespace talven_test {

std::size_t MemorySource::take(std::uint8_t *buffer, std::size_t capacity)
{
    // With varying chunks the length follows from the position: 1000 bytes at position 0, 1006 at
    // 1000, 1004 at 2006.
    const std::size_t piece = chunk == VARYING_CHUNKS ? 1000 + position % 7 : chunk;
    // Because n never exceeds size - position, position stops at size and the subtraction cannot
    // wrap.
    const std::size_t n = std::min({capacity, piece, size - position});
    if (n != 0)  // an empty range may have no storage: memcpy from null is undefined
        std::memcpy(buffer, data + position, n);
    position += n;
    return n;
}

talven::ByteSource byte_source(MemorySource &source)
{
    return talven::ByteSource{&source, [](void *context, std::uint8_t *buffer, std::size_t capacity) {
                                  return static_cast<MemorySource *>(context)->take(buffer, capacity);
                              }};
}

void MemorySink::put(const std::uint8_t *data, std::size_t nbytes)
{
    // The inner min keeps the room left from wrapping when limit was set below the bytes already
    // held. With limit 10 and 8 bytes held the room is 2, so a write of 3 fails before any of it
    // is stored.
    if (nbytes > limit - std::min(limit, bytes.size()))
        talven::abort_with_message(SINK_OVERRUN);
    bytes.insert(bytes.end(), data, data + nbytes);
    writes++;
}

talven::ByteSink byte_sink(MemorySink &sink)
{
    return talven::ByteSink{&sink, [](void *context, const std::uint8_t *data, std::size_t nbytes) {
                                static_cast<MemorySink *>(context)->put(data, nbytes);
                            }};
}

void PoisonedSink::put(const std::uint8_t *data, std::size_t nbytes)
{
    if (nbytes > buffer.size() - length)
        talven::abort_with_message(SINK_OVERRUN);
    if (nbytes != 0)
        std::memcpy(buffer.data() + length, data, nbytes);
    length += nbytes;
}

bool PoisonedSink::untouched_after(std::uint8_t poison) const
{
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(),
                       [poison](std::uint8_t b) { return b == poison; });
}

talven::ByteSink byte_sink(PoisonedSink &sink)
{
    return talven::ByteSink{&sink, [](void *context, const std::uint8_t *data, std::size_t nbytes) {
                                static_cast<PoisonedSink *>(context)->put(data, nbytes);
                            }};
}

talven::ByteSink discard_sink()
{
    return talven::ByteSink{nullptr, [](void *, const std::uint8_t *, std::size_t) {}};
}

ReportStream::ReportStream() : file(std::tmpfile())
{
    if (file == nullptr)
        throw std::runtime_error("cannot create a temporary stream");
}

ReportStream::~ReportStream() { std::fclose(file); }

std::string ReportStream::text() const
{
    // The stream must be flushed and repositioned between writing and reading. Reading on to the
    // end leaves the position there, so later writes append.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, n);
    return text;
}

}  // namespace talven_test
