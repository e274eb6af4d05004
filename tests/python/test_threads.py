"""Threads: the GIL is released around the library's work, so calls run at
the same time; each must still give exactly the bytes of a lone call. A
frame's blocks are also coded on the library's own threads (`threads`).
(How much faster they run is measured by python/bench/threads.py, not
here: no test depends on the clock.)"""
import io
import threading
from concurrent.futures import ThreadPoolExecutor

import talven
from conftest import FORMATS, generated, tlv_program

THREADS = 8


def test_calls_at_once_give_the_bytes_of_lone_calls():
    """Compressions and decompressions of different inputs on many
    threads give what each gives alone."""
    inputs = [generated(kind, 60000, seed) for seed, kind in enumerate(["text", "source", "random", "runs"] * 2)]
    jobs = [(data, order, format) for data, order in zip(inputs, range(-1, 8)) for format in FORMATS]
    alone = [talven.compress(data, order, format=format) for data, order, format in jobs]

    def round_trip(job, packed):
        data, order, format = job
        again = talven.compress(data, order, format=format)
        back = talven.decompress(packed, order if format == talven.FORMAT_RAW else None, format=format)
        return again, back

    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(round_trip, jobs, alone))
    assert [again for again, _ in results] == alone
    assert [back for _, back in results] == [data for data, _, _ in jobs]


def test_one_object_shared_by_threads_takes_turns():
    """Threads calling one compressor at once take turns inside it. Every
    thread gives the same piece, so any order of the calls is the same
    input, and the stream is the lone call's: the pieces it hands back,
    whatever their order, add up to its length and its bytes' counts."""
    piece = b"every thread gives this same piece of text; " * 100
    calls_per_thread = 40
    compressor = talven.TalvenCompressor(5)
    start = threading.Barrier(THREADS)

    def feed():
        start.wait()
        return [compressor.compress(piece) for _ in range(calls_per_thread)]

    with ThreadPoolExecutor(THREADS) as pool:
        chunks = [chunk for result in pool.map(lambda _: feed(), range(THREADS)) for chunk in result]
    chunks.append(compressor.flush())
    alone = talven.compress(piece * (THREADS * calls_per_thread), 5)
    assert sum(map(len, chunks)) == len(alone)
    assert sorted(b"".join(chunks)) == sorted(alone)


def test_frame_is_the_same_on_any_count_of_the_librarys_threads():
    """A frame of several blocks coded on three threads is the bytes of
    one thread (the tlv program's with -T 1), and decodes on every core,
    in one call, in pieces under max_length, and through the file object."""
    data = generated("runs", 9 << 20, 3)  # blocks of 2 MiB at order 0: five of them
    packed = talven.compress(data, 0, threads=3)
    assert packed == tlv_program(data, "-o", "0", "-T", "1")
    assert talven.decompress(packed, threads=0) == data
    decompressor = talven.TalvenDecompressor(threads=2)
    pieces = []
    for i in range(0, len(packed), 1 << 20):
        pieces.append(decompressor.decompress(packed[i:i + (1 << 20)], 8 << 20))
        while not decompressor.needs_input and not decompressor.eof:
            pieces.append(decompressor.decompress(b"", 8 << 20))
    assert decompressor.eof and b"".join(pieces) == data
    with talven.open(io.BytesIO(packed), threads=2) as f:
        assert f.read() == data
