/* A C program that embeds Talven through its incremental streams.
 *
 *   talven_stream_example INPUT COMPRESSED [ORDER]
 *
 * 1. Reads INPUT in pieces and feeds them to a compressor, writing what it
 *    hands out to COMPRESSED: the bytes `talven -o ORDER` writes.
 * 2. Reads COMPRESSED back in pieces of another size, feeds them to a
 *    decompressor, and compares what comes out with INPUT as it goes.
 *
 * Prints the library's version and the sizes; exit status 0 when both
 * steps worked, 1 otherwise. Build it with
 *
 *   cc stream_example.c $(pkg-config --cflags --libs talven)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <talven/talven.h>

static int fail(const char *what, const char *why)
{
    fprintf(stderr, "talven_stream_example: %s: %s\n", what, why);
    return 1;
}

/* Hands what the stream gave to `file`; 0 on a write error. */
static int put(FILE *file, const unsigned char *bytes, size_t nbytes)
{
    return nbytes == 0 || fwrite(bytes, 1, nbytes, file) == nbytes;
}

static int compress_file(FILE *input, FILE *compressed, int order, unsigned long *in_total,
                         unsigned long *out_total)
{
    unsigned char piece[1000], room[777];
    talven_stream *stream;
    int status = talven_compressor_create(&stream, order);
    if (status != TALVEN_OK)
        return fail("cannot make a compressor", status == TALVEN_BAD_ORDER ? "The order must be from -1 to 7!"
                                                                             : "out of memory");
    for (;;) {
        const size_t got = fread(piece, 1, sizeof piece, input);
        const int end = got < sizeof piece;
        talven_in in = {piece, got, 0};
        if (ferror(input)) {
            talven_stream_free(stream);
            return fail("cannot read the input", "read error");
        }
        *in_total += (unsigned long)got;
        do {
            talven_out out = {room, sizeof room, 0};
            status = talven_stream_process(stream, &in, &out, end);
            if (status < 0 || !put(compressed, room, out.pos)) {
                const char *why = status < 0 ? talven_stream_message(stream) : "write error";
                talven_stream_free(stream);
                return fail("compressing failed", why);
            }
            *out_total += (unsigned long)out.pos;
        } while (in.pos < in.size || (end && status == TALVEN_MORE));
        if (end)
            break;
    }
    talven_stream_free(stream);
    return 0;
}

static int check_file(FILE *compressed, FILE *original, int order)
{
    unsigned char piece[333], room[4096], expected[4096];
    talven_stream *stream;
    int status = talven_decompressor_create(&stream, order);
    if (status != TALVEN_OK)
        return fail("cannot make a decompressor", "out of memory");
    for (;;) {
        const size_t got = fread(piece, 1, sizeof piece, compressed);
        const int end = got < sizeof piece;
        talven_in in = {piece, got, 0};
        do {
            talven_out out = {room, sizeof room, 0};
            status = talven_stream_process(stream, &in, &out, end);
            if (status < 0) {
                const char *why = talven_stream_message(stream);
                talven_stream_free(stream);
                return fail("decompressing failed", why);
            }
            if (fread(expected, 1, out.pos, original) != out.pos || memcmp(room, expected, out.pos) != 0) {
                talven_stream_free(stream);
                return fail("decompressing", "the data differs from the input");
            }
        } while (in.pos < in.size || (end && status == TALVEN_MORE));
        if (end)
            break;
    }
    talven_stream_free(stream);
    if (fgetc(original) != EOF)
        return fail("decompressing", "the data stops short of the input");
    return 0;
}

int main(int argc, char **argv)
{
    FILE *input, *compressed;
    unsigned long in_total = 0, out_total = 0;
    int order = TALVEN_DEFAULT_ORDER, failed;
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: talven_stream_example INPUT COMPRESSED [ORDER]\n");
        return 1;
    }
    if (argc == 4)
        order = atoi(argv[3]);
    printf("Talven %s (header %s)\n", talven_version(), TALVEN_VERSION_STRING);

    input = fopen(argv[1], "rb");
    if (input == NULL)
        return fail(argv[1], "cannot open");
    compressed = fopen(argv[2], "wb");
    if (compressed == NULL) {
        fclose(input);
        return fail(argv[2], "cannot create");
    }
    failed = compress_file(input, compressed, order, &in_total, &out_total);
    fclose(input);
    if (fclose(compressed) != 0 && !failed)
        failed = fail(argv[2], "cannot write");
    if (failed)
        return 1;
    printf("%s: %lu bytes at order %d -> %lu bytes\n", argv[1], in_total, order, out_total);

    input = fopen(argv[1], "rb");
    compressed = fopen(argv[2], "rb");
    if (input == NULL || compressed == NULL)
        return fail(argv[2], "cannot read back");
    failed = check_file(compressed, input, order);
    fclose(input);
    fclose(compressed);
    if (failed)
        return 1;
    printf("decompressed in pieces: the same %lu bytes\n", in_total);
    return 0;
}
