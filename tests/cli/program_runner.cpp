/*
 * Runs a program to its end and returns its exit status with what it wrote to standard output and
 * standard error. The child writes both streams to temporary files, which the parent reads only
 * after waitpid() has reported the end. Piped input is written before that wait, while the child's
 * output goes to files and so does not wait for the parent.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cli {

namespace {

// A temporary file the child writes one of its streams to; reading it back
// afterwards avoids any pipe deadlock on large outputs.
struct CaptureFile {
    int fd;
    CaptureFile()
    {
        FILE *file = std::tmpfile();
        if (file == nullptr)
            throw std::runtime_error("cannot create a capture file");
        // The duplicate keeps the file open once fclose() has closed the stream's own descriptor.
        fd = dup(fileno(file));
        std::fclose(file);
    }
    ~CaptureFile() { close(fd); }
    std::string contents() const
    {
        std::string text;
        char buffer[8192];
        off_t offset = 0;
        ssize_t n;
        // The child's writes moved the file offset it shares with this descriptor, so reading
        // starts from an explicit offset of 0.
        while ((n = pread(fd, buffer, sizeof buffer, offset)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        return text;
    }
};

}  // namespace

Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::filesystem::path &cwd, const Stdin &input)
{
    CaptureFile out, err;
    int pipe_fds[2] = {-1, -1};
    if (input.piped && pipe(pipe_fds) != 0)
        throw std::runtime_error("cannot create a pipe");

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into `words`, which must not grow or change from here on.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string dir = cwd.string();

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork");
    if (pid == 0) {
        int in_fd;
        if (input.piped) {
            // While the child held this write end itself, its standard input would not reach end
            // of file.
            close(pipe_fds[1]);
            in_fd = pipe_fds[0];
        } else {
            in_fd = open(input.file ? input.file->c_str() : "/dev/null", O_RDONLY);
        }
        // A relative input path was opened before chdir(), so it is resolved in the caller's
        // directory; a relative `program` is resolved in `cwd`.
        if (in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out.fd, 1) < 0 || dup2(err.fd, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    if (input.piped) {
        close(pipe_fds[0]);
        // The program may stop reading early; a closed pipe is not an error
        // of the test.
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
        const std::string &data = *input.piped;
        std::size_t written = 0;
        while (written < data.size()) {
            const ssize_t n = write(pipe_fds[1], data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        close(pipe_fds[1]);
        sigaction(SIGPIPE, &previous, nullptr);
    }

    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for the program");
    }
    // Death by a signal gives -1, outside the exit codes 0 to 255.
    const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return Outcome{status, out.contents(), err.contents()};
}

}  // namespace cli
