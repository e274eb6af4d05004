// A fresh folder under the system's temporary folder for one test, removed
// with everything in it at the end of the scope; and whole-file reads and
// writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"

namespace talven_test {

struct ScratchFolder {
    std::filesystem::path path;

    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // The path of `name` inside the folder.
    std::string file(const std::string &name) const { return (path / name).string(); }

    void write(const std::string &name, std::string_view bytes) const;
    void write(const std::string &name, const Bytes &bytes) const;
    // The whole file as text; throws when it cannot be read.
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // Names directly in the folder, sorted, hidden ones included.
    std::vector<std::string> names() const;
};

// Whole files by path; both throw std::runtime_error on failure.
Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
void write_file(const std::string &path, std::string_view bytes);

}  // namespace talven_test
