#pragma once
// The codecs of symbology records: colours, symbols, line strokes, labels, renderers, colour ramps
// and the display records of layers. Declared here, defined in doc_symbology.cpp (colours, symbols,
// strokes, display records, ramps), doc_labels.cpp (label classes and labelling) and
// doc_renderer.cpp (renderers); see doc.hpp for the engine.
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/project/doc.hpp"
#include "map/layer.hpp"
#include "map/style/labels.hpp"
#include "map/style/ramp.hpp"
#include "map/style/renderer.hpp"

namespace orvella::base::record {

// A colour: an array of four integers 0..255, red, green, blue, alpha.
template <>
struct Codec<map::Color> {
    static void read(In& in, map::Color& v);
    static void write(Out& out, const map::Color& v);
};
template <>
struct Codec<map::Symbol> {
    static void read(In& in, map::Symbol& v);
    static void write(Out& out, const map::Symbol& v);
};
template <>
struct Codec<map::MarkerShape> {
    static void read(In& in, map::MarkerShape& v);
    static void write(Out& out, const map::MarkerShape& v);
};
template <>
struct Codec<map::LineStroke> {
    static void read(In& in, map::LineStroke& v);
    static void write(Out& out, const map::LineStroke& v);
};
template <>
struct Codec<map::LineCap> {
    static void read(In& in, map::LineCap& v);
    static void write(Out& out, const map::LineCap& v);
};
template <>
struct Codec<map::LineJoin> {
    static void read(In& in, map::LineJoin& v);
    static void write(Out& out, const map::LineJoin& v);
};

// A list of line strokes as layers and renderers keep them: only the first
// 16 strokes stay, each clamped by `LineStroke::clamp_list`.
struct StrokeList {
    static void read(In& in, std::vector<map::LineStroke>& v);
    static void write(Out& out, const std::vector<map::LineStroke>& v);
};
// Per-class stroke lists keyed by class value text: entries whose list is
// empty are dropped, the others cut and clamped as `StrokeList`.
struct StrokesByValue {
    static void read(In& in, std::map<std::string, std::vector<map::LineStroke>>& v);
    static void write(Out& out, const std::map<std::string, std::vector<map::LineStroke>>& v);
};
// The same keyed by class number, written "0", "1", ...
struct StrokesByClass {
    static void read(In& in, std::map<std::size_t, std::vector<map::LineStroke>>& v);
    static void write(Out& out, const std::map<std::size_t, std::vector<map::LineStroke>>& v);
};

// The saved form of a labelling (`LabelingFile`: `enabled`, the default
// class's keys in the same object, `classes`), read into a normalised
// `Labeling`.
template <>
struct Codec<map::Labeling> {
    static void read(In& in, map::Labeling& v);
    static void write(Out& out, const map::Labeling& v);
};
template <>
struct Codec<map::LabelClass> {
    static void read(In& in, map::LabelClass& v);
    static void write(Out& out, const map::LabelClass& v);
};
template <>
struct Codec<map::LabelPlacement> {
    static void read(In& in, map::LabelPlacement& v);
    static void write(Out& out, const map::LabelPlacement& v);
};
template <>
struct Codec<map::Renderer> {
    static void read(In& in, map::Renderer& v);
    static void write(Out& out, const map::Renderer& v);
};
// A preset name, or {"Custom": CustomRampFile} turned into a ramp as it is
// read (the conversion's message becomes the reading error).
template <>
struct Codec<map::RampName> {
    static void read(In& in, map::RampName& v);
    static void write(Out& out, const map::RampName& v);
};
template <>
struct Codec<map::RampKind> {
    static void read(In& in, map::RampKind& v);
    static void write(Out& out, const map::RampKind& v);
};
// One stop: a bare colour text, or {"pos": number, "color": text}.
template <>
struct Codec<map::StopFile> {
    static void read(In& in, map::StopFile& v);
    static void write(Out& out, const map::StopFile& v);
};
template <>
struct Codec<map::CustomRampFile> {
    static void read(In& in, map::CustomRampFile& v);
    static void write(Out& out, const map::CustomRampFile& v);
};
// A `CustomRampFile` record turned at once into a `Ramp` (`Ramp::from_file`);
// a record that does not convert fails with the conversion's message. Written
// back through `Ramp::to_file`.
struct RampFromFile {
    static void read(In& in, map::Ramp& v);
    static void write(Out& out, const map::Ramp& v);
};
// A list of such records (a `Ramp` has no empty value to read into, so the
// list has a codec of its own).
struct RampFileList {
    static void read(In& in, std::vector<map::Ramp>& v);
    static void write(Out& out, const std::vector<map::Ramp>& v);
};
template <>
struct Codec<map::Classification> {
    static void read(In& in, map::Classification& v);
    static void write(Out& out, const map::Classification& v);
};
template <>
struct Codec<map::DisplayFilter> {
    static void read(In& in, map::DisplayFilter& v);
    static void write(Out& out, const map::DisplayFilter& v);
};
template <>
struct Codec<map::Aggregation> {
    static void read(In& in, map::Aggregation& v);
    static void write(Out& out, const map::Aggregation& v);
};
template <>
struct Codec<map::Extrusion> {
    static void read(In& in, map::Extrusion& v);
    static void write(Out& out, const map::Extrusion& v);
};
template <>
struct Codec<map::BlendMode> {
    static void read(In& in, map::BlendMode& v);
    static void write(Out& out, const map::BlendMode& v);
};

namespace ramp_kind {
// A ramp kind named by a command: the name matched exactly ("sequential",
// "diverging", "qualitative"); a value given with it must be absent or null.
// Messages carry no position.
base::Result<map::RampKind> deserialize_value(std::string_view name, const nlohmann::json* value);
}  // namespace ramp_kind

}  // namespace orvella::base::record
