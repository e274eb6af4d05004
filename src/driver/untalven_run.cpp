/*
 * Turns the option words into one decompression run and returns its status. run_untalven settles
 * the order and the destination first, since the destination decides where messages go, then opens
 * the input, refuses an output that is the same file, prints the banner and hands over to
 * search_order or decode_one_order. The latter decodes straight into an open stream, or into a
 * temporary output that is committed only after decoding succeeds.
 */
#include "driver/untalven_run.h"

#include <fcntl.h>
#include <unistd.h>  // isatty, lseek, close

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/file_streams.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/scratch_file.h"
#include "driver/standard_streams.h"
#include "driver/order_search.h"
#include "driver/temp_output.h"
#include "common/failure.h"
#include "codec/model_seam.h"
namespace talven {

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = -1;

int usage(std::FILE *err)
{
    std::fputs(UNTALVEN_USAGE_HEAD, err);
    std::fputs(UNTALVEN_USAGE_TAIL, err);
    return STATUS_FAILED;
}

// The run's streams: where the messages go, and the progress lines (for a
// person at a terminal only).
struct Reports {
    std::FILE *messages;
    std::FILE *progress;
};

// --- One order -----------------------------------------------------------------

int decode_one_order(std::FILE *input, const Destination &destination, int order, Model &model,
                     const Reports &reports)
{
    Settings settings;
    settings.order = order;
    settings.progress = reports.progress;
    // A set stream takes precedence over the name. Bytes written here before a failure cannot be
    // taken back, unlike those in the temporary output below.
    if (destination.stream != nullptr) {
        const Result result = decompress(stdio_source(input), stdio_sink(destination.stream), settings, model);
        if (!result.ok)
            return report_failure(reports.messages, result.message);
        // Successful decoding is not enough for status 0: the stream must also finish without a
        // write error.
        if (!finish_stream(destination.stream))
            return report_failure(reports.messages, OUTPUT_WRITE_FAILURE);
        return STATUS_OK;
    }
    TempOutput output;
    output.stream.write_failure = OUTPUT_WRITE_FAILURE;
    if (!create_output(output, destination.name))
        return report_file_failure(reports.messages, UNTALVEN_CANNOT_CREATE, destination.name, errno);
    const Result result = decompress(stdio_source(input), stdio_sink(output.stream.file), settings, model);
    // Nothing has appeared under the target name yet, so dropping the temporary output is all the
    // undoing a failed decode needs.
    if (!result.ok) {
        discard_output(output);
        return report_failure(reports.messages, result.message);
    }
    return commit(output, reports.messages);
}


// Closes the input on every return once it is open, but leaves stdin alone because this run did
// not open it.
struct InputCloser {
    std::FILE *file;
    ~InputCloser()
    {
        if (file != stdin)
            std::fclose(file);
    }
};

}  // namespace

int run_untalven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err)
{
    const auto words = parse_option_words(argc, argv, ExtraWords{.info = true});
    if (!words)
        return usage(err);
    if (words->info == InfoRequest::help) {
        std::fputs(UNTALVEN_HELP, out);
        return STATUS_OK;
    }
    if (words->info == InfoRequest::version) {
        std::fprintf(out, UNTALVEN_VERSION, TALVEN_VERSION_STRING);
        return STATUS_OK;
    }
    const std::string compressed_name = words->c_given ? words->c_value : "test.cmp";
    const std::string output_name = words->f_given ? words->f_value : "test.out";
    const bool search = words->o_given && words->o_value == "auto";
    // With no -o this is DEFAULT_ORDER, and "-o 5" gives 5. For "auto" the 0 is only a placeholder
    // that passes the range test below; the search never receives it.
    const long order = !words->o_given ? DEFAULT_ORDER : search ? 0 : leading_decimal(words->o_value.c_str());
    if (!order_supported(order))
        return usage(err);

    // When the data goes to standard output ("-", or a name of the file that
    // `out` writes to), it is written there as it is decoded, and every
    // message goes to standard error, so that none lands inside the data.
    Destination destination;
    destination.name = output_name;
    if (is_standard_name(output_name) || names_open_file(output_name, fileno(out)))
        destination.stream = out;
    Reports reports;
    reports.messages = destination.stream != nullptr ? err : out;
    // Tested on err separately from the choice of messages, so progress can show on a terminal
    // while messages go to out.
    reports.progress = isatty(fileno(err)) ? err : nullptr;

    // Opened once and kept: a pipe cannot be opened a second time.
    std::FILE *input = is_standard_name(compressed_name) ? stdin : std::fopen(compressed_name.c_str(), "rb");
    if (input == nullptr)
        return report_file_failure(reports.messages, UNTALVEN_CANNOT_OPEN, compressed_name, errno);
    // Declared after the null test, so the destructor never passes a null pointer to fclose.
    const InputCloser closer{input};
    const int input_fd = fileno(input);
    // Must come before any output is created or written. An open stream is compared by descriptor,
    // a named output by its path.
    if (destination.stream != nullptr ? same_regular_file(input_fd, fileno(destination.stream))
                                      : same_regular_file(input_fd, output_name)) {
        std::fputs(UNTALVEN_SAME_FILE, reports.messages);
        return STATUS_FAILED;
    }
    const std::string order_text = search ? "auto" : std::to_string(order);
    std::fprintf(reports.messages, UNTALVEN_BANNER, compressed_name.c_str(), output_name.c_str(),
                 order_text.c_str());
    if (search)
        return search_order(input, destination, model, reports.messages);
    // The cast loses nothing, because order_supported has already limited the order to a small
    // range.
    return decode_one_order(input, destination, static_cast<int>(order), model, reports);
}

}  // namespace talven
