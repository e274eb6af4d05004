/*
 * Turns a block into a checked record or back, and runs such jobs on a pool of threads.
 * submit_job() queues a pointer, a worker runs the job without the lock, then sets `done` under it
 * and wakes the waiters. The queue holds only pointers, so a job must stay alive and in place
 * until it is done.
 */
#include "library/frame_blocks.h"

#include <new>
#include <system_error>

#include "library/crc32.h"
#include "library/frame_format.h"
#include "library/library_internal.h"

namespace talven {

void compress_block_job(BlockJob &job)
{
    const char *failure = failure_of([&job] {
        std::vector<std::uint8_t> &record = job.output;
        // Room for the two lengths comes first because the stream is appended behind it, and its
        // length is known only afterwards.
        record.assign(BLOCK_HEAD_NBYTES, 0);
        compress_bare(job.input.data(), job.input.size(), job.order, record);
        const std::size_t stream_nbytes = record.size() - BLOCK_HEAD_NBYTES;
        put_le32(record.data(), static_cast<std::uint32_t>(job.input.size()));
        put_le32(record.data() + 4, static_cast<std::uint32_t>(stream_nbytes));
        std::uint8_t check[BLOCK_CHECK_NBYTES];
        put_le32(check, crc32_update(0, job.input.data(), job.input.size()));
        record.insert(record.end(), check, check + BLOCK_CHECK_NBYTES);
    });
    if (failure != nullptr)
        job.failure = failure;
    // The input is no longer needed: its memory goes back now.
    std::vector<std::uint8_t>().swap(job.input);
}

void decompress_block_job(BlockJob &job)
{
    const char *failure = failure_of([&job] {
        job.output.resize(job.original_nbytes);
        const std::size_t produced =
            decompress_bare(job.input.data(), job.input.size(), job.order, job.output.data(), job.output.size());
        // The promised size is also the decoder's capacity, so this catches a stream that ends
        // short of it.
        if (produced != job.original_nbytes)
            abort_with_message(FRAME_BAD_BLOCK);
        if (crc32_update(0, job.output.data(), job.output.size()) != job.crc)
            abort_with_message(FRAME_BAD_CHECKSUM);
    });
    // A bare stream that does not decode, or does not fit, is a damaged
    // block whatever the bare decoder's own words (they speak of orders
    // that a frame has settled); memory stays memory.
    if (failure != nullptr) {
        const int status = status_of(failure, DECOMPRESS_FAILURES);
        // No room here means that the stream holds more than the record promised, so the block is
        // at fault.
        const bool bad_stream = status == TALVEN_DAMAGED || status == TALVEN_NO_ROOM;
        job.failure = bad_stream && !is_frame_damage(failure) ? FRAME_BAD_BLOCK : failure;
    }
    std::vector<std::uint8_t>().swap(job.input);
    if (job.failure != nullptr)
        std::vector<std::uint8_t>().swap(job.output);
}

namespace {

void work_loop(BlockPool &pool)
{
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        pool.work_ready.wait(held, [&pool] { return pool.stopping || !pool.queue.empty(); });
        // Tested before the queue, so jobs still queued at shutdown are never run or marked done.
        if (pool.stopping)
            return;
        BlockJob *job = pool.queue.front();
        pool.queue.pop_front();
        held.unlock();
        job->work(*job);
        held.lock();
        // The worker's last touch of the job: its owner may read the results, or free it, once it
        // sees this under the lock.
        job->done = true;
        pool.job_done.notify_all();
    }
}

}  // namespace

BlockPool::~BlockPool()
{
    {
        const std::lock_guard<std::mutex> held(lock);
        // Set under the lock, so that a worker about to sleep cannot miss the wake-up; the joins
        // then wait for jobs already running.
        stopping = true;
    }
    work_ready.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

std::size_t start_pool(BlockPool &pool, int count)
{
    // A count of 4 tries four threads; a count of 1 or less tries none.
    for (int i = 0; count > 1 && i < count; i++) {
        try {
            pool.workers.emplace_back([&pool] { work_loop(pool); });
        } catch (const std::system_error &) {
            break;
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    return pool.workers.empty() ? 1 : pool.workers.size();
}

void submit_job(BlockPool &pool, BlockJob &job)
{
    if (pool.workers.empty()) {
        job.work(job);
        job.done = true;
        return;
    }
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        pool.queue.push_back(&job);
    }
    pool.work_ready.notify_one();
}

void wait_for_job(BlockPool &pool, const BlockJob &job)
{
    std::unique_lock<std::mutex> held(pool.lock);
    // Returns at once for a job that submit_job() ran itself; one never submitted would wait
    // forever.
    pool.job_done.wait(held, [&job] { return job.done; });
}

bool job_is_done(BlockPool &pool, const BlockJob &job)
{
    const std::lock_guard<std::mutex> held(pool.lock);
    return job.done;
}

}  // namespace talven
