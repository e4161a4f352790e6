#pragma once
// The libpng error and warning handlers the PNG reader and writer share:
// an error keeps libpng's text in the context's `error` buffer and jumps back
// to the caller's setjmp; warnings are ignored.
#include <png.h>

#include <cstdio>

namespace orvella::data::png_errors {

// `Context` is the error pointer given to libpng, with a `char error[N]`.
template <class Context>
void failed(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
    std::snprintf(ctx->error, sizeof ctx->error, "%s",
                  message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

inline void warned(png_structp, png_const_charp) {}

}  // namespace orvella::data::png_errors
