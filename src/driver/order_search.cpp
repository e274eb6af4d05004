#include "driver/order_search.h"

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
#include "driver/order_agreement.h"
#include "driver/scratch_file.h"
#include "driver/standard_streams.h"
#include "driver/temp_output.h"
#include "common/failure.h"
#include "codec/model_seam.h"
#include "model/context_node.h"

namespace talven {

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = -1;
constexpr int ORDER_COUNT = MAX_ORDER - MIN_ORDER + 1;

}  // namespace

int report_failure(std::FILE *report, const char *message)
{
    std::fprintf(report, "\n%s\n", message);
    return STATUS_FAILED;
}

int report_file_failure(std::FILE *report, const char *format, const std::string &name, int error)
{
    std::fprintf(report, format, name.c_str(), std::strerror(error));
    return STATUS_FAILED;
}

bool finish_stream(std::FILE *stream) { return std::fflush(stream) == 0 && !std::ferror(stream); }

int commit(TempOutput &output, std::FILE *report)
{
    try {
        commit_output(output);
    } catch (const Fatal &failure) {
        discard_output(output);
        return report_failure(report, failure.message);
    }
    return STATUS_OK;
}

namespace {

// --- The order search: start one decoder per order, compare their outputs as
// they come (driver/order_agreement.h), decide ---------------------------------

// Where the agreed output of a search goes.
//   renamed  a temporary output beside the target, renamed into place (a
//            regular file or a new name).
//   copied   a scratch file, copied out at the end (standard output, a
//            device, a pipe: targets that a rename cannot replace, and that
//            get nothing unless the search succeeds).
enum class Keeping { renamed, copied };

// One decoding of the compressed data at one order.
//   valid     the stream decoded cleanly to its end at this order.
//   damaged   it did not, because the stream is not one talven writes at
//             this order (as opposed to a read, write or memory failure).
//   failure   why it is not valid; null while it is.
struct Decoding {
    int order = 0;
    bool valid = false;
    bool damaged = false;
    const char *failure = nullptr;
};

using Decodings = std::vector<Decoding>;

struct DescriptorCloser {
    int fd = -1;
    ~DescriptorCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Decodes the input at decoding.order into the agreement; every order
// reads the one descriptor from the same start, each with pread() at its
// own position.
void decode_order(DescriptorReader start, Model &model, Decoding &decoding, Agreement &agreement, int index)
{
    DescriptorReader reader = start;
    Settings settings;
    settings.order = decoding.order;
    AgreementSink into{&agreement, index};
    const Result result = decompress(descriptor_source(reader), agreement_sink(into), settings, model);
    decoding.damaged = result.damaged;
    decoding.valid = result.ok;
    if (!result.ok)
        decoding.failure = result.message;
    agree_end(agreement, index, result.ok);
}

// Decodes at every order at once, one thread each; an order drops out as
// soon as its stream proves invalid.
void run_decoders(DescriptorReader start, Decodings &decodings, const Model &prototype, Agreement &agreement)
{
    std::vector<Model> models(ORDER_COUNT);
    for (Model &model : models) {
        model.alloc.fail_at = prototype.alloc.fail_at;
        model.alloc.limit_nbytes = prototype.alloc.limit_nbytes;
    }
    // Every order is in the race before any writes: a byte is settled only
    // once all of them have produced it.
    for (int i = 0; i < ORDER_COUNT; i++) {
        decodings[i].order = MIN_ORDER + i;
        join_agreement(agreement, i);
    }
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < ORDER_COUNT; i++) {
            // A thread that cannot be started (no room for its stack or its
            // state, as under an address-space limit) fails its order, which
            // makes the search inconclusive. Decoding that order here instead
            // is no way out: this thread's stack may have no room to grow.
            const char *refused = nullptr;
            try {
                workers.emplace_back([&, i] { decode_order(start, models[i], decodings[i], agreement, i); });
            } catch (const std::system_error &) {
                refused = THREAD_REFUSED;
            } catch (const std::bad_alloc &) {
                refused = THREAD_FAILURE;
            }
            if (refused != nullptr) {
                decodings[i].failure = refused;
                agree_end(agreement, i, false);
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
    std::vector<int> valid;  // indexes into the decodings
    const char *inconclusive = nullptr;
};

Verdicts collect_verdicts(const Decodings &decodings)
{
    Verdicts verdicts;
    for (int i = 0; i < ORDER_COUNT; i++) {
        const Decoding &d = decodings[i];
        if (d.valid)
            verdicts.valid.push_back(i);
        else if (!d.damaged && verdicts.inconclusive == nullptr)
            verdicts.inconclusive = d.failure;
    }
    return verdicts;
}

std::string order_list(const Decodings &decodings, const std::vector<int> &valid)
{
    std::string orders;
    for (const int i : valid) {
        if (!orders.empty())
            orders += ' ';
        orders += std::to_string(decodings[i].order);
    }
    return orders;
}

// The agreed output of a search and where it is kept until the decision.
struct SearchOutput {
    Keeping keeping = Keeping::renamed;
    TempOutput beside;   // renamed
    DescriptorCloser scratch;  // copied
    ~SearchOutput() { discard_output(beside); }
};

// Puts the agreed output in place: a rename, or a copy out of its scratch
// file.
int keep(SearchOutput &output, const Destination &destination, std::FILE *report)
{
    if (output.keeping == Keeping::renamed)
        return commit(output.beside, report);
    if (destination.stream != nullptr) {
        const CopyResult copied = copy_descriptor_to_stream(output.scratch.fd, destination.stream);
        if (copied == CopyResult::read_failed)
            return report_failure(report, CANDIDATE_READ_FAILURE);
        if (copied == CopyResult::write_failed || !finish_stream(destination.stream))
            return report_failure(report, OUTPUT_WRITE_FAILURE);
        return STATUS_OK;
    }
    TempOutput target;
    target.stream.write_failure = OUTPUT_WRITE_FAILURE;
    if (!create_output(target, destination.name))
        return report_file_failure(report, UNTALVEN_CANNOT_CREATE, destination.name, errno);
    const CopyResult copied = copy_descriptor_to_stream(output.scratch.fd, target.stream.file);
    if (copied != CopyResult::ok) {
        discard_output(target);
        return report_failure(report, copied == CopyResult::read_failed ? CANDIDATE_READ_FAILURE : OUTPUT_WRITE_FAILURE);
    }
    return commit(target, report);
}

// Keeps the output of the valid orders when they all give the same data,
// byte for byte (data of the same length can differ); otherwise nothing.
int decide(const Decodings &decodings, Agreement &agreement, SearchOutput &output, const Destination &destination,
           std::FILE *report)
{
    const Verdicts verdicts = collect_verdicts(decodings);
    if (agreement.failure != nullptr) {
        if (agreement.spill_error != 0)
            return report_file_failure(report, UNTALVEN_CANNOT_CREATE_SCRATCH, agreement.scratch_folder,
                                       agreement.spill_error);
        return report_failure(report, agreement.failure);
    }
    if (verdicts.inconclusive != nullptr)
        return report_failure(report, verdicts.inconclusive);
    if (verdicts.valid.empty())
        return report_failure(report, NO_ORDER_FITS);
    const Comparison comparison = agree_finish(agreement, verdicts.valid);
    if (comparison == Comparison::unreadable)
        return report_failure(report, agreement.failure != nullptr ? agreement.failure : CANDIDATE_READ_FAILURE);
    if (comparison == Comparison::different) {
        std::fprintf(report, ORDERS_DIFFER, order_list(decodings, verdicts.valid).c_str());
        return STATUS_FAILED;
    }
    if (output.keeping == Keeping::renamed && std::fflush(output.beside.stream.file) != 0)
        return report_failure(report, OUTPUT_WRITE_FAILURE);
    const int status = keep(output, destination, report);
    if (status != STATUS_OK)
        return status;
    if (verdicts.valid.size() == 1)
        std::fprintf(report, FOUND_ORDER, decodings[verdicts.valid.front()].order);
    else
        std::fprintf(report, FOUND_ORDERS, order_list(decodings, verdicts.valid).c_str());
    return STATUS_OK;
}

// The folder of a named target's temporary outputs and scratch files: the
// one the target is in, links followed, as create_output() does.
std::string folder_of(const std::string &target)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::path(target), error);
    if (error)
        path = fs::path(target);
    const std::string folder = path.parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

int search_order(std::FILE *input, const Destination &destination, const Model &prototype, std::FILE *report,
                 bool *limit_reached)
{
    SearchOutput output;
    output.keeping =
        destination.stream != nullptr || writes_in_place(destination.name) ? Keeping::copied : Keeping::renamed;
    const std::string scratch_folder =
        output.keeping == Keeping::renamed ? folder_of(destination.name) : default_scratch_folder();

    // A regular file is read where it is; anything else is copied into a
    // scratch file first (beside the target, like the outputs), so that
    // memory holds no more than the decoders' own.
    DescriptorReader start;
    DescriptorCloser spool;
    if (is_regular_descriptor(fileno(input))) {
        start.fd = fileno(input);
        start.offset = lseek(start.fd, 0, SEEK_CUR);
        if (start.offset < 0)
            start.offset = 0;
    } else {
        spool.fd = create_scratch(scratch_folder);
        if (spool.fd < 0)
            return report_file_failure(report, UNTALVEN_CANNOT_CREATE_SCRATCH, scratch_folder, errno);
        const CopyResult copied = copy_stream_to_descriptor(input, spool.fd);
        if (copied == CopyResult::read_failed)
            return report_failure(report, COMPRESSED_READ_FAILURE);
        if (copied == CopyResult::write_failed)
            return report_failure(report, SPOOL_WRITE_FAILURE);
        start.fd = spool.fd;
    }

    Sink settled;
    if (output.keeping == Keeping::renamed) {
        output.beside.stream.write_failure = OUTPUT_WRITE_FAILURE;
        if (!create_output(output.beside, destination.name))
            return report_file_failure(report, UNTALVEN_CANNOT_CREATE, destination.name, errno);
        settled = stdio_sink(output.beside.stream.file);
    } else {
        output.scratch.fd = create_scratch(scratch_folder);
        if (output.scratch.fd < 0)
            return report_file_failure(report, UNTALVEN_CANNOT_CREATE_SCRATCH, scratch_folder, errno);
        settled = descriptor_sink(&output.scratch.fd);
    }
    Agreement agreement(settled, scratch_folder);
    Decodings decodings(ORDER_COUNT);
    run_decoders(start, decodings, prototype, agreement);
    // Compared by its text: the library's translation unit may have its own
    // copy of the constant.
    for (const Decoding &d : decodings) {
        if (limit_reached != nullptr && d.failure != nullptr && std::strcmp(d.failure, MEMORY_LIMIT_REACHED) == 0)
            *limit_reached = true;
    }
    return decide(decodings, agreement, output, destination, report);
}

}  // namespace talven
