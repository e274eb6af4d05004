// The whole-call framed interface of include/talven/talven.h: the bound,
// the thread count, and the buffer and callback calls, all driving the
// incremental streams of frame_stream.cpp, so that every form writes the
// same bytes and makes the same checks.
//
// A decompressing call takes one frame after another until its input ends
// (as gzip takes concatenated members): after each frame, either nothing
// is left, or the next bytes must be a frame's magic number.
#include <unistd.h>  // sysconf: the machine's memory

#include <cstring>
#include <memory>
#include <thread>

#include "library/frame_format.h"
#include "library/library_internal.h"
#include "library/stream_object.h"

namespace talven {

namespace {

// The most one thread's share holds at each order, in MiB (index order +
// 1): the largest resident size of a model coding a default block of
// random bytes (which grow the model most: about 68 bytes per byte at
// order 7), and three blocks: the one it codes, the one queued for it
// (twice as many blocks as threads are in flight) and the compressed
// bytes.
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
constexpr std::uint64_t THREAD_MEMORY_MIB[TALVEN_ORDER_COUNT] = {16, 16, 16, 32, 48, 256, 672, 928, 1184};

// The share of the machine's memory that threads 0 may plan to use.
constexpr std::uint64_t BUDGET_DIVISOR = 2;

std::uint64_t machine_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_nbytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_nbytes <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_nbytes);
}

// The input and output of the callback calls go through blocks this size.
constexpr std::size_t PUMP_NBYTES = 1 << 16;

struct StreamOwner {
    talven_stream *stream = nullptr;
    ~StreamOwner() { talven_stream_free(stream); }
};

// Makes the stream a call runs, throwing its failure.
void create_stream(StreamOwner &owner, bool compressing, int order, int threads, std::FILE *progress)
{
    talven_stream_free(owner.stream);
    owner.stream = nullptr;
    const int status = compressing ? talven_frame_compressor_create(&owner.stream, order, threads)
                                   : talven_frame_decompressor_create(&owner.stream, threads);
    if (status == TALVEN_BAD_ORDER)
        abort_with_message(BAD_ORDER);
    if (status == TALVEN_BAD_CALL)
        abort_with_message(BAD_CALL);
    if (status != TALVEN_OK)
        abort_with_message(MEMORY_FAILURE);
    set_frame_progress(*owner.stream, progress);
}

// One call of the stream; true once it is done. Its failure is thrown.
bool process(talven_stream *stream, talven_in &in, talven_out &out, bool end)
{
    const int status = talven_stream_process(stream, &in, &out, end ? 1 : 0);
    if (status < 0)
        abort_with_message(talven_stream_message(stream));
    return status == TALVEN_OK;
}

// After a frame: true when `rest` begins another one, false when nothing
// is left; data that is not a frame is damage.
bool another_frame(const std::uint8_t *rest, std::size_t nbytes)
{
    if (nbytes == 0)
        return false;
    if (!starts_with_magic(rest, nbytes))
        abort_with_message(FRAME_TRAILING);
    return true;
}

talven_result result_of(const char *failure, const StreamFailures &failures, std::uint64_t in, std::uint64_t out)
{
    talven_result result{};
    result.status = failure == nullptr ? TALVEN_OK : status_of(failure, failures);
    result.message = failure == nullptr ? "" : failure;
    result.input_nbytes = in;
    result.output_nbytes = out;
    return result;
}

// ---- Callbacks --------------------------------------------------------

// The caller's input, read in blocks; `eof` once read has returned 0.
struct Pump {
    SourceAdapter source;
    SinkAdapter sink;
    std::unique_ptr<std::uint8_t[]> in_block{new std::uint8_t[PUMP_NBYTES]};
    std::unique_ptr<std::uint8_t[]> out_block{new std::uint8_t[PUMP_NBYTES]};
    std::size_t in_filled = 0;
    std::size_t in_position = 0;
    bool eof = false;
    std::uint64_t read_nbytes = 0;
    std::uint64_t written_nbytes = 0;
};

// Tops up the input block, keeping the bytes not yet taken, until it holds
// `wanted` of them or the input ends.
void fill(Pump &pump, std::size_t wanted)
{
    if (pump.in_position != 0) {
        std::memmove(pump.in_block.get(), pump.in_block.get() + pump.in_position, pump.in_filled - pump.in_position);
        pump.in_filled -= pump.in_position;
        pump.in_position = 0;
    }
    while (!pump.eof && pump.in_filled < wanted) {
        const std::size_t got =
            read_adapted(&pump.source, pump.in_block.get() + pump.in_filled, PUMP_NBYTES - pump.in_filled);
        pump.eof = got == 0;
        pump.in_filled += got;
        pump.read_nbytes += got;
    }
}

// Runs the stream over the pump until it is done.
void run_stream(Pump &pump, talven_stream *stream)
{
    for (;;) {
        if (pump.in_position == pump.in_filled)
            fill(pump, 1);
        talven_in in{pump.in_block.get(), pump.in_filled, pump.in_position};
        talven_out out{pump.out_block.get(), PUMP_NBYTES, 0};
        const bool done = process(stream, in, out, pump.eof);
        pump.in_position = in.pos;
        if (out.pos != 0) {
            write_adapted(&pump.sink, pump.out_block.get(), out.pos);
            pump.written_nbytes += out.pos;
        }
        if (done)
            return;
    }
}

talven_result run_on_callbacks(bool compressing, talven_read_fn read, void *read_context, talven_write_fn write,
                               void *write_context, int order, int threads, std::FILE *progress)
{
    const StreamFailures &failures = compressing ? COMPRESS_FAILURES : DECOMPRESS_FAILURES;
    if (compressing && !order_supported(order))
        return result_of(BAD_ORDER, failures, 0, 0);
    std::unique_ptr<Pump> pump;
    const char *failure = failure_of([&] {
        pump = std::make_unique<Pump>();
        pump->source = SourceAdapter{read, read_context, failures.read};
        pump->sink = SinkAdapter{write, write_context, failures.write};
        StreamOwner owner;
        do {
            create_stream(owner, compressing, order, threads, progress);
            run_stream(*pump, owner.stream);
            if (compressing)
                return;
            fill(*pump, FRAME_MAGIC_NBYTES);
        } while (another_frame(pump->in_block.get() + pump->in_position, pump->in_filled - pump->in_position));
    });
    return result_of(failure, failures, pump ? pump->read_nbytes : 0, pump ? pump->written_nbytes : 0);
}

// ---- Buffers ----------------------------------------------------------

talven_result run_on_buffers(bool compressing, const void *input, std::size_t input_nbytes, void *output,
                             std::size_t capacity, int order, int threads)
{
    const StreamFailures &failures = compressing ? COMPRESS_FAILURES : DECOMPRESS_FAILURES;
    if ((input == nullptr && input_nbytes != 0) || (output == nullptr && capacity != 0))
        return result_of(BAD_CALL, failures, 0, 0);
    if (compressing && !order_supported(order))
        return result_of(BAD_ORDER, failures, 0, 0);
    talven_in in{input, input_nbytes, 0};
    talven_out out{output, capacity, 0};
    const char *failure = failure_of([&] {
        StreamOwner owner;
        do {
            create_stream(owner, compressing, order, threads, nullptr);
            // The stream asks for more only when `out` is full.
            while (!process(owner.stream, in, out, true)) {
                if (out.pos == out.size)
                    abort_with_message(compressing ? NO_ROOM_COMPRESSED : NO_ROOM_DECOMPRESSED);
            }
            if (compressing)
                return;
        } while (another_frame(static_cast<const std::uint8_t *>(input) + in.pos, in.size - in.pos));
    });
    return result_of(failure, failures, in.pos, failure == nullptr ? out.pos : 0);
}

}  // namespace

}  // namespace talven

extern "C" {

size_t talven_frame_compress_bound(size_t nbytes)
{
    using namespace talven;
    // The smallest blocks make the most of them, each with its own 12 bytes
    // and its stream's end: the largest bound of any order.
    constexpr std::size_t block_size = std::size_t{1} << SMALLEST_DEFAULT_BLOCK_LOG;
    const std::size_t full_blocks = nbytes / block_size;
    const std::size_t rest = nbytes % block_size;
    const std::size_t full_bound = talven_compress_bound(block_size) + TALVEN_FRAME_BLOCK_OVERHEAD_NBYTES;
    const std::size_t rest_bound = rest == 0 ? 0 : talven_compress_bound(rest) + TALVEN_FRAME_BLOCK_OVERHEAD_NBYTES;
    if (full_blocks > (SIZE_MAX - rest_bound - TALVEN_FRAME_OVERHEAD_NBYTES) / full_bound)
        return 0;
    return full_blocks * full_bound + rest_bound + TALVEN_FRAME_OVERHEAD_NBYTES;
}

int talven_frame_block_log(int order)
{
    return talven::order_supported(order) ? static_cast<int>(talven::default_block_log(order)) : 0;
}

uint64_t talven_frame_thread_memory(int order)
{
    using namespace talven;
    if (!order_supported(order))
        return 0;
    return THREAD_MEMORY_MIB[order - TALVEN_LOWEST_ORDER] * MIB;
}

int talven_frame_threads(int threads, int order)
{
    using namespace talven;
    if (threads > 0)
        return threads;
    const unsigned cores = std::thread::hardware_concurrency();
    std::uint64_t count = cores == 0 ? 1 : cores;
    const std::uint64_t per_thread = talven_frame_thread_memory(order);
    const std::uint64_t budget = machine_memory() / BUDGET_DIVISOR;
    if (per_thread != 0 && budget != 0 && budget / per_thread < count)
        count = budget / per_thread;
    return count == 0 ? 1 : static_cast<int>(count);
}

talven_result talven_frame_compress_buffer(const void *input, size_t input_nbytes, void *output, size_t capacity,
                                           int order, int threads)
{
    return talven::run_on_buffers(true, input, input_nbytes, output, capacity, order, threads);
}

talven_result talven_frame_decompress_buffer(const void *input, size_t input_nbytes, void *output, size_t capacity,
                                             int threads)
{
    return talven::run_on_buffers(false, input, input_nbytes, output, capacity, TALVEN_DEFAULT_ORDER, threads);
}

talven_result talven_frame_compress_stream(talven_read_fn read, void *read_context, talven_write_fn write,
                                           void *write_context, int order, int threads, FILE *progress)
{
    return talven::run_on_callbacks(true, read, read_context, write, write_context, order, threads, progress);
}

talven_result talven_frame_decompress_stream(talven_read_fn read, void *read_context, talven_write_fn write,
                                             void *write_context, int threads, FILE *progress)
{
    return talven::run_on_callbacks(false, read, read_context, write, write_context, TALVEN_DEFAULT_ORDER, threads,
                                    progress);
}

}  // extern "C"
