/*
 * Brings a presentation's values within fixed limits, changing it in place. Presentation::sanitize
 * settles the page size and name, shortens the list of pages, then goes through those left. Each
 * page has its texts and duration limited before sanitize_kind handles the part that depends on
 * whether it is a map, blank, image or video page. Nothing is reported back, so a caller cannot
 * tell what was altered.
 */
#include "map/presentation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::map {

namespace {

constexpr double kDefaultWidth = 254.0;
constexpr double kDefaultHeight = 142.875;
constexpr double kMinPageSide = 50.0;
constexpr double kMaxPageSide = 2000.0;

constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxPages = 500;
constexpr std::size_t kMaxTitleChars = 500;
constexpr std::size_t kMaxNotesChars = 20000;
constexpr std::size_t kMaxTextChars = 20000;
constexpr std::size_t kMaxCaptionChars = 2000;
constexpr std::size_t kMaxSourceChars = 4000;
constexpr std::size_t kMaxMapNameChars = 500;
// Base64 pictures above 22 MiB are dropped whole: a cut one would not decode.
constexpr std::size_t kMaxPictureBytes = 23068672;

constexpr double kDefaultSeconds = 5.0;
constexpr double kMinSeconds = 0.5;
constexpr double kMaxSeconds = 3600.0;

constexpr double kMaxLatitude = 85.0;
constexpr double kMinGroundWidth = 10.0;
constexpr double kMaxGroundWidth = 40000000.0;

void sanitize_kind(PageKind& kind) {
    if (auto* m = std::get_if<PageKind::Map>(&kind.value)) {
        base::text::keep_first_chars(m->map, kMaxMapNameChars);
        // Must come before the clamps, since std::clamp lets NaN through. One bad coordinate
        // resets the whole centre.
        if (!geom::is_finite(m->center)) m->center = geom::Coord{};
        m->center.x = std::clamp(m->center.x, -180.0, 180.0);
        m->center.y = std::clamp(m->center.y, -kMaxLatitude, kMaxLatitude);
        // The largest width serves as the fallback too, so an unusable value shows the widest
        // view.
        m->width_m =
            base::clamp_finite(m->width_m, kMaxGroundWidth, kMinGroundWidth, kMaxGroundWidth);
    } else if (auto* b = std::get_if<PageKind::Blank>(&kind.value)) {
        base::text::keep_first_chars(b->text, kMaxTextChars);
    } else if (auto* i = std::get_if<PageKind::Image>(&kind.value)) {
        // An oversized picture is emptied while its page and caption stay; an oversized video
        // poster is likewise removed without touching the video source.
        if (i->image.size() > kMaxPictureBytes) i->image.clear();
        base::text::keep_first_chars(i->caption, kMaxCaptionChars);
    } else if (auto* v = std::get_if<PageKind::Video>(&kind.value)) {
        base::text::keep_first_chars(v->source, kMaxSourceChars);
        if (v->poster && v->poster->size() > kMaxPictureBytes) v->poster.reset();
        base::text::keep_first_chars(v->caption, kMaxCaptionChars);
    }
}

}  // namespace

void Presentation::sanitize() {
    width = base::clamp_finite(width, kDefaultWidth, kMinPageSide, kMaxPageSide);
    height = base::clamp_finite(height, kDefaultHeight, kMinPageSide, kMaxPageSide);
    base::text::keep_first_chars(name, kMaxNameChars);
    // Only ever shortens the list, keeping the first 500 pages, and does so before the loop so
    // that no work goes into dropped ones.
    if (pages.size() > kMaxPages) pages.resize(kMaxPages);
    for (Page& page : pages) {
        base::text::keep_first_chars(page.title, kMaxTitleChars);
        base::text::keep_first_chars(page.notes, kMaxNotesChars);
        page.seconds = base::clamp_finite(page.seconds, kDefaultSeconds, kMinSeconds, kMaxSeconds);
        sanitize_kind(page.kind);
    }
}

}  // namespace orvella::map
