// What the library's calls (library.cpp, library_stream.cpp) share behind
// include/talven/talven.h: the texts they add to the core's, and the one
// place where a failure, thrown as Fatal by the core or by an adapter, gets
// its status.
#pragma once

#include <cstring>
#include <new>

#include "codec/decompress_loop.h"
#include "library/failure_texts.h"
#include "common/failure.h"
#include "model/memory.h"
#include "talven/talven.h"
#include "talven/talven.hpp"  // order_supported, the one test of an order

namespace talven {

inline constexpr const char *BAD_ORDER = "The order must be from -1 to 7!";
inline constexpr const char *MEMORY_FAILURE = "Had trouble holding the output in memory: out of memory!";
inline constexpr const char *UNEXPECTED_FAILURE = "Had trouble: an unexpected failure!";
inline constexpr const char *BAD_CALL = "The call was given a null pointer, or input after the end!";
inline constexpr const char *NO_ROOM_COMPRESSED = "The compressed data does not fit in the output buffer!";
inline constexpr const char *NO_ROOM_DECOMPRESSED = "The decompressed data does not fit in the output buffer!";
// A model past the caller's memory limit (Allocator::limit_nbytes), and an
// order of a search dropped to keep all of them within the search's budget.
inline constexpr const char *BUDGET_DROP = "Dropped: the orders together need more memory than the budget of the search!";

// The messages of each side's streams, the same as the programs print.
struct StreamFailures {
    const char *read;
    const char *write;
};
inline constexpr StreamFailures COMPRESS_FAILURES = {INPUT_READ_FAILURE, COMPRESSED_WRITE_FAILURE};
inline constexpr StreamFailures DECOMPRESS_FAILURES = {COMPRESSED_READ_FAILURE, OUTPUT_WRITE_FAILURE};

// The status of a failure message. The model's allocations fail with the
// numbered texts "Failure #n: ..." and "Error #n: ...".
inline int status_of(const char *message, const StreamFailures &failures)
{
    if (message == failures.read)
        return TALVEN_READ_FAILED;
    if (message == failures.write)
        return TALVEN_WRITE_FAILED;
    if (is_stream_damage(message))
        return TALVEN_DAMAGED;
    if (message == BAD_ORDER)
        return TALVEN_BAD_ORDER;
    if (message == BAD_CALL)
        return TALVEN_BAD_CALL;
    if (message == NO_ROOM_COMPRESSED || message == NO_ROOM_DECOMPRESSED)
        return TALVEN_NO_ROOM;
    // By their text: the limit's message reaches here from other
    // translation units, whose copies of the constant may lie elsewhere.
    if (std::strcmp(message, MEMORY_LIMIT_REACHED) == 0 || std::strcmp(message, BUDGET_DROP) == 0)
        return TALVEN_MEMORY_LIMIT;
    if (message == MEMORY_FAILURE || std::strncmp(message, "Failure #", 9) == 0 ||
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

// The failure of a model whose allocator refused a block for its limit:
// the limit's message instead of the numbered one the model threw, and a
// run that carried on without the block fails too. `failure` is null when
// the run itself succeeded.
inline const char *limit_failure(const Allocator &alloc, const char *failure)
{
    return alloc.limit_reached ? MEMORY_LIMIT_REACHED : failure;
}

}  // namespace talven
