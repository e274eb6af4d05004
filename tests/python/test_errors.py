"""Failures: the library's messages, the right exception, no silent data."""
import io

import pytest

import talven
from conftest import ORDERS

TRUNCATED = "The compressed file is truncated or damaged, or was written with another order!"
BAD_END = "The compressed file is damaged: its end is not where the data ends!"


def test_error_is_an_oserror():
    """TalvenError is an OSError, as bz2 reports invalid data with one."""
    assert issubclass(talven.TalvenError, OSError)


@pytest.mark.parametrize("call, exception, words", [
    (lambda: talven.decompress(b"x", format=talven.FORMAT_RAW), ValueError, "records no order"),
    (lambda: talven.TalvenDecompressor(format=talven.FORMAT_RAW), ValueError, "records no order"),
    (lambda: talven.decompress(b"x", order=3), ValueError, "give order only with FORMAT_RAW"),
    (lambda: talven.open(io.BytesIO(), "rb", order=3), ValueError, "give order only with FORMAT_RAW"),
    (lambda: talven.compress(b"x", 8), ValueError, "The order must be from -1 to 7!"),
    (lambda: talven.compress(b"x", -2, format=talven.FORMAT_RAW), ValueError, "The order must be from -1 to 7!"),
    (lambda: talven.TalvenCompressor(2**70), ValueError, "The order must be from -1 to 7!"),
    (lambda: talven.compress(b"x", "3"), TypeError, "order must be an int"),
    (lambda: talven.compress(b"x", True), TypeError, "order must be an int"),
    (lambda: talven.compress(b"x", format=0), ValueError, "format must be"),
    (lambda: talven.TalvenDecompressor(format=3), ValueError, "format must be"),
    (lambda: talven.open(io.BytesIO(), "wb", format=7), ValueError, "format must be"),
    (lambda: talven.open(io.BytesIO(), "rw"), ValueError, "Invalid mode"),
    (lambda: talven.compress(b"x", threads=-1), ValueError, "threads must be 0"),
    (lambda: talven.compress(b"x", 3, talven.FORMAT_RAW, threads=2), ValueError, "one stream"),
    (lambda: talven.TalvenDecompressor(3, talven.FORMAT_RAW, threads=0), ValueError, "one stream"),
    (lambda: talven.compress(b"x", 3, talven.FORMAT_TLV, 2), TypeError, ""),  # threads is keyword-only
    (lambda: talven.compress("text"), TypeError, ""),
])
def test_bad_arguments_say_what_is_wrong(call, exception, words):
    """A bad argument raises ValueError or TypeError naming the fault."""
    with pytest.raises(exception, match=words.replace("!", "") if words else None):
        call()


def damaged_cases(text):
    """(name, stream, order, format, message or None for any library message)."""
    raw = talven.compress(text, 3, format=talven.FORMAT_RAW)
    frame = talven.compress(text, 3)
    cases = [
        ("raw cut short", raw[:-1], 3, talven.FORMAT_RAW, TRUNCATED),
        ("raw cut in half", raw[: len(raw) // 2], 3, talven.FORMAT_RAW, TRUNCATED),
        ("raw with a byte after", raw + b"\x00", 3, talven.FORMAT_RAW, BAD_END),
        ("raw read at another order", raw, 4, talven.FORMAT_RAW, None),
        ("raw empty", b"", 3, talven.FORMAT_RAW, TRUNCATED),
        ("frame empty", b"", None, talven.FORMAT_TLV, None),
        ("frame cut short", frame[:-1], None, talven.FORMAT_TLV, None),
        ("frame cut in half", frame[: len(frame) // 2], None, talven.FORMAT_TLV, None),
        ("frame with garbage after", frame + b"garbage", None, talven.FORMAT_TLV, None),
        ("not a frame", b"plain text, not compressed", None, talven.FORMAT_TLV, None),
    ]
    # A frame checks its blocks: a change to any byte is found.
    for position in range(0, len(frame), max(1, len(frame) // 23)):
        changed = bytearray(frame)
        changed[position] ^= 0x10
        cases.append(("frame byte {} changed".format(position), bytes(changed), None, talven.FORMAT_TLV, None))
    return cases


def decompress_in_pieces(stream, order, format):
    """As a reader of joined frames uses the object: what follows a frame
    (unused_data) goes to a new decompressor."""
    output = []
    while True:
        decompressor = talven.TalvenDecompressor(order, format)
        output += [decompressor.decompress(stream[i:i + 100], 1000) for i in range(0, len(stream), 100)]
        while not decompressor.eof:
            output.append(decompressor.flush(1000))
        stream = decompressor.unused_data
        if not stream:
            return b"".join(output)


def read_file(stream, order, format):
    with talven.open(io.BytesIO(stream), "rb", order=order, format=format) as f:
        return b"".join(iter(lambda: f.read(777), b""))


@pytest.mark.parametrize("decode", [
    lambda stream, order, format: talven.decompress(stream, order, format=format),
    decompress_in_pieces,
    read_file,
], ids=["decompress", "incremental", "file"])
def test_damaged_streams_raise_and_never_end_quietly(text, decode):
    """Every way of decoding raises TalvenError with the library's message
    for a stream talven could not have written, instead of ending as if
    the data were whole."""
    for name, stream, order, format, message in damaged_cases(text):
        with pytest.raises(talven.TalvenError) as raised:
            decode(stream, order, format)
        assert str(raised.value), name
        if message is not None:
            assert str(raised.value) == message, name


def test_frame_hands_out_no_unchecked_byte(text):
    """A frame damaged inside a block gives no byte of that block, however
    it is fed: the block is checked whole before it is handed out."""
    frame = bytearray(talven.compress(text * 8))
    frame[len(frame) // 2] ^= 0x01
    decompressor = talven.TalvenDecompressor()
    output = []
    with pytest.raises(talven.TalvenError, match="damaged"):
        for i in range(0, len(frame), 64):
            output.append(decompressor.decompress(bytes(frame[i:i + 64])))
    assert b"".join(output) == b""


@pytest.mark.parametrize("order", ORDERS)
def test_failed_decompressor_stays_failed(text, order):
    """After a failure every later call raises again; nothing more comes out."""
    decompressor = talven.TalvenDecompressor(order, talven.FORMAT_RAW)
    stream = talven.compress(text[:2000], order, format=talven.FORMAT_RAW)
    decompressor.decompress(stream[:-1])
    with pytest.raises(talven.TalvenError, match="truncated"):
        decompressor.flush()
    with pytest.raises(talven.TalvenError, match="truncated"):
        decompressor.flush()
