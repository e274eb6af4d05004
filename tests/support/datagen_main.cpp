// Writes one seeded synthetic input, for the round trips through the real
// binaries:
//
//   talven_make_synthetic --list               the input names, one a line
//   talven_make_synthetic NAME ORDER SEED FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synthetic_inputs.h"

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const std::string &name : talven_test::synthetic_names())
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s --list | NAME ORDER SEED FILE\n", argv[0]);
        return 2;
    }
    const talven_test::Bytes data =
        talven_test::make_synthetic(argv[1], std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
    std::FILE *file = std::fopen(argv[4], "wb");
    if (file == nullptr || std::fwrite(data.data(), 1, data.size(), file) != data.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
