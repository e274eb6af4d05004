#include "driver/untalven_run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>  // fstat: is the compressed input a regular file?

#include "driver/file_streams.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/temp_output.h"
#include "common/failure.h"
#include "codec/model_seam.h"

namespace talven {

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = -1;
constexpr int ORDER_COUNT = MAX_ORDER - MIN_ORDER + 1;

int usage(std::FILE *err)
{
    std::fputs(UNTALVEN_USAGE_HEAD, err);
    std::fputs(UNTALVEN_USAGE_TAIL, err);
    return STATUS_FAILED;
}

// One decoding of the compressed file at one order into a temporary file.
// On success the temporary file is left for the caller to commit or discard.
//   valid    the stream decoded cleanly to its end at this order.
//   damaged  it did not, because the stream is not one talven writes at
//            this order (as opposed to a read, write or memory failure).
//   failure  why it is not valid; null while it is.
struct Decoding {
    int order = 0;
    bool valid = false;
    bool damaged = false;
    const char *failure = nullptr;
    TempOutput output;
};

// Where a decoding reads the compressed bytes from. A single order reads
// the stream opened at the start. A search runs every order at once: each
// opens a regular file again by name, but a pipe, a terminal or a device
// can be read only once, so such an input is read into memory first and
// every order reads its own copy of the position in it.
struct CompressedInput {
    std::string name;
    std::FILE *file = nullptr;            // the stream opened at the start
    std::vector<std::uint8_t> bytes;      // the whole input, when held in memory
    bool in_memory = false;
};

struct MemoryCursor {
    const std::vector<std::uint8_t> *bytes;
    std::size_t position = 0;
};

std::ptrdiff_t read_memory(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto *cursor = static_cast<MemoryCursor *>(context);
    const std::size_t n = std::min(capacity, cursor->bytes->size() - cursor->position);
    if (n != 0)  // an empty vector's storage may be null, which memcpy must not see
        std::memcpy(buffer, cursor->bytes->data() + cursor->position, n);
    cursor->position += n;
    return static_cast<std::ptrdiff_t>(n);
}

// Decodes `source` into the decoding's temporary file through the library;
// null on success, else the failure (setting decoding.damaged when the
// stream is at fault).
const char *decode_source(Source source, Model &model, Decoding &decoding, std::FILE *report)
{
    Settings settings;
    settings.order = decoding.order;
    settings.progress = report;
    const Result result = decompress(source, stdio_sink(decoding.output.stream.file), settings, model);
    decoding.damaged = result.damaged;
    if (!result.ok)
        return result.message;
    // On disk in full: a search compares the outputs of its orders by
    // reading their files back.
    if (std::fflush(decoding.output.stream.file) != 0)
        return OUTPUT_WRITE_FAILURE;
    return nullptr;
}

// Decodes `input` at decoding.order. `reopen`: read the file by its name
// (one of several orders of a search) rather than the stream opened at the
// start.
void decode_input(const CompressedInput &input, bool reopen, Model &model, Decoding &decoding, std::FILE *report)
{
    MemoryCursor cursor{&input.bytes};
    std::FILE *file = nullptr;
    const char *failure = nullptr;
    if (input.in_memory) {
        failure = decode_source(Source{&cursor, read_memory}, model, decoding, report);
    } else {
        file = reopen ? std::fopen(input.name.c_str(), "rb") : input.file;
        if (file == nullptr)
            failure = errno == ENOMEM ? THREAD_FAILURE : COMPRESSED_READ_FAILURE;
        else
            failure = decode_source(stdio_source(file), model, decoding, report);
    }
    if (failure == nullptr) {
        decoding.valid = true;
    } else {
        decoding.failure = failure;
        discard_output(decoding.output);
    }
    if (reopen && file != nullptr)
        std::fclose(file);
}

// Reads the rest of `input.file` into input.bytes.
bool read_into_memory(CompressedInput &input, std::FILE *out)
{
    constexpr std::size_t BLOCK_NBYTES = 1 << 16;
    try {
        for (;;) {
            const std::size_t old_size = input.bytes.size();
            input.bytes.resize(old_size + BLOCK_NBYTES);
            const std::size_t got = std::fread(input.bytes.data() + old_size, 1, BLOCK_NBYTES, input.file);
            input.bytes.resize(old_size + got);
            if (got < BLOCK_NBYTES)
                break;
        }
    } catch (const std::bad_alloc &) {
        std::fprintf(out, "\n%s\n", INPUT_MEMORY_FAILURE);
        return false;
    }
    if (std::ferror(input.file)) {
        std::fprintf(out, "\n%s\n", COMPRESSED_READ_FAILURE);
        return false;
    }
    input.in_memory = true;
    return true;
}

bool same_contents(const std::string &a, const std::string &b)
{
    std::FILE *fa = std::fopen(a.c_str(), "rb");
    std::FILE *fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::array<char, 1 << 15> block_a, block_b;
    while (same) {
        const std::size_t na = std::fread(block_a.data(), 1, block_a.size(), fa);
        const std::size_t nb = std::fread(block_b.data(), 1, block_b.size(), fb);
        same = na == nb && std::memcmp(block_a.data(), block_b.data(), na) == 0;
        if (na == 0)
            break;
    }
    if (fa != nullptr)
        std::fclose(fa);
    if (fb != nullptr)
        std::fclose(fb);
    return same;
}

bool is_regular_stream(std::FILE *file)
{
    struct stat status;
    return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

struct InputCloser {
    std::FILE *file;
    ~InputCloser() { std::fclose(file); }
};

int report_failure(std::FILE *out, const char *message)
{
    std::fprintf(out, "\n%s\n", message);
    return STATUS_FAILED;
}

int commit(TempOutput &output, std::FILE *out)
{
    try {
        commit_output(output);
    } catch (const Fatal &failure) {
        discard_output(output);
        return report_failure(out, failure.message);
    }
    return STATUS_OK;
}

int decode_one_order(const CompressedInput &input, const std::string &output_name, int order, Model &model,
                     std::FILE *out, std::FILE *err)
{
    Decoding decoding;
    decoding.order = order;
    decoding.output.stream.write_failure = OUTPUT_WRITE_FAILURE;
    if (!create_output(decoding.output, output_name)) {
        std::fputs(OPEN_FAILURE, out);
        return STATUS_FAILED;
    }
    decode_input(input, false, model, decoding, err);
    if (!decoding.valid)
        return report_failure(out, decoding.failure);
    return commit(decoding.output, out);
}

// The steps of an order search: start one decoder per order, collect their
// verdicts, decide.

using Decodings = std::vector<Decoding>;

void discard_all(Decodings &decodings)
{
    for (Decoding &d : decodings)
        discard_output(d.output);
}

// Creates every order's temporary output; false (nothing left behind) when
// one cannot be created.
bool prepare_decodings(Decodings &decodings, const std::string &output_name)
{
    for (int i = 0; i < ORDER_COUNT; i++) {
        decodings[i].order = MIN_ORDER + i;
        decodings[i].output.stream.write_failure = OUTPUT_WRITE_FAILURE;
        if (!create_output(decodings[i].output, output_name)) {
            discard_all(decodings);
            return false;
        }
    }
    return true;
}

// Decodes at every order at once, one thread each; an order drops out as
// soon as its stream proves invalid, and its temporary file goes with it.
void run_decoders(const CompressedInput &input, Decodings &decodings, const Model &prototype)
{
    std::vector<Model> models(ORDER_COUNT);
    for (Model &model : models)
        model.alloc.fail_at = prototype.alloc.fail_at;
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < ORDER_COUNT; i++) {
            // A thread that cannot be started (no room for its stack or its
            // state, as under an address-space limit) fails its order, which
            // makes the search inconclusive. Decoding that order here instead
            // is no way out: this thread's stack may have no room to grow.
            try {
                workers.emplace_back([&, i] { decode_input(input, true, models[i], decodings[i], nullptr); });
            } catch (const std::system_error &) {
                decodings[i].failure = THREAD_FAILURE;
                discard_output(decodings[i].output);
            } catch (const std::bad_alloc &) {
                decodings[i].failure = THREAD_FAILURE;
                discard_output(decodings[i].output);
            }
        }
    }
    for (Model &model : models)
        destroy_model(model);
}

// The orders whose stream is valid, lowest first; or, when an order failed
// for another reason than damage (reading, writing, memory), that failure:
// the order might have been the right one, so the search is inconclusive.
struct Verdicts {
    std::vector<Decoding *> valid;
    const char *inconclusive = nullptr;
};

Verdicts collect_verdicts(Decodings &decodings)
{
    Verdicts verdicts;
    for (Decoding &d : decodings) {
        if (d.valid)
            verdicts.valid.push_back(&d);
        else if (!d.damaged && verdicts.inconclusive == nullptr)
            verdicts.inconclusive = d.failure;
    }
    return verdicts;
}

std::string order_list(const std::vector<Decoding *> &valid)
{
    std::string orders;
    for (const Decoding *d : valid) {
        if (!orders.empty())
            orders += ' ';
        orders += std::to_string(d->order);
    }
    return orders;
}

// Keeps the output of the valid orders when they all give the same data,
// byte for byte (data of the same length can differ); otherwise nothing.
int decide(Decodings &decodings, const Verdicts &verdicts, std::FILE *out)
{
    if (verdicts.inconclusive != nullptr) {
        discard_all(decodings);
        return report_failure(out, verdicts.inconclusive);
    }
    const std::vector<Decoding *> &valid = verdicts.valid;
    if (valid.empty())
        return report_failure(out, NO_ORDER_FITS);
    bool all_same = true;
    for (Decoding *d : valid)
        all_same = all_same && same_contents(valid.front()->output.temp_path, d->output.temp_path);
    const std::string orders = order_list(valid);
    if (!all_same) {
        discard_all(decodings);
        std::fprintf(out, ORDERS_DIFFER, orders.c_str());
        return STATUS_FAILED;
    }
    for (Decoding *d : valid) {
        if (d != valid.front())
            discard_output(d->output);
    }
    const int status = commit(valid.front()->output, out);
    if (status != STATUS_OK)
        return status;
    if (valid.size() == 1)
        std::fprintf(out, FOUND_ORDER, valid.front()->order);
    else
        std::fprintf(out, FOUND_ORDERS, orders.c_str());
    return STATUS_OK;
}

int search_order(CompressedInput &input, const std::string &output_name, const Model &prototype, std::FILE *out)
{
    // Every order decodes into a file of its own, so a device or a pipe
    // cannot be the target of a search.
    if (writes_in_place(output_name)) {
        std::fputs(OPEN_FAILURE, out);
        return STATUS_FAILED;
    }
    if (!is_regular_stream(input.file) && !read_into_memory(input, out))
        return STATUS_FAILED;
    Decodings decodings(ORDER_COUNT);
    if (!prepare_decodings(decodings, output_name)) {
        std::fputs(OPEN_FAILURE, out);
        return STATUS_FAILED;
    }
    run_decoders(input, decodings, prototype);
    return decide(decodings, collect_verdicts(decodings), out);
}

}  // namespace

int run_untalven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err)
{
    const auto words = parse_option_words(argc, argv);
    if (!words)
        return usage(err);
    const std::string compressed_name = words->c_given ? words->c_value : "test.cmp";
    const std::string output_name = words->f_given ? words->f_value : "test.out";
    const bool search = words->o_given && words->o_value == "auto";
    const long order = !words->o_given ? DEFAULT_ORDER : search ? 0 : leading_decimal(words->o_value.c_str());
    if (!order_supported(order))
        return usage(err);

    // Opened once and kept: a pipe cannot be opened a second time.
    CompressedInput input;
    input.name = compressed_name;
    input.file = std::fopen(compressed_name.c_str(), "rb");
    if (input.file == nullptr) {
        std::fputs(OPEN_FAILURE, out);
        return STATUS_FAILED;
    }
    const InputCloser closer{input.file};
    if (same_regular_file(compressed_name, output_name)) {
        std::fputs(UNTALVEN_SAME_FILE, out);
        return STATUS_FAILED;
    }
    const std::string order_text = search ? "auto" : std::to_string(order);
    std::fprintf(out, UNTALVEN_BANNER, compressed_name.c_str(), output_name.c_str(),
                 order_text.c_str());
    if (search)
        return search_order(input, output_name, model, out);
    return decode_one_order(input, output_name, static_cast<int>(order), model, out, err);
}

}  // namespace talven
