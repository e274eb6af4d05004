// The allocation-failure seam: the library's callback calls with a model of
// the caller's, for the talven and untalven programs and their tests. Not
// installed: the public header exposes no internal type.
//
// `model` must not be built yet: the call sets its order, builds it, uses it
// and leaves it to the caller to destroy (destroy_model() in
// model/context_node.h), whether the call succeeded or not. A test sets
// model.alloc.fail_at first to make any one allocation of the run fail.
#pragma once

#include <cstdio>

#include "talven/talven.hpp"

namespace talven {

struct Model;

// talven_compress_stream() and talven_decompress_stream() on `model`.
talven_result compress_stream_with_model(Model &model, talven_read_fn read, void *read_context,
                                         talven_write_fn write, void *write_context, int order,
                                         std::FILE *progress);
talven_result decompress_stream_with_model(Model &model, talven_read_fn read, void *read_context,
                                           talven_write_fn write, void *write_context, int order,
                                           std::FILE *progress);

// The C++ layer's compress() and decompress() of a Source into a Sink on
// `model`.
inline Result compress(Source input, Sink compressed, const Settings &settings, Model &model)
{
    return detail::run_with_callbacks(input, compressed, settings,
                                      [&model](talven_read_fn r, void *rc, talven_write_fn w, void *wc, int order,
                                               std::FILE *progress) {
                                          return compress_stream_with_model(model, r, rc, w, wc, order, progress);
                                      });
}

inline Result decompress(Source compressed, Sink output, const Settings &settings, Model &model)
{
    return detail::run_with_callbacks(compressed, output, settings,
                                      [&model](talven_read_fn r, void *rc, talven_write_fn w, void *wc, int order,
                                               std::FILE *progress) {
                                          return decompress_stream_with_model(model, r, rc, w, wc, order, progress);
                                      });
}

}  // namespace talven
