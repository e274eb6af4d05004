#!/usr/bin/env bash
# tlv as a user of gzip, xz or zstd runs it: files compressed and restored
# in place, -k, -c, -t, -f, several files, standard streams, a terminal
# refused, an existing target refused, damage rejected, a bare stream read
# without its order, an interrupted run. Each case checks the bytes, the
# exit status, the message, and that nothing is left behind or lost.
#
#   tests/cli/tlv_habits.sh DATAGEN TALVEN TLV
set -uo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 DATAGEN TALVEN TLV" >&2
    exit 2
fi
datagen=$(realpath "$1") talven=$(realpath "$2") tlv=$(realpath "$3")
untlv=$(dirname "$tlv")/untlv
magic=$(cd "$(dirname "$0")/../../packaging" && pwd)/talven.magic

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $case_name: $*" >&2
    failures=$((failures + 1))
}

# Runs a case in a fresh folder with text.txt, notes.txt and the
# originals kept aside in ../keep.
start() {
    case_name=$1
    rm -rf "$scratch/w" "$scratch/keep"
    mkdir "$scratch/w" "$scratch/keep"
    "$datagen" text 40000 1 "$scratch/keep/text.txt"
    "$datagen" mixed 70000 2 "$scratch/keep/notes.txt"
    cp -p "$scratch/keep/"* "$scratch/w/"
    cd "$scratch/w" || exit 1
}

expect_status() {  # WANTED ACTUAL WHAT
    [[ $2 -eq $1 ]] || fail "$3: status $2, wanted $1"
}

same() {  # FILE ORIGINAL
    cmp -s "$1" "$scratch/keep/$2" || fail "$1 differs from the original $2"
}

only_files() {  # the folder holds exactly these names
    local listed wanted
    listed=$(ls -A | sort | tr '\n' ' ')
    wanted=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [[ $listed == "$wanted" ]] || fail "folder holds '$listed', wanted '$wanted'"
}

says() {  # FILE TEXT: the message file holds the text
    grep -qF -- "$2" "$1" || fail "message '$2' missing; got: $(cat "$1")"
}

# ---------------------------------------------------------------------------
start "in place and back, with the input's mode and times"
chmod 640 text.txt
touch -d '2021-06-01 12:00:00' text.txt
"$tlv" text.txt 2>err
expect_status 0 $? "compress"
only_files err notes.txt text.txt.tlv
[[ $(stat -c %a text.txt.tlv) == 640 ]] || fail "mode $(stat -c %a text.txt.tlv), wanted 640"
[[ $(stat -c %Y text.txt.tlv) == $(date -d '2021-06-01 12:00:00' +%s) ]] || fail "time not carried over"
[[ $(head -c 4 text.txt.tlv | od -An -tx1 | tr -d ' ') == 89544c56 ]] || fail "no magic number"
"$tlv" -d text.txt.tlv 2>err
expect_status 0 $? "decompress"
only_files err notes.txt text.txt
same text.txt text.txt
[[ $(stat -c %a text.txt) == 640 ]] || fail "mode not restored"
if command -v file >/dev/null; then
    "$tlv" -k notes.txt
    [[ $(file -b -m "$magic" notes.txt.tlv) == "Talven compressed data, version 1, order 3, blocks of 2^21 bytes" ]] \
        || fail "file(1) says: $(file -b -m "$magic" notes.txt.tlv)"
    rm notes.txt.tlv
fi
"$untlv" -k notes.txt.tlv 2>err
expect_status 1 $? "untlv of a missing file"
says err "tlv: notes.txt.tlv: No such file or directory"

start "-k keeps the input, untlv decompresses"
"$tlv" -k notes.txt
expect_status 0 $? "compress -k"
only_files notes.txt notes.txt.tlv text.txt
rm notes.txt
"$untlv" notes.txt.tlv
expect_status 0 $? "untlv"
only_files notes.txt text.txt
same notes.txt notes.txt

start "-c writes to standard output and keeps the input; -t checks and writes nothing"
"$tlv" -c text.txt >out.tlv
expect_status 0 $? "compress -c"
only_files notes.txt out.tlv text.txt
"$tlv" -t out.tlv
expect_status 0 $? "test a good file"
"$tlv" -dc out.tlv >back
expect_status 0 $? "decompress -c"
same back text.txt
only_files back notes.txt out.tlv text.txt

start "an existing target is refused without -f and replaced with it"
echo "precious" >text.txt.tlv
"$tlv" text.txt 2>err
expect_status 1 $? "refused"
says err "tlv: text.txt.tlv: already exists"
[[ $(cat text.txt.tlv) == precious ]] || fail "the existing target was touched"
same text.txt text.txt
"$tlv" -f text.txt
expect_status 0 $? "replaced with -f"
only_files err notes.txt text.txt.tlv
cp "$scratch/keep/text.txt" text.txt
"$tlv" -d text.txt.tlv 2>err
expect_status 1 $? "decompressing over an existing file"
says err "tlv: text.txt: already exists"
same text.txt text.txt
[[ -f text.txt.tlv ]] || fail "the compressed input was removed"

start "several files go on after a failed one, and the status says it failed"
"$tlv" text.txt missing.txt notes.txt 2>err
expect_status 1 $? "one missing"
says err "tlv: missing.txt: No such file or directory"
only_files err notes.txt.tlv text.txt.tlv
"$tlv" -d text.txt.tlv notes.txt.tlv
expect_status 0 $? "both back"
same text.txt text.txt
same notes.txt notes.txt

start "standard input to standard output, with no file and with -"
"$tlv" <text.txt | "$tlv" -d >back
expect_status 0 $? "pipe round trip"
same back text.txt
cat notes.txt | "$tlv" - | cat >n.tlv
"$tlv" -d - <n.tlv >back2
same back2 notes.txt
only_files back back2 n.tlv notes.txt text.txt

start "standard output on the very file read is refused"
"$tlv" -c text.txt >>text.txt 2>err
expect_status 1 $? "tlv -c x >> x"
says err "tlv: text.txt: is the file standard output writes to"
same text.txt text.txt

start "a standard stream closed at start is refused, not written to /dev/null"
"$tlv" -c text.txt >&- 2>err
expect_status 1 $? "tlv -c x with standard output closed"
says err "tlv: standard output: Bad file descriptor"
"$tlv" <&- >out.tlv 2>err2
expect_status 1 $? "tlv with standard input closed"
says err2 "tlv: standard input: Bad file descriptor"
[[ -s out.tlv ]] && fail "a frame of nothing was written for a closed input"
same text.txt text.txt
only_files err err2 out.tlv notes.txt text.txt

start "several files to standard output make frames one after another, read as one"
"$tlv" -c text.txt notes.txt >both.tlv
"$tlv" -dc both.tlv >both
cat "$scratch/keep/text.txt" "$scratch/keep/notes.txt" | cmp -s - both || fail "concatenation differs"

start "compressed data is not written to or read from a terminal"
if command -v script >/dev/null; then
    script -qec "'$tlv' <text.txt; echo status=\$?" /dev/null >term.log 2>&1
    says term.log "tlv: standard output: compressed data is not written to or read from a terminal"
    says term.log "status=1"
    "$tlv" -k text.txt
    script -qec "'$tlv' -d; echo status=\$?" /dev/null >term2.log 2>&1 </dev/null
    # script gives the command the terminal as standard input too
    says term2.log "tlv: standard input: compressed data is not written to or read from a terminal"
    script -qec "'$tlv' -dc text.txt.tlv >/dev/null; echo status=\$?" /dev/null >term3.log 2>&1
    says term3.log "status=0"
else
    echo "skipped: no script(1) for a terminal" >&2
fi

start "a damaged framed file is rejected with status 1, and nothing is left or lost"
"$tlv" notes.txt
size=$(stat -c %s notes.txt.tlv)
cp notes.txt.tlv good.tlv
printf '\x55' | dd of=notes.txt.tlv bs=1 seek=$((size / 2)) conv=notrunc status=none
"$tlv" -d notes.txt.tlv 2>err
expect_status 1 $? "damaged"
says err "tlv: notes.txt.tlv: The compressed file is damaged"
only_files err good.tlv notes.txt.tlv text.txt
"$tlv" -t notes.txt.tlv 2>err
expect_status 1 $? "test of a damaged file"
head -c $((size - 5)) good.tlv >cut.tlv
"$tlv" -d cut.tlv 2>err
expect_status 1 $? "truncated"
says err "tlv: cut.tlv: The compressed file is truncated"
only_files cut.tlv err good.tlv notes.txt.tlv text.txt

start "a bare stream of talven is read without its order"
"$talven" -o 5 -f text.txt -c bare.tlv >/dev/null 2>&1
rm text.txt
"$tlv" -d bare.tlv 2>err
expect_status 0 $? "bare stream"
same bare text.txt
"$talven" -o 2 -f notes.txt -c n.bare >/dev/null 2>&1
"$tlv" -dc <n.bare >n.out
expect_status 0 $? "bare stream from a pipe"
same n.out notes.txt
echo "not compressed at all, by anything" >junk.tlv
"$tlv" -d junk.tlv 2>err
expect_status 1 $? "neither a frame nor a bare stream"
[[ -e junk ]] && fail "output left for junk"
true

start "warnings: a wrong suffix, a file already compressed, a folder"
mkdir sub
"$tlv" -d text.txt 2>err
expect_status 2 $? "unknown suffix"
says err "tlv: text.txt: does not end in .tlv -- ignored"
"$tlv" -k text.txt
"$tlv" text.txt.tlv 2>err
expect_status 2 $? "already compressed"
"$tlv" -q sub 2>err
expect_status 2 $? "a folder, quietly"
[[ -s err ]] && fail "-q printed: $(cat err)"
true

start "options: -o and -0..-7, --best, -T, --help, --version, bad words"
"$tlv" -c -o 7 text.txt >o7.tlv && "$tlv" -c -7 text.txt >seven.tlv
cmp -s o7.tlv seven.tlv || fail "-7 differs from -o 7"
[[ $(od -An -tx1 -j5 -N1 o7.tlv | tr -d ' ') == 07 ]] || fail "order not recorded"
"$tlv" -c --order=-1 text.txt >minus1.tlv
[[ $(od -An -tx1 -j5 -N1 minus1.tlv | tr -d ' ') == ff ]] || fail "order -1 not recorded"
"$tlv" -c --best -v text.txt >best.tlv 2>err
expect_status 0 $? "--best"
says err "tlv: text.txt: order"
"$tlv" -dc best.tlv | cmp -s - text.txt || fail "--best round trip"
"$tlv" --help >help
expect_status 0 $? "--help"
says help "Usage: tlv [OPTION]... [FILE]..."
"$tlv" -V >version
says version "tlv (Talven)"
"$tlv" -x 2>err
expect_status 1 $? "unknown option"
says err "tlv: unknown option '-x'"
"$tlv" -o 8 text.txt 2>err
expect_status 1 $? "order 8"
"$tlv" -c -- -dashed 2>err
expect_status 1 $? "-- then a name"
says err "tlv: -dashed: No such file or directory"

start "blocks on threads: -T 1 and -T 4 write the same bytes, from a file and a pipe"
"$datagen" mixed 17M 3 big
"$tlv" -c -o 0 -T 1 big >one.tlv
"$tlv" -c -o 0 -T 4 big >four.tlv
cmp -s one.tlv four.tlv || fail "-T 4 differs from -T 1"
cat big | "$tlv" -o 0 -T 4 | cmp -s - one.tlv || fail "from a pipe differs"
"$tlv" -dc -T 4 four.tlv | cmp -s - big || fail "threaded round trip"

start "an interrupted run leaves no partial output and keeps its input"
mkfifo slow
(cat text.txt; exec sleep 30) >slow &
feeder=$!
"$tlv" -f slow 2>err &
runner=$!
for _ in $(seq 1 100); do
    compgen -G ".untalven-*" >/dev/null && break
    sleep 0.05
done
compgen -G ".untalven-*" >/dev/null || fail "no temporary output seen"
kill -TERM $runner
wait $runner
status=$?
kill $feeder 2>/dev/null
wait $feeder 2>/dev/null
[[ $status -eq 143 ]] || fail "status $status after SIGTERM, wanted 143"
only_files err notes.txt slow text.txt

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all tlv habits hold"
