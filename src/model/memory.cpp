#include "model/memory.h"

#include <cstdlib>
#include <cstring>

namespace talven {

namespace {

// Counts the request and says whether it is the one chosen to fail.
bool request_fails(Allocator &alloc)
{
    alloc.requests++;
    return alloc.fail_at != 0 && alloc.requests == alloc.fail_at;
}

void note_growth(Allocator &alloc, std::size_t old_nbytes, std::size_t new_nbytes)
{
    alloc.bytes_in_use = alloc.bytes_in_use - old_nbytes + new_nbytes;
    if (alloc.bytes_in_use > alloc.bytes_peak)
        alloc.bytes_peak = alloc.bytes_in_use;
}

}  // namespace

void *allocate_zeroed(Allocator &alloc, std::size_t nbytes)
{
    if (request_fails(alloc))
        return nullptr;
    void *block = std::calloc(1, nbytes == 0 ? 1 : nbytes);
    if (block != nullptr)
        note_growth(alloc, 0, nbytes);
    return block;
}

void *resize_block(Allocator &alloc, void *block, std::size_t old_nbytes, std::size_t new_nbytes)
{
    if (request_fails(alloc))
        return nullptr;
    if (new_nbytes == 0) {
        release_block(alloc, block, old_nbytes);
        return nullptr;
    }
    void *resized = std::realloc(block, new_nbytes);
    if (resized == nullptr)
        return nullptr;
    if (new_nbytes > old_nbytes)
        std::memset(static_cast<unsigned char *>(resized) + old_nbytes, 0, new_nbytes - old_nbytes);
    note_growth(alloc, old_nbytes, new_nbytes);
    return resized;
}

void release_block(Allocator &alloc, void *block, std::size_t nbytes)
{
    if (block == nullptr)
        return;
    std::free(block);
    alloc.bytes_in_use -= nbytes;
}

}  // namespace talven
