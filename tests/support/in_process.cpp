/*
 * Runs either program's logic inside the calling process and hands back its status, both output
 * streams as text and the model's allocation count. The overload taking fail_at builds a model,
 * passes it to the other overload and destroys it once the result is copied out.
 */
#include "support/in_process.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "driver/talven_run.h"
#include "driver/untalven_run.h"
#include "model/context_node.h"

namespace talven_test {

namespace {

// A stdio stream over memory, read back as text once closed.
struct MemoryText {
    char *text = nullptr;
    std::size_t size = 0;
    // Declared after text and size because open_memstream() keeps their addresses: initialised
    // later, they could overwrite what the stream stored.
    std::FILE *file = open_memstream(&text, &size);
    MemoryText()
    {
        if (file == nullptr)
            throw std::runtime_error("cannot open a memory stream");
    }
    ~MemoryText()
    {
        if (file != nullptr)
            std::fclose(file);
        std::free(text);
    }
    std::string close()
    {
        std::fclose(file);
        // The null tells the destructor that the stream is already closed; the buffer itself is
        // still freed there.
        file = nullptr;
        return std::string(text, size);
    }
};

}  // namespace

InProcessRun run_in_process(Program program, const std::vector<std::string> &words, talven::Model &model)
{
    std::vector<const char *> argv;
    for (const auto &word : words)
        argv.push_back(word.c_str());
    MemoryText out, err;
    const auto run = program == Program::talven ? talven::run_talven : talven::run_untalven;
    const int returned = run(static_cast<int>(argv.size()), argv.data(), model, out.file, err.file, {});
    InProcessRun result;
    // Keeps the low eight bits as a shell does: -1 becomes 255, and 0 stays 0.
    result.status = returned & 0xFF;
    result.requests = model.alloc.requests;
    result.out = out.close();
    result.err = err.close();
    return result;
}

InProcessRun run_in_process(Program program, const std::vector<std::string> &words, std::uint64_t fail_at)
{
    talven::Model model;
    model.alloc.fail_at = fail_at;
    InProcessRun result = run_in_process(program, words, model);
    talven::destroy_model(model);
    return result;
}

}  // namespace talven_test
