// talven: compresses one file with an adaptive context model of orders -1 to
// 7 and a 16-bit arithmetic coder. See talven_run.h for the messages.
#include <cstdio>

#include "driver/talven_run.h"

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    talven::Model model;
    const int status = talven::run_talven(argc - 1, argv + 1, model, stdout, stderr);
    talven::destroy_model(model);
    return status;
}
