// tlv (and untlv, tlvcat): the gzip-like front end. See tlv_run.h.
#include <cstdio>
#include <string>

#include "driver/process_setup.h"
#include "driver/temp_output.h"
#include "driver/tlv_run.h"
#include "model/context_node.h"

int main(int argc, char **argv)
{
    // Before any file is opened: see process_setup.h.
    if (!talven::open_standard_descriptors())
        return 1;
    talven::ignore_file_size_signal();
    // Every signal that ends the process removes the temporary output.
    talven::install_signal_cleanup();
    std::string program = argc > 0 ? argv[0] : "tlv";
    const std::size_t slash = program.rfind('/');
    if (slash != std::string::npos)
        program.erase(0, slash + 1);
    talven::Model prototype;
    const int status = talven::run_tlv(program, argc - 1, argv + 1, prototype, stdout, stderr);
    talven::destroy_model(prototype);
    return status;
}
