// What the module's files share: the exception, the argument checks, the
// failure funnel and the per-object lock.
//
// The GIL rule: a library call that does a stream's work (talven_stream_process,
// the best-order search, building a model) runs between
// Py_BEGIN_ALLOW_THREADS and Py_END_ALLOW_THREADS, touching no Python
// object; the input it reads is a Py_buffer held for the call, so nothing
// can resize or free it meanwhile.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include "formats.h"
#include "pump.h"

namespace talven_python {

// talven.TalvenError, made at the module's init.
extern PyObject *talven_error;

// The one funnel for a library failure: sets the Python exception for
// `status` with the library's message and returns null. A bad order is a
// ValueError, the model out of memory a MemoryError, everything else
// (a damaged stream above all) a TalvenError.
PyObject *raise_failure(int status, const char *message);

// What the order, format and threads arguments of a call give.
struct Settings {
    const FormatCalls *calls;
    int order;
    int threads;
};

// Checks those arguments: `format_value` must be FORMAT_TLV or FORMAT_RAW,
// `order_value` an int from -1 to 7 or None (null too: not given), which
// gives `absent` (use NO_ORDER when that means "no order"), `threads` 0 or
// more, and more than 1 only for a format that takes threads. False with a
// ValueError or TypeError set.
inline constexpr int NO_ORDER = -1000;
bool parse_settings(PyObject *order_value, int format_value, int threads, int absent, Settings *settings);

// Checks the order a decoder is given (NO_ORDER when none was): a bare
// stream needs one, a frame records its own. False with a ValueError set.
bool check_decoder_order(const Settings &settings);

// A new bytes object holding out's output.
PyObject *bytes_of(const OutputBuffer &out);

// A lock for each incremental object, so that two threads calling one
// object take turns instead of racing inside its stream (the GIL is
// released while it works). Taking it releases the GIL while waiting.
void take_lock(PyThread_type_lock lock);

// Defines talven.TalvenCompressor and talven.TalvenDecompressor (objects.cpp).
bool add_stream_types(PyObject *module);

}  // namespace talven_python
