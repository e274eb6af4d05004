/* talven.h from C: every kind of call as a C program makes it, with the
 * statuses and messages the header promises. Prints one line per failed
 * check and exits 1 if there was any. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <talven/talven.h>

/* Drives the library's C interface the way a C program would and compares statuses, messages, byte
   counts and output bytes with what is expected. The checks that handle data get it from
   make_text, compress it, read it back, then repeat calls with too little room, damaged bytes,
   failing callbacks or bad arguments. The buffer call is the reference: the stream and best-order
   results must equal its bytes. A failed check only raises this shared count and the function goes
   on, so one run can report several failures and main turns the count into the exit status. */
static int failures = 0;

/* The do/while wrapper makes a use one statement, so it also works under an unbraced if. The
   condition is evaluated once, the message arguments only on failure. The condition's text goes
   through %s, so a % in it, as in order % 2, is not taken for a format. Nothing returns from here:
   a caller that cannot go on after a failure needs its own test. */
#define CHECK(condition, ...)                                       \
    do {                                                            \
        if (!(condition)) {                                         \
            printf("FAIL (line %d): %s: ", __LINE__, #condition);   \
            printf(__VA_ARGS__);                                    \
            printf("\n");                                           \
            failures++;                                             \
        }                                                           \
    } while (0)

/* Seeded text-like bytes. */
static size_t make_text(unsigned char *bytes, size_t nbytes)
{
    static const char *const words[] = {"alpha ", "beta ", "gamma ", "delta, ", "epsilon. ", "zeta\n"};
    /* The fixed seed gives the same text on every call, so a shorter text is the start of a longer
       one. */
    uint32_t state = 12345;
    size_t n = 0;
    while (n < nbytes) {
        const char *word;
        size_t length;
        /* Unsigned arithmetic wraps at 32 bits, which is well defined. The word is picked from the
           upper half because the low bits of such a generator repeat after short cycles. The first
           step gives 3554416254; shifted right by 16 that is 54236, and 54236 % 6 is 2, so the
           text starts with "gamma ". */
        state = state * 1103515245u + 12345u;
        word = words[(state >> 16) % 6];
        length = strlen(word);
        /* Cuts the last word to the room left: with 2 bytes to go, "gamma " adds just "ga". This
           keeps the copy inside the buffer and makes the result exactly nbytes long, with no
           terminating zero. */
        if (length > nbytes - n)
            length = nbytes - n;
        memcpy(bytes + n, word, length);
        n += length;
    }
    return n;
}

static void check_version(void)
{
    char expected[64];
    sprintf(expected, "%d.%d.%d", TALVEN_VERSION_MAJOR, TALVEN_VERSION_MINOR, TALVEN_VERSION_PATCH);
    CHECK(strcmp(expected, TALVEN_VERSION_STRING) == 0, "macros %s, string %s", expected, TALVEN_VERSION_STRING);
    /* Sets the linked library against the header compiled in here, which tells when the two come
       from different versions. */
    CHECK(strcmp(talven_version(), TALVEN_VERSION_STRING) == 0, "library %s, header %s", talven_version(),
          TALVEN_VERSION_STRING);
    /* Two decimal digits each for minor and patch: 1.2.3 would give 10203. */
    CHECK(TALVEN_VERSION_NUMBER == TALVEN_VERSION_MAJOR * 10000 + TALVEN_VERSION_MINOR * 100 + TALVEN_VERSION_PATCH,
          "%d", TALVEN_VERSION_NUMBER);
}

static void check_buffers(void)
{
    /* An enum constant is a constant expression in C, as static array sizes require; a const
       size_t variable is not. */
    enum { NBYTES = 20000 };
    static unsigned char text[NBYTES], packed[NBYTES * 16], back[NBYTES + 1];
    int order;
    talven_result result;
    const unsigned char empty_stream[] = {0xFF, 0x20};

    make_text(text, NBYTES);
    for (order = TALVEN_LOWEST_ORDER; order <= TALVEN_HIGHEST_ORDER; order++) {
        size_t packed_nbytes;
        const size_t bound = talven_compress_bound(NBYTES);
        CHECK(bound <= sizeof packed, "bound %lu", (unsigned long)bound);
        /* The capacity is the bound itself, not the whole array, so success shows that the bound
           is enough for this text. */
        result = talven_compress_buffer(text, NBYTES, packed, bound, order);
        CHECK(result.status == TALVEN_OK && strcmp(result.message, "") == 0, "order %d: %s", order, result.message);
        CHECK(result.input_nbytes == NBYTES, "order %d: %lu in", order, (unsigned long)result.input_nbytes);
        packed_nbytes = (size_t)result.output_nbytes;
        /* Text compresses at every order but -1, which knows no context. */
        CHECK(packed_nbytes > 0 && (order < 0 || packed_nbytes < NBYTES / 2), "order %d: %lu bytes", order,
              (unsigned long)packed_nbytes);

        /* The room is exactly the size of the text: a result that just fits must not be reported
           as TALVEN_NO_ROOM. */
        result = talven_decompress_buffer(packed, packed_nbytes, back, NBYTES, order);
        CHECK(result.status == TALVEN_OK, "order %d: %s", order, result.message);
        CHECK(result.output_nbytes == NBYTES && memcmp(back, text, NBYTES) == 0, "order %d: not the text", order);

        /* One byte too little room, either way. */
        result = talven_compress_buffer(text, NBYTES, packed, packed_nbytes - 1, order);
        CHECK(result.status == TALVEN_NO_ROOM && result.output_nbytes == 0, "order %d: %d", order, result.status);
        CHECK(strcmp(result.message, "The compressed data does not fit in the output buffer!") == 0, "%s",
              result.message);
        /* The refused call above was free to overwrite packed, so the stream is made again, this
           time into exactly the room it needs. The two decompressions that follow both read it. */
        result = talven_compress_buffer(text, NBYTES, packed, packed_nbytes, order);
        result = talven_decompress_buffer(packed, packed_nbytes, back, NBYTES - 1, order);
        CHECK(result.status == TALVEN_NO_ROOM && result.output_nbytes == 0, "order %d: %d", order, result.status);

        /* One byte short: damaged, and nothing handed out. */
        result = talven_decompress_buffer(packed, packed_nbytes - 1, back, NBYTES, order);
        CHECK(result.status == TALVEN_DAMAGED && result.output_nbytes == 0, "order %d: %d", order, result.status);
        /* 23 is the length of the prefix with its last space; the rest of the message may vary
           with the kind of damage found. */
        CHECK(strncmp(result.message, "The compressed file is ", 23) == 0, "%s", result.message);
    }

    /* The empty input is the end event alone; NULL is fine for no bytes. */
    result = talven_compress_buffer(NULL, 0, packed, 2, 3);
    CHECK(result.status == TALVEN_OK && result.output_nbytes == 2 && memcmp(packed, empty_stream, 2) == 0, "%d",
          result.status);
    /* Decoded at order 5 although the same two bytes were expected at order 3 above: the empty
       stream is shared by these orders. */
    result = talven_decompress_buffer(empty_stream, 2, NULL, 0, 5);
    CHECK(result.status == TALVEN_OK && result.output_nbytes == 0, "%s", result.message);

    result = talven_compress_buffer(text, 10, packed, sizeof packed, 8);
    CHECK(result.status == TALVEN_BAD_ORDER && strcmp(result.message, "The order must be from -1 to 7!") == 0, "%s",
          result.message);
    /* NULL is accepted only together with a count of 0; with 10 bytes claimed it is a bad call. */
    result = talven_compress_buffer(NULL, 10, packed, sizeof packed, 3);
    CHECK(result.status == TALVEN_BAD_CALL, "%d", result.status);

    CHECK(talven_compress_bound(0) >= 2, "%lu", (unsigned long)talven_compress_bound(0));
    CHECK(talven_compress_bound(1000) > talven_compress_bound(999), "not increasing");
    /* (size_t)-1 is the largest size_t, so its bound cannot be represented. 0 is free to say so,
       as even the empty input needs 2 bytes. */
    CHECK(talven_compress_bound((size_t)-1) == 0, "a bound beyond size_t is not 0");
}

/* Callbacks that fail on their first call. */
static ptrdiff_t failing_read(void *context, unsigned char *buffer, size_t capacity)
{
    (void)context, (void)buffer, (void)capacity;
    /* The signed return type leaves negative values free to report an error apart from a byte
       count. */
    return -1;
}

static int failing_write(void *context, const unsigned char *bytes, size_t nbytes)
{
    (void)context, (void)bytes, (void)nbytes;
    return 0;
}

static void check_callbacks(void)
{
    enum { NBYTES = 30000 };
    static unsigned char text[NBYTES], back[NBYTES];
    FILE *input = tmpfile(), *packed = tmpfile();
    talven_result result;
    size_t got;

    CHECK(input != NULL && packed != NULL, "no temporary files");
    /* CHECK only records the failure, so the function has to leave by itself before using a null
       file. */
    if (input == NULL || packed == NULL)
        return;
    make_text(text, NBYTES);
    CHECK(fwrite(text, 1, NBYTES, input) == NBYTES, "cannot write the input");
    /* C requires a repositioning between writing and reading the same file; this also takes the
       reader to the first byte. */
    rewind(input);
    result = talven_compress_stream(talven_stdio_read, input, talven_stdio_write, packed, 6, NULL);
    CHECK(result.status == TALVEN_OK && result.input_nbytes == NBYTES, "%s", result.message);
    CHECK(fflush(packed) == 0, "flush");
    rewind(packed);
    /* The input file now becomes the output and is overwritten from its start. Its old contents
       are the same text, so the output count checked below matters as well as the comparison. */
    rewind(input);
    result = talven_decompress_stream(talven_stdio_read, packed, talven_stdio_write, input, 6, NULL);
    CHECK(result.status == TALVEN_OK && result.output_nbytes == NBYTES, "%s", result.message);
    rewind(input);
    got = fread(back, 1, NBYTES, input);
    CHECK(got == NBYTES && memcmp(back, text, NBYTES) == 0, "the round trip through files changed the data");

    /* The read back left the file at its end; the write failure case below needs the text to read
       again. */
    rewind(input);
    result = talven_compress_stream(failing_read, NULL, talven_stdio_write, packed, 3, NULL);
    CHECK(result.status == TALVEN_READ_FAILED && strcmp(result.message, "Had trouble reading the input file!") == 0,
          "%s", result.message);
    result = talven_compress_stream(talven_stdio_read, input, failing_write, NULL, 3, NULL);
    CHECK(result.status == TALVEN_WRITE_FAILED &&
              strcmp(result.message, "Had trouble writing the compressed file!") == 0,
          "%s", result.message);
    /* Both callbacks fail, and the read failure is the one reported. The message names the
       compressed file, since that is the input on this side. */
    result = talven_decompress_stream(failing_read, NULL, failing_write, NULL, 3, NULL);
    CHECK(result.status == TALVEN_READ_FAILED &&
              strcmp(result.message, "Had trouble reading the compressed file!") == 0,
          "%s", result.message);
    fclose(input);
    fclose(packed);
}

/* The best order from C: each order into a temporary file of its own, the
 * ones out of the race closed as they go; the chosen file is what the
 * buffer call writes at the chosen order, and no order's is smaller. */
struct best_files {
    /* Index 0 stands for TALVEN_LOWEST_ORDER, so order -1 is at 0 and order 3 at 4. */
    FILE *files[TALVEN_ORDER_COUNT];
    /* Counts calls instead of setting a flag, so an order discarded twice shows up as 2. */
    int discards[TALVEN_ORDER_COUNT];
};

/* Called by the library with the discard_context set in check_best. Once it has run, the order's
   write context is a closed file, so nothing may be written to that order afterwards. */
static void discard_file(void *context, int order)
{
    struct best_files *best = (struct best_files *)context;
    const int index = order - TALVEN_LOWEST_ORDER;
    best->discards[index]++;
    if (best->files[index] != NULL)
        fclose(best->files[index]);
    /* Clearing the entry keeps a repeated discard from closing the same file twice. */
    best->files[index] = NULL;
}

static void check_best(void)
{
    enum { NBYTES = 20000 };
    static unsigned char text[NBYTES], packed[NBYTES * 2], kept[NBYTES * 2];
    struct best_files best;
    talven_best_outputs outputs;
    talven_result result;
    FILE *input = tmpfile();
    /* 99 is no valid order, so a call that leaves these untouched fails the checks on them. */
    int i, chosen = 99, buffer_chosen = 99;
    size_t smallest = (size_t)-1, kept_nbytes = 0;

    memset(&best, 0, sizeof best);
    memset(&outputs, 0, sizeof outputs);
    CHECK(input != NULL, "no temporary file");
    if (input == NULL)
        return;
    make_text(text, NBYTES);
    CHECK(fwrite(text, 1, NBYTES, input) == NBYTES, "cannot write the input");
    rewind(input);
    outputs.write = talven_stdio_write;
    for (i = 0; i < TALVEN_ORDER_COUNT; i++) {
        best.files[i] = tmpfile();
        /* One write function serves every order; the context alone decides which file receives the
           bytes. */
        outputs.write_contexts[i] = best.files[i];
    }
    outputs.discard = discard_file;
    outputs.discard_context = &best;
    result = talven_compress_best_stream(talven_stdio_read, input, &outputs, NULL, &chosen);
    CHECK(result.status == TALVEN_OK && result.input_nbytes == NBYTES, "%s", result.message);
    CHECK(chosen >= TALVEN_LOWEST_ORDER && chosen <= TALVEN_HIGHEST_ORDER, "chosen order %d", chosen);
    if (result.status != TALVEN_OK || chosen < TALVEN_LOWEST_ORDER || chosen > TALVEN_HIGHEST_ORDER)
        return;
    for (i = 0; i < TALVEN_ORDER_COUNT; i++) {
        const int order = TALVEN_LOWEST_ORDER + i;
        /* The reference for this order. It overwrites packed on each round, so the kept file has
           to be compared within the same round. */
        const talven_result alone = talven_compress_buffer(text, NBYTES, packed, sizeof packed, order);
        /* The chosen order must not be discarded at all, each other order exactly once. */
        CHECK(best.discards[i] == (order == chosen ? 0 : 1), "order %d discarded %d times", order, best.discards[i]);
        if (alone.output_nbytes < smallest)
            smallest = (size_t)alone.output_nbytes;
        if (order == chosen) {
            /* Still open because it was never discarded; the files of the other orders were closed
               in discard_file. */
            FILE *file = best.files[i];
            CHECK(fflush(file) == 0, "flush");
            rewind(file);
            kept_nbytes = fread(kept, 1, sizeof kept, file);
            /* The sizes are compared first, so memcmp runs only when both buffers hold that many
               bytes. */
            CHECK(kept_nbytes == alone.output_nbytes && memcmp(kept, packed, kept_nbytes) == 0,
                  "the chosen stream is not that of order %d", order);
            fclose(file);
        }
    }
    /* Compares sizes, not orders, so a tie between two orders is no failure here. */
    CHECK(kept_nbytes == smallest, "%lu bytes kept, %lu at the best order", (unsigned long)kept_nbytes,
          (unsigned long)smallest);

    /* Must agree with the stream form on the order as well as the bytes, so both have to settle a
       tie alike. */
    result = talven_compress_best_buffer(text, NBYTES, packed, sizeof packed, NULL, &buffer_chosen);
    CHECK(result.status == TALVEN_OK && buffer_chosen == chosen && result.output_nbytes == kept_nbytes &&
              memcmp(packed, kept, kept_nbytes) == 0,
          "the buffer form differs: %s", result.message);
    result = talven_compress_best_buffer(text, NBYTES, packed, sizeof packed, NULL, NULL);
    CHECK(result.status == TALVEN_BAD_CALL, "no order to report: %s", result.message);
    rewind(input);
    result = talven_compress_best_stream(talven_stdio_read, input, NULL, NULL, &chosen);
    CHECK(result.status == TALVEN_BAD_CALL, "no outputs: %s", result.message);
    fclose(input);
}

/* The incremental stream in pieces of 3 bytes, room of 5, against the
 * buffer call. */
static void check_incremental(void)
{
    enum { NBYTES = 5000 };
    static unsigned char text[NBYTES], whole[NBYTES * 16], pieces[NBYTES * 16], back[NBYTES];
    size_t whole_nbytes, pieces_nbytes = 0, back_nbytes = 0, position;
    talven_stream *stream;
    talven_result result;
    int status = TALVEN_MORE;

    make_text(text, NBYTES);
    result = talven_compress_buffer(text, NBYTES, whole, sizeof whole, 2);
    whole_nbytes = (size_t)result.output_nbytes;

    CHECK(talven_compressor_create(&stream, 2) == TALVEN_OK, "create");
    for (position = 0; position < NBYTES; position += 3) {
        talven_in in;
        in.src = text + position;
        /* 5000 is 3 * 1666 + 2, so the last piece, at position 4998, holds 2 bytes. */
        in.size = NBYTES - position < 3 ? NBYTES - position : 3;
        in.pos = 0;
        /* The stream advances in.pos, so a piece not taken whole because the room ran out is
           offered again from where it stopped, with 5 fresh bytes of room. */
        while (in.pos < in.size) {
            talven_out out;
            out.dst = pieces + pieces_nbytes;
            out.size = 5;
            out.pos = 0;
            /* With the end flag at 0 the stream cannot be finished, so TALVEN_MORE is the one
               right answer, even when the piece is used up. */
            status = talven_stream_process(stream, &in, &out, 0);
            CHECK(status == TALVEN_MORE, "%d: %s", status, talven_stream_message(stream));
            pieces_nbytes += out.pos;
            /* Errors are negative. This leaves only the inner loop; the next piece is still
               offered. */
            if (status < 0)
                break;
        }
    }
    /* Announces the end with no more input and collects what the stream still holds, 5 bytes at a
       time, until the status is no longer TALVEN_MORE. */
    while (status == TALVEN_MORE) {
        talven_in none = {NULL, 0, 0};
        talven_out out;
        out.dst = pieces + pieces_nbytes;
        out.size = 5;
        out.pos = 0;
        status = talven_stream_process(stream, &none, &out, 1);
        pieces_nbytes += out.pos;
    }
    CHECK(status == TALVEN_OK, "%s", talven_stream_message(stream));
    talven_stream_free(stream);
    CHECK(pieces_nbytes == whole_nbytes && memcmp(pieces, whole, whole_nbytes) == 0, "not the buffer call's bytes");

    CHECK(talven_decompressor_create(&stream, 2) == TALVEN_OK, "create");
    /* The compressor left TALVEN_OK here, which would keep the loop below from starting. */
    status = TALVEN_MORE;
    for (position = 0; position <= whole_nbytes && status == TALVEN_MORE; position += 3) {
        talven_in in;
        /* True for the piece that reaches the last byte. With 10 bytes the pieces start at 0, 3, 6
           and 9, and the one at 9 is the end with 1 byte; with 9 bytes it is the one at 6 with 3. */
        const int end = position + 3 >= whole_nbytes;
        in.src = whole + position;
        in.size = end ? whole_nbytes - position : 3;
        in.pos = 0;
        do {
            talven_out out;
            out.dst = back + back_nbytes;
            /* Shrinks to the space left in back: 2 bytes after 4998, none after 5000. The output
               thus cannot run past the array. */
            out.size = NBYTES - back_nbytes < 5 ? NBYTES - back_nbytes : 5;
            out.pos = 0;
            /* On the last piece the loop goes on after the input is used up, since decoded bytes
               may still be waiting for room. */
            status = talven_stream_process(stream, &in, &out, end);
            back_nbytes += out.pos;
        } while (status == TALVEN_MORE && (in.pos < in.size || end));
    }
    CHECK(status == TALVEN_OK, "%d: %s", status, talven_stream_message(stream));
    CHECK(back_nbytes == NBYTES && memcmp(back, text, NBYTES) == 0, "not the text");
    talven_stream_free(stream);
}

/* The framed calls from C: a frame at every order read back without the
 * order, on one thread and on four; the incremental decompressor stops at
 * the frame's end; a damaged frame is refused. */
static void check_frames(void)
{
    enum { FRAME_NBYTES = 20000 };
    static unsigned char text[FRAME_NBYTES], packed[FRAME_NBYTES * 16], back[FRAME_NBYTES];
    const size_t nbytes = make_text(text, FRAME_NBYTES);
    int order;
    for (order = TALVEN_LOWEST_ORDER; order <= TALVEN_HIGHEST_ORDER; order++) {
        talven_result result;
        size_t packed_nbytes;
        CHECK(talven_frame_compress_bound(nbytes) <= sizeof packed, "bound");
        /* Even orders use four threads, odd ones a single thread. In C, -1 % 2 is -1 and not 0, so
           order -1 counts as odd. */
        result = talven_frame_compress_buffer(text, nbytes, packed, sizeof packed, order, order % 2 == 0 ? 4 : 1);
        CHECK(result.status == TALVEN_OK, "order %d: %s", order, result.message);
        packed_nbytes = (size_t)result.output_nbytes;
        /* The order is stored as one byte at offset 5. Order -1 reads as 255 there, and the signed
           char cast turns it back into -1. */
        CHECK(talven_frame_magic(packed, packed_nbytes) == 1 && (signed char)packed[5] == order, "order %d header",
              order);
        result = talven_frame_decompress_buffer(packed, packed_nbytes, back, sizeof back, 4);
        CHECK(result.status == TALVEN_OK && result.output_nbytes == nbytes && memcmp(back, text, nbytes) == 0,
              "order %d: %s", order, result.message);
        /* Flips one bit in the middle of the frame. It need not be undone, as the next round
           writes a new frame. */
        packed[packed_nbytes / 2] ^= 0x10;
        result = talven_frame_decompress_buffer(packed, packed_nbytes, back, sizeof back, 1);
        CHECK(result.status == TALVEN_DAMAGED && result.output_nbytes == 0, "order %d damaged: %d", order,
              result.status);
    }
    {
        talven_stream *stream = NULL;
        talven_result result = talven_frame_compress_buffer(text, nbytes, packed, sizeof packed, 3, 1);
        talven_in in;
        talven_out out;
        int status;
        /* Puts 4 foreign bytes, without the terminating zero, right behind the frame and offers
           them as input too. */
        memcpy(packed + result.output_nbytes, "tail", 4);
        in.src = packed;
        in.size = (size_t)result.output_nbytes + 4;
        in.pos = 0;
        out.dst = back;
        out.size = sizeof back;
        out.pos = 0;
        CHECK(talven_frame_decompressor_create(&stream, 1) == TALVEN_OK, "create");
        /* One call is enough because the whole frame and room for all its data are given.
           TALVEN_OK comes without the end flag, since the frame marks its own end, and in.pos must
           stop before the tail. */
        status = talven_stream_process(stream, &in, &out, 0);
        CHECK(status == TALVEN_OK && in.pos == (size_t)result.output_nbytes && out.pos == nbytes,
              "incremental: %d, %lu taken", status, (unsigned long)in.pos);
        talven_stream_free(stream);
    }
}

int main(void)
{
    check_version();
    check_buffers();
    check_callbacks();
    check_incremental();
    check_best();
    check_frames();
    /* The count is of failed checks, not of functions; any number of them gives the same exit
       status 1. */
    if (failures != 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("the C interface: every check passed\n");
    return 0;
}
