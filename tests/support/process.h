// The one way the tests run a program as a separate process.
//
// The child gets the words, a working folder, standard input (empty, a
// file, or bytes fed through a pipe), resource limits if asked, and, if
// asked, the default disposition of every signal with none blocked, as a
// shell gives the programs it starts (otherwise it inherits the test's).
// Its standard output and standard error are collected through pipes,
// both at once, so that no amount of output can deadlock the run.
//
// One status convention, the shell's: `status` is the exit status (0..255;
// a program's -1 is 255), or 128 + N when signal N ended the process, in
// which case `signal` is N (else 0), so that the two cannot be confused.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace talven_test {

// The status of a program that returned -1 from main, as the shell sees it.
inline constexpr int FAILED = 255;

struct ProcessSetup {
    std::string folder;                         // working folder; empty: the test's
    std::optional<std::string> input;           // bytes written to a pipe on standard input
    std::string input_file;                     // else a file opened as standard input; else /dev/null
    bool default_signals = false;               // reset every signal to SIG_DFL and unblock them all
    bool discard_err = false;                   // standard error to /dev/null, for a process left
                                                // running while nobody reads its pipes
    rlim_t address_space = RLIM_INFINITY;       // RLIMIT_AS, bytes
    rlim_t file_size = RLIM_INFINITY;           // RLIMIT_FSIZE, bytes; SIGXFSZ is then ignored
};

struct ProcessRun {
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
    bool killed() const { return signal != 0; }
};

// A started process, for tests that act on it while it runs (signals).
struct StartedProcess {
    pid_t pid = -1;
    int to_child = -1;  // write end of its standard input, when piped
    int from_out = -1;
    int from_err = -1;
    std::optional<std::string> input;
};

StartedProcess start_process(const std::string &program, const std::vector<std::string> &args,
                             const ProcessSetup &setup = {});
// Feeds the input, collects both outputs to their end and waits.
ProcessRun finish_process(StartedProcess &process);
// start_process() then finish_process().
ProcessRun run_process(const std::string &program, const std::vector<std::string> &args,
                       const ProcessSetup &setup = {});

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

}  // namespace talven_test
