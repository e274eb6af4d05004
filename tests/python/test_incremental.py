"""TalvenCompressor and TalvenDecompressor fed in pieces, as lzma's are."""
import pytest
from hypothesis import given, settings, strategies as st

import talven
from conftest import FORMATS, ORDERS


def cut(data, cuts):
    """`data` in pieces at the sorted, distinct offsets `cuts`."""
    points = [0] + sorted({c % (len(data) + 1) for c in cuts}) + [len(data)]
    return [data[a:b] for a, b in zip(points, points[1:])]


def decoder_order(order, format):
    return order if format == talven.FORMAT_RAW else None


def drain(decompressor, pieces, max_length):
    """Everything `decompressor` gives for `pieces`, at most `max_length` a
    call, driven by needs_input as lzma's documentation says; checks each
    call's limit on the way."""
    output, pieces = [], list(pieces)
    while not decompressor.eof:
        if decompressor.needs_input and pieces:
            chunk = decompressor.decompress(pieces.pop(0), max_length)
        elif decompressor.needs_input or not pieces:
            chunk = decompressor.flush(max_length)   # the input has ended
        else:
            chunk = decompressor.decompress(b"", max_length)
        assert max_length < 0 or len(chunk) <= max_length
        output.append(chunk)
    return b"".join(output)


@st.composite
def pieces_of_text(draw):
    text = draw(st.sampled_from([b"", b"x", b"abracadabra " * 40, bytes(range(256)) * 4]))
    extra = draw(st.binary(max_size=2000))
    data = text + extra
    return data, draw(st.lists(st.integers(min_value=0, max_value=10**6), max_size=12))


@settings(max_examples=80, deadline=None)
@given(case=pieces_of_text(), order=st.sampled_from(ORDERS), format=st.sampled_from(FORMATS))
def test_compressor_pieces_make_the_whole_stream(case, order, format):
    """Any cut of the input gives the bytes of compress() on the whole."""
    data, cuts = case
    compressor = talven.TalvenCompressor(order, format)
    packed = b"".join(compressor.compress(piece) for piece in cut(data, cuts)) + compressor.flush()
    assert packed == talven.compress(data, order, format=format)


@settings(max_examples=80, deadline=None)
@given(case=pieces_of_text(), order=st.sampled_from(ORDERS), format=st.sampled_from(FORMATS),
       max_length=st.sampled_from([-1, 0, 1, 7, 300, 5000]))
def test_decompressor_gives_the_data_for_any_cut_and_limit(case, order, format, max_length):
    """Any cut of the stream and any max_length give the data back, and
    the stream ends with eof set and nothing left over."""
    data, cuts = case
    packed = talven.compress(data, order, format=format)
    decompressor = talven.TalvenDecompressor(decoder_order(order, format), format)
    if max_length == 0:  # a limit of nothing gives nothing and loses nothing
        assert decompressor.decompress(packed, 0) == b"" and not decompressor.needs_input
        max_length = 64
        cuts, packed = [], b""
    assert drain(decompressor, cut(packed, cuts), max_length) == data
    assert decompressor.eof and not decompressor.needs_input and decompressor.unused_data == b""


@pytest.mark.parametrize("after", [b"", b"\x00", b"trailing bytes"])
def test_frame_leaves_what_follows_in_unused_data(text, after):
    """A frame's decoder stops at the frame's end by itself: the bytes
    after it are unused_data, and eof is set without flush()."""
    decompressor = talven.TalvenDecompressor()
    assert decompressor.decompress(talven.compress(text) + after) == text
    assert decompressor.eof and decompressor.unused_data == after
    with pytest.raises(EOFError):
        decompressor.decompress(b"more")


def test_bare_stream_ends_at_flush(text):
    """A bare stream is whole only once the input has ended: eof comes
    with flush(), and data after flush() is refused."""
    packed = talven.compress(text, 2, format=talven.FORMAT_RAW)
    decompressor = talven.TalvenDecompressor(2, talven.FORMAT_RAW)
    head = decompressor.decompress(packed)
    assert decompressor.needs_input and not decompressor.eof
    assert head + decompressor.flush() == text
    assert decompressor.eof and decompressor.flush() == b""
    with pytest.raises(EOFError):
        decompressor.decompress(b"")


def test_flushed_objects_refuse_more(text):
    """A flushed compressor takes no more data; nor does a flushed
    decompressor still draining under max_length."""
    compressor = talven.TalvenCompressor()
    compressor.compress(text)
    compressor.flush()
    with pytest.raises(ValueError, match="flushed"):
        compressor.compress(b"x")
    with pytest.raises(ValueError, match="flushed"):
        compressor.flush()
    decompressor = talven.TalvenDecompressor(3, talven.FORMAT_RAW)
    assert decompressor.decompress(talven.compress(text, 3, format=talven.FORMAT_RAW), 0) == b""
    head = decompressor.flush(10)
    assert head == text[:10] and not decompressor.eof and not decompressor.needs_input
    with pytest.raises(ValueError, match="flushed"):
        decompressor.decompress(b"x")
    assert head + decompressor.decompress(b"", 100) + decompressor.flush() == text


@pytest.mark.parametrize("data", [b"\0" * 300000, b"abc" * 100000], ids=["zeros", "abc"])
@pytest.mark.parametrize("format", FORMATS)
def test_call_without_limit_gives_all_it_can(data, format):
    """A call without max_length hands out all the output its input gives,
    however far it outgrows the input: a whole frame comes out in one call
    with eof set, a bare stream all but what its decoder holds until the
    end (a regression test: output past the call's first room was kept
    back while needs_input said to bring more input)."""
    packed = talven.compress(data, 2, format=format)
    decompressor = talven.TalvenDecompressor(decoder_order(2, format), format)
    got = decompressor.decompress(packed)
    if format == talven.FORMAT_TLV:
        assert got == data and decompressor.eof
    else:
        assert decompressor.needs_input and not decompressor.eof
        assert data.startswith(got) and len(data) - len(got) < 100000
        assert got + decompressor.flush() == data
