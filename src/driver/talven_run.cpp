#include "driver/talven_run.h"

#include <string>

#include "driver/best_run.h"
#include "driver/file_streams.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/standard_streams.h"
#include "common/failure.h"
#include "codec/model_seam.h"

namespace talven {

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = -1;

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

int run_talven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err)
{
    const auto words = parse_option_words(argc, argv, ExtraWords{.best = true});
    if (!words || (words->best && words->o_given))
        return usage(err);
    const std::string input_name = words->f_given ? words->f_value : "test.inp";
    const std::string compressed_name = words->c_given ? words->c_value : "test.cmp";
    const long order = words->o_given ? leading_decimal(words->o_value.c_str()) : DEFAULT_ORDER;
    if (!order_supported(order))
        return usage(err);

    // When the compressed data goes to standard output ("-", or a name of
    // the file that `out` writes to), the banner and the messages go to
    // standard error, so that they never land inside the data. The test
    // touches nothing: the file is only looked at.
    const bool data_to_out = is_standard_name(compressed_name) || names_open_file(compressed_name, fileno(out));
    std::FILE *report = data_to_out ? err : out;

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
    if (words->best) {
        // Every order reads the same input; the banner, naming the order
        // chosen, comes once the choice is made.
        if (!first_read_works(streams.input.file)) {
            std::fprintf(report, "\n%s\n", INPUT_READ_FAILURE);
            return STATUS_FAILED;
        }
        return compress_at_best_order(streams.input.file, input_name, compressed_name, data_to_out ? out : nullptr,
                                      model, report, err);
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
    const Result result = compress(stdio_source(streams.input.file), stdio_sink(streams.output.file), settings, model);
    const char *failure = result.ok ? nullptr : result.message;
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
    return STATUS_OK;
}

}  // namespace talven
