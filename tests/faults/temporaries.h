// untalven's temporary files in a test's folder: its hidden files (no
// fixture's name starts with a dot), whatever the temporaries are called.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "support/scratch_folder.h"

namespace talven_test {

// Their sizes; -1 for one that went away while being measured.
inline std::vector<std::uintmax_t> temporary_sizes(const ScratchFolder &dir)
{
    std::vector<std::uintmax_t> sizes;
    for (const auto &name : dir.names()) {
        if (name.front() == '.') {
            std::error_code error;
            sizes.push_back(std::filesystem::file_size(dir.path / name, error));
        }
    }
    return sizes;
}

// How many hold some output.
inline int temporaries_with_output(const ScratchFolder &dir)
{
    int n = 0;
    for (const auto size : temporary_sizes(dir))
        n += size > 0 && size != static_cast<std::uintmax_t>(-1);
    return n;
}

}  // namespace talven_test
