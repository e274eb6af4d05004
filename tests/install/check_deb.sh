#!/usr/bin/env bash
# The Debian packages as the one packaging command makes them, read with
# dpkg-deb without installing anything: three packages, each file in the
# package it belongs to and in no other, together exactly what
# `cmake --install` lays out (the licence and the examples aside, which
# Debian keeps in its own places), the library package named after the
# soname of the library it holds, the dependencies between them, the
# shlibs file and ldconfig trigger, and in each package a copyright file
# whose licence is LICENSE's and the changelog of this version.
#
#   check_deb.sh BUILD_DIR SOURCE_DIR VERSION HAS_TLV [CPACK]
#
# HAS_TLV: 1 when the build has the tlv program, whose files must then be
# in the programs' package too. CPACK: the cpack of the CMake that
# configured the build (default: cpack on the PATH). Skipped (status 77)
# without dpkg-shlibdeps and file, which cpack needs for the dependency list
# (Debian: dpkg-dev, file).
set -euo pipefail
build=$1 source=$2 version=$3 has_tlv=$4 cpack=${5:-cpack}

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file readelf; do
    if ! command -v "$tool" > /dev/null; then
        echo "$tool is not installed (Debian: dpkg-dev, file, binutils); skipped"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)

# The three packages, found by name; the library's name is checked below.
declare -A deb_of
for deb in "$scratch"/out/*.deb; do
    deb_of[$(dpkg-deb --field "$deb" Package)]=$deb
done
library=
for name in "${!deb_of[@]}"; do
    [[ $name == libtalven[0-9]* ]] && library=$name
done
for name in talven "$library" libtalven-dev; do
    [[ -n $name && -n ${deb_of[$name]:-} ]] || { fail "no package ${name:-libtalvenN}: ${!deb_of[*]}"; exit 1; }
    [[ $(basename "${deb_of[$name]}") == "${name}_${version}_$arch.deb" ]] \
        || fail "$name is in $(basename "${deb_of[$name]}"), not ${name}_${version}_$arch.deb"
done
((${#deb_of[@]} == 3)) || fail "cpack made ${#deb_of[@]} packages, not 3: ${!deb_of[*]}"
packages=(talven "$library" libtalven-dev)

# Each package's files (all but folders), as paths without the leading ./,
# owned by root; symbolic links listed with their target in links.
for name in "${packages[@]}"; do
    dpkg-deb --contents "${deb_of[$name]}" > "$scratch/$name.contents"
    awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$scratch/$name.contents" | sort > "$scratch/$name.files"
    awk '$1 ~ /^l/ { sub(/^\.\//, "", $6); print $6, $8 }' "$scratch/$name.contents" > "$scratch/$name.links"
    owners=$(awk '$2 != "root/root"' "$scratch/$name.contents")
    [[ -z $owners ]] || fail "$name has files not owned by root: $owners"
    mkdir -p "$scratch/root/$name"
    dpkg-deb --extract "${deb_of[$name]}" "$scratch/root/$name"
done

# The library package is named after the soname, as Debian names it: the
# name before .so, then the version after it (with a hyphen between when
# the name ends in a digit).
shared=$(grep -E '^usr/lib/libtalven\.so\.[0-9.]+$' "$scratch/$library.files" | tail -1)
soname=$(readelf -d "$scratch/root/$library/$shared" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
stem=${soname%%.so.*} soversion=${soname#*.so.}
[[ $stem == *[0-9] ]] && expected=$stem-$soversion || expected=$stem$soversion
[[ $library == "$expected" ]] || fail "the library package is $library, but its soname $soname makes it $expected"
[[ $shared == "usr/lib/libtalven.so.$version" ]] || fail "the library file is $shared, not usr/lib/libtalven.so.$version"

# Where each file belongs: package, then the path, or a folder ending in /.
# Every listed path must be in its package, and every file of a package
# under one of its own places.
required() {
    cat << EOF
talven usr/bin/talven
talven usr/bin/untalven
talven usr/share/man/man1/talven.1.gz
talven usr/share/man/man1/untalven.1.gz
talven usr/share/doc/talven/README.md
$library usr/lib/$soname
$library usr/lib/libtalven.so.$version
libtalven-dev usr/lib/libtalven.so
libtalven-dev usr/lib/libtalven.a
libtalven-dev usr/include/talven/talven.h
libtalven-dev usr/include/talven/talven.hpp
libtalven-dev usr/include/talven/talven_version.h
libtalven-dev usr/lib/pkgconfig/talven.pc
libtalven-dev usr/lib/cmake/talven/talvenConfig.cmake
libtalven-dev usr/lib/cmake/talven/talvenConfigVersion.cmake
libtalven-dev usr/lib/cmake/talven/talvenTargets.cmake
libtalven-dev usr/share/doc/libtalven-dev/examples/roundtrip_example.cpp
libtalven-dev usr/share/doc/libtalven-dev/examples/stream_example.c
EOF
    for name in "${packages[@]}"; do
        echo "$name usr/share/doc/$name/copyright"
        echo "$name usr/share/doc/$name/changelog.gz"
    done
    if ((has_tlv)); then
        printf 'talven %s\n' usr/bin/tlv usr/bin/untlv usr/bin/tlvcat usr/share/man/man1/tlv.1.gz \
            usr/share/man/man1/untlv.1.gz usr/share/man/man1/tlvcat.1.gz usr/share/talven/talven.magic
    fi
}
places() {
    cat << EOF
talven usr/bin/
talven usr/share/man/man1/
talven usr/share/doc/talven/
talven usr/share/talven/
$library usr/lib/libtalven.so.
$library usr/share/doc/$library/
libtalven-dev usr/lib/libtalven.so
libtalven-dev usr/lib/libtalven.a
libtalven-dev usr/include/talven/
libtalven-dev usr/lib/pkgconfig/talven.pc
libtalven-dev usr/lib/cmake/talven/
libtalven-dev usr/share/doc/libtalven-dev/
EOF
}
while read -r name path; do
    grep -qxF "$path" "$scratch/$name.files" || fail "$path is not in $name"
done < <(required)
for name in "${packages[@]}"; do
    mapfile -t own < <(places | awk -v n="$name" '$1 == n { print $2 }')
    while read -r path; do
        placed=false
        for place in "${own[@]}"; do
            # A place ending in / or . is a prefix, any other a file.
            if [[ $path == "$place" ]] || [[ $place == *[/.] && $path == "$place"* ]]; then
                placed=true
            fi
        done
        $placed || fail "$path is in $name, which is not its place"
    done < "$scratch/$name.files"
done
twice=$(for name in "${packages[@]}"; do cat "$scratch/$name.files"; done | sort | uniq -d)
[[ -z $twice ]] || fail "in two packages: $twice"

# Links point into the packages: the development link and the soname at the
# library, untlv at tlv.
while read -r name link target; do
    resolved=$(dirname "$link")/$target
    found=false
    for other in "${packages[@]}"; do
        grep -qxF "$resolved" "$scratch/$other.files" && found=true
    done
    $found || fail "$link in $name points at $target, which no package holds"
done < <(for name in "${packages[@]}"; do sed "s/^/$name /" "$scratch/$name.links"; done)
grep -qx "usr/lib/libtalven.so $soname" "$scratch/libtalven-dev.links" \
    || fail "usr/lib/libtalven.so does not point at $soname"

# Together they hold what a plain install does, under /usr: apart from the
# licence and the examples in share/doc/talven, which Debian keeps in the
# copyright files and in libtalven-dev's share/doc, and the copyright files
# and changelogs that only the packages carry.
cmake --install "$build" --prefix "$scratch/plain" > "$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }
(cd "$scratch/plain" && find . ! -type d | sed 's|^\./|usr/|') \
    | grep -vxE 'usr/share/doc/talven/(LICENSE|examples/.*)' | sort > "$scratch/plain.files"
for name in "${packages[@]}"; do cat "$scratch/$name.files"; done \
    | grep -vxE 'usr/share/doc/[^/]+/(copyright|changelog\.gz)|usr/share/doc/libtalven-dev/examples/.*' \
    | sort > "$scratch/packaged.files"
missing=$(comm -23 "$scratch/plain.files" "$scratch/packaged.files")
extra=$(comm -13 "$scratch/plain.files" "$scratch/packaged.files")
[[ -z $missing ]] || fail "installed but in no package: $missing"
[[ -z $extra ]] || fail "packaged but not installed by cmake --install: $extra"
for example in roundtrip_example.cpp stream_example.c; do
    cmp -s "$scratch/root/libtalven-dev/usr/share/doc/libtalven-dev/examples/$example" "$source/examples/$example" \
        || fail "libtalven-dev's $example is not examples/$example"
done

# The control fields.
field() { dpkg-deb --field "${deb_of[$1]}" "$2"; }
for name in "${packages[@]}"; do
    [[ $(field "$name" Version) == "$version" ]] || fail "$name has version $(field "$name" Version)"
    [[ $(field "$name" Architecture) == "$arch" ]] || fail "$name is for $(field "$name" Architecture)"
    [[ -n $(field "$name" Maintainer) ]] || fail "$name has no maintainer"
    description=$(field "$name" Description)
    (($(wc -l <<< "$description") >= 2)) || fail "$name has no long description: $description"
done
[[ $(field talven Section) == utils ]] || fail "talven is in section $(field talven Section)"
[[ $(field "$library" Section) == libs ]] || fail "$library is in section $(field "$library" Section)"
[[ $(field libtalven-dev Section) == libdevel ]] || fail "libtalven-dev is in section $(field libtalven-dev Section)"
# depends NAME PACKAGE [RELATION]: NAME's Depends names PACKAGE, with
# exactly RELATION when given.
depends() {
    local relations
    relations=$(field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//')
    if [[ -n ${3:-} ]]; then
        grep -qxF "$2 ($3)" <<< "$relations"
    else
        grep -qE "^${2//+/\\+}( \(.*\))?$" <<< "$relations"
    fi
}
depends libtalven-dev "$library" "= $version" || fail "libtalven-dev does not depend on $library (= $version): $(field libtalven-dev Depends)"
# The dependencies that dpkg-shlibdeps reads off the programs and the
# library, and the library package wherever a file is linked with it.
for name in talven "$library"; do
    depends "$name" libc6 || fail "$name does not depend on libc6: $(field "$name" Depends)"
    depends "$name" libstdc++6 || fail "$name does not depend on libstdc++6: $(field "$name" Depends)"
done
for name in "${packages[@]}"; do
    while read -r path; do
        file="$scratch/root/$name/$path"
        [[ -f $file && ! -L $file && $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]] || continue
        if readelf -d "$file" | grep -q "Shared library: \[$soname\]"; then
            depends "$name" "$library" ">= $version" || depends "$name" "$library" "= $version" \
                || fail "$path in $name is linked with $soname, but $name does not depend on $library"
        fi
    done < "$scratch/$name.files"
done

# The library's control files: the shlibs line that packages linked with
# it take their dependency from, and the ldconfig trigger.
dpkg-deb --control "${deb_of[$library]}" "$scratch/control"
[[ $(cat "$scratch/control/shlibs" 2> /dev/null) == "$stem $soversion $library (>= $version)" ]] \
    || fail "$library's shlibs file: $(cat "$scratch/control/shlibs" 2> /dev/null)"
grep -qx 'activate-noawait ldconfig' "$scratch/control/triggers" 2> /dev/null || fail "$library does not trigger ldconfig"

# Each package's copyright file: machine-readable, the licence's text the
# text of LICENSE after its copyright line, the year and holders the same.
licence_text=$(sed '1,/^Copyright/d' "$source/LICENSE" | sed '/./,$!d')
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
for name in "${packages[@]}"; do
    copyright="$scratch/root/$name/usr/share/doc/$name/copyright"
    [[ -f $copyright ]] || continue
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        || fail "$name's copyright file is not in the machine-readable format"
    grep -qxF "Copyright: $holder" "$copyright" || fail "$name's copyright file does not name $holder"
    text=$(sed '1,/^License: Expat$/d' "$copyright" | sed 's/^ //; s/^\.$//')
    [[ $text == "$licence_text" ]] || fail "$name's copyright file does not give the licence of LICENSE"
    changelog="$scratch/root/$name/usr/share/doc/$name/changelog.gz"
    [[ -f $changelog ]] || continue
    gzip -dc "$changelog" | cmp -s - "$source/packaging/debian/changelog" || fail "$name's changelog is not packaging/debian/changelog"
    [[ $(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version) == "$version" ]] \
        || fail "$name's changelog has no entry for version $version"
done

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "Debian packages: ${packages[*]}, every check passed"
