// What the library's calls (library.cpp, library_stream.cpp,
// best_order.cpp, frame_*.cpp) share behind include/talven/talven.h: the
// texts they add to the core's, the one place where a failure, thrown as
// Fatal by the core or by an adapter, gets its status, and the adapters of
// the caller's callbacks.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "codec/decompress_loop.h"
#include "library/failure_texts.h"
#include "library/frame_format.h"
#include "common/failure.h"
#include "talven/talven.h"
#include "talven/talven.hpp"  // order_supported, the one test of an order

namespace talven {

inline constexpr const char *BAD_ORDER = "The order must be from -1 to 7!";
inline constexpr const char *MEMORY_FAILURE = "Had trouble holding the output in memory: out of memory!";
inline constexpr const char *UNEXPECTED_FAILURE = "Had trouble: an unexpected failure!";
inline constexpr const char *BAD_CALL = "The call was given a null pointer, or input after the end!";
inline constexpr const char *NO_ROOM_COMPRESSED = "The compressed data does not fit in the output buffer!";
inline constexpr const char *NO_ROOM_DECOMPRESSED = "The decompressed data does not fit in the output buffer!";

// The messages of each side's streams, the same as the programs print.
struct StreamFailures {
    const char *read;
    const char *write;
};
inline constexpr StreamFailures COMPRESS_FAILURES = {INPUT_READ_FAILURE, COMPRESSED_WRITE_FAILURE};
inline constexpr StreamFailures DECOMPRESS_FAILURES = {COMPRESSED_READ_FAILURE, OUTPUT_WRITE_FAILURE};

// A search order whose thread cannot be started (best_order.cpp): memory
// exhaustion too.
inline constexpr const char *ORDER_THREAD_FAILURE = "Had trouble starting a thread for an order: out of memory!";

// The one funnel from a failure message to its status, for every call of
// the library. Texts are compared by their contents, never by address: one
// constant's address may differ between the translation unit that folded
// it and the one whose object is read. The model's allocations fail with
// the numbered texts "Failure #n: ..." and "Error #n: ...". `failures`
// names the read and write texts of the call's side.
inline int status_of(const char *message, const StreamFailures &failures)
{
    const auto is = [message](const char *text) { return std::strcmp(message, text) == 0; };
    if (is(failures.read))
        return TALVEN_READ_FAILED;
    if (is(failures.write))
        return TALVEN_WRITE_FAILED;
    if (is_stream_damage(message) || is_frame_damage(message))
        return TALVEN_DAMAGED;
    if (is(BAD_ORDER))
        return TALVEN_BAD_ORDER;
    if (is(BAD_CALL))
        return TALVEN_BAD_CALL;
    if (is(NO_ROOM_COMPRESSED) || is(NO_ROOM_DECOMPRESSED))
        return TALVEN_NO_ROOM;
    if (is(MEMORY_FAILURE) || is(ORDER_THREAD_FAILURE) || std::strncmp(message, "Failure #", 9) == 0 ||
        std::strncmp(message, "Error #", 7) == 0)
        return TALVEN_NO_MEMORY;
    return TALVEN_FAILED;
}

// Runs body() and turns whatever it throws into a failure message: nothing
// thrown gets past here. Returns null when body() returned.
template <typename Body>
const char *failure_of(Body &&body) noexcept
{
    try {
        body();
        return nullptr;
    } catch (const Fatal &failure) {
        return failure.message != nullptr ? failure.message : UNEXPECTED_FAILURE;
    } catch (const std::bad_alloc &) {
        return MEMORY_FAILURE;
    } catch (...) {
        return UNEXPECTED_FAILURE;
    }
}

// The caller's read callback as the core's ByteSource (read_adapted): a
// failure, a missing function, a thrown exception or a count beyond the
// buffer is thrown as Fatal with `failure`, the read message of the side.
struct SourceAdapter {
    talven_read_fn read;
    void *context;
    const char *failure;
};
std::size_t read_adapted(void *context, std::uint8_t *buffer, std::size_t capacity);

// The caller's write callback as a ByteSink (write_adapted), likewise.
struct SinkAdapter {
    talven_write_fn write;
    void *context;
    const char *failure;
};
void write_adapted(void *context, const std::uint8_t *bytes, std::size_t nbytes);

// A std::vector<std::uint8_t> (the context) as a ByteSink: a vector that
// cannot grow is memory exhausted (MEMORY_FAILURE).
void append_to_vector(void *context, const std::uint8_t *bytes, std::size_t nbytes);

// The bare stream of the `nbytes` bytes at `data` at `order` (checked by
// the caller), appended to `out`. Throws Fatal on failure.
void compress_bare(const std::uint8_t *data, std::size_t nbytes, int order, std::vector<std::uint8_t> &out);

// Decodes the bare stream that is exactly the `nbytes` bytes at `data`,
// at `order`, into the `capacity` bytes at `out`; returns the bytes
// decoded. Throws Fatal with the bare decoder's message, or
// NO_ROOM_DECOMPRESSED when the data does not fit.
std::size_t decompress_bare(const std::uint8_t *data, std::size_t nbytes, int order, std::uint8_t *out,
                            std::size_t capacity);

}  // namespace talven
