// The two programs' logic run inside the test process (run_talven(),
// run_untalven()), with a model whose allocator refuses a chosen request:
// the seam through which the tests reach every numbered message. Standard
// output and standard error are memory streams, read back as text.
//
// `status` follows the process runner's convention (support/process.h):
// the value the shell would see, 255 for the programs' -1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"
#include "support/process.h"  // FAILED

namespace talven_test {

enum class Program { talven, untalven };

struct InProcessRun {
    int status = -1;
    std::string out;
    std::string err;
    std::uint64_t requests = 0;  // allocation requests of the model handed in
};

// `words` are the words after the program's name. The model refuses request
// `fail_at` (0: none) and is destroyed afterwards.
InProcessRun run_in_process(Program program, const std::vector<std::string> &words, std::uint64_t fail_at = 0);

// The same with the caller's model, which the caller destroys.
InProcessRun run_in_process(Program program, const std::vector<std::string> &words, talven::Model &model);

}  // namespace talven_test
