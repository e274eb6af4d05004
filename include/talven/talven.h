/* Talven as a library: compress bytes with the context model of orders -1
 * to 7, and decompress them back with every check that untalven makes.
 *
 * A C header, usable from C99 and C++ alike (talven.hpp adds a C++ layer).
 *
 * The compressed bytes are exactly those of the talven program at the same
 * order; each side reads what the other writes. The format records nothing
 * but the coded data: no header, no length, no checksum and NO ORDER. Keep
 * the order with the data (or agree on one): decompressing at another order
 * fails, except for some very short data, which can be valid at several
 * orders (the empty input is valid at all of them).
 *
 * Three ways to call it, the same bytes from each:
 *   - buffers: talven_compress_buffer(), talven_decompress_buffer();
 *   - callbacks that the call reads from and writes to until the end:
 *     talven_compress_stream(), talven_decompress_stream();
 *   - an incremental stream that the caller feeds and drains in pieces of
 *     any size: talven_compressor_create(), talven_decompressor_create(),
 *     talven_stream_process(), talven_stream_free().
 *
 * Failures: no function exits the process, throws, or prints anything but
 * the progress lines asked for. Each reports a status (enum talven_status:
 * 0 for success, negative for a failure) and a message: a fixed English
 * text without a line end, the one the talven and untalven programs print
 * for the same failure (for instance "Had trouble reading the input file!",
 * "Failure #6: allocating new table" or "The compressed file is damaged:
 * its end is not where the data ends!"). A message is never NULL and never
 * to be freed; it stays valid for the life of the process.
 *
 * Threads: the calls keep no state but the stream object they are given,
 * and share none, so calls may run at the same time on different threads,
 * each with its own streams.
 *
 * Link: pkg-config --cflags --libs talven, or in CMake find_package(talven)
 * and target_link_libraries(your_target PRIVATE talven::talven) (the shared
 * library; talven::talven_static for the static one).
 */
#ifndef TALVEN_TALVEN_H
#define TALVEN_TALVEN_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "talven/talven_version.h"

#if defined(_WIN32)
#define TALVEN_API
#elif defined(__GNUC__)
#define TALVEN_API __attribute__((visibility("default")))
#else
#define TALVEN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The orders a call accepts, and the one the programs use by default. */
#define TALVEN_LOWEST_ORDER (-1)
#define TALVEN_HIGHEST_ORDER 7
#define TALVEN_DEFAULT_ORDER 3

/* The library's version, "MAJOR.MINOR.PATCH", the same as
 * TALVEN_VERSION_STRING of the header it was built with. */
TALVEN_API const char *talven_version(void);

/* What a call ended with. Failures are negative. */
enum talven_status {
    TALVEN_OK = 0,            /* done */
    TALVEN_MORE = 1,          /* talven_stream_process() only: call again */
    TALVEN_BAD_ORDER = -1,    /* an order outside -1..7 */
    TALVEN_NO_MEMORY = -2,    /* the model, or the output in memory, ran out of memory */
    TALVEN_READ_FAILED = -3,  /* the read callback failed */
    TALVEN_WRITE_FAILED = -4, /* the write callback failed */
    TALVEN_DAMAGED = -5,      /* decompressing: not what talven writes at this order */
    TALVEN_NO_ROOM = -6,      /* buffers: the output does not fit in the capacity given */
    TALVEN_BAD_CALL = -7,     /* a null argument, or input given after the end */
    TALVEN_FAILED = -8        /* any other failure: not expected to happen */
};

/* What a whole call did.
 *
 *   status         TALVEN_OK, or a failure.
 *   message        "" on success, else why it failed (see above).
 *   input_nbytes   bytes read from the input (for decompression, from the
 *                  compressed data), also after a failure.
 *   output_nbytes  bytes handed to the output. After a failed decompression
 *                  such bytes are not to be trusted: most damage shows only
 *                  at the end of the stream. */
typedef struct talven_result {
    int status;
    const char *message;
    uint64_t input_nbytes;
    uint64_t output_nbytes;
} talven_result;

/* A size that no compressed output of an input of `nbytes` bytes exceeds,
 * at any order, for any data: the output buffer of talven_compress_buffer()
 * that never gives TALVEN_NO_ROOM. It is far above what data needs (random
 * bytes grow by about 30 %; the bound allows for an input that makes every
 * order escape as expensively as the model permits, about 15 bytes per
 * input byte). 0 when the bound does not fit in a size_t. */
TALVEN_API size_t talven_compress_bound(size_t nbytes);

/* ---- Buffers ----------------------------------------------------------
 *
 * Compresses (decompresses) the `input_nbytes` bytes at `input` into the
 * `capacity` bytes at `output`; result.output_nbytes is the size of the
 * result. `input` may be NULL when input_nbytes is 0, `output` when
 * capacity is 0. A result larger than `capacity` fails with TALVEN_NO_ROOM.
 * Decompression fails with TALVEN_DAMAGED and one of untalven's messages
 * ("The compressed file is truncated or damaged, or was written with
 * another order!" and the like) unless the input is exactly a stream that
 * talven writes at `order`, up to its last bit. After any failure,
 * result.output_nbytes is 0 and the contents of `output` are unspecified,
 * so no unchecked byte is handed out. */
TALVEN_API talven_result talven_compress_buffer(const void *input, size_t input_nbytes, void *output,
                                                size_t capacity, int order);
TALVEN_API talven_result talven_decompress_buffer(const void *input, size_t input_nbytes, void *output,
                                                  size_t capacity, int order);

/* ---- Callbacks --------------------------------------------------------
 *
 * talven_read_fn copies up to `capacity` (at least 1) bytes into `buffer`
 * and returns how many it copied: 0 only at the end of the data, a negative
 * number when reading failed (the call then ends with TALVEN_READ_FAILED
 * and the read failure message of its side, such as "Had trouble reading
 * the input file!"). After it has returned 0 it is not called again.
 *
 * talven_write_fn takes all `nbytes` bytes and returns 1, or returns 0
 * when they could not all be written (TALVEN_WRITE_FAILED). The bytes come
 * in blocks of up to 64 KiB.
 *
 * Neither may unwind (throw or longjmp) through the library; a C++
 * exception that does reach it counts as a failure of that callback. */
typedef ptrdiff_t (*talven_read_fn)(void *context, unsigned char *buffer, size_t capacity);
typedef int (*talven_write_fn)(void *context, const unsigned char *bytes, size_t nbytes);

/* Callbacks over a stdio stream: pass the FILE * as the context. A read
 * error (ferror) or a short write is a failure. The library neither
 * flushes nor closes the file: check fflush() or fclose() before trusting
 * what was written. */
TALVEN_API ptrdiff_t talven_stdio_read(void *file, unsigned char *buffer, size_t capacity);
TALVEN_API int talven_stdio_write(void *file, const unsigned char *bytes, size_t nbytes);

/* Bytes in memory as a read callback: pass a talven_memory_input, its
 * position 0, as the context; each call copies the next bytes and moves
 * the position on, and returns 0 once all `nbytes` have been read. */
typedef struct talven_memory_input {
    const void *data;
    size_t nbytes;
    size_t position;
} talven_memory_input;
TALVEN_API ptrdiff_t talven_memory_read(void *memory_input, unsigned char *buffer, size_t capacity);

/* Compresses everything `read` gives into `write`; decompresses in the
 * same way, with the checks described for the buffers. `progress`, when
 * not NULL, receives the programs' progress lines ("in/out, bits per byte",
 * each ended by a carriage return, "Flushing... " notices and a final line
 * end). An order outside -1..7 fails before either callback is called.
 * After a failure the bytes already written are incomplete or unchecked. */
TALVEN_API talven_result talven_compress_stream(talven_read_fn read, void *read_context, talven_write_fn write,
                                                void *write_context, int order, FILE *progress);
TALVEN_API talven_result talven_decompress_stream(talven_read_fn read, void *read_context, talven_write_fn write,
                                                  void *write_context, int order, FILE *progress);

/* ---- The best order ---------------------------------------------------
 *
 * Compresses at every order from TALVEN_LOWEST_ORDER to TALVEN_HIGHEST_ORDER
 * at once, one thread each where threads can be had, and keeps the smallest
 * stream (on a tie, the lowest order). The stream is byte for byte the one
 * talven_compress_stream() writes at the chosen order, which is stored in
 * *chosen_order: decompress at that order.
 *
 * The input is read once, whatever it is (a pipe too), and every order sees
 * the same bytes. An order is abandoned as soon as its output so far is
 * larger than a complete stream (or as large, at a higher order), and an
 * order that fails (its model runs out of memory, its output cannot be
 * written, it does not fit the buffer) ends alone while the others go on.
 * Only when every order fails does the call fail, with the status and the
 * message of the order that failed last (a numbered memory message, say, or
 * the read failure, which ends them all); *chosen_order is then left alone.
 * A NULL `outputs`, `write` or `chosen_order` fails with TALVEN_BAD_CALL
 * before anything is read.
 *
 * Memory: the nine models, each released as soon as its order ends, 512 KiB
 * of input blocks the orders share, and the outputs (see each form).
 * `progress`, when not NULL, receives one line that overwrites itself (ended
 * by a carriage return): the bytes read and, for each order still running,
 * its bits per byte so far ("1048576: -1 8.000 0 4.610 1 3.720 ..."); then
 * a line end. */
#define TALVEN_ORDER_COUNT (TALVEN_HIGHEST_ORDER - TALVEN_LOWEST_ORDER + 1)

/* Told that `order` is out of the race: see talven_best_outputs. */
typedef void (*talven_discard_fn)(void *context, int order);

/* The outputs of talven_compress_best_stream(): one write function for all
 * orders, called with each order's own context (write_contexts[order -
 * TALVEN_LOWEST_ORDER]), and `discard`, which may be NULL.
 *
 * discard(discard_context, order) is called exactly once for every order
 * that is not chosen, as soon as that is known: the order was abandoned, it
 * failed, or a smaller stream completed. From then on that order gets no
 * more bytes, and the caller may throw away what it received (remove a
 * temporary file, free a buffer). It is never called for the chosen order;
 * after a failed call it has been called for all of them.
 *
 * Threads: each order's bytes are written from that order's thread, so
 * `write` runs for different orders at the same time, never for one order
 * twice at once; `discard` is called from any of these threads, but never
 * twice at once. Neither may unwind through the library. */
typedef struct talven_best_outputs {
    talven_write_fn write;
    void *write_contexts[TALVEN_ORDER_COUNT];
    talven_discard_fn discard;
    void *discard_context;
} talven_best_outputs;

/* The callback form: the output of an order lives where its context puts
 * it; hand each order a temporary file, say, and keep the one of
 * *chosen_order. */
TALVEN_API talven_result talven_compress_best_stream(talven_read_fn read, void *read_context,
                                                     const talven_best_outputs *outputs, FILE *progress,
                                                     int *chosen_order);

/* The buffer form: the chosen stream goes into the `capacity` bytes at
 * `output` (result.output_nbytes its size), as with talven_compress_buffer().
 * Each order's output is held in memory of the library's only while it can
 * still win and fits `capacity`: an order is dropped, and its memory freed,
 * as soon as it is larger than a complete stream or than the buffer. When
 * no order fits, the call fails with TALVEN_NO_ROOM. After any failure
 * result.output_nbytes is 0 and the contents of `output` are unspecified. */
TALVEN_API talven_result talven_compress_best_buffer(const void *input, size_t input_nbytes, void *output,
                                                     size_t capacity, FILE *progress, int *chosen_order);

/* ---- Incremental streams ----------------------------------------------
 *
 * A stream runs one direction at one order. The caller hands it input and
 * room for output in pieces of any size, as with zlib's deflate() and
 * inflate() or zstd's streaming calls, and gets exactly the bytes of the
 * whole-buffer call, however the pieces are cut.
 *
 *   talven_stream *stream;
 *   if (talven_compressor_create(&stream, order) != TALVEN_OK) ...;
 *   for each piece of input:
 *       talven_in in = {piece, piece_nbytes, 0};
 *       while (in.pos < in.size) {
 *           talven_out out = {buffer, sizeof buffer, 0};
 *           if (talven_stream_process(stream, &in, &out, 0) < 0) ... fail;
 *           use out.pos bytes of buffer;
 *       }
 *   then, to end:
 *       talven_in none = {NULL, 0, 0};
 *       do {
 *           talven_out out = {buffer, sizeof buffer, 0};
 *           status = talven_stream_process(stream, &none, &out, 1);
 *           if (status < 0) ... fail;
 *           use out.pos bytes of buffer;
 *       } while (status == TALVEN_MORE);
 *   talven_stream_free(stream);
 *
 * The decompressor reports damage as soon as the stream proves impossible
 * (it reads at most TALVEN_DECODER_LOOKAHEAD bytes past the event before
 * it decides it) and truncation once the caller has said the input ended.
 * The bytes it hands out before that are not to be trusted; only TALVEN_OK
 * from the end says the whole stream was valid. */
typedef struct talven_stream talven_stream;

/* The input of a call: `size` bytes at `src`, of which `pos` are taken. */
typedef struct talven_in {
    const void *src;
    size_t size;
    size_t pos;
} talven_in;

/* The room for output: `size` bytes at `dst`, of which `pos` are filled. */
typedef struct talven_out {
    void *dst;
    size_t size;
    size_t pos;
} talven_out;

/* The most compressed bytes the decompressor holds before it runs the
 * turn they may belong to. */
#define TALVEN_DECODER_LOOKAHEAD 28

/* Makes a stream at `order` and builds its model. On success *stream is
 * the new stream; else it is NULL and the status says why: TALVEN_BAD_ORDER,
 * TALVEN_NO_MEMORY, or TALVEN_BAD_CALL when `stream` is NULL. */
TALVEN_API int talven_compressor_create(talven_stream **stream, int order);
TALVEN_API int talven_decompressor_create(talven_stream **stream, int order);

/* Takes what it can of `in` (advancing in->pos) and fills what it can of
 * `out` (advancing out->pos). `end` nonzero says that the input ends with
 * the bytes of `in`: once they are all taken, the compressor writes the
 * end of its stream and the decompressor checks that the stream ends
 * there. Returns
 *   TALVEN_OK    the input has ended and every output byte has been
 *                handed out (for a decompressor: the stream was valid);
 *                later calls return TALVEN_OK again and hand out nothing;
 *   TALVEN_MORE  call again: with more input when all of `in` was taken
 *                and the input has not ended, else with room in `out`;
 *   a failure    TALVEN_DAMAGED, TALVEN_NO_MEMORY, or TALVEN_BAD_CALL for
 *                a NULL argument or bytes given after the end; the stream
 *                is then dead: every later call returns the same failure.
 * Nothing is taken or handed out after a failure. */
TALVEN_API int talven_stream_process(talven_stream *stream, talven_in *in, talven_out *out, int end);

/* The message of the stream's failure, "" while it has none. */
TALVEN_API const char *talven_stream_message(const talven_stream *stream);

/* Releases the stream and its model (NULL is allowed). */
TALVEN_API void talven_stream_free(talven_stream *stream);

/* ---- Framed data -------------------------------------------------------
 *
 * The calls above read and write bare streams: no header, no order, no
 * length, no checksum. The calls below write and read frames, which record
 * the order and check everything: the input is cut into blocks of
 * 2^TALVEN_FRAME_DEFAULT_BLOCK_LOG bytes (the last one shorter), each
 * compressed as an independent bare stream at the frame's order, and each
 * stored with its original and compressed length and the CRC-32 of its
 * original bytes; an end record holds the total length and the CRC-32 of
 * the whole input. The layout, byte for byte, is in the README and in
 * tlv(1). The tlv program writes and reads this format.
 *
 * What a decompressor checks, and when:
 *   - the header (magic number, version, order, block size, flags and its
 *     own CRC-32) before anything else;
 *   - each block's lengths as soon as they are read, its bare stream
 *     (exactly its compressed length, decoding to exactly its original
 *     length) and its CRC-32, all before a single byte of that block is
 *     handed out: no unchecked byte ever leaves the library;
 *   - at the end, the total length and the CRC-32 of all the data (which
 *     catch a block lost, repeated or moved whole), after the last block
 *     has been handed out; only TALVEN_OK says that these held too.
 * Damage of any kind gives TALVEN_DAMAGED and a message ("The compressed
 * file is damaged: a block's checksum does not match its data!" and the
 * like); a frame cut short gives "The compressed file is truncated: it
 * ends inside a frame!".
 *
 * Threads: `threads` blocks are compressed or decompressed at once, each
 * on a thread of its own, and their output is written in order. 1 runs
 * everything on the calling thread; 0 takes as many as the machine has
 * cores, within a memory budget of half the machine's memory (each thread
 * holds a block, its compressed bytes and a block's model: see
 * talven_frame_thread_memory()); a negative count fails with
 * TALVEN_BAD_CALL. The bytes written are the same for every count. Memory
 * is bounded by the threads times a thread's share, whatever the length of
 * the input: at most two blocks per thread are in flight. */

/* The block size of a frame at `order`, as a power of two: 21 (2 MiB) up
 * to order 3, 23 (8 MiB) at order 4, 24 (16 MiB) at orders 5 to 7, where a
 * model needs more input to learn; 0 for an order outside -1..7. */
TALVEN_API int talven_frame_block_log(int order);
/* The bytes a frame adds: 28 per frame and 12 per block. */
#define TALVEN_FRAME_OVERHEAD_NBYTES 28
#define TALVEN_FRAME_BLOCK_OVERHEAD_NBYTES 12

/* A bound on the framed output of nbytes of input, any order, any data; 0
 * on overflow. */
TALVEN_API size_t talven_frame_compress_bound(size_t nbytes);

/* The memory one thread may hold at `order` (the largest the model of a
 * default block reaches, and three blocks: the one coded, the one queued
 * and the compressed bytes), on which the count of threads 0 is based: 16
 * MiB up to order 1, then 32, 48, 256, 672, 928 and 1184 MiB at orders 2
 * to 7; 0 for an order outside -1..7. */
TALVEN_API uint64_t talven_frame_thread_memory(int order);

/* The threads a call with `threads` runs at `order`: `threads` itself when
 * positive, else the count that 0 stands for. */
TALVEN_API int talven_frame_threads(int threads, int order);

/* Buffers, as talven_compress_buffer() and talven_decompress_buffer().
 * The decompressor takes one frame or several, one after the other (as
 * concatenated gzip members): `input` must hold nothing else, or the call
 * fails with TALVEN_DAMAGED ("The compressed file has data after its end
 * that is not a frame!"). */
TALVEN_API talven_result talven_frame_compress_buffer(const void *input, size_t input_nbytes, void *output,
                                                      size_t capacity, int order, int threads);
TALVEN_API talven_result talven_frame_decompress_buffer(const void *input, size_t input_nbytes, void *output,
                                                        size_t capacity, int threads);

/* Callbacks, as talven_compress_stream() and talven_decompress_stream(),
 * with the same input rule as the buffer form: frames up to the end of
 * the data. `progress`, when not NULL, receives a line per block ("in/out,
 * bits per byte", ended by a carriage return) and a final line end. */
TALVEN_API talven_result talven_frame_compress_stream(talven_read_fn read, void *read_context,
                                                      talven_write_fn write, void *write_context, int order,
                                                      int threads, FILE *progress);
TALVEN_API talven_result talven_frame_decompress_stream(talven_read_fn read, void *read_context,
                                                        talven_write_fn write, void *write_context, int threads,
                                                        FILE *progress);

/* Incremental streams, driven by talven_stream_process(),
 * talven_stream_message() and talven_stream_free() as above.
 *
 * The compressor writes one frame. With threads above 1 a call hands full
 * blocks to the threads and returns while they work; a call waits for a
 * thread only when it has room for output and nothing else to do.
 *
 * The decompressor reads one frame. It returns TALVEN_OK as soon as the
 * frame's end has been read and checked and every byte handed out, even
 * when `end` was not set, with in->pos just past the frame's last byte:
 * bytes after the frame are left untaken (another frame, or the caller's
 * own data). Before it has seen the end, `end` with all input taken fails
 * with the truncation message. */
TALVEN_API int talven_frame_compressor_create(talven_stream **stream, int order, int threads);
TALVEN_API int talven_frame_decompressor_create(talven_stream **stream, int threads);

/* The compressor with blocks of 2^block_log bytes, block_log from 16 to 28
 * (TALVEN_BAD_CALL otherwise): smaller blocks give more of them to share
 * out among threads, and smaller models. */
TALVEN_API int talven_frame_compressor_create_sized(talven_stream **stream, int order, int threads,
                                                    int block_log);

/* The bytes a frame starts with, for telling a frame from a bare stream:
 * 1 when the `nbytes` bytes at `bytes` begin with the frame's magic number
 * (0x89 'T' 'L' 'V'), else 0. A bare stream may begin with them too, though
 * rarely; the tlv program takes a file that does for a frame. */
#define TALVEN_FRAME_MAGIC_NBYTES 4
TALVEN_API int talven_frame_magic(const void *bytes, size_t nbytes);

#ifdef __cplusplus
}
#endif

#endif /* TALVEN_TALVEN_H */
