// talven: compresses one file with an adaptive context model of orders -1 to
// 7 and a 16-bit arithmetic coder. See talven_run.h for the messages.
#include <cstdio>

#include <unistd.h>  // isatty

#include "driver/process_setup.h"
#include "driver/talven_run.h"
#include "driver/temp_output.h"

int main(int argc, char **argv)
{
    // Before any file is opened: see process_setup.h.
    talven::ClosedAtStart closed;
    if (!talven::open_standard_descriptors(closed))
        return -1;
    talven::ignore_file_size_signal();
    talven::fit_threads_to_limits();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A progress line every 256 symbols is for a person watching a terminal;
    // written anywhere else, it is gathered into large writes.
    if (!isatty(fileno(stderr)))
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    // --best writes every order to a temporary file of its own, which every
    // signal that ends the process removes (see temp_output.h); -o writes
    // straight into its target and leaves nothing to remove.
    talven::install_signal_cleanup();
    talven::Model model;
    const int status = talven::run_talven(argc - 1, argv + 1, model, stdout, stderr, closed);
    talven::destroy_model(model);
    return status;
}
