#include "driver/tlv_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/failure.h"
#include "driver/messages.h"
#include "driver/options.h"  // STANDARD_STREAM_NAME
#include "driver/order_search.h"
#include "driver/scratch_file.h"
#include "driver/standard_streams.h"
#include "driver/temp_output.h"
#include "driver/tlv_options.h"
#include "talven/talven.hpp"

namespace talven {

namespace {

constexpr int EXIT_ERROR = 1;
constexpr int EXIT_WARNING = 2;
constexpr const char *SUFFIX = ".tlv";
constexpr std::size_t SUFFIX_NBYTES = 4;
// --best compresses this much of the input's start at every order and
// keeps the order that did best for the whole input.
constexpr std::size_t BEST_SAMPLE_NBYTES = std::size_t{1} << 20;
constexpr const char *STDIN_NAME = "stdin";

// The run: its options, streams and status so far.
struct Run {
    const TlvOptions &options;
    const Model &prototype;
    std::FILE *out;
    std::FILE *err;
    int status = 0;
};

void error(Run &run, const std::string &name, const std::string &reason)
{
    std::fprintf(run.err, "tlv: %s: %s\n", name.c_str(), reason.c_str());
    run.status = EXIT_ERROR;
}

void warning(Run &run, const std::string &name, const std::string &reason)
{
    if (run.options.verbosity > 0)
        std::fprintf(run.err, "tlv: %s: %s\n", name.c_str(), reason.c_str());
    if (run.status == 0)
        run.status = EXIT_WARNING;
}

std::FILE *progress_of(const Run &run)
{
    const bool terminal = isatty(fileno(run.err)) != 0;
    return run.options.verbosity == 2 || (run.options.verbosity == 1 && terminal) ? run.err : nullptr;
}

bool has_suffix(const std::string &name)
{
    return name.size() > SUFFIX_NBYTES && name.compare(name.size() - SUFFIX_NBYTES, SUFFIX_NBYTES, SUFFIX) == 0;
}

// ---- Reading: a few bytes already taken, then the rest of a stream ----

// The input as the library reads it: `prefix` first (bytes already read to
// tell a frame from a bare stream, or the --best sample), then `file`.
struct PrefixedInput {
    std::vector<std::uint8_t> prefix;
    std::size_t position = 0;
    std::FILE *file = nullptr;
};

std::ptrdiff_t read_prefixed(void *context, unsigned char *buffer, std::size_t capacity)
{
    auto *input = static_cast<PrefixedInput *>(context);
    if (input->position < input->prefix.size()) {
        const std::size_t n = std::min(capacity, input->prefix.size() - input->position);
        std::memcpy(buffer, input->prefix.data() + input->position, n);
        input->position += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    return talven_stdio_read(input->file, buffer, capacity);
}

// Reads up to `nbytes` from the start of `file` into input.prefix; false on
// a read error.
bool read_prefix(PrefixedInput &input, std::size_t nbytes)
{
    input.prefix.resize(nbytes);
    const std::size_t got = std::fread(input.prefix.data(), 1, nbytes, input.file);
    input.prefix.resize(got);
    return !std::ferror(input.file);
}

// ---- Compressing ------------------------------------------------------

// The order to compress at: the one asked for, or with --best the one
// whose bare stream of the input's first MiB is smallest.
bool choose_order(Run &run, PrefixedInput &input, const std::string &name, int &order)
{
    order = run.options.order;
    if (!run.options.best)
        return true;
    if (!read_prefix(input, BEST_SAMPLE_NBYTES)) {
        error(run, name, INPUT_READ_FAILURE);
        return false;
    }
    std::vector<std::uint8_t> scratch(talven_compress_bound(input.prefix.size()));
    const talven_result r = talven_compress_best_buffer(input.prefix.data(), input.prefix.size(), scratch.data(),
                                                        scratch.size(), nullptr, &order);
    if (r.status != TALVEN_OK) {
        error(run, name, r.message);
        return false;
    }
    if (run.options.verbosity == 2)
        std::fprintf(run.err, "tlv: %s: order %d\n", name.c_str(), order);
    return true;
}

talven_result compress_into(Run &run, PrefixedInput &input, int order, std::FILE *to)
{
    std::FILE *progress = progress_of(run);
    if (run.options.raw)
        return talven_compress_stream(read_prefixed, &input, talven_stdio_write, to, order, progress);
    return talven_frame_compress_stream(read_prefixed, &input, talven_stdio_write, to, order, run.options.threads,
                                        progress);
}

// ---- Decompressing ----------------------------------------------------

// Where a bare stream's data goes: `stream` (standard output, or
// /dev/null for a test), or the named `target`, which the order search
// writes and commits itself.
struct Delivery {
    std::FILE *stream = nullptr;
    std::string target;
};

int write_nowhere(void *, const unsigned char *, std::size_t) { return 1; }

// The search's report, captured: its failure or its finding as a message.
struct Captured {
    char *text = nullptr;
    std::size_t nbytes = 0;
    std::FILE *stream = nullptr;
    Captured() { stream = open_memstream(&text, &nbytes); }
    ~Captured()
    {
        if (stream != nullptr)
            std::fclose(stream);
        std::free(text);
    }
    // What was written, without the line ends around it nor the program
    // name of untalven's own messages.
    std::string trimmed()
    {
        std::fflush(stream);
        std::string s(text != nullptr ? text : "", nbytes);
        while (!s.empty() && (s.front() == '\n' || s.front() == ' '))
            s.erase(s.begin());
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        if (s.compare(0, 10, "untalven: ") == 0)
            s.erase(0, 10);
        return s;
    }
};

// A bare stream (no magic number): its order searched as untalven -o auto
// does. The search reads a regular file where it is; the bytes of anything
// else (those already read, then the rest) go to a scratch file first.
bool decode_bare(Run &run, PrefixedInput &input, bool peeked_in_place, const Delivery &delivery,
                 const std::string &name)
{
    std::FILE *source = input.file;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> spool(nullptr, std::fclose);
    if (!peeked_in_place) {
        const int fd = create_scratch(default_scratch_folder());
        if (fd < 0) {
            error(run, name, std::string("cannot create a temporary file: ") + std::strerror(errno));
            return false;
        }
        spool.reset(fdopen(fd, "w+b"));
        if (spool == nullptr) {
            close(fd);
            error(run, name, std::strerror(errno));
            return false;
        }
        if (!write_all(fd, input.prefix.data(), input.prefix.size()) ||
            copy_stream_to_descriptor(input.file, fd) != CopyResult::ok || lseek(fd, 0, SEEK_SET) != 0) {
            error(run, name, SPOOL_WRITE_FAILURE);
            return false;
        }
        source = spool.get();
    }
    Destination destination;
    destination.name = delivery.target;
    destination.stream = delivery.stream;
    Captured report;
    const int status = search_order(source, destination, run.prototype, report.stream);
    if (status != 0) {
        error(run, name, report.trimmed());
        return false;
    }
    if (run.options.verbosity == 2)
        std::fprintf(run.err, "tlv: %s: a bare stream: %s\n", name.c_str(), report.trimmed().c_str());
    return true;
}

enum class Kind { frame, bare, unreadable };

// Tells a frame from a bare stream by its first bytes. A regular file is
// peeked at with pread(), which leaves the stream unread for an order
// search (`in_place`); anything else is read, and the bytes go to
// input.prefix, to be handed on.
Kind peek_kind(Run &run, PrefixedInput &input, bool &in_place, const std::string &name)
{
    const int fd = fileno(input.file);
    std::uint8_t magic[TALVEN_FRAME_MAGIC_NBYTES] = {};
    std::size_t got = 0;
    in_place = false;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        const ssize_t n = at < 0 ? -1 : pread(fd, magic, sizeof magic, at);
        in_place = n >= 0;
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (!in_place) {
        if (!read_prefix(input, sizeof magic)) {
            error(run, name, COMPRESSED_READ_FAILURE);
            return Kind::unreadable;
        }
        got = input.prefix.size();
        std::memcpy(magic, input.prefix.data(), got);
    }
    return talven_frame_magic(magic, got) != 0 ? Kind::frame : Kind::bare;
}

// Decodes frames, one after another, into `to` (null: nowhere).
bool decode_frames(Run &run, PrefixedInput &input, std::FILE *to, const std::string &name)
{
    const talven_result r = talven_frame_decompress_stream(read_prefixed, &input,
                                                           to != nullptr ? talven_stdio_write : write_nowhere, to,
                                                           run.options.threads, progress_of(run));
    if (r.status != TALVEN_OK) {
        error(run, name, r.message);
        return false;
    }
    return true;
}

// Decodes `input`, whatever its kind, into `stream`.
bool decode_to_stream(Run &run, PrefixedInput &input, std::FILE *stream, const std::string &name)
{
    bool in_place = false;
    const Kind kind = peek_kind(run, input, in_place, name);
    if (kind == Kind::unreadable)
        return false;
    if (kind == Kind::frame)
        return decode_frames(run, input, stream, name);
    Delivery delivery;
    delivery.stream = stream;
    delivery.target = STANDARD_STREAM_NAME;
    return decode_bare(run, input, in_place, delivery, name);
}

// ---- Files ------------------------------------------------------------

// The input's mode, times and (as root) owner onto the finished output,
// whose bytes are all written (a later write would change its times). The
// owner goes first: changing it clears the set-user-ID bits.
void carry_attributes(int fd, const struct stat &from)
{
    // Each of these may fail (not every file system takes every owner or
    // time); the data matters more, so the output stays.
    if (geteuid() == 0)
        (void)!fchown(fd, from.st_uid, from.st_gid);
    fchmod(fd, from.st_mode & 07777);
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    futimens(fd, times);
}

void carry_attributes(const std::string &path, const struct stat &from)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        carry_attributes(fd, from);
        close(fd);
    }
}

// Opens a named input after the checks of gzip: it exists, it is a
// regular file (anything else with -f only, never a folder), and -- when
// it is to be removed -- it has no other hard links.
std::FILE *open_input(Run &run, const std::string &name, struct stat &status, bool removed)
{
    if (lstat(name.c_str(), &status) != 0) {
        error(run, name, std::strerror(errno));
        return nullptr;
    }
    if (S_ISLNK(status.st_mode) && !run.options.force && !run.options.to_stdout) {
        warning(run, name, "is a symbolic link -- ignored (use -f to follow it)");
        return nullptr;
    }
    if (stat(name.c_str(), &status) != 0) {
        error(run, name, std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        warning(run, name, "is a directory -- ignored");
        return nullptr;
    }
    if (!S_ISREG(status.st_mode) && !run.options.force && !run.options.to_stdout) {
        warning(run, name, "is not a regular file -- ignored (use -f or -c)");
        return nullptr;
    }
    if (removed && status.st_nlink > 1 && !run.options.force) {
        warning(run, name, "has other hard links -- unchanged (use -f or -k)");
        return nullptr;
    }
    std::FILE *file = std::fopen(name.c_str(), "rb");
    if (file == nullptr)
        error(run, name, std::strerror(errno));
    return file;
}

// Standard output open on the very file read (tlv -c x >> x) would grow
// under the reader: refused.
bool same_as_output(Run &run, const std::string &name)
{
    if (!same_regular_file(fileno(run.out), name))
        return false;
    error(run, name, "is the file standard output writes to");
    return true;
}

struct FileCloser {
    std::FILE *file;
    ~FileCloser()
    {
        if (file != nullptr && file != stdin)
            std::fclose(file);
    }
};

// The output file `target` of `name`: refused when it exists, without -f.
bool may_write(Run &run, const std::string &target)
{
    struct stat status;
    if (lstat(target.c_str(), &status) == 0 && !run.options.force) {
        error(run, target, "already exists (use -f to replace it)");
        return false;
    }
    return true;
}

// Creates the temporary output of `target`, which fails with
// `write_failure` when written.
bool open_output(Run &run, TempOutput &output, const std::string &target, const char *write_failure)
{
    output.stream.write_failure = write_failure;
    if (create_output(output, target))
        return true;
    error(run, target, std::strerror(errno));
    return false;
}

// Commits the temporary output with the input's attributes; true once the
// target is complete and on disk.
bool finish_output(Run &run, TempOutput &output, const struct stat &from)
{
    if (std::fflush(output.stream.file) != 0) {
        discard_output(output);
        error(run, output.target, output.stream.write_failure);
        return false;
    }
    carry_attributes(fileno(output.stream.file), from);
    try {
        commit_output(output);
    } catch (const Fatal &failure) {
        discard_output(output);
        error(run, output.target, failure.message);
        return false;
    }
    return true;
}

void remove_input(Run &run, const std::string &name)
{
    if (run.options.keep || run.options.to_stdout || run.options.mode == TlvMode::test)
        return;
    if (unlink(name.c_str()) != 0)
        error(run, name, std::string("cannot remove it: ") + std::strerror(errno));
}

void report_sizes(const Run &run, const std::string &name, const std::string &target, std::uint64_t in,
                  std::uint64_t out)
{
    if (run.options.verbosity < 2)
        return;
    const double saved = in == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(out) / static_cast<double>(in));
    std::fprintf(run.err, "%s: %.1f%% -- %s %s\n", name.c_str(), saved,
                 run.options.keep ? "written to" : "replaced with", target.c_str());
}

bool terminal_refused(Run &run, std::FILE *stream, const char *what)
{
    if (run.options.force || isatty(fileno(stream)) == 0)
        return false;
    error(run, what, "compressed data is not written to or read from a terminal (use -f to force)");
    return true;
}

void compress_file(Run &run, const std::string &name)
{
    const bool from_stdin = name == STANDARD_STREAM_NAME;
    const std::string shown = from_stdin ? STDIN_NAME : name;
    if (!from_stdin && has_suffix(name) && !run.options.force) {
        warning(run, name, "already has the .tlv suffix -- unchanged");
        return;
    }
    const bool to_stream = from_stdin || run.options.to_stdout;
    if (to_stream && terminal_refused(run, run.out, "standard output"))
        return;
    if (to_stream && !from_stdin && same_as_output(run, name))
        return;
    struct stat from {};
    PrefixedInput input;
    input.file = from_stdin ? stdin : open_input(run, name, from, !run.options.keep && !to_stream);
    const FileCloser closer{input.file};
    if (input.file == nullptr)
        return;
    int order = run.options.order;
    if (!choose_order(run, input, shown, order))
        return;
    if (to_stream) {
        const talven_result r = compress_into(run, input, order, run.out);
        if (r.status != TALVEN_OK)
            error(run, shown, r.message);
        else if (!finish_stream(run.out))
            error(run, "standard output", COMPRESSED_WRITE_FAILURE);
        return;
    }
    const std::string target = name + SUFFIX;
    if (!may_write(run, target))
        return;
    TempOutput output;
    if (!open_output(run, output, target, COMPRESSED_WRITE_FAILURE))
        return;
    const talven_result r = compress_into(run, input, order, output.stream.file);
    if (r.status != TALVEN_OK) {
        discard_output(output);
        error(run, name, r.message);
        return;
    }
    if (!finish_output(run, output, from))
        return;
    report_sizes(run, name, target, r.input_nbytes, r.output_nbytes);
    remove_input(run, name);
}

void decompress_file(Run &run, const std::string &name)
{
    const bool from_stdin = name == STANDARD_STREAM_NAME;
    const std::string shown = from_stdin ? STDIN_NAME : name;
    const bool testing = run.options.mode == TlvMode::test;
    const bool to_stream = !testing && (from_stdin || run.options.to_stdout);
    if (!from_stdin && !to_stream && !testing && !has_suffix(name)) {
        warning(run, name, "does not end in .tlv -- ignored");
        return;
    }
    if (from_stdin && terminal_refused(run, stdin, "standard input"))
        return;
    if (to_stream && !from_stdin && same_as_output(run, name))
        return;
    struct stat from {};
    PrefixedInput input;
    input.file = from_stdin ? stdin : open_input(run, name, from, !run.options.keep && !to_stream && !testing);
    const FileCloser closer{input.file};
    if (input.file == nullptr)
        return;
    if (testing) {
        // A frame needs no output; a bare stream's search writes its data.
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> nowhere(std::fopen("/dev/null", "wb"), std::fclose);
        if (nowhere == nullptr)
            error(run, "/dev/null", std::strerror(errno));
        else if (decode_to_stream(run, input, nowhere.get(), shown) && run.options.verbosity == 2)
            std::fprintf(run.err, "%s: OK\n", shown.c_str());
        return;
    }
    if (to_stream) {
        if (decode_to_stream(run, input, run.out, shown) && !finish_stream(run.out))
            error(run, "standard output", OUTPUT_WRITE_FAILURE);
        return;
    }
    const std::string target = name.substr(0, name.size() - SUFFIX_NBYTES);
    if (!may_write(run, target))
        return;
    bool in_place = false;
    const Kind kind = peek_kind(run, input, in_place, shown);
    if (kind == Kind::unreadable)
        return;
    if (kind == Kind::bare) {
        Delivery delivery;
        delivery.target = target;
        if (!decode_bare(run, input, in_place, delivery, shown))
            return;
        carry_attributes(target, from);
        remove_input(run, name);
        return;
    }
    TempOutput output;
    if (!open_output(run, output, target, OUTPUT_WRITE_FAILURE))
        return;
    if (!decode_frames(run, input, output.stream.file, shown)) {
        discard_output(output);
        return;
    }
    if (!finish_output(run, output, from))
        return;
    remove_input(run, name);
}

}  // namespace

int run_tlv(const std::string &program, int argc, const char *const *argv, const Model &model, std::FILE *out,
            std::FILE *err)
{
    const TlvOptions options = parse_tlv_options(program, argc, argv);
    if (!options.failure.empty()) {
        std::fprintf(err, "tlv: %s\nTry 'tlv --help' for more information.\n", options.failure.c_str());
        return EXIT_ERROR;
    }
    if (options.help) {
        std::fputs(TLV_HELP, out);
        return 0;
    }
    if (options.version) {
        std::fprintf(out, TLV_VERSION, TALVEN_VERSION_STRING);
        return 0;
    }
    Run run{options, model, out, err};
    std::vector<std::string> files = options.files;
    if (files.empty())
        files.push_back(STANDARD_STREAM_NAME);
    for (const std::string &name : files) {
        if (options.mode == TlvMode::compress)
            compress_file(run, name);
        else
            decompress_file(run, name);
    }
    return run.status;
}

}  // namespace talven
