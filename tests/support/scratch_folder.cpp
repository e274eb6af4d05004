#include "fault_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "driver/talven_run.h"
#include "driver/untalven_run.h"
#include "model/context_node.h"

namespace faults {

namespace fs = std::filesystem;

ScratchDir::ScratchDir()
{
    std::string pattern = (fs::temp_directory_path() / "talven-faults-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code error;
    fs::remove_all(path, error);
}

std::vector<std::string> ScratchDir::names() const
{
    std::vector<std::string> result;
    for (const auto &entry : fs::directory_iterator(path))
        result.push_back(entry.path().filename().string());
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

void write_file(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string &path, const std::string &text) { write_file(path, Bytes(text.begin(), text.end())); }

Bytes prose(std::size_t n)
{
    static const std::string paragraph =
        "A compressor is trusted with data that exists nowhere else. When the disk fills up, "
        "when memory runs out or the file it reads back has been cut short, it must say so "
        "and stop, and never hand back bytes that were not there. ";
    Bytes result;
    while (result.size() < n)
        result.insert(result.end(), paragraph.begin(), paragraph.end());
    result.resize(n);
    return result;
}

Bytes noise(std::size_t n, std::uint64_t seed)
{
    Bytes result(n);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto &byte : result) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return result;
}

namespace {

using RunFunction = int (*)(int, const char *const *, talven::Model &, std::FILE *, std::FILE *);

Outcome in_process(RunFunction run, const std::vector<std::string> &words, std::uint64_t fail_at)
{
    std::vector<const char *> argv;
    for (const auto &word : words)
        argv.push_back(word.c_str());
    char *out_text = nullptr;
    char *err_text = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    std::FILE *out = open_memstream(&out_text, &out_size);
    std::FILE *err = open_memstream(&err_text, &err_size);
    talven::Model model;
    model.alloc.fail_at = fail_at;
    Outcome outcome;
    outcome.status = run(static_cast<int>(argv.size()), argv.data(), model, out, err);
    outcome.requests = model.alloc.requests;
    talven::destroy_model(model);
    std::fclose(out);
    std::fclose(err);
    outcome.out.assign(out_text, out_size);
    outcome.err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return outcome;
}

}  // namespace

Outcome talven_in_process(const std::vector<std::string> &words, std::uint64_t fail_at)
{
    return in_process(talven::run_talven, words, fail_at);
}

Outcome untalven_in_process(const std::vector<std::string> &words, std::uint64_t fail_at)
{
    return in_process(talven::run_untalven, words, fail_at);
}

Child start_program(const std::string &program, const std::vector<std::string> &words, const ChildSetup &setup)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int in = open("/dev/null", O_RDONLY);
        const int err = open("/dev/null", O_WRONLY);
        if (in < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(pipe_ends[1], 1);
        dup2(err, 2);
        if (setup.file_size != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
            const rlimit limit{setup.file_size, setup.file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.address_space != RLIM_INFINITY) {
            const rlimit limit{setup.address_space, setup.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    return Child{pid, pipe_ends[0]};
}

ProcessOutcome wait_program(Child child)
{
    ProcessOutcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(child.out_fd, buffer, sizeof buffer);
        if (got > 0)
            outcome.out.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(child.out_fd);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exited = WIFEXITED(status);
    if (outcome.exited)
        outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

ProcessOutcome run_program(const std::string &program, const std::vector<std::string> &words, const ChildSetup &setup)
{
    return wait_program(start_program(program, words, setup));
}

std::string failure_message(const std::string &out)
{
    if (out.size() < 3 || out.back() != '\n')
        return "";
    const std::size_t start = out.rfind("\n\n", out.size() - 2);
    if (start == std::string::npos)
        return "";
    return out.substr(start + 2, out.size() - start - 3);
}

}  // namespace faults
