"""What the package's tests share: the inputs, the built programs.

The tests run under the interpreter the package was built for (Debian's
/usr/bin/python3, see run_tests.sh) against the package installed into the
build tree. The C side comes from the same CMake build: the `talven`
program for the bare streams the library writes, the `tlv` program for its
frames, `talven_datagen` for the same seeded inputs the C tests use.
"""
import os
import subprocess

import pytest

import talven

ORDERS = list(range(talven.LOWEST_ORDER, talven.HIGHEST_ORDER + 1))
FORMATS = [talven.FORMAT_TLV, talven.FORMAT_RAW]


def program(name):
    path = os.environ.get(name)
    if not path:
        pytest.fail("{} is not set: run these tests through ctest (tests/python/run_tests.sh)".format(name))
    return path


def generated(kind, size, seed):
    """`size` bytes of the generator's `kind` (text, source, table, runs,
    random, all_bytes, letters, mixed) from `seed`."""
    return subprocess.run([program("TALVEN_DATAGEN"), kind, str(size), str(seed)], check=True,
                          stdout=subprocess.PIPE).stdout


# The inputs of the round trips: the edge cases and the kinds of data that
# reach the model's different paths.
INPUT_RECIPES = {
    "empty": lambda: b"",
    "one-byte": lambda: b"a",
    "all-bytes": lambda: bytes(range(256)) * 3,
    "runs": lambda: generated("runs", 20000, 4),
    "random": lambda: generated("random", 6000, 5),
    "text": lambda: generated("text", 30000, 1),
    "source": lambda: generated("source", 15000, 2),
}


@pytest.fixture(scope="session")
def inputs():
    return {name: recipe() for name, recipe in INPUT_RECIPES.items()}


@pytest.fixture(scope="session")
def text():
    return generated("text", 40000, 11)


def talven_program(data, tmp_path, *arguments):
    """The bytes the talven program writes for `data` with `arguments`."""
    source, target = tmp_path / "in", tmp_path / "out.tlv"
    source.write_bytes(data)
    subprocess.run([program("TALVEN_PROGRAM"), *arguments, "-f", str(source), "-c", str(target)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return target.read_bytes()


def tlv_program(data, *arguments):
    """What the tlv program writes to standard output for `data` on standard input."""
    return subprocess.run([program("TLV_PROGRAM"), "-c", *arguments], input=data, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
