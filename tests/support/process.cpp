/*
 * Runs a program as a child process and gathers its outputs, exit status and ending signal; small
 * helpers wait for conditions and hold a FIFO open. start_process() builds the child's streams,
 * words and environment in the parent, forks, and lets become() set up the child and exec. The
 * StartedProcess it returns carries the parent's ends, where -1 means nothing to feed or collect.
 * finish_process() must follow: it serves those ends in one poll loop until all are -1, and only
 * then reaps the child.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

extern char **environ;

namespace talven_test {

namespace {

// Setting -1 makes a second call do nothing and takes the descriptor out of the poll loop in
// finish_process().
void close_if_open(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A regular file with no name, for a standard output that must not be a
// pipe.
int unnamed_file()
{
    std::FILE *file = std::tmpfile();
    if (file == nullptr)
        return -1;
    // The duplicate keeps the file alive after fclose(), which would otherwise delete it. The 3
    // asks for a descriptor above the standard three, so it can't collide with the dup2 targets in
    // become().
    const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
    std::fclose(file);
    return fd;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become(const std::string &program, char *const *argv, char *const *envp, const ProcessSetup &setup,
                         int in_fd, int out_fd, int err_fd)
{
    // The folder changes first, so a relative input_file or program path is resolved inside it.
    // The output files were opened by the parent, so their relative paths start from the test's
    // folder.
    if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0)
        _exit(127);
    if (in_fd < 0)
        in_fd = open(setup.input_file.empty() ? "/dev/null" : setup.input_file.c_str(), O_RDONLY);
    // dup2 clears close-on-exec on its copies, so 0, 1 and 2 survive the exec while the originals
    // do not.
    if (in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
        _exit(127);
    // Exec resets caught signals by itself, but ignored signals and the blocked mask pass through
    // it, so both are reset by hand.
    if (setup.default_signals) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; s++)
            sigaction(s, &standard, nullptr);  // fails harmlessly for SIGKILL and SIGSTOP
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    // Must come after the reset above, which would undo it.
    for (const int s : setup.ignored_signals)
        signal(s, SIG_IGN);
    // Only now, after dup2 has filled 0 to 2; closing earlier would be undone.
    for (const int fd : setup.closed_descriptors)
        close(fd);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (setup.file_size != RLIM_INFINITY) {
        // A shell's start leaves SIGXFSZ at its default, as a program meets
        // it under "ulimit -f"; otherwise it is ignored (and stays ignored
        // across exec).
        if (!setup.default_signals)
            signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit
        // again.
        const rlimit limit{setup.file_size, setup.file_size};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.data_limit != RLIM_INFINITY) {
        const rlimit limit{setup.data_limit, setup.data_limit};
        setrlimit(RLIMIT_DATA, &limit);
    }
    if (setup.open_files != RLIM_INFINITY) {
        const rlimit limit{setup.open_files, setup.open_files};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (setup.address_space != RLIM_INFINITY) {
        const rlimit limit{setup.address_space, setup.address_space};
        setrlimit(RLIMIT_AS, &limit);
    }
    // Nothing but the three standard descriptors reaches the program, not
    // even a descriptor the test process inherited without close-on-exec:
    // a limit on open files then means the same wherever the test runs.
    close_range(3, ~0u, 0);
    execve(program.c_str(), argv, envp);
    // Reached only when execve fails. The parent is not told directly: it sees exit status 127, as
    // from a shell that cannot find a command.
    _exit(127);
}

}  // namespace

StartedProcess start_process(const std::string &program, const std::vector<std::string> &args,
                             const ProcessSetup &setup)
{
    // Close-on-exec everywhere: the child keeps only what dup2 gives it, and
    // no other child started meanwhile holds a pipe end open.
    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    if ((setup.input && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int out_unnamed = -1;
    // reports_to wins over out_file when both are set.
    const std::string &out_path = setup.reports_to.empty() ? setup.out_file : setup.reports_to;
    if (!out_path.empty() || setup.out_to_unnamed_file) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        out_pipe[0] = -1;
        if (!out_path.empty()) {
            // out_append counts for out_file only; a reports_to file is emptied at each start.
            const int mode = setup.out_append && setup.reports_to.empty() ? O_APPEND : O_TRUNC;
            out_pipe[1] = open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0600);
        } else {
            out_pipe[1] = unnamed_file();
            // The parent closes out_pipe[1] after the fork, so it keeps this second descriptor to
            // read the file back once the child has ended.
            out_unnamed = fcntl(out_pipe[1], F_DUPFD_CLOEXEC, 3);
        }
        if (out_pipe[1] < 0)
            throw std::runtime_error("cannot open standard output");
    } else if (setup.out_to_closed_pipe) {
        close(out_pipe[0]);  // before the child exists: its first write meets no reader
        out_pipe[0] = -1;
    }
    if (!setup.reports_to.empty()) {
        err_pipe[0] = -1;
        // A duplicate rather than a second open: both descriptors share one file offset, so output
        // and error follow each other instead of overwriting.
        err_pipe[1] = fcntl(out_pipe[1], F_DUPFD_CLOEXEC, 3);
    } else if (setup.err_terminal) {
        // The test keeps the controlling side and the child gets the terminal side. O_NOCTTY stops
        // either from becoming the test's own controlling terminal.
        err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (err_pipe[0] < 0 || grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0)
            throw std::runtime_error("cannot open a terminal");
        err_pipe[1] = open(ptsname(err_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (err_pipe[1] < 0 || tcgetattr(err_pipe[1], &mode) != 0)
            throw std::runtime_error("cannot open a terminal");
        cfmakeraw(&mode);  // the bytes as written: no line-end translation
        tcsetattr(err_pipe[1], TCSANOW, &mode);
    } else if (setup.discard_err) {
        err_pipe[0] = -1;
        err_pipe[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        // A failed pipe is reported by the common check below, like a failed open or duplicate.
        err_pipe[1] = -1;
    } else if (setup.err_to_closed_pipe) {
        close(err_pipe[0]);
        err_pipe[0] = -1;
    }
    if (err_pipe[1] < 0)
        throw std::runtime_error("cannot make standard error");
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of `words`, which must not grow or change from here
    // until the exec.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The environment is made here: between fork and exec nothing may
    // allocate.
    std::vector<std::string> variables;
    for (char **v = environ; *v != nullptr; v++) {
        const char *equals = std::strchr(*v, '=');
        const std::size_t name_length = equals == nullptr ? std::strlen(*v) : static_cast<std::size_t>(equals - *v);
        bool replaced = false;
        // A variable is replaced only when the whole name matches. For "PATH=/bin" the name length
        // is 4: "PATH=/tmp" has '=' at index 4 and the same first 4 characters, so it replaces it;
        // "PATHS=x" has 'S' there and does not.
        for (const std::string &added : setup.environment)
            replaced = replaced || (added.size() > name_length && added[name_length] == '=' &&
                                    added.compare(0, name_length, *v, name_length) == 0);
        if (!replaced)
            variables.emplace_back(*v);
    }
    variables.insert(variables.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char *> envp;
    for (std::string &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        become(program, argv.data(), envp.data(), setup, in_pipe[0], out_pipe[1], err_pipe[1]);

    StartedProcess process;
    process.pid = pid;
    // The parent's copies of the write ends must go, or reading would never meet the end of the
    // output and finish_process() would wait forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    process.from_out = out_pipe[0];
    process.out_unnamed = out_unnamed;
    process.from_err = err_pipe[0];
    if (setup.input) {
        close(in_pipe[0]);
        process.to_child = in_pipe[1];
        // A blocking write of a large input could stall while the child itself waits for its full
        // output pipe to be read. Non-blocking, a write takes what fits and the loop goes on
        // reading.
        fcntl(process.to_child, F_SETFL, O_NONBLOCK);
        process.input = setup.input;
    }
    return process;
}

// The loop ends when both outputs reach their end, not when the child exits: a descendant that
// still holds a write end keeps it waiting.
ProcessRun finish_process(StartedProcess &process)
{
    // A child that stops reading must not end the test: SIGPIPE is ignored
    // while the input is fed, and restored afterwards.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    ProcessRun run;
    std::size_t written = 0;
    // With nothing to write, closing at once gives the child its end of input.
    if (process.to_child >= 0 && process.input->empty())
        close_if_open(process.to_child);
    while (process.from_out >= 0 || process.from_err >= 0 || process.to_child >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        for (const auto &[fd, events] : {std::pair{process.from_out, POLLIN}, std::pair{process.from_err, POLLIN},
                                         std::pair{process.to_child, POLLOUT}}) {
            if (fd >= 0)
                fds[n++] = pollfd{fd, static_cast<short>(events), 0};
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            sigaction(SIGPIPE, &previous, nullptr);
            throw std::runtime_error("poll failed");
        }
        for (nfds_t i = 0; i < n; i++) {
            // poll also reports hang-ups and errors, which were not asked for; the read or write
            // below then finds the end or the error.
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == process.to_child) {
                const std::string &data = *process.input;
                const ssize_t put = write(process.to_child, data.data() + written, data.size() - written);
                if (put > 0)
                    written += static_cast<std::size_t>(put);
                // Closing after the last byte gives the child its end of input. An error such as
                // EPIPE, from a child that stopped reading, drops the rest of the input without
                // failing the run.
                if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == data.size())
                    close_if_open(process.to_child);
                continue;
            }
            // A reference to the field of `process`, so that closing it below also ends the loop's
            // interest in it.
            int &fd = fds[i].fd == process.from_out ? process.from_out : process.from_err;
            std::string &text = fds[i].fd == process.from_out ? run.out : run.err;
            char block[8192];
            const ssize_t got = read(fd, block, sizeof block);
            if (got > 0)
                text.append(block, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                close_if_open(fd);
        }
    }
    sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for the program");
    }
    // The process is reaped, and the system may give its number to another one.
    process.pid = -1;
    if (process.out_unnamed >= 0) {
        char block[8192];
        ssize_t n;
        // The offset is shared with the child and stands where its writing left it, so pread names
        // its own positions. For 10,000 bytes it reads 8192 at 0, 1808 at 8192, then nothing at
        // 10,000.
        for (off_t at = 0; (n = pread(process.out_unnamed, block, sizeof block, at)) > 0; at += n)
            run.out.append(block, static_cast<std::size_t>(n));
        close_if_open(process.out_unnamed);
    }
    // Signal 9 gives status 137 and signal 9; a plain exit with 137 gives the same status but
    // signal 0.
    if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
        run.status = 128 + run.signal;
    } else {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

ProcessRun run_process(const std::string &program, const std::vector<std::string> &args, const ProcessSetup &setup)
{
    StartedProcess process = start_process(program, args, setup);
    return finish_process(process);
}

bool wait_until(const std::function<bool()> &ready, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `ready` is tested before the deadline, so it runs at least once even with a limit of 0.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool asleep(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    char text[512];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    // "PID (NAME) STATE ...": the name may hold spaces and parentheses, so
    // the state follows the last ')'.
    const char *close = std::strrchr(text, ')');
    // For "42 (a) b) S 1" the last ')' is the one before " S". The tests run left to right, so a
    // text ending at ')' stops at its terminator.
    return close != nullptr && close[1] == ' ' && close[2] == 'S';
}

HeldPipe::HeldPipe(const std::string &where) : path(where)
{
    // Opened for both directions, a FIFO does not wait on Linux for another process to open it.
    if (mkfifo(path.c_str(), 0600) != 0 || (fd = open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0)
        throw std::runtime_error("cannot make a pipe");
    // The call returns the size really set, or -1 on failure, so one comparison covers both.
    if (fcntl(fd, F_SETPIPE_SZ, 1 << 20) < (1 << 20))
        throw std::runtime_error("cannot enlarge the pipe's buffer");
}

HeldPipe::~HeldPipe()
{
    if (fd >= 0)
        close(fd);
}

// A write may take only part of the bytes, so `done` marks where to go on. Once the buffer is
// full, the call blocks until the program reads.
void HeldPipe::write_all(const Bytes &bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("cannot write to the pipe");
        done += static_cast<std::size_t>(n);
    }
}

int HeldPipe::unread() const
{
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

void HeldPipe::finish(const Bytes &rest)
{
    // A reader must already have the pipe open: when the last descriptor of a FIFO closes, its
    // unread bytes are lost.
    write_all(rest);
    close(fd);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // file.
    fd = -1;
}

}  // namespace talven_test
