// tlv's command line, read as gzip, xz and zstd read theirs.
//
// Short options may be grouped ("-dkv"); an option's value follows it at
// once or as the next word ("-o3", "-o 3", "-T4", "-T 4"); long options
// take theirs after "=" or as the next word ("--threads=4"). "--" ends the
// options; "-" alone is a file name (standard input). Options and file
// names may be mixed; a later option overrides an earlier one.
//
//   -d --decompress --uncompress   decompress      -z --compress   compress
//   -t --test       check, write nothing           -c --stdout     to standard output
//   -k --keep       keep the input                 -f --force      replace, write to a terminal
//   -q --quiet      no warnings                    -v --verbose    progress and a line per file
//   -o N --order=N  order -1..7                    -0 ... -7       order 0 ... 7
//   --best          the order that compresses the first MiB best
//   -T N --threads=N   threads, 0 for the machine's cores (the default)
//   --raw           write a bare stream, as talven -o N does
//   -h --help       -V --version
#pragma once

#include <string>
#include <vector>

namespace talven {

enum class TlvMode { compress, decompress, test };

// What the command line asks for. `failure` is non-empty after a usage
// error: the text to print after "tlv: ".
struct TlvOptions {
    TlvMode mode = TlvMode::compress;
    bool to_stdout = false;
    bool keep = false;
    bool force = false;
    int verbosity = 1;  // 0 quiet, 1 normal, 2 verbose
    int order = 3;
    bool best = false;
    int threads = 0;
    bool raw = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
    std::string failure;
};

// Reads the words after the program's name. `program` is the name the
// program was called by (its last path component): "untlv" decompresses
// and "tlvcat" decompresses to standard output, as gunzip and zcat.
TlvOptions parse_tlv_options(const std::string &program, int argc, const char *const *argv);

}  // namespace talven
