// The blocks of a frame and the threads that code them.
//
// A block is coded on its own: compressing it is one bare stream of its
// bytes at the frame's order, with a model of its own, and decompressing
// it is the bare decoder on exactly its compressed bytes, then its CRC-32.
// Nothing else is shared between blocks, so any number of them can be
// coded at once, each on a thread of its own, and the frame's stream takes
// their results in the order of the blocks.
//
// A BlockPool is a fixed set of std::thread workers and a queue of jobs,
// taken first in, first out. The stream that owns the pool keeps at most
// as many jobs in flight as the pool has workers (one, run at once on the
// calling thread, when it has none), so memory holds at most that many
// blocks, their results and their models, whatever the input's length.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace talven {

// One block's work.
//   order        the frame's order.
//   input        compressing: the block's original bytes; decompressing:
//                its compressed bytes (exactly the stream).
//   output       compressing: the whole block record (lengths, stream,
//                CRC-32), ready to be written; decompressing: the original
//                bytes, once checked.
//   original_nbytes, crc   decompressing: what the record promises.
//   record_nbytes  decompressing: the bytes of its record, for progress.
//   failure      the message of a failed job; null while it has none.
//   done         set by the worker, under the pool's lock.
struct BlockJob {
    int order = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::uint32_t original_nbytes = 0;
    std::uint32_t crc = 0;
    std::uint64_t record_nbytes = 0;
    const char *failure = nullptr;
    bool done = false;
    void (*work)(BlockJob &job) = nullptr;
};

// Compresses job.input into job.output as a block record.
void compress_block_job(BlockJob &job);
// Decodes and checks job.input into job.output.
void decompress_block_job(BlockJob &job);

// Glossary:
//   workers    the threads; none: jobs run on the caller's thread.
//   queue      jobs submitted and not yet taken by a worker.
//   stopping   set once, when the pool is destroyed: workers end without
//              taking more jobs.
struct BlockPool {
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable job_done;
    std::deque<BlockJob *> queue;
    bool stopping = false;
    std::vector<std::thread> workers;

    BlockPool() = default;
    ~BlockPool();
    BlockPool(const BlockPool &) = delete;
    BlockPool &operator=(const BlockPool &) = delete;
};

// Starts up to `count` workers (none for a count of 1: the caller's thread
// does the work). A worker that cannot be started is done without: the
// pool runs with those it has, and with none runs jobs on the caller's
// thread. Returns the jobs the owner may keep in flight.
std::size_t start_pool(BlockPool &pool, int count);

// Hands `job` to a worker, or runs it at once when there is none.
void submit_job(BlockPool &pool, BlockJob &job);

// Waits until `job` is done.
void wait_for_job(BlockPool &pool, const BlockJob &job);

// True when `job` is done (without waiting).
bool job_is_done(BlockPool &pool, const BlockJob &job);

}  // namespace talven
