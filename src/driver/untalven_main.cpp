// untalven: turns a file written by talven back into the original bytes,
// given the same model order (or "-o auto" to find it). See untalven_run.h
// for the messages.
#include <cstdio>

#include "driver/temp_output.h"
#include "driver/untalven_run.h"

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    talven::install_interrupt_cleanup();
    talven::Model model;
    const int status = talven::run_untalven(argc - 1, argv + 1, model, stdout, stderr);
    talven::destroy_model(model);
    return status;
}
