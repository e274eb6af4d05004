#!/usr/bin/env bash
# Proves the Debian packages: builds the three with the one cpack command,
# installs them with apt-get as a user would, uses what they installed (the
# programs on the PATH for a round trip and an order search, the manual
# pages through man, the header and library for a small program, linked
# with the shared library), removes them and checks that every file they
# brought is gone.
#
#   packaging/test_deb.sh [BUILD_DIR]     (default: build/deb in the repo)
#
# It installs packages system-wide, so it needs root and is not part of
# the test suite (the suite's install.deb reads the packages without
# installing them). It refuses to run when one of the packages, or a talven
# program of another origin, is installed already, so that it never
# replaces or removes anything it did not bring.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/deb}

packages=(talven libtalven0.1 libtalven-dev)
if ((EUID != 0)); then
    echo "test_deb.sh installs packages: run it as root" >&2
    exit 2
fi
for package in "${packages[@]}"; do
    if dpkg -s "$package" > /dev/null 2>&1; then
        echo "a package named $package is installed already; remove it first" >&2
        exit 2
    fi
done
for path in /usr/bin/talven /usr/bin/untalven /usr/include/talven /usr/lib/libtalven.so; do
    if [[ -e $path ]]; then
        echo "$path exists already and is not from a package; not touching it" >&2
        exit 2
    fi
done

step() { printf '\n== %s\n' "$*"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

step "building the packages"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build"
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages"
debs=()
for package in "${packages[@]}"; do
    deb=$(echo "$build/packages/${package}"_*.deb)
    [[ -f $deb ]] || { echo "cpack made no ${package}_*.deb" >&2; exit 1; }
    dpkg-deb --info "$deb"
    debs+=("$(realpath "$deb")")
done
dpkg-deb --field "${debs[0]}" Depends | grep -q 'libc6' || fail "talven does not depend on libc6"

scratch=$(mktemp -d)
installed=false
cleanup() {
    if $installed; then
        echo "removing the package after a failure"
        DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}" > /dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

step "installing ${packages[*]}"
# apt-get takes a local package only by a path with a slash in it.
DEBIAN_FRONTEND=noninteractive apt-get install -y "${debs[@]}"
installed=true
dpkg -L "${packages[@]}" | sort -u > "$scratch/files"
while read -r package file; do
    [[ -f $file ]] || fail "$file is not installed"
    [[ $(dpkg -S "$file" 2> /dev/null) == "$package: $file" ]] || fail "$file is not listed as $package's"
done << 'END'
talven /usr/bin/talven
talven /usr/bin/untalven
talven /usr/share/man/man1/talven.1.gz
talven /usr/share/man/man1/untalven.1.gz
talven /usr/share/doc/talven/README.md
talven /usr/share/doc/talven/copyright
libtalven0.1 /usr/lib/libtalven.so.0.1
libtalven0.1 /usr/share/doc/libtalven0.1/copyright
libtalven-dev /usr/lib/libtalven.so
libtalven-dev /usr/lib/libtalven.a
libtalven-dev /usr/include/talven/talven.h
libtalven-dev /usr/lib/cmake/talven/talvenConfig.cmake
libtalven-dev /usr/share/doc/libtalven-dev/copyright
END

step "a round trip with the installed programs"
cd "$scratch"
[[ $(command -v talven) == /usr/bin/talven ]] || fail "talven on the PATH is $(command -v talven)"
cp "$repo/README.md" notes.txt
talven -o 4 -f notes.txt -c notes.tlv
untalven -o 4 -c notes.tlv -f notes.back
cmp notes.txt notes.back || fail "talven then untalven changed the file"
untalven -o auto -c notes.tlv -f notes.auto | tee search.log
grep -q 'Found order 4' search.log || fail "untalven -o auto did not find order 4"
cmp notes.txt notes.auto || fail "the order search restored other bytes"
printf '%s compressed to %s bytes and back\n' "$(stat -c %s notes.txt)" "$(stat -c %s notes.tlv)"

step "the manual pages"
if command -v man > /dev/null; then
    for page in talven untalven; do
        [[ $(man -w "$page") == /usr/share/man/man1/$page.1.gz ]] || fail "man finds $(man -w "$page") for $page"
        warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 > /dev/null)
        [[ -z $warnings ]] || fail "man $page warns: $warnings"
        MANWIDTH=80 man "$page" 2> /dev/null | tr -s '[:space:]' ' ' | grep -q 'does not record the order' \
            || fail "man $page does not say that the order is not recorded"
    done
    echo "man talven and man untalven render without warnings"
else
    echo "man is not installed; only the files were checked"
fi

step "a program built on the installed header and library"
cat > embed.cpp << 'EOF'
#include <talven/talven.hpp>
#include <cstdio>
#include <string>
int main()
{
    const std::string text = "a program that embeds talven, a program that embeds talven";
    std::vector<std::uint8_t> packed, back;
    talven::Settings settings;
    settings.order = 2;
    const auto data = reinterpret_cast<const std::uint8_t *>(text.data());
    if (!talven::compress(data, text.size(), packed, settings).ok)
        return 1;
    const talven::Result result = talven::decompress(packed.data(), packed.size(), back, settings);
    std::printf("%zu -> %zu -> %zu bytes\n", text.size(), packed.size(), back.size());
    return result.ok && std::string(back.begin(), back.end()) == text ? 0 : 1;
}
EOF
c++ -std=c++17 -Wall -Wextra embed.cpp -ltalven -o embed || fail "a program does not build on the installed library"
[[ -x embed ]] && { ./embed || fail "the embedding program failed"; }
objdump -p embed | grep -q 'NEEDED *libtalven\.so\.0\.1' || fail "the program is not linked with libtalven.so.0.1"

step "removing the packages"
DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}"
installed=false
# Purged, not only removed: the library package's maintainer scripts would
# keep it in dpkg's records otherwise.
for package in "${packages[@]}"; do
    if dpkg -s "$package" > /dev/null 2>&1; then
        fail "dpkg still knows $package: $(dpkg -s "$package" | grep '^Status')"
    fi
done
left=0
while read -r path; do
    if [[ -f $path || -L $path ]]; then
        echo "left behind: $path"
        left=$((left + 1))
    fi
done < "$scratch/files"
((left == 0)) || fail "$left files of the packages are left behind"
[[ -e /usr/include/talven || -e /usr/lib/cmake/talven ]] && fail "the packages' own folders are left behind"
hash -r
command -v talven > /dev/null && fail "talven is still on the PATH"

if ((failures)); then
    printf '\n%d failures\n' "$failures"
    exit 1
fi
printf '\nthe Debian packages build, install, work and remove cleanly\n'
