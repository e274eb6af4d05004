"""The file object of talven.open(), in the manner of bz2.BZ2File.

Reading goes through a raw reader that feeds a TalvenDecompressor in blocks
and asks it for at most what the caller wants, under an io.BufferedReader
that gives read1, readline, peek and iteration; writing feeds a
TalvenCompressor and writes what it gives. The end of the underlying file
is the end of the input: the decompressor is flushed there, so a bare
stream is checked to its end and a frame cut short is reported, never
taken for the end of the data.
"""
import builtins
import io
import operator
import os

from ._talven import _LARGEST_FRAME_BLOCK_NBYTES, FORMAT_RAW, FORMAT_TLV, TalvenCompressor, TalvenDecompressor

# Bytes read from the underlying file at a time. A frame's blocks are
# decoded on several threads only when one call brings several of them, so
# a reader with threads reads the input of the largest block at a time.
READ_BLOCK_NBYTES = 64 * 1024

_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2


class _DecompressingReader(io.RawIOBase):
    """The decompressed bytes of `fp` as a raw stream that seeks forward by
    decoding, and backward by decoding again from the start."""

    def __init__(self, fp, order, format, threads):
        self._fp = fp
        self._order = order
        self._format = format
        self._threads = threads
        self._decompressor = self._new_decompressor()
        self._input_ended = False
        self._eof = False
        self._pos = 0     # decompressed bytes handed out
        self._size = -1   # the decompressed size, once the end was reached

    def _read_block(self):
        return self._fp.read(READ_BLOCK_NBYTES if self._threads == 1 else _LARGEST_FRAME_BLOCK_NBYTES)

    def _new_decompressor(self):
        order = self._order if self._format == FORMAT_RAW else None
        return TalvenDecompressor(order=order, format=self._format, threads=self._threads)

    def readable(self):
        return True

    def close(self):
        self._decompressor = None
        return super().close()

    def seekable(self):
        return self._fp.seekable()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def _next_piece(self, size):
        """Up to `size` decompressed bytes, b'' only at the end of the data."""
        while True:
            decompressor = self._decompressor
            if decompressor.eof:
                # A frame may be followed by another, as files joined with cat.
                block = decompressor.unused_data or self._read_block()
                if not block:
                    return b""
                self._decompressor = self._new_decompressor()
                self._input_ended = False
                data = self._decompressor.decompress(block, size)
            elif self._input_ended:
                data = decompressor.flush(size)
            elif decompressor.needs_input:
                block = self._read_block()
                if block:
                    data = decompressor.decompress(block, size)
                else:
                    self._input_ended = True
                    data = decompressor.flush(size)
            else:
                data = decompressor.decompress(b"", size)
            if data:
                return data

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if not size or self._eof:
            return b""
        data = self._next_piece(size)
        if not data:
            self._eof = True
            self._size = self._pos
            return b""
        self._pos += len(data)
        return data

    def readall(self):
        pieces = []
        while data := self.read(1 << 20):
            pieces.append(data)
        return b"".join(pieces)

    def _rewind(self):
        self._fp.seek(0)
        self._eof = False
        self._pos = 0
        self._input_ended = False
        self._decompressor = self._new_decompressor()

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset = self._size + offset
        elif whence != io.SEEK_SET:
            raise ValueError("Invalid value for whence: {}".format(whence))
        if offset < self._pos:
            self._rewind()
        else:
            offset -= self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self):
        return self._pos


class TalvenFile(io.BufferedIOBase):
    """A file object that compresses what is written to it and decompresses
    what is read from it, as bz2.BZ2File does.

    `filename` is a path (str, bytes or os.PathLike) or a file object to
    read from or write into. `mode` is "r" (the default), "w", "x" or "a",
    with "b" allowed ("rb", "wb", ...). `order` is the order to compress
    at (default 3) and, with FORMAT_RAW, the order to decompress at; a frame
    (FORMAT_TLV, the default) records its own. Appending adds a frame after
    those in the file, which a reader then reads one after the other; a
    bare stream cannot be appended to. `threads` is as in compress(): a
    frame's blocks coded or decoded at once.

    Reading checks the data up to its end: a damaged or truncated file
    raises TalvenError, and with FORMAT_TLV no byte of an unchecked block is
    returned. Bytes after the last frame that are not a frame are damage.
    Seeking forward decodes up to the place; seeking backward decodes again
    from the start (the file must be seekable), both slow.
    """

    def __init__(self, filename, mode="r", *, order=None, format=FORMAT_TLV, threads=1):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        if format not in (FORMAT_TLV, FORMAT_RAW):
            raise ValueError("format must be FORMAT_TLV or FORMAT_RAW, not {!r}".format(format))
        if mode in ("", "r", "rb"):
            mode, mode_code = "rb", _MODE_READ
            if format == FORMAT_TLV and order is not None:
                raise ValueError("FORMAT_TLV records its order: give order only with FORMAT_RAW")
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode, mode_code = mode[0] + "b", _MODE_WRITE
            if mode == "ab" and format == FORMAT_RAW:
                raise ValueError("a bare stream (FORMAT_RAW) cannot be appended to: it has no end a reader "
                                 "can see before its data ends")
        else:
            raise ValueError("Invalid mode: {!r}".format(mode))
        # Build the stream first: a bad order or format must not leave
        # behind a file opened (and, for "w", emptied) for nothing.
        if mode_code == _MODE_READ:
            raw = _DecompressingReader(None, order, format, threads)
        else:
            compressor = TalvenCompressor(order=order, format=format, threads=threads)

        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")

        if mode_code == _MODE_READ:
            raw._fp = self._fp
            self._buffer = io.BufferedReader(raw)
        else:
            self._compressor = compressor
            self._pos = 0
        self._mode = mode_code

    def close(self):
        """Flush and close the file; for writing, end the stream first. May
        be called more than once."""
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
            elif self._mode == _MODE_WRITE:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED
                self._buffer = None

    @property
    def closed(self):
        """True once the file is closed."""
        return self._mode == _MODE_CLOSED

    @property
    def name(self):
        self._check_not_closed()
        return self._fp.name

    @property
    def mode(self):
        return "wb" if self._mode == _MODE_WRITE else "rb"

    def fileno(self):
        """The file descriptor of the underlying file."""
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self):
        """True when the file is open for reading and the underlying file can seek."""
        return self.readable() and self._buffer.seekable()

    def readable(self):
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def peek(self, n=0):
        """Decompressed bytes ahead, without moving: at least one unless at the end."""
        self._check_can_read()
        return self._buffer.peek(n)

    def read(self, size=-1):
        """Up to `size` decompressed bytes (all to the end when negative);
        b'' at the end."""
        self._check_can_read()
        return self._buffer.read(size)

    def read1(self, size=-1):
        """Up to `size` bytes with at most one read of the underlying file;
        b'' only at the end."""
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        """Read into the writable buffer `b`; returns the count."""
        self._check_can_read()
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        """A line, with its line end; b'' at the end."""
        self._check_can_read()
        return self._buffer.readline(operator.index(size))

    def readlines(self, size=-1):
        """The lines to the end (or until `size` bytes are passed)."""
        self._check_can_read()
        return self._buffer.readlines(operator.index(size))

    def write(self, data):
        """Compress the bytes-like `data` into the file; returns its length.
        The compressed bytes are written as the compressor gives them; the
        stream ends at close()."""
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        self._fp.write(self._compressor.compress(data))
        self._pos += length
        return length

    def seek(self, offset, whence=io.SEEK_SET):
        """Move to `offset` in the decompressed data (reading only): forward
        by decoding up to it, backward by decoding again from the start."""
        self._check_can_seek()
        return self._buffer.seek(offset, whence)

    def tell(self):
        """The position in the decompressed data."""
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos

    def _check_not_closed(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self):
        if not self.readable():
            raise io.UnsupportedOperation("File not open for reading")

    def _check_can_write(self):
        if not self.writable():
            raise io.UnsupportedOperation("File not open for writing")

    def _check_can_seek(self):
        if not self.readable():
            raise io.UnsupportedOperation("Seeking is only supported on files open for reading")
        if not self._buffer.seekable():
            raise io.UnsupportedOperation("The underlying file object does not support seeking")


def open(filename, mode="rb", order=None, format=FORMAT_TLV, encoding=None, errors=None, newline=None, *, threads=1):
    """Open a talven-compressed file in binary or text mode, as bz2.open().

    `filename` is a path or a file object; `mode` is "r", "rb", "w", "wb",
    "x", "xb", "a" or "ab" for binary mode (the default "rb"), or "rt",
    "wt", "xt" or "at" for text mode. `order`, `format` and `threads` are
    as in TalvenFile. In text mode the file is wrapped in an io.TextIOWrapper with
    `encoding`, `errors` and `newline`, which binary mode does not take.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError("Invalid mode: {!r}".format(mode))
    else:
        for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError("Argument '{}' not supported in binary mode".format(name))
    binary_file = TalvenFile(filename, mode.replace("t", ""), order=order, format=format, threads=threads)
    if "t" in mode:
        if hasattr(io, "text_encoding"):
            encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary_file, encoding, errors, newline)
    return binary_file
