#!/usr/bin/env bash
# The Python package's tests, as ctest runs them (tests/python/CMakeLists.txt):
# build and install the package from the source tree with pip, into this
# build tree only, then run pytest on tests/python with the same interpreter.
#
#   run_tests.sh PYTHON SOURCE_DIR WORK_DIR TALVEN TLV DATAGEN [PYTEST ARGUMENTS...]
#
# PYTHON is Debian's /usr/bin/python3 (another python3 may come first on
# PATH). pip builds in the folder it is given, so it is given a copy of
# python/ in WORK_DIR, told where the library's sources are
# (TALVEN_SOURCE_DIR): the source tree stays clean, and the copy keeps its
# objects from one run to the next. --target installs into WORK_DIR/site,
# which no other interpreter or environment sees; --no-index and
# --no-build-isolation keep pip from any registry: the build uses Debian's
# setuptools and wheel as installed.
set -euo pipefail
python=$1 source=$2 work=$3 talven=$4 tlv=$5 datagen=$6
shift 6

missing=()
for module in pip setuptools wheel pytest hypothesis; do
    "$python" -c "import $module" 2>/dev/null || missing+=("python3-$module")
done
if ((${#missing[@]})); then
    echo "$python lacks ${missing[*]} (Debian packages; .ci/run installs them)" >&2
    exit 1
fi

mkdir -p "$work/package"
# The copy keeps the times of the files (tar), so that an unchanged source
# rebuilds nothing; a build folder or metadata of the source tree stays out.
tar -C "$source/python" --exclude=./build --exclude='./*.egg-info' --exclude=__pycache__ -cf - . |
    tar -C "$work/package" -xf -
rm -rf "$work/site"
TALVEN_SOURCE_DIR="$source" TALVEN_ASSERTS=1 \
    "$python" -m pip install --quiet --no-build-isolation --no-index --no-deps --disable-pip-version-check --root-user-action=ignore \
    --target "$work/site" "$work/package"

cd "$work"
PYTHONPATH="$work/site" TALVEN_PROGRAM="$talven" TLV_PROGRAM="$tlv" TALVEN_DATAGEN="$datagen" \
    PYTHONDONTWRITEBYTECODE=1 "$python" -m pytest -p no:cacheprovider -q "$source/tests/python" "$@"
