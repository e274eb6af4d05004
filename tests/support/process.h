// The one way the tests run a program as a separate process.
//
// The child gets the words, a working folder, standard input (empty, a
// file, or bytes fed through a pipe), resource limits if asked, and, if
// asked, the default disposition of every signal with none blocked, as a
// shell gives the programs it starts (otherwise it inherits the test's).
// Its standard output and standard error are collected through pipes,
// both at once, so that no amount of output can deadlock the run.
//
// The child never writes a core file (RLIMIT_CORE 0): a program killed on
// purpose must not litter the working folder.
//
// One status convention, the shell's: `status` is the exit status (0..255;
// a program's -1 is 255), or 128 + N when signal N ended the process, in
// which case `signal` is N (else 0), so that the two cannot be confused.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace talven_test {

// The status of a program that returned -1 from main, as the shell sees it.
inline constexpr int FAILED = 255;

struct ProcessSetup {
    std::string folder;                         // working folder; empty: the test's
    std::optional<std::string> input;           // bytes written to a pipe on standard input
    std::string input_file;                     // else a file opened as standard input; else /dev/null
    bool default_signals = false;               // reset every signal to SIG_DFL and unblock them all
    std::vector<int> ignored_signals;           // then SIG_IGN for these, as nohup or "cmd &" set
    bool discard_err = false;                   // standard error to /dev/null, for a process left
                                                // running while nobody reads its pipes
    bool err_to_closed_pipe = false;            // standard error a pipe whose reader is gone
    bool out_to_closed_pipe = false;            // standard output the same (nothing collected)
    std::string reports_to;                     // standard output and error both to this file
    std::string out_file;                       // standard output to this file (created; emptied
    bool out_append = false;                    // unless out_append), not collected
    bool out_to_unnamed_file = false;           // standard output a regular file, not a pipe,
                                                // collected after the exit
    bool err_terminal = false;                  // standard error a terminal (raw mode), collected
    std::vector<int> closed_descriptors;        // of 0, 1, 2: closed on entry ("<&-", ">&-", "2>&-")
    std::vector<std::string> environment;       // "NAME=value" added to the test's environment
    rlim_t address_space = RLIM_INFINITY;       // RLIMIT_AS, bytes
    rlim_t file_size = RLIM_INFINITY;           // RLIMIT_FSIZE, bytes; SIGXFSZ is then ignored,
                                                // but with default_signals, as from a shell
    rlim_t data_limit = RLIM_INFINITY;          // RLIMIT_DATA, bytes
    rlim_t open_files = RLIM_INFINITY;          // RLIMIT_NOFILE, descriptors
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
    int out_unnamed = -1;  // the unnamed file of out_to_unnamed_file
    std::optional<std::string> input;
};

StartedProcess start_process(const std::string &program, const std::vector<std::string> &args,
                             const ProcessSetup &setup = {});
// Feeds the input, collects both outputs to their end and waits.
ProcessRun finish_process(StartedProcess &process);
// start_process() then finish_process().
ProcessRun run_process(const std::string &program, const std::vector<std::string> &args,
                       const ProcessSetup &setup = {});

// Polls `ready` every 2 ms until it holds (true) or `limit` has passed
// (false).
bool wait_until(const std::function<bool()> &ready, std::chrono::milliseconds limit = std::chrono::seconds(30));

// True while the process sleeps in the kernel until something happens
// (state S of /proc/PID/stat): once its input is used up, it is blocked in
// the read that waits for more. False while it runs or is runnable, and
// once it has ended. The handshake for a test that must act on a program
// stopped at a known point, in place of a pause that guesses how long the
// program takes to get there.
bool asleep(pid_t pid);

// A named pipe (FIFO), held open for reading and writing by the test, so
// that a program reading it blocks when it is empty instead of seeing its
// end: a program stopped at a known point of its input. Its buffer holds
// 1 MiB, so the test writes without waiting for the reader.
struct HeldPipe {
    std::string path;
    int fd = -1;
    explicit HeldPipe(const std::string &where);
    ~HeldPipe();
    HeldPipe(const HeldPipe &) = delete;
    HeldPipe &operator=(const HeldPipe &) = delete;
    void write_all(const Bytes &bytes) const;
    // Bytes written and not read yet.
    int unread() const;
    // Writes `rest`, then closes the test's end: a reader that has the pipe
    // open sees the end of the data.
    void finish(const Bytes &rest);
};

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
