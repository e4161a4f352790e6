#pragma once
// KML documents, bare or packed in a KMZ archive, read into point, line and
// polygon layers (one per geometry kind present), and the ground overlays
// (georeferenced pictures) of a document listed on their own.
//
// Element names are matched by local name only: a namespace or prefix never
// matters, so gx:Track is a Track. Every text read is the element's own
// character data, trimmed. Nothing inside a document is an error: what cannot
// be read is passed over and the first layer's notes count what was dropped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/xml.hpp"
#include "data/dataset.hpp"
#include "data/read/opened.hpp"
#include "data/zip/zip.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::kml {

// Uncompressed bytes a KMZ archive may give up in one read (256 MiB).
inline constexpr std::uint64_t kKmzBudget = 268435456ULL;
// Containers (kml, Document, Folder) and multi-geometries nest at most this deep.
inline constexpr int kMaxNesting = 64;
// Distinct ExtendedData names a document may add as fields.
inline constexpr std::size_t kMaxExtendedNames = 256;
// Ground overlays read from one document.
inline constexpr std::size_t kMaxOverlays = 256;
// StyleMap indirections followed from one styleUrl.
inline constexpr int kMaxStyleMapHops = 4;

// The layers of a document, in the order points, lines, polygons. When no
// placemark has a geometry that can be drawn: "{path}: nothing to draw"
// followed by the reasons, `left_out` (what the caller left out already, such
// as ground overlays whose pictures it refused) first, then the document's
// own; an empty list when there are none. The first layer
// also lists the document's ground overlays, without their pictures. `path`
// names the layers and the messages; it is never opened. Errors: "{path}: no
// .kml document in the archive", "{path} is not UTF-8 text", "{path}: "
// followed by the zip reader's or the XML parser's message, or by the
// copied-text limit's message when the texts placemarks inherit (folder
// paths, style keys) would pass it.
base::Result<std::vector<OpenedLayer>> read_document(std::string_view path,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string> left_out);
// The same with nothing left out by the caller.
base::Result<std::vector<OpenedLayer>> read_document(std::string_view path,
                                                     std::span<const std::uint8_t> bytes);

// At most 256 ground overlays with a picture reference and a valid box, and
// the count of the others.
struct OverlayList {
    std::vector<GroundOverlay> overlays;
    std::size_t left_out = 0;
};
// The ground overlays of a document, in document order. Inside a KMZ the
// picture is looked up among the archive's entries (relative to the chosen
// document's folder, or from the archive's root), ASCII case ignored.
base::Result<OverlayList> read_ground_overlays(std::string_view path,
                                               std::span<const std::uint8_t> bytes);

// Whether a file may hold ground overlays: every archive may; a bare
// document only when its text names the element.
bool may_hold_overlays(std::string_view path, std::span<const std::uint8_t> bytes);

// ---- Steps of the reader, public for tests -------------------------------

// The document text of a file: the bytes themselves, or for a KMZ (by the
// extension kmz or the zip signature) the preferred .kml entry: "doc.kml"
// (ASCII case ignored) first, then the shallowest, then by name bytes. Only
// that entry is decompressed.
struct ChosenDocument {
    // The chosen entry's bytes; empty for a bare file, which is read in place.
    std::vector<std::uint8_t> bytes;
    // The chosen entry's folder inside the archive with a trailing "/", or "".
    std::string folder;
    // The archive's file entries, for looking pictures up.
    std::vector<zip::EntryName> entries;
    bool from_archive = false;
};
base::Result<ChosenDocument> choose_document(std::string_view path,
                                             std::span<const std::uint8_t> bytes);

// A KML colour text: leading "#" removed, the first eight characters read as
// hexadecimal; nothing for anything shorter or not hexadecimal.
std::optional<std::uint32_t> parse_colour(std::string_view text);
// The style of a Style element; unreadable parts keep their defaults.
Style read_style(const base::xml::XmlElement& style);

// The longitude/latitude pairs of a coordinates text: pieces split at white
// space, each read as "x,y[,anything]"; pieces that do not read or lie
// outside -180..180 / -90..90 are left out.
std::vector<geom::Coord> parse_coordinates(std::string_view text);
// The first two white-space separated numbers of a Track coord element, both finite.
std::optional<geom::Coord> parse_track_coord(const base::xml::XmlElement& coord);
// The ring under a boundary element (outerBoundaryIs / innerBoundaryIs): its
// LinearRing's coordinates, when at least three read.
std::optional<std::vector<geom::Coord>> read_ring(const base::xml::XmlElement& boundary);
// Appends the ring of every direct innerBoundaryIs child of a Polygon that
// gives one.
void collect_inner_rings(const base::xml::XmlElement& polygon,
                         std::vector<std::vector<geom::Coord>>& rings);

// A layer kind: the geometry type and the word that names the layer when a
// document gives more than one.
struct LayerKind {
    geom::GeometryType type;
    std::string_view word;
    bool operator==(const LayerKind&) const = default;
};
// The kinds the geometries fall into, always in the order points, lines, polygons.
std::vector<LayerKind> layer_kinds(std::span<const geom::Geometry> geometries);
// The four fixed Text fields name, description, folder, style, then one Text
// field per extended name that none of the fields already has (ASCII case ignored).
std::vector<Field> attribute_fields(std::span<const std::string> extended_names);
// The folder names without the empty ones, in order.
std::vector<std::string> folder_names(std::span<const std::string> names);

}  // namespace orvella::data::kml
