#pragma once
// Private to the render module: a short-lived cairo surface and context over
// the words of a `Pixmap`. Every drawing call wraps the words, draws, flushes
// and drops the surface, so direct pixel writes between calls never go stale
// in cairo. Both come out null when cairo refuses, and callers then draw
// nothing.
#include <cairo.h>

#include "map/style/color.hpp"
#include "render/pixmap.hpp"

namespace orvella::render::detail {

// cairo only reads a source, so a const picture may be wrapped for reading.
struct CairoSurface {
    cairo_surface_t* s = nullptr;
    explicit CairoSurface(const Pixmap& pm) {
        auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pm.words()));
        s = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_ARGB32, static_cast<int>(pm.width()), static_cast<int>(pm.height()),
            static_cast<int>(pm.width()) * 4);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            s = nullptr;
        }
    }
    ~CairoSurface() {
        if (s) {
            cairo_surface_flush(s);
            cairo_surface_finish(s);
            cairo_surface_destroy(s);
        }
    }
    CairoSurface(const CairoSurface&) = delete;
    CairoSurface& operator=(const CairoSurface&) = delete;
};

struct CairoContext {
    cairo_t* cr = nullptr;
    explicit CairoContext(cairo_surface_t* s) : cr(cairo_create(s)) {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(cr);
            cr = nullptr;
        }
    }
    ~CairoContext() {
        if (cr) cairo_destroy(cr);
    }
    CairoContext(const CairoContext&) = delete;
    CairoContext& operator=(const CairoContext&) = delete;
};

inline void set_source_color(cairo_t* cr, map::Color c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

}  // namespace orvella::render::detail
