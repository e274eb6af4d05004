"""python3 -m talven: the small command line, run as a user runs it."""
import subprocess
import sys

import pytest

import talven


def run(*arguments, stdin=None):
    return subprocess.run([sys.executable, "-m", "talven", *arguments], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


@pytest.mark.parametrize("compressing, decompressing, format, order", [
    ([], [], talven.FORMAT_TLV, 3),
    (["-o", "6"], [], talven.FORMAT_TLV, 6),
    (["--raw", "-o", "1"], ["--raw", "-o", "1"], talven.FORMAT_RAW, 1),
])
def test_files_and_pipes_round_trip(tmp_path, text, compressing, decompressing, format, order):
    """compress writes the library's stream; decompress, from standard
    input to standard output, gives the data back."""
    source, packed = tmp_path / "in.txt", tmp_path / "in.txt.tlv"
    source.write_bytes(text)
    assert run("compress", *compressing, str(source), str(packed)).returncode == 0
    assert packed.read_bytes() == talven.compress(text, order, format=format)
    decoded = run("decompress", *decompressing, "-", "-", stdin=packed.read_bytes())
    assert decoded.returncode == 0 and decoded.stdout == text


def test_best_names_its_order(tmp_path, text):
    """--best writes compress_best's frame and names the order."""
    source, packed = tmp_path / "in.txt", tmp_path / "in.txt.tlv"
    source.write_bytes(text)
    done = run("compress", "--best", str(source), str(packed))
    expected, order = talven.compress_best(text)
    assert done.returncode == 0 and packed.read_bytes() == expected
    assert done.stderr.decode().strip() == "talven: order {}".format(order)


def test_damaged_input_fails_and_leaves_no_output(tmp_path, text):
    """A damaged input ends with status 1 and the library's message, and
    the output file it was writing is gone."""
    damaged, target = tmp_path / "damaged.tlv", tmp_path / "out.txt"
    damaged.write_bytes(talven.compress(text)[:-5])
    done = run("decompress", str(damaged), str(target))
    assert done.returncode == 1
    assert done.stderr.decode() == "talven: The compressed file is truncated: it ends inside a frame!\n"
    assert not target.exists()
