// A program that embeds Talven through its one public header.
//
//   talven_example INPUT COMPRESSED [ORDER]
//
// 1. Compresses INPUT into the file COMPRESSED with the stream interface,
//    over the stdio streams it opens itself. The bytes are those that
//    `talven -o ORDER -f INPUT -c COMPRESSED` writes.
// 2. Reads COMPRESSED back into memory and decompresses it there with the
//    buffer interface, and checks that it gives INPUT again.
// 3. Shows the format's trap: the compressed bytes do not say which order
//    made them. It decompresses them at every order and lists the ones that
//    are valid, which is how `untalven -o auto` finds an order.
// 4. Shows that damage is caught: the same bytes less the last one are
//    refused.
//
// Exit status 0 when every step went as described, 1 otherwise.
#include <talven/talven.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool read_whole_file(const char *name, std::vector<std::uint8_t> &bytes)
{
    std::FILE *file = std::fopen(name, "rb");
    if (file == nullptr)
        return false;
    std::uint8_t block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    const bool read = !std::ferror(file);
    std::fclose(file);
    return read;
}

// Step 1: file to file through the stream interface. The library reads and
// writes through the Source and Sink; opening, flushing and closing the
// files stay with the program.
bool compress_file(const char *input_name, const char *compressed_name, int order)
{
    std::FILE *input = std::fopen(input_name, "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", input_name);
        return false;
    }
    std::FILE *compressed = std::fopen(compressed_name, "wb");
    if (compressed == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", compressed_name);
        std::fclose(input);
        return false;
    }
    talven::Settings settings;
    settings.order = order;
    const talven::Result result =
        talven::compress(talven::stdio_source(input), talven::stdio_sink(compressed), settings);
    std::fclose(input);
    const bool closed = std::fclose(compressed) == 0;
    if (!result.ok) {
        std::fprintf(stderr, "compressing failed: %s\n", result.message);
        return false;
    }
    if (!closed) {
        std::fprintf(stderr, "cannot write %s\n", compressed_name);
        return false;
    }
    std::printf("%s: %llu bytes at order %d -> %llu bytes, %.3f bits per byte\n", input_name,
                static_cast<unsigned long long>(result.input_nbytes), order,
                static_cast<unsigned long long>(result.output_nbytes),
                result.input_nbytes == 0 ? 0.0 : 8.0 * result.output_nbytes / result.input_nbytes);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: talven_example INPUT COMPRESSED [ORDER]\n");
        return 1;
    }
    const char *input_name = argv[1];
    const char *compressed_name = argv[2];
    const int order = argc == 4 ? std::atoi(argv[3]) : talven::DEFAULT_ORDER;

    if (!compress_file(input_name, compressed_name, order))
        return 1;

    // Step 2: in memory, with the order given again.
    std::vector<std::uint8_t> original, compressed, restored;
    if (!read_whole_file(input_name, original) || !read_whole_file(compressed_name, compressed)) {
        std::fprintf(stderr, "cannot read the files back\n");
        return 1;
    }
    talven::Settings settings;
    settings.order = order;
    const talven::Result back = talven::decompress(compressed.data(), compressed.size(), restored, settings);
    if (!back.ok) {
        std::fprintf(stderr, "decompressing failed: %s\n", back.message);
        return 1;
    }
    if (restored != original) {
        std::fprintf(stderr, "the round trip changed the data\n");
        return 1;
    }
    std::printf("decompressed in memory at order %d: the same %zu bytes\n", order, restored.size());

    // Step 3: which orders accept these bytes?
    std::printf("valid at orders:");
    bool found_own = false;
    for (int other = talven::LOWEST_ORDER; other <= talven::HIGHEST_ORDER; other++) {
        settings.order = other;
        std::vector<std::uint8_t> attempt;
        const talven::Result tried = talven::decompress(compressed.data(), compressed.size(), attempt, settings);
        if (tried.ok) {
            std::printf(" %d", other);
            found_own = found_own || (other == order && attempt == original);
        }
    }
    std::printf("\n");
    if (!found_own) {
        std::fprintf(stderr, "order %d did not accept its own stream\n", order);
        return 1;
    }

    // Step 4: one byte short.
    settings.order = order;
    const talven::Result cut = talven::decompress(compressed.data(), compressed.size() - 1, restored, settings);
    if (cut.ok || !cut.damaged || !restored.empty()) {
        std::fprintf(stderr, "a stream one byte short was not refused as damaged\n");
        return 1;
    }
    std::printf("one byte short: refused: %s\n", cut.message);
    return 0;
}
