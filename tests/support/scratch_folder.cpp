/*
 * Each member resolves a bare name under `path` and leaves the byte work to the free functions
 * below, which open in binary mode so bytes pass unchanged and throw on failure.
 */
#include "support/scratch_folder.h"

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace talven_test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder()
{
    // mkdtemp replaces the six X's in place, so it needs a writable string; `path` is taken from
    // it only once the folder exists.
    std::string pattern = (fs::temp_directory_path() / "talven-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // With an error_code, remove_all reports a failed deletion there instead of throwing
    // filesystem_error, which would end the program if it left a destructor.
    std::error_code error;
    fs::remove_all(path, error);
}

void ScratchFolder::write(const std::string &name, std::string_view bytes) const { write_file(file(name), bytes); }

void ScratchFolder::write(const std::string &name, const Bytes &bytes) const { write_file(file(name), bytes); }

std::string ScratchFolder::read(const std::string &name) const { return text_of(read_file(file(name))); }

bool ScratchFolder::exists(const std::string &name) const
{
    return fs::exists(path / name);
}

std::vector<std::string> ScratchFolder::names() const
{
    std::vector<std::string> result;
    for (const auto &entry : fs::directory_iterator(path))
        result.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting lets a test compare the list directly.
    std::sort(result.begin(), result.end());
    return result;
}

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string &path, const Bytes &bytes)
{
    // The explicit size keeps zero bytes, which a plain C string would end at.
    write_file(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

}  // namespace talven_test
