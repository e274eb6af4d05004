// Runs a program as a separate process in a given folder and collects its
// standard output, standard error and exit status. Standard input is empty,
// a file, or bytes fed through a pipe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Outcome {
    int status;  // the exit status as the shell sees it (0..255), or -1 if killed
    std::string out;
    std::string err;
};

struct Stdin {
    std::optional<std::string> piped;  // bytes written into a pipe
    std::optional<std::string> file;   // a file opened as standard input
};

Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::filesystem::path &cwd, const Stdin &input = {});

}  // namespace cli
