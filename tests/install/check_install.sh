#!/usr/bin/env bash
# What `cmake --install` delivers, used the way a user and an embedding
# program use it: installed into a scratch prefix, every file in its place,
# the installed programs doing a round trip, the header standing alone as
# C++17, the archive free of the programs' own logic, and the example built
# on its own against the installed CMake package, giving talven's bytes.
#
#   check_install.sh BUILD_DIR SOURCE_DIR CXX_COMPILER GENERATOR [CXX_FLAGS]
#
# CXX_FLAGS: the build's own compiler flags, which a program linked with its
# archive needs too (a sanitized build's archive needs the sanitizers).
set -euo pipefail
build=$1 source=$2 cxx=$3 generator=$4 flags=${5:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }

for file in bin/talven bin/untalven; do
    [[ -x $prefix/$file ]] || fail "$file is not installed as a program"
done
for page in talven.1 untalven.1; do
    packed=$prefix/share/man/man1/$page.gz
    if [[ -f $packed ]]; then
        gzip -dc "$packed" | cmp -s - "$source/man/$page" || fail "$page.gz is not the page in man/"
    else
        fail "share/man/man1/$page.gz is not installed"
    fi
done
[[ -f $prefix/lib/libtalven.a ]] || fail "lib/libtalven.a is not installed"
cmp -s "$prefix/include/talven/talven.h" "$source/include/talven/talven.h" || fail "include/talven/talven.h is not installed"
[[ -f $prefix/lib/cmake/talven/talvenConfig.cmake ]] || fail "the CMake package is not installed"
[[ -f $prefix/lib/cmake/talven/talvenConfigVersion.cmake ]] || fail "the CMake package has no version file"

# The installed programs.
cp "$source/README.md" "$scratch/text"
"$prefix/bin/talven" -o 5 -f "$scratch/text" -c "$scratch/text.tlv" > /dev/null 2>&1 || fail "installed talven failed"
"$prefix/bin/untalven" -o 5 -c "$scratch/text.tlv" -f "$scratch/text.back" > /dev/null 2>&1 || fail "installed untalven failed"
cmp -s "$scratch/text" "$scratch/text.back" || fail "the installed programs did not round-trip"

# The header includes all it needs and asks for no more than C++17.
printf '#include <talven/talven.h>\nint main() { return talven::DEFAULT_ORDER == 3 ? 0 : 1; }\n' > "$scratch/alone.cpp"
"$cxx" $flags -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$prefix/include" "$scratch/alone.cpp" \
    || fail "the installed header does not compile alone as C++17"

# The archive holds the library, not the programs' option parsing or files.
symbols=$(nm -C "$prefix/lib/libtalven.a" 2> /dev/null)
grep -q ' T talven::compress(' <<< "$symbols" || fail "libtalven.a does not define talven::compress"
grep -q ' T talven::decompress(' <<< "$symbols" || fail "libtalven.a does not define talven::decompress"
if grep -Eq ' T talven::(run_talven|run_untalven|parse_option_words|create_output)\(' <<< "$symbols"; then
    fail "libtalven.a holds the programs' logic"
fi

# The example on its own, against the installed package only.
if cmake -S "$source/examples" -B "$scratch/example" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" > "$scratch/example.log" 2>&1 \
    && cmake --build "$scratch/example" >> "$scratch/example.log" 2>&1; then
    if "$scratch/example/talven_example" "$scratch/text" "$scratch/text.example" 5 > "$scratch/report" 2>&1; then
        cmp -s "$scratch/text.example" "$scratch/text.tlv" || fail "the installed example's bytes differ from talven's"
    else
        fail "the installed example failed: $(cat "$scratch/report")"
    fi
else
    cat "$scratch/example.log"
    fail "the example does not build against the installed package"
fi

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "install: every check passed"
