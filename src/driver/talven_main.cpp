// talven: compresses one file with an adaptive context model of orders -1 to
// 7 and a 16-bit arithmetic coder. See talven_run.h for the messages.
#include <cstdio>

#include <unistd.h>  // isatty

#include "driver/talven_run.h"
#include "driver/temp_output.h"

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A progress line every 256 symbols is for a person watching a terminal;
    // written anywhere else, it is gathered into large writes.
    if (!isatty(fileno(stderr)))
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    // --best writes every order to a temporary file of its own.
    talven::install_interrupt_cleanup();
    talven::Model model;
    const int status = talven::run_talven(argc - 1, argv + 1, model, stdout, stderr);
    talven::destroy_model(model);
    return status;
}
