#include "driver/talven_run.h"

#include <string>

#include <sys/stat.h>

#include "driver/best_run.h"
#include "driver/file_streams.h"
#include "driver/memory_setting.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/standard_streams.h"
#include "common/failure.h"
#include "codec/model_seam.h"

namespace talven {

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = -1;
// The stream is complete and kept, but the input changed while it was read
// (the status tar gives for "file changed as we read it").
constexpr int STATUS_INPUT_CHANGED = 1;

int usage(std::FILE *err)
{
    std::fputs(TALVEN_USAGE_HEAD, err);
    std::fputs(TALVEN_USAGE_TAIL, err);
    return STATUS_FAILED;
}

// The two files of a run. A standard stream is used, never closed here.
struct Streams {
    FileStream input;
    FileStream output;
    bool input_owned = true;
    bool output_owned = true;
    ~Streams()
    {
        if (input.file != nullptr && input_owned)
            std::fclose(input.file);
        if (output.file != nullptr && output_owned)
            std::fclose(output.file);
    }
};

// The size of a regular input at the start of the run, to be compared
// with what was read and with its size at the end: a file truncated (or
// grown) while it is read gives a stream of other bytes than the file
// holds, which is worth a word, as tar says "file changed as we read it".
struct InputSize {
    bool regular = false;
    off_t nbytes = 0;
};

InputSize input_size(std::FILE *input)
{
    struct stat status;
    InputSize size;
    if (fstat(fileno(input), &status) == 0 && S_ISREG(status.st_mode)) {
        size.regular = true;
        size.nbytes = status.st_size;
    }
    return size;
}

// True when a regular input changed while it was read: it no longer has
// its size, or fewer or more bytes were read than it had.
bool input_changed(std::FILE *input, const InputSize &start, std::uint64_t read_nbytes)
{
    if (!start.regular)
        return false;
    const InputSize end = input_size(input);
    return end.nbytes != start.nbytes || read_nbytes != static_cast<std::uint64_t>(start.nbytes);
}

// True when the input can be read: one byte is read and put back. A folder
// opens, and so does /proc/self/mem, but the first read fails; finding that
// out before the compressed file is opened keeps an existing one intact.
bool first_read_works(std::FILE *input)
{
    const int c = std::fgetc(input);
    if (c == EOF)
        return !std::ferror(input);
    return std::ungetc(c, input) != EOF;
}

}  // namespace

int run_talven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err,
               const ClosedAtStart &closed)
{
    const auto words = parse_option_words(argc, argv, ExtraWords{.best = true, .memory = true});
    if (!words || (words->best && words->o_given))
        return usage(err);
    bool bad_option = false;
    const auto memory = run_memory_setting(words->memory, "talven", err, bad_option);
    if (!memory)
        return bad_option ? usage(err) : STATUS_FAILED;
    const std::string input_name = words->f_given ? words->f_value : "test.inp";
    const std::string compressed_name = words->c_given ? words->c_value : "test.cmp";
    const long order = words->o_given ? leading_decimal(words->o_value.c_str()) : DEFAULT_ORDER;
    if (!order_supported(order))
        return usage(err);

    // When the compressed data goes to standard output ("-", or a name of
    // the file that `out` writes to), the banner and the messages go to
    // standard error, so that they never land inside the data. The test
    // touches nothing: the file is only looked at.
    // A standard output that was closed when the program started is the
    // data's only through a name of the descriptor itself; the run then
    // fails rather than write the data into the /dev/null put in its place.
    const bool data_to_out = closed.output ? names_descriptor(compressed_name, 1)
                                           : is_standard_name(compressed_name) ||
                                                 names_open_file(compressed_name, fileno(out));
    std::FILE *report = data_to_out ? err : out;
    if (data_to_out && closed.output) {
        std::fprintf(err, CLOSED_STANDARD_STREAM, "talven", "standard output");
        return STATUS_FAILED;
    }
    if (closed.input && names_descriptor(input_name, 0)) {
        std::fprintf(err, CLOSED_STANDARD_STREAM, "talven", "standard input");
        return STATUS_FAILED;
    }

    // The input is opened first, and read from, so that a missing or
    // unreadable input never empties an existing compressed file.
    Streams streams;
    if (is_standard_name(input_name)) {
        streams.input.file = stdin;
        streams.input_owned = false;
    } else {
        streams.input.file = std::fopen(input_name.c_str(), "rb");
    }
    if (streams.input.file == nullptr) {
        std::fputs(OPEN_FAILURE, report);
        return STATUS_FAILED;
    }
    const int input_fd = fileno(streams.input.file);
    if (data_to_out ? same_regular_file(input_fd, fileno(out)) : same_regular_file(input_fd, compressed_name)) {
        std::fputs(TALVEN_SAME_FILE, report);
        return STATUS_FAILED;
    }
    const InputSize size_at_start = input_size(streams.input.file);
    if (words->best) {
        // Every order reads the same input; the banner, naming the order
        // chosen, comes once the choice is made.
        if (!first_read_works(streams.input.file)) {
            std::fprintf(report, "\n%s\n", INPUT_READ_FAILURE);
            return STATUS_FAILED;
        }
        BestRun run;
        run.input_name = input_name;
        run.compressed_name = compressed_name;
        run.data_out = data_to_out ? out : nullptr;
        run.memory_budget = memory->given ? memory->nbytes : default_best_budget();
        std::uint64_t read_nbytes = 0;
        const int status = compress_at_best_order(streams.input.file, run, model, report, err, read_nbytes);
        if (status == STATUS_OK && input_changed(streams.input.file, size_at_start, read_nbytes)) {
            std::fprintf(err, INPUT_CHANGED, input_name.c_str());
            return STATUS_INPUT_CHANGED;
        }
        return status;
    }
    if (!first_read_works(streams.input.file)) {
        std::fprintf(report, TALVEN_BANNER, input_name.c_str(), compressed_name.c_str(), static_cast<int>(order));
        std::fprintf(report, "\n%s\n", INPUT_READ_FAILURE);
        return STATUS_FAILED;
    }
    if (data_to_out) {
        streams.output.file = out;
        streams.output_owned = false;
    } else {
        streams.output.file = std::fopen(compressed_name.c_str(), "wb");
    }
    if (streams.output.file == nullptr) {
        std::fputs(OPEN_FAILURE, report);
        return STATUS_FAILED;
    }
    std::fprintf(report, TALVEN_BANNER, input_name.c_str(), compressed_name.c_str(), static_cast<int>(order));

    // The run itself is the library's; only closing the file is left here.
    Settings settings;
    settings.order = static_cast<int>(order);
    settings.progress = err;
    if (memory->given)
        model.alloc.limit_nbytes = memory->nbytes;
    const Result result = compress(stdio_source(streams.input.file), stdio_sink(streams.output.file), settings, model);
    const char *failure = result.ok ? nullptr : result.message;
    if (result.status == TALVEN_MEMORY_LIMIT)
        std::fprintf(err, MEMORY_LIMIT_NOTE, "talven", size_text(memory->nbytes).c_str(), memory->source);
    if (failure == nullptr && !streams.output_owned) {
        if (std::fflush(streams.output.file) != 0 || std::ferror(streams.output.file))
            failure = COMPRESSED_WRITE_FAILURE;
    } else if (failure == nullptr) {
        try {
            close_written(streams.output);
        } catch (const Fatal &close_failure) {
            failure = close_failure.message;
        }
    }
    if (failure != nullptr) {
        std::fprintf(report, "\n%s\n", failure);
        return STATUS_FAILED;
    }
    if (input_changed(streams.input.file, size_at_start, result.input_nbytes)) {
        std::fprintf(err, INPUT_CHANGED, input_name.c_str());
        return STATUS_INPUT_CHANGED;
    }
    return STATUS_OK;
}

}  // namespace talven
