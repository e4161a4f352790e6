#pragma once
// Cutting longitude/latitude geometry at a projection's wrap seam.
//
// A world projection centred on longitude lc wraps at lc +- 180. A line or
// polygon that crosses that meridian, or whose longitudes run past it without
// wrapping (170 to 190, say), would be drawn as a band across the whole map.
// `wrap_at_seam` cuts such geometry into pieces that each lie within one
// 360-degree window of longitude, moves every piece into the central window
// (lc - 180 .. lc + 180) and keeps every coordinate a small, latitude-dependent
// margin away from the window edges. Points are only moved.
//
// Window k is the strip c + 360k <= x <= c + 360(k + 1) with c = lc - 180.
// Longitudes beyond +-1080 (three turns) are not worth wrapping: geometry that
// holds one comes back unchanged. Nothing here fails: a ring cut that cannot be
// reassembled falls back to a plain polygon clip.
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::map::antimeridian {

// The seam margin: for a latitude, the degrees of longitude coordinates must
// keep away from the window edges there. A non-owning reference to a callable
// (a lambda, a function); it must outlive the call it is passed to.
class SeamMargin {
  public:
    template <class F>
    requires(
        std::is_object_v<std::remove_reference_t<F>>&& std::is_invocable_r_v<double, F&, double> &&
        !std::is_same_v<std::remove_cvref_t<F>, SeamMargin>) SeamMargin(F&& f)
    noexcept  // NOLINT(google-explicit-constructor)
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, double lat) -> double {
              return static_cast<double>((*static_cast<std::remove_reference_t<F>*>(o))(lat));
          }) {}

    double operator()(double lat) const { return call_(object_, lat); }

  private:
    void* object_;
    double (*call_)(void*, double);
};

// The side of a meridian a ring cut keeps (the meridian itself always counts).
enum class Side : std::uint8_t { East, West };

// Beyond this many degrees of longitude geometry is left as it is.
inline constexpr double kWrapLimit = 1080.0;

// The margin actually kept at a latitude: min(max(margin, 0) + 1e-9, 179).
double effective_margin(double margin);

// The geometry cut at the seam of the window centred on `centre_lon` and moved
// into the central window; same kind as the input. Unchanged when `centre_lon`
// is not a number or lies beyond +-1080.
geom::Geometry wrap_at_seam(const geom::Geometry& g, double centre_lon, SeamMargin margin);

// A point moved into the central window starting at `c`; gives the new x (the
// latitude never changes).
double wrap_point(double x, double y, double c, SeamMargin margin);
// A point of window k moved into the central window; gives the new x.
double shift_point(double x, double y, double c, SeamMargin margin, std::int64_t k);

// One line cut into the windows it visits, every piece moved into the central
// window; pieces come window by window, in line order within a window.
std::vector<geom::Line> split_line_at_seam(const geom::Line& line, double c, SeamMargin margin);

// One polygon (exterior ring, then holes) cut into the windows its exterior
// visits; each hole piece goes to the exterior piece that holds it.
std::vector<geom::Polygon> split_at_antimeridian(const geom::Polygon& polygon, double c,
                                                 SeamMargin margin);

// The parts of a ring inside the strip lo <= x <= hi. A closed ring gives closed
// rings. Falls back to one Sutherland-Hodgman clip when a cut cannot be
// reassembled.
std::vector<geom::Ring> clip_ring_to_strip(const geom::Ring& ring, double lo, double hi);

// The parts of an open ring on one side of the meridian x = x0, as open rings
// joined along the meridian; the ring itself when no vertex lies strictly on the
// other side; nothing when the cut pieces cannot be paired into rings.
std::optional<std::vector<geom::Ring>> cut_ring_at_meridian(const geom::Ring& ring, double x0,
                                                            Side keep);

}  // namespace orvella::map::antimeridian
