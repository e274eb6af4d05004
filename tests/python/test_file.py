"""talven.open() and TalvenFile against bz2.open() and BZ2File, call for call."""
import array
import bz2
import io
import os

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import talven
import talven._file
from conftest import FORMATS


def raw_order(format, order=3):
    return order if format == talven.FORMAT_RAW else None


def pair(data, format):
    """A bz2 file and a talven file that hold the same `data`."""
    ours = talven.open(io.BytesIO(talven.compress(data, 3, format=format)), "rb", order=raw_order(format),
                       format=format)
    return bz2.open(io.BytesIO(bz2.compress(data))), ours


calls = st.one_of(
    st.tuples(st.just("read"), st.integers(-1, 3000)),
    st.tuples(st.just("read1"), st.integers(-1, 3000)),
    st.tuples(st.just("readinto"), st.integers(0, 3000)),
    st.tuples(st.just("readline"), st.integers(-1, 300)),
    st.tuples(st.just("next")),
    st.tuples(st.just("peek")),
    st.tuples(st.just("tell")),
    st.tuples(st.just("seek"), st.integers(-5000, 20000), st.sampled_from([io.SEEK_SET, io.SEEK_CUR, io.SEEK_END])),
)


def call(f, what, *arguments):
    """The outcome of one call, comparable between the two files."""
    if what == "readinto":
        buffer = bytearray(arguments[0])
        count = f.readinto(buffer)
        return count, bytes(buffer[:count])
    if what == "next":
        return next(f, "the end")
    if what == "peek":
        return f.peek()[:1]  # how much peek shows depends on the buffer
    return getattr(f, what)(*arguments)


@settings(max_examples=120, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(calls=st.lists(calls, max_size=14), format=st.sampled_from(FORMATS), block=st.sampled_from([61, 4096]))
def test_reads_and_seeks_as_bz2_does(text, monkeypatch, calls, format, block):
    """Every read, readline, readinto, iteration, seek and tell gives what
    BZ2File gives for the same data; read1 gives a part of what read would,
    never nothing before the end."""
    monkeypatch.setattr(talven._file, "READ_BLOCK_NBYTES", block)  # many blocks of the underlying file
    theirs, ours = pair(text[:9000], format)
    with theirs, ours:
        for what, *arguments in calls + [("read", -1), ("read", 10), ("tell",)]:
            if what == "read1":
                got = ours.read1(*arguments)
                assert got == theirs.read(len(got))
                assert got or arguments[0] == 0 or theirs.read(1) == b""
            else:
                assert call(ours, what, *arguments) == call(theirs, what, *arguments), (what, arguments)


@pytest.mark.parametrize("format", FORMATS)
def test_lines_and_iteration_as_bz2(text, format):
    """readlines() and iteration over the file give bz2's lines."""
    theirs, ours = pair(text, format)
    with theirs, ours:
        assert ours.readline() == theirs.readline()
        assert list(ours) == list(theirs)
    theirs, ours = pair(text, format)
    with theirs, ours:
        assert ours.readlines() == theirs.readlines()


@pytest.mark.parametrize("format", FORMATS)
@pytest.mark.parametrize("order", [-1, 3, 7])
def test_written_file_is_the_one_shot_stream(tmp_path, text, format, order):
    """What write() and writelines() take in pieces of any bytes-like kind
    makes the stream of compress() on the whole; write returns and tell
    counts as bz2's do."""
    path = tmp_path / "written.tlv"
    pieces = [text[:1], bytearray(text[1:5000]), memoryview(text[5000:20000]), array.array("B", text[20000:30000])]
    with talven.open(path, "wb", order=order, format=format) as ours, bz2.open(tmp_path / "bz2", "wb") as theirs:
        for piece in pieces:
            assert ours.write(piece) == theirs.write(piece)
            assert ours.tell() == theirs.tell()
        ours.writelines([text[30000:], b""])
    assert path.read_bytes() == talven.compress(text, order, format=format)
    with talven.open(str(path), "rb", order=raw_order(format, order), format=format) as f:
        assert f.read() == text


def test_text_mode_as_bz2(tmp_path):
    """Text mode takes encoding, errors and newline as bz2.open does."""
    lines = ["first line\n", "ünïcödé €\n", "no end"]
    for module, name in ((talven, "t.tlv"), (bz2, "t.bz2")):
        with module.open(tmp_path / name, "wt", encoding="latin-1", errors="replace", newline="\r\n") as f:
            f.writelines(lines)
    readings = []
    for module, name in ((talven, "t.tlv"), (bz2, "t.bz2")):
        with module.open(tmp_path / name, "rt", encoding="latin-1", newline="") as f:
            readings.append(list(f))
    assert readings[0] == readings[1] == ["first line\r\n", "ünïcödé ?\r\n", "no end"]
    for module in (talven, bz2):
        with pytest.raises(ValueError):
            module.open(tmp_path / "t.tlv", "rb", encoding="utf-8")
        with pytest.raises(ValueError):
            module.open(tmp_path / "t.tlv", "rtb")


def test_modes_as_bz2(tmp_path, text):
    """'x' refuses an existing file, 'a' adds a frame that a reader reads
    after the first one, as bz2 reads its streams joined."""
    path = tmp_path / "modes.tlv"
    with talven.open(path, "w") as f:
        f.write(text[:100])
    with pytest.raises(FileExistsError):
        talven.open(path, "x")
    with talven.open(path, "a", order=5) as f:
        f.write(text[100:300])
    with talven.open(path) as f:
        assert f.read() == text[:300]
    assert talven.decompress(path.read_bytes()) == text[:300]


def test_bare_stream_cannot_be_appended_to(tmp_path):
    """'a' with FORMAT_RAW is refused before the file is touched: two bare
    streams joined cannot be read back."""
    path = tmp_path / "bare.tlv"
    path.write_bytes(b"kept")
    with pytest.raises(ValueError, match="appended"):
        talven.open(path, "ab", format=talven.FORMAT_RAW)
    assert path.read_bytes() == b"kept"


def test_file_object_state_as_bz2(tmp_path, text):
    """The file's state and the calls refused in each state, as BZ2File's:
    a given file object stays open after close(), a closed file refuses
    calls, a file for writing refuses reads and seeks."""
    underlying = io.BytesIO()
    for module in (talven, bz2):
        f = module.open(underlying, "wb")
        assert f.writable() and not f.readable() and not f.seekable()
        with pytest.raises(io.UnsupportedOperation):
            f.read()
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        f.close()
        f.close()
        assert f.closed and not underlying.closed
        with pytest.raises(ValueError):
            f.write(b"x")
    reader = talven.open(io.BytesIO(talven.compress(text)))
    with reader:
        assert reader.readable() and reader.seekable() and not reader.writable()
        with pytest.raises(io.UnsupportedOperation):
            reader.write(b"x")
    assert reader.closed
    with pytest.raises(ValueError):
        reader.read()


def test_names_of_every_kind_open(tmp_path, text):
    """A str, bytes or os.PathLike name opens the file; anything else is a TypeError."""
    path = tmp_path / "named.tlv"
    path.write_bytes(talven.compress(text))
    for name in (path, str(path), os.fsencode(path)):
        with talven.open(name) as f:
            assert f.read() == text
    with pytest.raises(TypeError):
        talven.open(42)
