// talven.TalvenCompressor and talven.TalvenDecompressor: one library
// stream each, fed piece by piece, with the conventions of
// lzma.LZMACompressor and lzma.LZMADecompressor.
//
// The decompressor's state, as lzma's:
//   pending      input given but not yet taken by the stream (the output
//                reached max_length first): bytes [pending_start, end) of
//                the vector; they go in before the next call's data. The
//                start moves instead of the bytes, so that many calls with
//                a small max_length do not each move the rest of a large
//                input; the taken bytes go when new data is added
//   eof          the stream's end has been reached and checked; nothing
//                more comes out, and unused_data holds the bytes after it
//   needs_input  false while output may come without new input (bytes are
//                pending, or the last call stopped at max_length)
//   input_ended  flush() was called: the stream has been told the input
//                ends with what it was given. A bare stream is whole only
//                then; a frame finds its end by itself, and flush() only
//                checks that it did.
#include <new>
#include <vector>

#include "module.h"
#include <structmember.h>  // PyMemberDef, T_BOOL, T_OBJECT_EX

namespace talven_python {

namespace {

// What both objects start with: the library's stream and the lock that
// lets one thread at a time into it.
struct StreamObject {
    PyObject_HEAD
    talven_stream *stream;
    PyThread_type_lock lock;
};

struct CompressorObject {
    StreamObject base;
    bool flushed;
};

struct DecompressorObject {
    StreamObject base;
    std::vector<unsigned char> *pending;
    std::size_t pending_start;
    char eof;           // char for T_BOOL
    char needs_input;
    bool input_ended;
    PyObject *unused_data;
};

// Gives a new object its stream, which make() builds (with the GIL
// released: it builds the model), and its lock. Returns the object, or
// null with an exception set once the object is released.
template <typename Make>
PyObject *with_stream(StreamObject *self, Make make)
{
    int status;
    const char *message = "";
    Py_BEGIN_ALLOW_THREADS
    status = make(&self->stream, &message);
    Py_END_ALLOW_THREADS
    if (status != TALVEN_OK)
        raise_failure(status, message);
    else if ((self->lock = PyThread_allocate_lock()) == nullptr)
        PyErr_SetString(PyExc_MemoryError, "Unable to allocate lock");
    else
        return reinterpret_cast<PyObject *>(self);
    Py_DECREF(self);
    return nullptr;
}

// Releases what with_stream() gave, then the object (a heap type's
// instance holds a reference to its type).
void free_stream_object(PyObject *object)
{
    auto *self = reinterpret_cast<StreamObject *>(object);
    talven_stream_free(self->stream);
    if (self->lock != nullptr)
        PyThread_free_lock(self->lock);
    PyTypeObject *type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);
}

// The arguments of both objects: order, format and, by keyword, threads.
bool parse_object_settings(PyObject *args, PyObject *kwargs, bool decoding, Settings *settings)
{
    static const char *keywords[] = {"order", "format", "threads", nullptr};
    PyObject *order_arg = nullptr;
    int format = FORMAT_TLV;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, decoding ? "|Oi$i:TalvenDecompressor" : "|Oi$i:TalvenCompressor",
                                     const_cast<char **>(keywords), &order_arg, &format, &threads))
        return false;
    if (!parse_settings(order_arg, format, threads, decoding ? NO_ORDER : TALVEN_DEFAULT_ORDER, settings))
        return false;
    return !decoding || check_decoder_order(*settings);
}

// ---------------------------------------------------------------------------
// TalvenCompressor

PyObject *compressor_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    Settings settings;
    if (!parse_object_settings(args, kwargs, false, &settings))
        return nullptr;
    auto *self = reinterpret_cast<CompressorObject *>(type->tp_alloc(type, 0));
    if (self == nullptr)
        return nullptr;
    return with_stream(&self->base, [&](talven_stream **s, const char **m) {
        return settings.calls->make_compressor(s, settings.order, settings.threads, m);
    });
}

// Runs the compressor over `data` (with `end`, to its end) and returns
// the bytes it gives.
PyObject *compressor_run(CompressorObject *self, const void *data, std::size_t nbytes, bool end)
{
    take_lock(self->base.lock);
    if (self->flushed) {
        PyThread_release_lock(self->base.lock);
        PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
        return nullptr;
    }
    OutputBuffer out;
    talven_in in{data, nbytes, 0};
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = pump(self->base.stream, in, end, out, UNLIMITED, nbytes / 2);
    Py_END_ALLOW_THREADS
    self->flushed = self->flushed || end;
    PyThread_release_lock(self->base.lock);
    if (status < 0)
        return raise_failure(status, talven_stream_message(self->base.stream));
    return bytes_of(out);
}

PyObject *compressor_compress(PyObject *object, PyObject *arg)
{
    Py_buffer data;
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0)
        return nullptr;
    PyObject *result = compressor_run(reinterpret_cast<CompressorObject *>(object), data.buf,
                                      static_cast<std::size_t>(data.len), false);
    PyBuffer_Release(&data);
    return result;
}

PyObject *compressor_flush(PyObject *object, PyObject *)
{
    return compressor_run(reinterpret_cast<CompressorObject *>(object), nullptr, 0, true);
}

PyMethodDef compressor_methods[] = {
    {"compress", compressor_compress, METH_O,
     "compress(data, /)\n--\n\n"
     "Give data (a bytes-like object) to the compressor and return the\n"
     "compressed bytes ready so far (often none: they come in blocks). Join\n"
     "them with those of every other call and of flush()."},
    {"flush", compressor_flush, METH_NOARGS,
     "flush()\n--\n\n"
     "End the stream and return the rest of it. The compressor cannot be\n"
     "used afterwards."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot compressor_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(compressor_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(free_stream_object)},
    {Py_tp_methods, compressor_methods},
    {Py_tp_doc, const_cast<char *>(
                    "TalvenCompressor(order=3, format=FORMAT_TLV, *, threads=1)\n--\n\n"
                    "An incremental compressor, as lzma.LZMACompressor: compress() each\n"
                    "piece, then flush() once. The bytes are those of compress(data, order,\n"
                    "format) for the whole input, however it is cut.")},
    {0, nullptr},
};

PyType_Spec compressor_kind = {"talven.TalvenCompressor", sizeof(CompressorObject), 0, Py_TPFLAGS_DEFAULT,
                               compressor_slots};

// ---------------------------------------------------------------------------
// TalvenDecompressor

PyObject *decompressor_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    Settings settings;
    if (!parse_object_settings(args, kwargs, true, &settings))
        return nullptr;
    auto *self = reinterpret_cast<DecompressorObject *>(type->tp_alloc(type, 0));
    if (self == nullptr)
        return nullptr;
    self->needs_input = 1;
    self->unused_data = PyBytes_FromStringAndSize(nullptr, 0);
    self->pending = new (std::nothrow) std::vector<unsigned char>;
    if (self->unused_data == nullptr || self->pending == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return with_stream(&self->base, [&](talven_stream **s, const char **m) {
        return settings.calls->make_decompressor(s, settings.order, settings.threads, m);
    });
}

void decompressor_dealloc(PyObject *object)
{
    auto *self = reinterpret_cast<DecompressorObject *>(object);
    delete self->pending;
    Py_XDECREF(self->unused_data);
    free_stream_object(object);
}

// Takes what the stream left of `in` into `pending` (which `in` may be
// reading from), and sets eof, needs_input and unused_data after a call
// that ended with `status` (not a failure) and `out`.
bool settle(DecompressorObject *self, const talven_in &in, int status, const OutputBuffer &out, std::size_t limit)
{
    const auto *rest = static_cast<const unsigned char *>(in.src) + in.pos;
    const std::size_t rest_nbytes = in.size - in.pos;
    if (status == TALVEN_OK) {
        PyObject *unused = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(rest),
                                                     static_cast<Py_ssize_t>(rest_nbytes));
        if (unused == nullptr)
            return false;
        Py_SETREF(self->unused_data, unused);
        self->pending->clear();
        self->pending_start = 0;
        self->eof = 1;
        self->needs_input = 0;
        return true;
    }
    if (in.src == self->pending->data() + self->pending_start) {
        self->pending_start += in.pos;
    } else {
        self->pending->assign(rest, rest + rest_nbytes);
        self->pending_start = 0;
    }
    if (self->pending_start == self->pending->size()) {
        self->pending->clear();
        self->pending_start = 0;
    }
    self->needs_input = rest_nbytes == 0 && out.filled < limit;
    return true;
}

PyObject *decompressor_run(DecompressorObject *self, const unsigned char *data, std::size_t nbytes,
                           Py_ssize_t max_length)
{
    const std::size_t limit = max_length < 0 ? UNLIMITED : static_cast<std::size_t>(max_length);
    talven_in in{data, nbytes, 0};
    if (!self->pending->empty()) {
        if (nbytes != 0) {
            self->pending->erase(self->pending->begin(),
                                 self->pending->begin() + static_cast<std::ptrdiff_t>(self->pending_start));
            self->pending_start = 0;
            self->pending->insert(self->pending->end(), data, data + nbytes);
        }
        in = {self->pending->data() + self->pending_start, self->pending->size() - self->pending_start, 0};
    }
    OutputBuffer out;
    const bool end = self->input_ended;
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = pump(self->base.stream, in, end, out, limit, in.size * 4 < limit ? in.size * 4 : limit);
    Py_END_ALLOW_THREADS
    if (status < 0)
        return raise_failure(status, talven_stream_message(self->base.stream));
    if (!settle(self, in, status, out, limit))
        return nullptr;
    return bytes_of(out);
}

PyObject *decompressor_decompress(PyObject *object, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"data", "max_length", nullptr};
    auto *self = reinterpret_cast<DecompressorObject *>(object);
    Py_buffer data;
    Py_ssize_t max_length = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", const_cast<char **>(keywords), &data,
                                     &max_length))
        return nullptr;
    PyObject *result = nullptr;
    take_lock(self->base.lock);
    if (self->eof)
        PyErr_SetString(PyExc_EOFError, "End of stream already reached");
    else if (self->input_ended && data.len != 0)
        PyErr_SetString(PyExc_ValueError, "Decompressor has been flushed: no data can follow");
    else
        result = decompressor_run(self, static_cast<const unsigned char *>(data.buf),
                                  static_cast<std::size_t>(data.len), max_length);
    PyThread_release_lock(self->base.lock);
    PyBuffer_Release(&data);
    return result;
}

PyObject *decompressor_flush(PyObject *object, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"max_length", nullptr};
    auto *self = reinterpret_cast<DecompressorObject *>(object);
    Py_ssize_t max_length = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|n:flush", const_cast<char **>(keywords), &max_length))
        return nullptr;
    take_lock(self->base.lock);
    PyObject *result;
    if (self->eof) {
        result = PyBytes_FromStringAndSize(nullptr, 0);
    } else {
        self->input_ended = true;
        result = decompressor_run(self, nullptr, 0, max_length);
    }
    PyThread_release_lock(self->base.lock);
    return result;
}

PyMethodDef decompressor_methods[] = {
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompressor_decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=-1)\n--\n\n"
     "Give data to the decompressor and return the bytes it decodes, at most\n"
     "max_length of them when max_length is not negative (the input not taken\n"
     "is kept for the next call; see needs_input). Raises TalvenError as soon\n"
     "as the stream proves damaged, EOFError once the end was reached.\n"
     "FORMAT_TLV hands out only bytes whose block has been checked; a\n"
     "FORMAT_RAW stream is checked only at its end (see flush())."},
    {"flush", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompressor_flush)),
     METH_VARARGS | METH_KEYWORDS,
     "flush(max_length=-1)\n--\n\n"
     "Say the input has ended and return the bytes still to come (at most\n"
     "max_length; call again while eof is False and needs_input is False).\n"
     "A FORMAT_RAW stream, which does not mark where it ends in a way its\n"
     "decoder can see early, is whole only after this; with FORMAT_TLV it\n"
     "checks that the frame was complete. Raises TalvenError when the stream\n"
     "is truncated or damaged, as zlib's decompressobj().flush() ends input."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef decompressor_members[] = {
    {"eof", T_BOOL, offsetof(DecompressorObject, eof), READONLY,
     "True once the end of the stream has been reached and checked."},
    {"needs_input", T_BOOL, offsetof(DecompressorObject, needs_input), READONLY,
     "False while decompress() can give more output without new input."},
    {"unused_data", T_OBJECT_EX, offsetof(DecompressorObject, unused_data), READONLY,
     "The bytes after the end of the stream (b'' until eof)."},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot decompressor_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(decompressor_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(decompressor_dealloc)},
    {Py_tp_methods, decompressor_methods},
    {Py_tp_members, decompressor_members},
    {Py_tp_doc, const_cast<char *>(
                    "TalvenDecompressor(order=None, format=FORMAT_TLV, *, threads=1)\n--\n\n"
                    "An incremental decompressor, as lzma.LZMADecompressor: decompress()\n"
                    "each piece; eof, needs_input and unused_data say where it stands.\n"
                    "FORMAT_RAW needs the order; end it with flush().")},
    {0, nullptr},
};

PyType_Spec decompressor_kind = {"talven.TalvenDecompressor", sizeof(DecompressorObject), 0, Py_TPFLAGS_DEFAULT,
                                 decompressor_slots};

}  // namespace

bool add_stream_types(PyObject *module)
{
    for (PyType_Spec *kind : {&compressor_kind, &decompressor_kind}) {
        PyObject *type = PyType_FromSpec(kind);
        const char *name = kind->name + sizeof "talven." - 1;
        if (type == nullptr || PyModule_AddObject(module, name, type) < 0) {
            Py_XDECREF(type);
            return false;
        }
    }
    return true;
}

}  // namespace talven_python
