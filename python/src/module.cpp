// talven._talven: the one-shot functions, the shared checks and the module
// itself. The Python package (talven/__init__.py) re-exports all of it and
// adds the file object; the incremental objects are in objects.cpp.
//
// The one-shot functions run the same incremental streams as the objects,
// in one go with the GIL released, so that the size of the output need not
// be guessed: neither format records it, and the library's bound is far
// above what data needs.
#include "module.h"

#include <climits>
#include <new>

namespace talven_python {

// Turns Python arguments into whole compression or decompression runs, and what comes back into
// bytes objects or exceptions. A one-shot call checks its arguments first, then works on the held
// input buffer without the GIL, and takes the GIL back before it builds a result or raises. During
// the run a failure travels as a plain status and message, and raise_failure makes the exception
// afterwards. What differs between the formats is reached through the FormatCalls in Settings. The
// module's init creates talven_error before the module can be used, so later failures can rely on
// it.
PyObject *talven_error = nullptr;

PyObject *raise_failure(int status, const char *message)
{
    // An empty message counts as none, since the callers here start with "" and an exception
    // without text would tell the user nothing.
    if (message == nullptr || *message == '\0')
        message = "Had trouble: an unexpected failure!";
    if (status == TALVEN_BAD_ORDER)
        PyErr_SetString(PyExc_ValueError, message);
    else if (status == TALVEN_NO_MEMORY)
        PyErr_SetString(PyExc_MemoryError, message);
    else
        PyErr_SetString(talven_error, message);
    // Null is what a failing C function returns to Python, so a caller can use this result as its
    // own, as one_shot does.
    return nullptr;
}

namespace {

bool parse_order(PyObject *value, int absent, int *order)
{
    // Null means the argument was left out, None that it was passed as such. Both skip the range
    // check below, so `absent` may lie outside -1 to 7, as NO_ORDER does.
    if (value == nullptr || value == Py_None) {
        *order = absent;
        return true;
    }
    // Python's bool is a subclass of int: without the second test, True would pass as order 1.
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "order must be an int, not %.100s", Py_TYPE(value)->tp_name);
        return false;
    }
    int overflow = 0;
    // -1 is both a valid order and the error return, so only PyErr_Occurred tells them apart. A
    // value too large for a long, such as 2**100, also gives -1 but sets `overflow` and no
    // exception; without the overflow test below it would pass as order -1.
    const long n = PyLong_AsLongAndOverflow(value, &overflow);
    if (n == -1 && PyErr_Occurred())
        return false;
    if (overflow != 0 || n < TALVEN_LOWEST_ORDER || n > TALVEN_HIGHEST_ORDER) {
        raise_failure(TALVEN_BAD_ORDER, "The order must be from -1 to 7!");
        return false;
    }
    *order = static_cast<int>(n);
    return true;
}

}  // namespace

bool parse_settings(PyObject *order_value, int format_value, int threads, int absent, Settings *settings)
{
    // Settings are filled in as the checks go, so after a false return they must not be used. The
    // null test on calls has to come before the thread check, which reads through it.
    settings->calls = format_calls(format_value);
    settings->threads = threads;
    if (settings->calls == nullptr) {
        PyErr_Format(PyExc_ValueError, "format must be FORMAT_TLV or FORMAT_RAW, not %d", format_value);
        return false;
    }
    if (threads < 0) {
        PyErr_Format(PyExc_ValueError, "threads must be 0 (every core) or more, not %d", threads);
        return false;
    }
    // This refuses 0 as well as 2 or more, so a bare stream accepts exactly threads=1.
    if (threads != 1 && !settings->calls->takes_threads) {
        PyErr_Format(PyExc_ValueError, "%s is one stream, coded on the calling thread: threads must be 1",
                     settings->calls->name);
        return false;
    }
    return parse_order(order_value, absent, &settings->order);
}

// Call it only after parse_settings succeeded with `absent` set to NO_ORDER: calls is read without
// a null test, and with another `absent` an order left out would look like one given.
bool check_decoder_order(const Settings &settings)
{
    const FormatCalls &calls = *settings.calls;
    if (calls.decoder_takes_order && settings.order == NO_ORDER) {
        PyErr_SetString(PyExc_ValueError,
                        "FORMAT_RAW records no order: give the order the data was compressed with (order=N)");
        return false;
    }
    // An order given for a frame is an error even if it equals the recorded one, since the decoder
    // would not use it.
    if (!calls.decoder_takes_order && settings.order != NO_ORDER) {
        PyErr_Format(PyExc_ValueError, "%s records its order: give order only with FORMAT_RAW", calls.name);
        return false;
    }
    return true;
}

PyObject *bytes_of(const OutputBuffer &out)
{
    // The length is `filled`, not the vector's size. The bytes are copied, so `out` may go away
    // afterwards; this needs the GIL, and gives null with an exception set when the object cannot
    // be made.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(out.bytes.data()),
                                     static_cast<Py_ssize_t>(out.filled));
}

void take_lock(PyThread_type_lock lock)
{
    // The first try does not wait, so a free lock costs no release of the GIL. Waiting with the
    // GIL held could deadlock: the lock's holder may need the GIL back before it can let go.
    if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
}

namespace {

// A first guess at the output's size, so that the buffer seldom regrows:
// text shrinks to about a quarter, random bytes grow by about a third.
constexpr std::size_t compressed_guess(std::size_t nbytes) { return nbytes / 2 + 64; }
// The reverse of text shrinking to a quarter: 1,000 compressed bytes give a guess of 4,000. It is
// a hint and no limit on the output.
constexpr std::size_t decompressed_guess(std::size_t nbytes) { return nbytes * 4; }

// One whole stream through a new stream object: `make` builds it, the
// input goes in with the end, the output comes back; in.pos tells how much
// of the input the stream took (less than all when a frame ends before
// it). Runs without the GIL; returns a status, with its message.
struct WholeRun {
    int status;
    const char *message;
};

template <typename Make>
WholeRun run_whole(Make make, talven_in &in, OutputBuffer &out, std::size_t size_hint)
{
    talven_stream *stream = nullptr;
    const char *message = "";
    int status = make(&stream, &message);
    if (status == TALVEN_OK) {
        // The stream's own message replaces the one from `make` only when a stream was made, and
        // it is fetched before the stream is freed.
        status = pump(stream, in, true, out, UNLIMITED, size_hint);
        message = talven_stream_message(stream);
    }
    talven_stream_free(stream);
    return {status, message};
}

WholeRun compress_whole(const Settings &settings, talven_in &in, OutputBuffer &out)
{
    // The lambda binds order and threads, leaving run_whole the same two-argument `make` for both
    // directions. An input of 1,000 bytes gives a guess of 564, an empty one 64.
    return run_whole(
        [&](talven_stream **s, const char **m) {
            return settings.calls->make_compressor(s, settings.order, settings.threads, m);
        },
        in, out, compressed_guess(in.size));
}

// Decodes every stream of `in` one after the other: a frame may be followed
// by another (as files concatenated), anything else after it is damage. A
// bare stream is always alone: its decoder is told the input ends with it.
WholeRun decompress_all(const Settings &settings, talven_in &in, OutputBuffer &out)
{
    const FormatCalls &calls = *settings.calls;
    const std::size_t size_hint = decompressed_guess(in.size);
    WholeRun run{TALVEN_OK, ""};
    // The test is at the end so that empty input still goes through a decoder once, which then
    // judges it, instead of passing as a success with no output.
    do {
        run = run_whole(
            [&](talven_stream **s, const char **m) {
                return calls.make_decompressor(s, settings.order, settings.threads, m);
            },
            in, out, size_hint);
        // in.pos carries over between runs. With frames of 100 and 60 bytes, the first run stops
        // at 100, the check looks at the remaining 60, and the second run starts there. Trailing
        // bytes that fail the check make the whole call fail, though the frames before them
        // decoded well.
        if (run.status == TALVEN_OK && in.pos < in.size) {
            const char *damage = calls.check_after_end(static_cast<const unsigned char *>(in.src) + in.pos,
                                                       in.size - in.pos);
            if (damage != nullptr)
                return {TALVEN_DAMAGED, damage};
        }
    } while (run.status == TALVEN_OK && in.pos < in.size);
    return run;
}

// compress() and decompress(): the same arguments, one whole run, the GIL
// released through it.
template <bool decoding>
PyObject *one_shot(PyObject *args, PyObject *kwargs)
{
    // The empty first name makes data positional only, and the $ in the format string makes
    // threads keyword only. Names, format string and variables must stay in the same order.
    static const char *keywords[] = {"", "order", "format", "threads", nullptr};
    Py_buffer data;
    PyObject *order_arg = nullptr;
    // The parser leaves the variables of omitted arguments untouched, so the defaults must be set
    // before it runs.
    int format = FORMAT_TLV;
    int threads = 1;
    // When parsing fails, the parser has already released any buffer it took, so this return must
    // not release it again.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, decoding ? "y*|Oi$i:decompress" : "y*|Oi$i:compress",
                                     const_cast<char **>(keywords), &data, &order_arg, &format, &threads))
        return nullptr;
    Settings settings;
    PyObject *result = nullptr;
    // The order matters: check_decoder_order reads settings.calls, which only a successful
    // parse_settings guarantees.
    if (parse_settings(order_arg, format, threads, decoding ? NO_ORDER : TALVEN_DEFAULT_ORDER, &settings) &&
        (!decoding || check_decoder_order(settings))) {
        OutputBuffer out;
        talven_in in{data.buf, static_cast<std::size_t>(data.len), 0};
        // Declared outside because the GIL macros open and close a block of their own, and the
        // result is read after it.
        WholeRun run;
        Py_BEGIN_ALLOW_THREADS
        run = decoding ? decompress_all(settings, in, out) : compress_whole(settings, in, out);
        Py_END_ALLOW_THREADS
        result = run.status == TALVEN_OK ? bytes_of(out) : raise_failure(run.status, run.message);
    }
    // Reached after refused settings as well as after a run, so the caller's object never stays
    // locked by a held buffer.
    PyBuffer_Release(&data);
    return result;
}

PyObject *compress(PyObject *, PyObject *args, PyObject *kwargs) { return one_shot<false>(args, kwargs); }

PyObject *decompress(PyObject *, PyObject *args, PyObject *kwargs) { return one_shot<true>(args, kwargs); }

PyObject *compress_best(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"", "format", nullptr};
    Py_buffer data;
    int format = FORMAT_TLV;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i:compress_best", const_cast<char **>(keywords), &data,
                                     &format))
        return nullptr;
    Settings settings;
    PyObject *result = nullptr;
    // The null order and the single thread are there to pass the checks for both formats; of the
    // settings, only calls is used below.
    if (parse_settings(nullptr, format, 1, TALVEN_DEFAULT_ORDER, &settings)) {
        OutputBuffer out;
        int order = TALVEN_DEFAULT_ORDER;
        const char *message = "";
        int status;
        Py_BEGIN_ALLOW_THREADS
        status = settings.calls->compress_best(data.buf, static_cast<std::size_t>(data.len), out, &order, &message);
        // The GIL is needed again from here on. The N hands the new bytes object's reference to
        // the tuple, so it is not released here.
        Py_END_ALLOW_THREADS
        if (status == TALVEN_OK)
            result = Py_BuildValue("(Ni)", bytes_of(out), order);
        else
            raise_failure(status, message);
    }
    PyBuffer_Release(&data);
    return result;
}

// METH_KEYWORDS makes Python pass the third argument these functions take, which is why they are
// cast to the table's type. Each docstring's first line, up to the two dashes, is read as the
// signature, so keep it in step with the parsing.
PyMethodDef functions[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compress)), METH_VARARGS | METH_KEYWORDS,
     "compress(data, /, order=3, format=FORMAT_TLV, *, threads=1)\n--\n\n"
     "Compress data (a bytes-like object) at the order given (-1 to 7) and\n"
     "return the compressed bytes: a checked frame (FORMAT_TLV), or the bare\n"
     "stream that `talven -o order` writes (FORMAT_RAW). A frame's blocks\n"
     "(2 to 16 MiB of input, by order) are coded `threads` at once (0: every\n"
     "core the library's memory budget allows); the bytes are the same for\n"
     "every count."},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress(data, /, order=None, format=FORMAT_TLV, *, threads=1)\n--\n\n"
     "Decompress data and return the original bytes. FORMAT_TLV reads the\n"
     "order from each frame (several frames one after the other give their\n"
     "bytes joined); FORMAT_RAW needs the order the data was compressed with.\n"
     "Raises TalvenError, with the library's message, unless the whole input\n"
     "is valid: no byte of a damaged stream is returned. A frame's blocks\n"
     "are decoded `threads` at once, as compress() codes them."},
    {"compress_best", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compress_best)),
     METH_VARARGS | METH_KEYWORDS,
     "compress_best(data, /, format=FORMAT_TLV)\n--\n\n"
     "Compress data at every order from -1 to 7 at once (a thread each) and\n"
     "return (compressed, order) for the smallest result, the lowest order on\n"
     "a tie. The bytes are those of compress(data, order, format)."},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says the module keeps its state in globals, such as talven_error.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "talven._talven",
    "The C part of the talven package: see the package's documentation.",
    -1,
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace talven_python

// Python finds this function by name: PyInit_ and the last part of the module's name.
PyMODINIT_FUNC PyInit__talven(void)
{
    using namespace talven_python;
    PyObject *module = PyModule_Create(&module_def);
    if (module == nullptr)
        return nullptr;
    talven_error = PyErr_NewExceptionWithDoc(
        "talven.TalvenError",
        "A stream that talven could not have written (damaged, truncated, or read\n"
        "at another order), or another failure of the library; the message is\n"
        "the library's. A subclass of OSError, as bz2 reports invalid data.",
        PyExc_OSError, nullptr);
    // PyModule_AddObjectRef takes a reference of its own, so talven_error keeps one whatever
    // happens to the attribute. The chain stops at the first failure with its exception set, and
    // the module is dropped.
    if (talven_error == nullptr || PyModule_AddObjectRef(module, "TalvenError", talven_error) < 0 ||
        PyModule_AddIntConstant(module, "FORMAT_TLV", FORMAT_TLV) < 0 ||
        PyModule_AddIntConstant(module, "FORMAT_RAW", FORMAT_RAW) < 0 ||
        PyModule_AddIntConstant(module, "LOWEST_ORDER", TALVEN_LOWEST_ORDER) < 0 ||
        PyModule_AddIntConstant(module, "HIGHEST_ORDER", TALVEN_HIGHEST_ORDER) < 0 ||
        PyModule_AddIntConstant(module, "DEFAULT_ORDER", TALVEN_DEFAULT_ORDER) < 0 ||
        PyModule_AddIntConstant(module, "_LARGEST_FRAME_BLOCK_NBYTES",
                                1L << talven_frame_block_log(TALVEN_HIGHEST_ORDER)) < 0 ||
        PyModule_AddStringConstant(module, "library_version", talven_version()) < 0 || !add_stream_types(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
