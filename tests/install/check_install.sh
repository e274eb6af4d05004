#!/usr/bin/env bash
# What `cmake --install` delivers, used the way a user and an embedding
# program use it: installed into a scratch prefix, every file in its place,
# the installed programs doing a round trip, the headers standing alone (C
# as C99, the C++ layer as C++17), the shared library with its soname and
# nothing but the public calls exported, the archive free of the programs'
# own logic, the version the same everywhere, and the examples built on
# their own against the installed prefix, both with the CMake package and
# with pkg-config (shared and static), giving talven's bytes.
#
#   check_install.sh BUILD_DIR SOURCE_DIR CXX_COMPILER C_COMPILER GENERATOR VERSION [FLAGS [LINK_FLAGS]]
#
# FLAGS, LINK_FLAGS: the build's own compiler and program link flags, which
# a program linked with its libraries needs too (a sanitized build's
# libraries need the sanitizers, and a C program the sanitizers' C++ part).
set -euo pipefail
build=$1 source=$2 cxx=$3 cc=$4 generator=$5 version=$6 flags=${7:-} ldflags=${8:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }

for file in bin/talven bin/untalven bin/tlv bin/untlv bin/tlvcat; do
    [[ -x $prefix/$file ]] || fail "$file is not installed as a program"
done
for page in talven.1 untalven.1 tlv.1; do
    grep -q "^\.TH .* \"talven $version\"" "$source/man/$page" || fail "man/$page does not name version $version"
    packed=$prefix/share/man/man1/$page.gz
    if [[ -f $packed ]]; then
        gzip -dc "$packed" | cmp -s - "$source/man/$page" || fail "$page.gz is not the page in man/"
    else
        fail "share/man/man1/$page.gz is not installed"
    fi
done
[[ -f $prefix/lib/libtalven.a ]] || fail "lib/libtalven.a is not installed"
for header in talven.h talven.hpp; do
    cmp -s "$prefix/include/talven/$header" "$source/include/talven/$header" || fail "include/talven/$header is not installed"
done
grep -q "^#define TALVEN_VERSION_STRING \"$version\"$" "$prefix/include/talven/talven_version.h" 2> /dev/null \
    || fail "include/talven/talven_version.h does not give version $version"
[[ -f $prefix/lib/cmake/talven/talvenConfig.cmake ]] || fail "the CMake package is not installed"
[[ -f $prefix/lib/cmake/talven/talvenConfigVersion.cmake ]] || fail "the CMake package has no version file"
[[ -f $prefix/lib/pkgconfig/talven.pc ]] || fail "lib/pkgconfig/talven.pc is not installed"

# The shared library: found by its link name, named by its soname, and
# exporting the calls of talven.h and nothing else of its own (weak objects
# that a compiler emits for templates and type information, as clang's
# sanitizers do, are not the library's).
shared=$prefix/lib/libtalven.so
if [[ -L $shared ]]; then
    soname=$(objdump -p "$shared" | awk '$1 == "SONAME" { print $2 }')
    [[ $soname == libtalven.so.* && -e $prefix/lib/$soname ]] || fail "libtalven.so has soname '$soname', not an installed libtalven.so.N"
    exported=$(nm -D --defined-only "$shared" | awk '$2 !~ /^[VWvw]$/ { print $3 }' | sort)
    grep -qx talven_compress_bound <<< "$exported" || fail "libtalven.so does not export talven_compress_bound"
    others=$(grep -v '^talven_' <<< "$exported" | grep -v '^_init$\|^_fini$' || true)
    [[ -z $others ]] || fail "libtalven.so exports more than the public calls: $(tr '\n' ' ' <<< "$others")"
else
    fail "lib/libtalven.so is not installed as a link to the versioned library"
fi
# The installed programs.
cp "$source/README.md" "$scratch/text"
"$prefix/bin/talven" -o 5 -f "$scratch/text" -c "$scratch/text.tlv" > /dev/null 2>&1 || fail "installed talven failed"
"$prefix/bin/untalven" -o 5 -c "$scratch/text.tlv" -f "$scratch/text.back" > /dev/null 2>&1 || fail "installed untalven failed"
cmp -s "$scratch/text" "$scratch/text.back" || fail "the installed programs did not round-trip"
"$prefix/bin/tlv" -c "$scratch/text" | "$prefix/bin/untlv" -c | cmp -s - "$scratch/text" \
    || fail "the installed tlv and untlv did not round-trip"
[[ -f $prefix/share/talven/talven.magic ]] || fail "share/talven/talven.magic is not installed"

# The headers include all they need: talven.h as C99 and as C++, talven.hpp
# as C++17.
printf '#include <talven/talven.h>\nint main(void) { return TALVEN_DEFAULT_ORDER == 3 ? 0 : 1; }\n' > "$scratch/alone.c"
"$cc" $flags -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$prefix/include" "$scratch/alone.c" \
    || fail "the installed talven.h does not compile alone as C99"
"$cxx" $flags -x c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$prefix/include" "$scratch/alone.c" \
    || fail "the installed talven.h does not compile alone as C++"
printf '#include <talven/talven.hpp>\nint main() { return talven::DEFAULT_ORDER == 3 ? 0 : 1; }\n' > "$scratch/alone.cpp"
"$cxx" $flags -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$prefix/include" "$scratch/alone.cpp" \
    || fail "the installed talven.hpp does not compile alone as C++17"

# The archive holds the library, not the programs' option parsing or files.
symbols=$(nm -C "$prefix/lib/libtalven.a" 2> /dev/null)
for call in talven_compress_buffer talven_decompress_stream talven_stream_process talven_version; do
    grep -q " T $call\$" <<< "$symbols" || fail "libtalven.a does not define $call"
done
if grep -Eq ' T talven::(run_talven|run_untalven|parse_option_words|create_output)\(' <<< "$symbols"; then
    fail "libtalven.a holds the programs' logic"
fi

# Both examples against a stream of talven's: the same bytes, and the C one
# reads them back in pieces. check_examples LABEL DIR
check_examples() {
    local label=$1 dir=$2
    if "$dir/talven_example" "$scratch/text" "$scratch/text.$label" 5 > "$scratch/report" 2>&1; then
        cmp -s "$scratch/text.$label" "$scratch/text.tlv" || fail "$label: the C++ example's bytes differ from talven's"
    else
        fail "$label: the C++ example failed: $(cat "$scratch/report")"
    fi
    if "$dir/talven_stream_example" "$scratch/text" "$scratch/text.$label.c" 5 > "$scratch/report" 2>&1; then
        cmp -s "$scratch/text.$label.c" "$scratch/text.tlv" || fail "$label: the C example's bytes differ from talven's"
        grep -qx "Talven $version (header $version)" "$scratch/report" || fail "$label: the C example's version line: $(head -1 "$scratch/report")"
    else
        fail "$label: the C example failed: $(cat "$scratch/report")"
    fi
}

# The examples on their own, against the installed package only.
if cmake -S "$source/examples" -B "$scratch/example" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DCMAKE_PREFIX_PATH="$prefix" > "$scratch/example.log" 2>&1 \
    && cmake --build "$scratch/example" >> "$scratch/example.log" 2>&1; then
    check_examples cmake "$scratch/example"
else
    cat "$scratch/example.log"
    fail "the examples do not build against the installed CMake package"
fi

# The same with pkg-config: against the shared library (found at run time
# through the rpath given here, as an uninstalled prefix needs), and against
# the archive, which needs the Libs.private of talven.pc.
if command -v pkg-config > /dev/null; then
    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
    pkg-config --exists talven || fail "pkg-config does not find talven.pc"
    [[ $(pkg-config --modversion talven) == "$version" ]] || fail "talven.pc gives version $(pkg-config --modversion talven)"
    cflags=$(pkg-config --cflags talven) libs=$(pkg-config --libs talven)
    mkdir -p "$scratch/pc" "$scratch/pc_static"
    # shellcheck disable=SC2086
    if "$cc" $flags $cflags -o "$scratch/pc/talven_stream_example" "$source/examples/stream_example.c" $libs \
            -Wl,-rpath,"$prefix/lib" $ldflags 2> "$scratch/pc.log" \
        && "$cxx" $flags -std=c++17 $cflags -o "$scratch/pc/talven_example" "$source/examples/roundtrip_example.cpp" \
            $libs -Wl,-rpath,"$prefix/lib" $ldflags 2>> "$scratch/pc.log"; then
        check_examples pkg-config "$scratch/pc"
        needed=$(objdump -p "$scratch/pc/talven_stream_example")
        grep -q 'NEEDED *libtalven\.so' <<< "$needed" || fail "pkg-config --libs talven did not link the shared library"
    else
        fail "the examples do not build with pkg-config --cflags --libs talven: $(cat "$scratch/pc.log")"
    fi
    private=$(pkg-config --static --libs-only-l talven | sed 's/-ltalven//')
    # shellcheck disable=SC2086
    if "$cc" $flags $cflags -o "$scratch/pc_static/talven_stream_example" "$source/examples/stream_example.c" \
            -L"$prefix/lib" -Wl,-Bstatic -ltalven -Wl,-Bdynamic $private $ldflags 2> "$scratch/pc.log"; then
        "$scratch/pc_static/talven_stream_example" "$scratch/text" "$scratch/text.static" 5 > /dev/null 2>&1 \
            && cmp -s "$scratch/text.static" "$scratch/text.tlv" || fail "the C example linked with the archive failed"
        needed=$(objdump -p "$scratch/pc_static/talven_stream_example")
        if grep -q 'NEEDED *libtalven' <<< "$needed"; then
            fail "the C example linked with the archive still needs libtalven.so"
        fi
    else
        fail "the C example does not link with the archive and pkg-config --static: $(cat "$scratch/pc.log")"
    fi
else
    fail "pkg-config is not installed (Debian: pkgconf)"
fi

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "install: every check passed"
