// talven_datagen: the bytes of the test-data generator (support/datagen.h)
// for shell-based tests and benchmarks, so that they make the very inputs
// the C++ tests make.
//
//   talven_datagen KIND SIZE SEED [FILE]   SIZE bytes of KIND (K, M, G: binary
//                                          multiples) to FILE or standard output
//   talven_datagen --kinds                 the kinds, one a line
//   talven_datagen --standard DIR          the standard inputs of the golden
//                                          digests, one file each, into DIR
//   talven_datagen --list-standard         their names, kinds, sizes and seeds
//   talven_datagen --synthetic NAME ORDER SEED FILE
//                                          one input of the rare paths
//                                          (support/synthetic_inputs.h)
//   talven_datagen --synthetic-names       their names, one a line
//   talven_datagen --periodic NAME FILE    one input of the periodic paths
//                                          (support/periodic_inputs.h)
//   talven_datagen --list-periodic         their names and orders, one a line
//
// Exit status 0, 1 when a file cannot be written, 2 for a bad command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "support/datagen.h"
#include "support/periodic_inputs.h"
#include "support/synthetic_inputs.h"

namespace {

using talven_test::Bytes;

int usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s KIND SIZE SEED [FILE]\n"
                 "       %s --kinds | --list-standard | --synthetic-names\n"
                 "       %s --standard DIR\n"
                 "       %s --synthetic NAME ORDER SEED FILE\n"
                 "       %s --list-periodic | --periodic NAME FILE\n",
                 program, program, program, program, program);
    return 2;
}

bool parse_number(const std::string &text, unsigned long long &value, bool with_suffix)
{
    if (text.empty() || text[0] == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str())
        return false;
    const std::string suffix(end);
    if (suffix.empty())
        return true;
    if (!with_suffix || suffix.size() != 1)
        return false;
    const std::string units = "KMG";
    const std::size_t power = units.find(suffix[0]);
    if (power == std::string::npos)
        return false;
    value <<= 10 * (power + 1);
    return true;
}

bool write_bytes(const Bytes &data, const char *path)
{
    std::FILE *file = path == nullptr ? stdout : std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return (path == nullptr ? std::fflush(file) == 0 : std::fclose(file) == 0) && written;
}

int fail_to_write(const std::string &path)
{
    std::fprintf(stderr, "talven_datagen: cannot write %s\n", path.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 1 && args[0] == "--kinds") {
            for (const std::string &kind : talven_test::generator_kinds())
                std::printf("%s\n", kind.c_str());
            return 0;
        }
        if (args.size() == 1 && args[0] == "--list-standard") {
            for (const auto &input : talven_test::standard_inputs())
                std::printf("%s %s %zu %llu\n", input.name.c_str(), input.kind.c_str(), input.size,
                            static_cast<unsigned long long>(input.seed));
            return 0;
        }
        if (args.size() == 1 && args[0] == "--synthetic-names") {
            for (const std::string &name : talven_test::synthetic_names())
                std::printf("%s\n", name.c_str());
            return 0;
        }
        if (args.size() == 1 && args[0] == "--list-periodic") {
            for (const auto &input : talven_test::periodic_inputs())
                std::printf("%s %d\n", input.name.c_str(), input.order);
            return 0;
        }
        if (args.size() == 3 && args[0] == "--periodic") {
            if (!write_bytes(talven_test::periodic_input(args[1]).make(), args[2].c_str()))
                return fail_to_write(args[2]);
            return 0;
        }
        if (args.size() == 2 && args[0] == "--standard") {
            for (const auto &input : talven_test::standard_inputs()) {
                const std::string path = args[1] + "/" + input.name;
                if (!write_bytes(talven_test::generate(input.kind, input.size, input.seed), path.c_str()))
                    return fail_to_write(path);
            }
            return 0;
        }
        unsigned long long seed = 0, size = 0;
        if (args.size() == 5 && args[0] == "--synthetic") {
            const int order = std::atoi(args[2].c_str());
            if (!parse_number(args[3], seed, false) || order < -1 || order > 7)
                return usage(argv[0]);
            if (!write_bytes(talven_test::make_synthetic(args[1], order, seed), args[4].c_str()))
                return fail_to_write(args[4]);
            return 0;
        }
        if ((args.size() == 3 || args.size() == 4) && args[0].rfind("--", 0) != 0) {
            if (!parse_number(args[1], size, true) || !parse_number(args[2], seed, false))
                return usage(argv[0]);
            const char *path = args.size() == 4 ? args[3].c_str() : nullptr;
            if (!write_bytes(talven_test::generate(args[0], size, seed), path))
                return fail_to_write(path == nullptr ? "standard output" : path);
            return 0;
        }
        return usage(argv[0]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "talven_datagen: %s\n", error.what());
        return 2;
    }
}
