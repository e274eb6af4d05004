#include "run_program.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talven_test {

namespace {

void close_if_open(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

ProgramRun run_program(const std::string &program, const std::vector<std::string> &args, const std::string &folder,
                       const std::optional<std::string> &input)
{
    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    if ((input && pipe(in_pipe) != 0) || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        const int in_fd = input ? in_pipe[0] : open("/dev/null", O_RDONLY);
        dup2(in_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd > 2)
                close(fd);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    close(out_pipe[1]);
    close(err_pipe[1]);
    int to_child = -1;
    if (input) {
        close(in_pipe[0]);
        to_child = in_pipe[1];
        fcntl(to_child, F_SETFL, O_NONBLOCK);
    }
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    ProgramRun run;
    int from_out = out_pipe[0], from_err = err_pipe[0];
    std::size_t written = 0;
    if (input && input->empty())
        close_if_open(to_child);
    while (from_out >= 0 || from_err >= 0) {
        pollfd fds[3];
        int n = 0;
        const auto watch = [&](int fd, short events) {
            if (fd >= 0)
                fds[n++] = pollfd{fd, events, 0};
        };
        watch(from_out, POLLIN);
        watch(from_err, POLLIN);
        watch(to_child, POLLOUT);
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == to_child) {
                const ssize_t put = write(to_child, input->data() + written, input->size() - written);
                if (put > 0)
                    written += static_cast<std::size_t>(put);
                if (put < 0 || written == input->size())
                    close_if_open(to_child);
                continue;
            }
            char block[8192];
            const ssize_t got = read(fds[i].fd, block, sizeof block);
            std::string &text = fds[i].fd == from_out ? run.out : run.err;
            if (got > 0) {
                text.append(block, static_cast<std::size_t>(got));
            } else {
                int &fd = fds[i].fd == from_out ? from_out : from_err;
                close_if_open(fd);
            }
        }
    }
    close_if_open(to_child);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "talven-roundtrip-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

void ScratchFolder::write(const std::string &name, const std::string &bytes) const
{
    std::ofstream file(at(name), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + name);
}

std::string ScratchFolder::read(const std::string &name) const
{
    std::ifstream file(at(name), std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + name);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool ScratchFolder::exists(const std::string &name) const { return std::filesystem::exists(at(name)); }

std::vector<std::string> ScratchFolder::listing() const
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace talven_test
