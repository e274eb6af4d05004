#!/usr/bin/env bash
# A manual page renders without a single warning from man and groff, has
# the usual sections, and says plainly that the order is not recorded.
# Skipped (status 77) where man is not installed.
#
#   check_man.sh PAGE
set -euo pipefail
page=$1

if ! command -v man > /dev/null; then
    echo "man is not installed (Debian: man-db); skipped"
    exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
[[ -z $warnings ]] || fail "man warns:"$'\n'"$warnings"

text=$(MANWIDTH=80 man -l "$page" 2> /dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<< "$text" || fail "no section $section"
done
# Phrases may be broken across lines: look for them in the text as one line.
flat=$(tr -s '[:space:]' ' ' <<< "$text")
grep -q 'does not record the order' <<< "$flat" || fail "the page does not say that the order is not recorded"
grep -q 'untalven -o auto' <<< "$flat" || fail "the page does not name untalven -o auto"

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "$(basename "$page"): renders cleanly"
