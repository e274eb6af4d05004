"""Round trips at every order, against the bytes of the C library."""
import pytest
from hypothesis import given, settings, strategies as st

import talven
from conftest import FORMATS, INPUT_RECIPES, ORDERS, talven_program, tlv_program


@pytest.mark.parametrize("name", INPUT_RECIPES)
@pytest.mark.parametrize("order", ORDERS)
def test_raw_stream_is_the_programs_and_comes_back(inputs, tmp_path, name, order):
    """FORMAT_RAW is byte for byte what `talven -o N` writes, and decodes back."""
    data = inputs[name]
    packed = talven.compress(data, order, format=talven.FORMAT_RAW)
    assert packed == talven_program(data, tmp_path, "-o", str(order))
    assert talven.decompress(packed, order, format=talven.FORMAT_RAW) == data


@pytest.mark.parametrize("name", INPUT_RECIPES)
@pytest.mark.parametrize("order", ORDERS)
def test_frame_is_the_tlv_programs_and_comes_back_without_the_order(inputs, name, order):
    """FORMAT_TLV is byte for byte what `tlv -o N` writes, and decodes with
    no order given."""
    data = inputs[name]
    packed = talven.compress(data, order)
    assert packed == tlv_program(data, "-o", str(order))
    assert talven.decompress(packed) == data
    assert talven.decompress(bytearray(packed)) == data  # any bytes-like object


def test_best_is_the_programs_choice(inputs, tmp_path):
    """compress_best gives the bytes and the order of `talven --best`."""
    data = inputs["source"]
    packed, order = talven.compress_best(data, format=talven.FORMAT_RAW)
    assert packed == talven_program(data, tmp_path, "--best")
    assert packed == talven.compress(data, order, format=talven.FORMAT_RAW)
    assert all(len(packed) <= len(talven.compress(data, o, format=talven.FORMAT_RAW)) for o in ORDERS)


@pytest.mark.parametrize("name", ["empty", "text"])
def test_best_frame_comes_back(inputs, name):
    """compress_best's frame is the frame of the order it names."""
    data = inputs[name]
    packed, order = talven.compress_best(data)
    assert packed == talven.compress(data, order)
    assert talven.decompress(packed) == data


@settings(max_examples=60, deadline=None)
@given(data=st.binary(max_size=3000), order=st.sampled_from(ORDERS), format=st.sampled_from(FORMATS))
def test_any_bytes_come_back(data, order, format):
    """Whatever the bytes, order and format, decompress gives them back."""
    packed = talven.compress(data, order=order, format=format)
    raw_order = order if format == talven.FORMAT_RAW else None
    assert talven.decompress(packed, order=raw_order, format=format) == data
