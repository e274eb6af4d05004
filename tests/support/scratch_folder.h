// Shared pieces of the fault tests: a scratch folder, fixture data, the two
// programs run in-process (for the allocation seam) and as real processes
// (for limits, devices and signals).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace faults {

using Bytes = std::vector<std::uint8_t>;

// A new folder under the system's temporary folder, removed with everything
// in it at the end of the test.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string file(const std::string &name) const { return (path / name).string(); }
    // Names in the folder, sorted, hidden ones included.
    std::vector<std::string> names() const;
};

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
void write_file(const std::string &path, const std::string &text);

// English prose of `n` bytes (a fixed paragraph repeated), the kind of input
// that builds deep contexts.
Bytes prose(std::size_t n);
// `n` bytes from a fixed-seed generator: incompressible, so the ratio check
// asks for flushes.
Bytes noise(std::size_t n, std::uint64_t seed = 1);

// What a run printed and returned.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::uint64_t requests = 0;  // allocation requests of the model handed in
};

// run_talven() / run_untalven() in this process, with a model whose
// allocator fails at request `fail_at` (0: never).
Outcome talven_in_process(const std::vector<std::string> &words, std::uint64_t fail_at = 0);
Outcome untalven_in_process(const std::vector<std::string> &words, std::uint64_t fail_at = 0);

// How a real process ended.
struct ProcessOutcome {
    bool exited = false;   // ended through exit()
    int exit_code = -1;    // when exited: 0..255
    int signal = 0;        // when killed by a signal
    std::string out;
};

// Limits and settings for a child process.
struct ChildSetup {
    rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS, bytes
    rlim_t file_size = RLIM_INFINITY;      // RLIMIT_FSIZE, bytes; SIGXFSZ is then ignored
};

// A started program: its process and the read end of its standard output.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;
};

// Starts `program` (TALVEN or UNTALVEN) with `words`, standard input from
// /dev/null, standard output to a pipe, standard error discarded.
Child start_program(const std::string &program, const std::vector<std::string> &words, const ChildSetup &setup = {});
// Reads the program's standard output to its end and waits for it.
ProcessOutcome wait_program(Child child);
// start_program() then wait_program().
ProcessOutcome run_program(const std::string &program, const std::vector<std::string> &words,
                           const ChildSetup &setup = {});

inline const std::string TALVEN = TALVEN_PATH;
inline const std::string UNTALVEN = UNTALVEN_PATH;

// Every numbered message of the model, in number order.
inline const std::vector<std::string> NUMBERED_MESSAGES = {
    "Failure #1: allocating context table!",
    "Failure #2: allocating null table!",
    "Failure #3: allocating null table!",
    "Failure #4: allocating null table!",
    "Failure #5: allocating null table!",
    "Failure #6: allocating new table",
    "Failure #7: allocating new table",
    "Failure #8: allocating new table",
    "Error #9: reallocating table space!",
    "Error #10: reallocating table space!",
    "Error #11: reallocating stats space!",
};

// The message after the last banner line when `out` ends as a failed run
// does ("\n" + message + "\n"), else "".
std::string failure_message(const std::string &out);

// True when built with AddressSanitizer, whose shadow memory makes address
// space limits meaningless.
constexpr bool built_with_address_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace faults
