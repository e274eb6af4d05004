// untalven: turns a file written by talven back into the original bytes,
// given the same model order (or "-o auto" to find it). See untalven_run.h
// for the messages.
#include <cstdio>

#include <unistd.h>  // isatty

#include "driver/process_setup.h"
#include "driver/temp_output.h"
#include "driver/untalven_run.h"

int main(int argc, char **argv)
{
    // Before any file is opened: see process_setup.h and temp_output.h.
    talven::ClosedAtStart closed;
    if (!talven::open_standard_descriptors(closed))
        return -1;
    talven::ignore_file_size_signal();
    talven::fit_threads_to_limits();
    talven::install_signal_cleanup();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A progress line every 256 symbols is for a person watching a terminal;
    // written anywhere else, it is gathered into large writes.
    if (!isatty(fileno(stderr)))
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    talven::Model model;
    const int status = talven::run_untalven(argc - 1, argv + 1, model, stdout, stderr, closed);
    talven::destroy_model(model);
    return status;
}
