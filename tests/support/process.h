// Runs a program the way a shell would, for command-line tests: in a given
// folder, with given bytes on standard input (a real pipe, not a file), and
// collects standard output, standard error and the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace talven_test {

struct ProgramRun {
    int status = -1;   // the exit status as the shell sees it (255 for -1); 128 + N after signal N
    std::string out;   // standard output
    std::string err;   // standard error
};

// `input`: the bytes written to a pipe on standard input, which is then
// closed; without it standard input is /dev/null.
ProgramRun run_program(const std::string &program, const std::vector<std::string> &args, const std::string &folder,
                       const std::optional<std::string> &input = std::nullopt);

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
struct ScratchFolder {
    std::string path;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    std::string at(const std::string &name) const { return path + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;  // throws when missing
    bool exists(const std::string &name) const;
    std::vector<std::string> listing() const;  // sorted names, hidden ones included
};

}  // namespace talven_test
