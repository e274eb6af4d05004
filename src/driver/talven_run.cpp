#include "driver/talven_run.h"

#include <string>

#include "driver/best_run.h"
#include "driver/file_streams.h"
#include "driver/messages.h"
#include "driver/options.h"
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

struct Streams {
    FileStream input;
    FileStream output;
    ~Streams()
    {
        if (input.file != nullptr)
            std::fclose(input.file);
        if (output.file != nullptr)
            std::fclose(output.file);
    }
};

}  // namespace

int run_talven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err)
{
    const auto words = parse_option_words(argc, argv, true);
    if (!words || (words->best && words->o_given))
        return usage(err);
    const std::string input_name = words->f_given ? words->f_value : "test.inp";
    const std::string compressed_name = words->c_given ? words->c_value : "test.cmp";
    const long order = words->o_given ? leading_decimal(words->o_value.c_str()) : DEFAULT_ORDER;
    if (!order_supported(order))
        return usage(err);

    // The input is opened first, so that a missing input never empties an
    // existing compressed file.
    Streams streams;
    streams.input.file = std::fopen(input_name.c_str(), "rb");
    if (streams.input.file == nullptr) {
        std::fputs(OPEN_FAILURE, out);
        return STATUS_FAILED;
    }
    if (same_regular_file(input_name, compressed_name)) {
        std::fputs(TALVEN_SAME_FILE, out);
        return STATUS_FAILED;
    }
    if (words->best) {
        // The data goes to standard output when the target is its file; the
        // banner and the messages then go to standard error.
        std::FILE *data_out = names_file_of(compressed_name, fileno(out)) ? out : nullptr;
        return compress_at_best_order(streams.input.file, input_name, compressed_name, data_out, model,
                                      data_out != nullptr ? err : out, err);
    }
    streams.output.file = std::fopen(compressed_name.c_str(), "wb");
    if (streams.output.file == nullptr) {
        std::fputs(OPEN_FAILURE, out);
        return STATUS_FAILED;
    }
    std::fprintf(out, TALVEN_BANNER, input_name.c_str(), compressed_name.c_str(),
                 static_cast<int>(order));

    // The run itself is the library's; only closing the file is left here.
    Settings settings;
    settings.order = static_cast<int>(order);
    settings.progress = err;
    const Result result = compress(stdio_source(streams.input.file), stdio_sink(streams.output.file), settings, model);
    const char *failure = result.ok ? nullptr : result.message;
    if (failure == nullptr) {
        try {
            close_written(streams.output);
        } catch (const Fatal &close_failure) {
            failure = close_failure.message;
        }
    }
    if (failure != nullptr) {
        std::fprintf(out, "\n%s\n", failure);
        return STATUS_FAILED;
    }
    return STATUS_OK;
}

}  // namespace talven
