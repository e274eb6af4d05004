// The framed incremental streams (the layout is in frame_format.h): a
// compressor that cuts its input into blocks and writes their records in
// order, and a decompressor that reads the records, has them decoded and
// checked, and hands out each block's bytes once it is proven.
//
// Both keep the same pipeline: `in_flight`, the jobs handed to the pool,
// oldest first, at most `capacity` of them (two per worker); `pending`, the bytes of the
// oldest finished job (or of the header or end) being handed out. A call
// moves what it can, in this order, until it can move nothing:
//   1. hand out `pending`; while any of it is left, `out` is full: return;
//   2. take the oldest job once it is done into `pending`;
//   3. take input (compressor: into the block being filled; decompressor:
//      the record being read) and submit a job once it is whole, if there
//      is room in flight;
//   4. when nothing else can move, wait for the oldest job -- but only when
//      `out` has room for its bytes: a call never blocks while the caller
//      would have to act first.
// With one thread the pool runs each job at once, on the call's thread,
// and the pipeline holds one job: the same bytes, in the same order.
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "codec/progress.h"
#include "library/crc32.h"
#include "library/frame_blocks.h"
#include "library/frame_format.h"
#include "library/library_internal.h"
#include "library/stream_object.h"

namespace talven {

namespace {

// What both framed kinds hold.
//   threads         the count asked for (0: the machine's).
//   pool            its workers; started once the order is known.
//   capacity        jobs allowed in flight (twice the pool's workers, or 1).
//   whole_crc, total  the CRC-32 and the length of the original bytes
//                   so far, in order.
//   progress        where a line goes per block handed out; null for none.
//   reported_in, reported_out  the figures of those lines: original bytes
//                   and framed bytes, in either direction.
struct FramePipeline : talven_stream {
    FrameHeader header;
    int threads = 1;
    std::size_t capacity = 1;
    std::vector<std::uint8_t> pending;
    std::size_t pending_position = 0;
    std::deque<std::unique_ptr<BlockJob>> in_flight;
    std::uint32_t whole_crc = 0;
    std::uint64_t total = 0;
    std::FILE *progress = nullptr;
    std::uint64_t reported_in = 0;
    std::uint64_t reported_out = 0;
    std::uint64_t finished_record_nbytes = 0;  // of the job taken last (decompressing)
    // Last: destroyed first, so its workers are joined before the jobs
    // they may hold go.
    BlockPool pool;

    explicit FramePipeline(StreamKind kind) : talven_stream(kind) {}
};

bool out_has_room(const talven_out &out) { return out.pos < out.size; }

// Twice as many jobs in flight as workers: a worker that finishes while
// the oldest job still runs finds the next one queued, instead of waiting
// for the oldest to be handed out.
constexpr std::size_t JOBS_PER_WORKER = 2;

void start_threads(FramePipeline &p)
{
    const std::size_t workers = start_pool(p.pool, talven_frame_threads(p.threads, p.header.order));
    p.capacity = p.pool.workers.empty() ? 1 : workers * JOBS_PER_WORKER;
}

// Step 2: the oldest job, once done, into `pending`; true when it moved.
// A failed job fails the stream.
bool take_finished(FramePipeline &p)
{
    if (p.in_flight.empty() || !job_is_done(p.pool, *p.in_flight.front()))
        return false;
    std::unique_ptr<BlockJob> job = std::move(p.in_flight.front());
    p.in_flight.pop_front();
    if (job->failure != nullptr)
        abort_with_message(job->failure);
    p.pending.swap(job->output);
    p.pending_position = 0;
    p.finished_record_nbytes = job->record_nbytes;
    return true;
}

// Step 4: waits for the oldest job, but only when `out` has room for its
// bytes; false when the call must return to its caller first.
bool wait_with_room(FramePipeline &p, const talven_out &out)
{
    if (!out_has_room(out))
        return false;
    wait_for_job(p.pool, *p.in_flight.front());
    return true;
}

void submit(FramePipeline &p, std::unique_ptr<BlockJob> job)
{
    job->order = p.header.order;
    p.in_flight.push_back(std::move(job));
    submit_job(p.pool, *p.in_flight.back());
}

void report(FramePipeline &p, std::uint64_t in_nbytes, std::uint64_t out_nbytes)
{
    p.reported_in += in_nbytes;
    p.reported_out += out_nbytes;
    report_progress(p.progress, static_cast<std::int64_t>(p.reported_in), static_cast<std::int64_t>(p.reported_out));
}

void finish_report(FramePipeline &p)
{
    if (p.progress != nullptr)
        std::fputc('\n', p.progress);
}

// ---------------------------------------------------------------------------
// Compressor
//
// The header goes into `pending` at creation. Input fills `filling` up to
// the block size; a full block is submitted, and so is the last one, short
// or (for an empty input) absent. The whole input's CRC and length are
// kept as it is taken, on the call's thread. Once the last record is out,
// the end record follows.

struct FrameCompressor : FramePipeline {
    std::size_t block_size = 0;
    std::unique_ptr<BlockJob> filling;
    bool end_written = false;

    FrameCompressor() : FramePipeline(StreamKind::frame_compress) {}
};

std::unique_ptr<BlockJob> new_compress_job(std::size_t block_size)
{
    // The first reservation is small, and growth doubles it up to the block
    // size at most: a short input never holds a whole block's memory.
    constexpr std::size_t FIRST_RESERVATION = 1 << 16;
    auto job = std::make_unique<BlockJob>();
    job->work = compress_block_job;
    job->input.reserve(block_size < FIRST_RESERVATION ? block_size : FIRST_RESERVATION);
    return job;
}

void take_block_input(FrameCompressor &c, talven_in &in)
{
    const auto *src = static_cast<const std::uint8_t *>(in.src) + in.pos;
    std::size_t n = in.size - in.pos;
    if (n > c.block_size - c.filling->input.size())
        n = c.block_size - c.filling->input.size();
    c.filling->input.insert(c.filling->input.end(), src, src + n);
    c.whole_crc = crc32_update(c.whole_crc, src, n);
    c.total += n;
    in.pos += n;
}

void put_end(FramePipeline &p)
{
    std::uint8_t end[FRAME_END_NBYTES] = {};
    put_le64(end + 4, p.total);
    put_le32(end + 12, p.whole_crc);
    p.pending.assign(end, end + FRAME_END_NBYTES);
    p.pending_position = 0;
}

void run_compressor(FrameCompressor &c, talven_in &in, talven_out &out, bool end)
{
    for (;;) {
        hand_out(c.pending, c.pending_position, out);
        if (!c.pending.empty())
            return;
        if (take_finished(c)) {
            report(c, get_le32(c.pending.data()), c.pending.size());
            continue;
        }
        const bool block_full = c.filling != nullptr && c.filling->input.size() == c.block_size;
        const bool last_block = c.input_ended && c.filling != nullptr && !c.filling->input.empty();
        if (block_full || last_block) {
            if (c.in_flight.size() < c.capacity) {
                submit(c, std::move(c.filling));
                c.filling = c.input_ended ? nullptr : new_compress_job(c.block_size);
                continue;
            }
            if (!wait_with_room(c, out))
                return;
            continue;
        }
        if (!c.input_ended) {
            if (in.pos < in.size) {
                take_block_input(c, in);
                continue;
            }
            if (!end)
                return;
            c.input_ended = true;
            continue;
        }
        if (!c.in_flight.empty()) {
            if (!wait_with_room(c, out))
                return;
            continue;
        }
        if (!c.end_written) {
            put_end(c);
            c.end_written = true;
            continue;
        }
        finish_report(c);
        c.status = TALVEN_OK;
        return;
    }
}

// ---------------------------------------------------------------------------
// Decompressor
//
// The parts of a frame, read in turn; a short field is gathered in `field`
// across calls. A record's stream is read into the job that will decode
// it, and submitted once whole (with room in flight). The end's length and
// CRC are checked once every block before it has been handed out.

enum class Part { header, original_length, compressed_length, stream, end_tail, checking_end };

struct FrameDecompressor : FramePipeline {
    Part part = Part::header;
    std::uint8_t field[FRAME_HEADER_NBYTES > END_TAIL_NBYTES ? FRAME_HEADER_NBYTES : END_TAIL_NBYTES] = {};
    std::size_t field_filled = 0;
    std::size_t block_size = 0;
    std::uint32_t compressed_limit = 0;
    bool short_block_seen = false;      // a block below the block size: the last one
    std::unique_ptr<BlockJob> reading;  // the record whose stream is being read
    std::size_t stream_wanted = 0;      // its stream's length and CRC-32
    bool stream_complete = false;

    FrameDecompressor() : FramePipeline(StreamKind::frame_decompress) {}
};

// Gathers `nbytes` into `field`; true once it holds them all.
bool gather(FrameDecompressor &d, talven_in &in, std::size_t nbytes)
{
    std::size_t n = in.size - in.pos;
    if (n > nbytes - d.field_filled)
        n = nbytes - d.field_filled;
    if (n != 0)  // an empty input may come without a buffer
        std::memcpy(d.field + d.field_filled, static_cast<const std::uint8_t *>(in.src) + in.pos, n);
    d.field_filled += n;
    in.pos += n;
    if (d.field_filled < nbytes)
        return false;
    d.field_filled = 0;
    return true;
}

void take_stream_input(FrameDecompressor &d, talven_in &in)
{
    std::vector<std::uint8_t> &stream = d.reading->input;
    const auto *src = static_cast<const std::uint8_t *>(in.src) + in.pos;
    std::size_t n = in.size - in.pos;
    if (n > d.stream_wanted - stream.size())
        n = d.stream_wanted - stream.size();
    stream.insert(stream.end(), src, src + n);
    in.pos += n;
    if (stream.size() < d.stream_wanted)
        return;
    d.reading->crc = get_le32(stream.data() + stream.size() - BLOCK_CHECK_NBYTES);
    stream.resize(stream.size() - BLOCK_CHECK_NBYTES);
    d.stream_complete = true;
}

// Reads the next field of the part being read; false when the input is
// used up first.
bool read_part(FrameDecompressor &d, talven_in &in)
{
    switch (d.part) {
    case Part::header:
        if (!gather(d, in, FRAME_HEADER_NBYTES))
            return false;
        if (const char *failure = parse_header(d.field, d.header))
            abort_with_message(failure);
        d.block_size = std::size_t{1} << d.header.block_log;
        d.compressed_limit = block_compressed_limit(d.block_size);
        start_threads(d);
        d.part = Part::original_length;
        return true;
    case Part::original_length: {
        if (!gather(d, in, 4))
            return false;
        const std::uint32_t original = get_le32(d.field);
        if (original == 0) {
            d.part = Part::end_tail;
            return true;
        }
        if (original > d.block_size || d.short_block_seen)
            abort_with_message(FRAME_BAD_LENGTH);
        d.short_block_seen = original < d.block_size;
        d.reading = std::make_unique<BlockJob>();
        d.reading->work = decompress_block_job;
        d.reading->original_nbytes = original;
        d.part = Part::compressed_length;
        return true;
    }
    case Part::compressed_length: {
        if (!gather(d, in, 4))
            return false;
        const std::uint32_t compressed = get_le32(d.field);
        if (compressed == 0 || compressed > d.compressed_limit)
            abort_with_message(FRAME_BAD_LENGTH);
        d.stream_wanted = std::size_t{compressed} + BLOCK_CHECK_NBYTES;
        // Reserved up to what is likely, not what the length claims: a
        // damaged length must not take memory before the bytes arrive.
        constexpr std::size_t FIRST_RESERVATION = 1 << 16;
        d.reading->input.reserve(d.stream_wanted < FIRST_RESERVATION ? d.stream_wanted : FIRST_RESERVATION);
        d.stream_complete = false;
        d.part = Part::stream;
        return true;
    }
    case Part::stream:
        take_stream_input(d, in);
        return d.stream_complete;
    case Part::end_tail:
        if (!gather(d, in, END_TAIL_NBYTES))
            return false;
        d.part = Part::checking_end;
        return true;
    case Part::checking_end:
        return true;
    }
    return false;
}

void check_end(const FrameDecompressor &d)
{
    if (get_le64(d.field) != d.total || get_le32(d.field + 8) != d.whole_crc)
        abort_with_message(FRAME_BAD_END);
}

void run_decompressor(FrameDecompressor &d, talven_in &in, talven_out &out, bool end)
{
    for (;;) {
        hand_out(d.pending, d.pending_position, out);
        if (!d.pending.empty())
            return;
        if (take_finished(d)) {
            // Checked by its job: now it counts towards the whole.
            d.whole_crc = crc32_update(d.whole_crc, d.pending.data(), d.pending.size());
            d.total += d.pending.size();
            report(d, d.pending.size(), d.finished_record_nbytes);
            continue;
        }
        if (d.part == Part::stream && d.stream_complete) {
            if (d.in_flight.size() < d.capacity) {
                d.reading->record_nbytes = d.reading->input.size() + BLOCK_HEAD_NBYTES + BLOCK_CHECK_NBYTES;
                submit(d, std::move(d.reading));
                d.part = Part::original_length;
                continue;
            }
            if (!wait_with_room(d, out))
                return;
            continue;
        }
        if (d.part == Part::checking_end) {
            if (!d.in_flight.empty()) {
                if (!wait_with_room(d, out))
                    return;
                continue;
            }
            check_end(d);
            finish_report(d);
            d.status = TALVEN_OK;
            return;
        }
        if (read_part(d, in))
            continue;
        // The input is used up inside the frame.
        if (end)
            abort_with_message(FRAME_TRUNCATED);
        return;
    }
}

}  // namespace

void run_frame_compressor(talven_stream &stream, talven_in &in, talven_out &out, bool end)
{
    run_compressor(static_cast<FrameCompressor &>(stream), in, out, end);
}

void run_frame_decompressor(talven_stream &stream, talven_in &in, talven_out &out, bool end)
{
    run_decompressor(static_cast<FrameDecompressor &>(stream), in, out, end);
}

void set_frame_progress(talven_stream &stream, std::FILE *progress)
{
    static_cast<FramePipeline &>(stream).progress = progress;
}

}  // namespace talven

extern "C" {

int talven_frame_compressor_create_sized(talven_stream **stream, int order, int threads, int block_log)
{
    using namespace talven;
    if (stream == nullptr)
        return TALVEN_BAD_CALL;
    *stream = nullptr;
    if (!order_supported(order))
        return TALVEN_BAD_ORDER;
    if (threads < 0 || block_log < static_cast<int>(MIN_BLOCK_LOG) || block_log > static_cast<int>(MAX_BLOCK_LOG))
        return TALVEN_BAD_CALL;
    std::unique_ptr<FrameCompressor> made;
    const char *failure = failure_of([&] {
        made = std::make_unique<FrameCompressor>();
        made->threads = threads;
        made->header.order = order;
        made->header.block_log = static_cast<unsigned>(block_log);
        made->block_size = std::size_t{1} << block_log;
        made->filling = new_compress_job(made->block_size);
        made->pending.resize(FRAME_HEADER_NBYTES);
        put_header(made->header, made->pending.data());
        start_threads(*made);
    });
    if (failure != nullptr)
        return status_of(failure, COMPRESS_FAILURES);
    *stream = made.release();
    return TALVEN_OK;
}

int talven_frame_compressor_create(talven_stream **stream, int order, int threads)
{
    if (!talven::order_supported(order)) {
        if (stream != nullptr)
            *stream = nullptr;
        return stream == nullptr ? TALVEN_BAD_CALL : TALVEN_BAD_ORDER;
    }
    return talven_frame_compressor_create_sized(stream, order, threads, talven_frame_block_log(order));
}

int talven_frame_decompressor_create(talven_stream **stream, int threads)
{
    using namespace talven;
    if (stream == nullptr)
        return TALVEN_BAD_CALL;
    *stream = nullptr;
    if (threads < 0)
        return TALVEN_BAD_CALL;
    auto *made = new (std::nothrow) FrameDecompressor;
    if (made == nullptr)
        return TALVEN_NO_MEMORY;
    made->threads = threads;
    *stream = made;
    return TALVEN_OK;
}

}  // extern "C"
