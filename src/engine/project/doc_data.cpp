// The data records of the document: coordinates, extents, geometries,
// attribute values, fields, features and datasets.
//
// A large document is mostly coordinates and attribute values, so `Coord`,
// `Value`, `Geometry` and `Feature` are read by hand, straight from the
// reader, without the record tables or any call through a function object;
// nothing is reserved from counts the text announces, and a feature allocates
// only its own lists.
#include "engine/project/doc_data.hpp"

#include <limits>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "geom/rings.hpp"

namespace orvella::base::record {

namespace {

constexpr std::string_view kCoordArray = "struct Coord with 2 elements";
constexpr std::string_view kFeatureArray = "struct Feature with 3 elements";
constexpr std::string_view kDatasetArray = "struct Dataset with 7 elements";

constexpr std::string_view kValueNames[] = {"Null", "Int", "Float", "Text", "Bool"};
constexpr std::string_view kGeometryNames[] = {"Point", "MultiPoint", "Line", "Polygon"};
constexpr std::string_view kGeometryTypeNames[] = {"Point", "Polyline", "Polygon", "None"};
constexpr std::string_view kFieldTypeNames[] = {"Integer", "Double", "Text", "Boolean"};
constexpr EnumInfo kGeometryType{kGeometryTypeNames, {}};
constexpr EnumInfo kFieldType{kFieldTypeNames, {}};
// How much of a dataset's name a note shows.
constexpr std::size_t kNoteNameChars = 60;

// While a feature list is read, the polygons that lost repeated rings are
// counted here, so that the list gives one note for all of them.
struct RepeatedRings {
    int depth = 0;
    std::size_t polygons = 0;
};
thread_local RepeatedRings t_repeated;

class RepeatedRingsScope {
  public:
    RepeatedRingsScope() : saved_(t_repeated) { t_repeated = {saved_.depth + 1, 0}; }
    ~RepeatedRingsScope() { t_repeated = saved_; }
    RepeatedRingsScope(const RepeatedRingsScope&) = delete;
    RepeatedRingsScope& operator=(const RepeatedRingsScope&) = delete;
    std::size_t polygons() const { return t_repeated.polygons; }

  private:
    RepeatedRings saved_;
};

// One record at the reader, object or array form, with the nesting and the
// closing step of every record.
template <class Obj, class Arr>
void read_frame(In& in, std::string_view object_words, Obj&& object_form, Arr&& array_form) {
    const unsigned char c = in.value_start();
    if (c == '{')
        read_container(in, true, object_form);
    else if (c == '[')
        read_container(in, false, array_form);
    else
        in.invalid_type(object_words);
}

// The element at `pos` of an array form, which the record needs.
inline void need_element(In& in, bool& first, std::size_t pos, std::string_view words) {
    if (!in.next_element(first)) In::fail_record(invalid_length(pos, words));
}

constexpr Shape kValueShapes[] = {Shape::Unit, Shape::Newtype, Shape::Newtype, Shape::Newtype,
                                  Shape::Newtype};
constexpr EnumInfo kValue{kValueNames, kValueShapes};
constexpr Shape kGeometryShapes[] = {Shape::Newtype, Shape::Newtype, Shape::Newtype,
                                     Shape::Newtype};
constexpr EnumInfo kGeometry{kGeometryNames, kGeometryShapes};

using CoordCodec = Codec<geom::Coord>;

// Reads a list into a scratch list kept by the thread, then copies it into a
// list of exactly its size: one allocation per list instead of one per
// doubling, and no spare capacity held for the life of the project. Only for
// element types that never hold a list of their own type.
template <class T, class C>
struct ExactList {
    static void read(In& in, std::vector<T>& v) {
        thread_local std::vector<T> scratch;
        scratch.clear();
        read_list_with(in, [&] {
            scratch.emplace_back();
            C::read(in, scratch.back());
        });
        v.assign(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
        // A huge list read once does not stay held by the thread.
        if (scratch.capacity() > (std::size_t{1} << 16)) {
            scratch.clear();
            scratch.shrink_to_fit();
        }
    }
    static void write(Out& out, const std::vector<T>& v) { List<T, C>::write(out, v); }
};

using Coords = ExactList<geom::Coord, CoordCodec>;
using Lines = List<std::vector<geom::Coord>, Coords>;
using Polygons = List<geom::Polygon, Lines>;

void write_coords(Out& out, const std::vector<geom::Coord>& v) {
    out.begin_array();
    for (const auto& c : v) CoordCodec::write(out, c);
    out.end_array();
}

void write_lines(Out& out, const std::vector<std::vector<geom::Coord>>& v) {
    out.begin_array();
    for (const auto& l : v) write_coords(out, l);
    out.end_array();
}

}  // namespace

// ---------------------------------------------------------------------------
// Coord
// ---------------------------------------------------------------------------

namespace {

// The keys of a coordinate's object form from the reading place on, `seen`
// holding those already read (1: x, 2: y).
void coord_keys(In& in, geom::Coord& v, unsigned seen, bool first) {
    while (const auto key = in.next_key(first)) {
        const unsigned bit = *key == "x" ? 1u : *key == "y" ? 2u : 0u;
        if (bit == 0) {
            in.colon();
            in.skip_value();
            continue;
        }
        if (seen & bit) In::fail_record(duplicate_field(*key));
        seen |= bit;
        in.colon();
        (bit == 1 ? v.x : v.y) = in.f64();
    }
    if (!(seen & 1u)) In::fail_record(missing_field("x"));
    if (!(seen & 2u)) In::fail_record(missing_field("y"));
}

}  // namespace

void Codec<geom::Coord>::read(In& in, geom::Coord& v) {
    // The written form, {"x":..,"y":..}, is read without looking at its keys
    // one by one; the bytes taken are those the ordinary road would take, so
    // every fault is the same. Anything else goes on key by key.
    if (in.peek_ws() == static_cast<unsigned char>('{') &&
        in.text().substr(in.index(), 5) == "{\"x\":") {
        in.enter();
        in.take_literal("{\"x\":");
        v.x = in.f64();
        unsigned seen = 1;
        if (in.take_literal(",\"y\":")) {
            v.y = in.f64();
            if (in.take_literal("}")) {
                in.leave();
                return;
            }
            seen = 3;
        }
        read_container(
            in, true, [&] { coord_keys(in, v, seen, false); }, true);
        return;
    }
    read_frame(
        in, "struct Coord", [&] { coord_keys(in, v, 0, true); },
        [&] {
            bool first = true;
            need_element(in, first, 0, kCoordArray);
            v.x = in.f64();
            need_element(in, first, 1, kCoordArray);
            v.y = in.f64();
            if (in.value_mode()) fail_if_more_elements(in, first, 2);
        });
}

void Codec<geom::Coord>::write(Out& out, const geom::Coord& v) {
    out.begin_object();
    out.key("x");
    out.f64(v.x);
    out.key("y");
    out.f64(v.y);
    out.end_object();
}

// ---------------------------------------------------------------------------
// Extent
// ---------------------------------------------------------------------------

template <>
struct Schema<geom::Extent> {
    static constexpr std::string_view name = "Extent";
    static constexpr auto fields =
        std::tuple{req("min_x", &geom::Extent::min_x), req("min_y", &geom::Extent::min_y),
                   req("max_x", &geom::Extent::max_x), req("max_y", &geom::Extent::max_y)};
};

void Codec<geom::Extent>::read(In& in, geom::Extent& v) {
    read_record(in, v);
}
void Codec<geom::Extent>::write(Out& out, const geom::Extent& v) {
    write_record(out, v);
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

void Codec<geom::Geometry>::read(In& in, geom::Geometry& v) {
    bool bare = false;
    switch (open_variant(in, kGeometry, bare)) {
        case 0: {
            geom::Point p;
            CoordCodec::read(in, p.c);
            v.value = p;
            break;
        }
        case 1: {
            auto& g = v.value.emplace<geom::MultiPoint>();
            Coords::read(in, g.points);
            break;
        }
        case 2: {
            auto& g = v.value.emplace<geom::MultiLineString>();
            Lines::read(in, g.lines);
            break;
        }
        default: {
            auto& g = v.value.emplace<geom::MultiPolygon>();
            Polygons::read(in, g.polygons);
            // A repeated ring is invalid, and thousands of them would stall
            // every drawing of the layer: one copy stays.
            if (geom::drop_repeated_rings(g) > 0) {
                if (t_repeated.depth > 0)
                    ++t_repeated.polygons;
                else
                    base::log::warn("a polygon had repeated rings, drawn once");
            }
            break;
        }
    }
    close_variant(in);
}

void Codec<geom::Geometry>::write(Out& out, const geom::Geometry& v) {
    out.begin_object();
    out.key(kGeometryNames[v.tag()]);
    switch (v.tag()) {
        case 0:
            CoordCodec::write(out, std::get<geom::Point>(v.value).c);
            break;
        case 1:
            write_coords(out, std::get<geom::MultiPoint>(v.value).points);
            break;
        case 2:
            write_lines(out, std::get<geom::MultiLineString>(v.value).lines);
            break;
        default:
            out.begin_array();
            for (const auto& p : std::get<geom::MultiPolygon>(v.value).polygons)
                write_lines(out, p);
            out.end_array();
            break;
    }
    out.end_object();
}

void Codec<geom::GeometryType>::read(In& in, geom::GeometryType& v) {
    UnitEnum<geom::GeometryType, kGeometryType>::read(in, v);
}
void Codec<geom::GeometryType>::write(Out& out, const geom::GeometryType& v) {
    UnitEnum<geom::GeometryType, kGeometryType>::write(out, v);
}

// ---------------------------------------------------------------------------
// Value, Field
// ---------------------------------------------------------------------------

void Codec<data::Value>::read(In& in, data::Value& v) {
    bool bare = false;
    const std::size_t idx = open_variant(in, kValue, bare);
    if (bare) {  // the bare "Null"
        v.v.emplace<0>();
        return;
    }
    switch (idx) {
        case 0:
            read_unit_content(in);
            v.v.emplace<0>();
            break;
        case 1:
            v.v.emplace<1>(in.signed_int(std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max(), "i64"));
            break;
        case 2:
            v.v.emplace<2>(in.f64());
            break;
        case 3:
            v.v.emplace<3>(in.string());
            break;
        default:
            v.v.emplace<4>(in.boolean());
            break;
    }
    close_variant(in);
}

void Codec<data::Value>::write(Out& out, const data::Value& v) {
    const std::size_t k = v.v.index();
    if (k == 0) {
        out.string("Null");
        return;
    }
    out.begin_object();
    out.key(kValueNames[k]);
    switch (k) {
        case 1:
            out.i64(std::get<1>(v.v));
            break;
        case 2:
            out.f64(std::get<2>(v.v));
            break;
        case 3:
            out.string(std::get<3>(v.v));
            break;
        default:
            out.boolean(std::get<4>(v.v));
            break;
    }
    out.end_object();
}

void Codec<data::FieldType>::read(In& in, data::FieldType& v) {
    UnitEnum<data::FieldType, kFieldType>::read(in, v);
}
void Codec<data::FieldType>::write(Out& out, const data::FieldType& v) {
    UnitEnum<data::FieldType, kFieldType>::write(out, v);
}

template <>
struct Schema<data::Field> {
    static constexpr std::string_view name = "Field";
    static constexpr auto fields =
        std::tuple{req("name", &data::Field::name), req("ty", &data::Field::ty),
                   opt("alias", &data::Field::alias)};
};

void Codec<data::Field>::read(In& in, data::Field& v) {
    read_record(in, v);
}
void Codec<data::Field>::write(Out& out, const data::Field& v) {
    write_record(out, v);
}

// ---------------------------------------------------------------------------
// Feature
// ---------------------------------------------------------------------------

namespace {

using Id = Codec<std::uint64_t>;
using Attrs = ExactList<data::Value, Codec<data::Value>>;

void read_geometry(In& in, std::optional<geom::Geometry>& g) {
    if (in.take_null()) {
        g.reset();
        return;
    }
    Codec<geom::Geometry>::read(in, g.emplace());
}

}  // namespace

void Codec<data::Feature>::read(In& in, data::Feature& v) {
    v.geometry.reset();
    v.attrs.clear();
    read_frame(
        in, "struct Feature",
        [&] {
            unsigned seen = 0;
            bool first = true;
            while (const auto key = in.next_key(first)) {
                const unsigned bit = *key == "id"         ? 1u
                                     : *key == "geometry" ? 2u
                                     : *key == "attrs"    ? 4u
                                                          : 0u;
                if (bit == 0) {
                    in.colon();
                    in.skip_value();
                    continue;
                }
                if (seen & bit) In::fail_record(duplicate_field(*key));
                seen |= bit;
                in.colon();
                if (bit == 1)
                    Id::read(in, v.id);
                else if (bit == 2)
                    read_geometry(in, v.geometry);
                else
                    Attrs::read(in, v.attrs);
            }
            if (!(seen & 1u)) In::fail_record(missing_field("id"));
            if (!(seen & 4u)) In::fail_record(missing_field("attrs"));
        },
        [&] {
            // The geometry must be given in this form, null when there is none.
            bool first = true;
            need_element(in, first, 0, kFeatureArray);
            Id::read(in, v.id);
            need_element(in, first, 1, kFeatureArray);
            read_geometry(in, v.geometry);
            need_element(in, first, 2, kFeatureArray);
            Attrs::read(in, v.attrs);
            if (in.value_mode()) fail_if_more_elements(in, first, 3);
        });
}

void Codec<data::Feature>::write(Out& out, const data::Feature& v) {
    out.begin_object();
    out.key("id");
    out.u64(v.id);
    out.key("geometry");
    if (v.geometry)
        Codec<geom::Geometry>::write(out, *v.geometry);
    else
        out.null();
    out.key("attrs");
    Attrs::write(out, v.attrs);
    out.end_object();
}

namespace {

// The features of a list, with one note for the polygons among them that
// lost repeated rings, naming the dataset when its name is known.
void read_features(In& in, std::vector<data::Feature>& v, std::string_view owner) {
    v.clear();
    RepeatedRingsScope repeated;
    read_list_with(in, [&] {
        v.emplace_back();
        Codec<data::Feature>::read(in, v.back());
        // Between features nothing read before is needed again: the owner
        // of the text may give it back.
        in.progress();
    });
    if (repeated.polygons() == 0) return;
    std::string note;
    if (!owner.empty())
        note = "dataset " + std::string(base::text::first_chars(owner, kNoteNameChars)) + ": ";
    base::log::warn(note + std::to_string(repeated.polygons()) +
                    std::string(geom::kRepeatedRingsNote));
}

}  // namespace

void FeatureList::read(In& in, std::vector<data::Feature>& v) {
    read_features(in, v, {});
}
void FeatureList::write(Out& out, const std::vector<data::Feature>& v) {
    List<data::Feature>::write(out, v);
}

// ---------------------------------------------------------------------------
// Dataset
// ---------------------------------------------------------------------------

void DatasetKeys::read_at(In& in, std::size_t index) {
    seen_ |= static_cast<std::uint8_t>(1u << index);
    switch (index) {
        case 0:
            Codec<std::string>::read(in, d_.name);
            break;
        case 1:
            Codec<geom::GeometryType>::read(in, d_.geometry_type);
            break;
        case 2:
            List<data::Field>::read(in, d_.fields);
            break;
        case 3:
            // The name comes first in the written form, so the note can give it.
            read_features(in, features_, d_.name);
            break;
        case 4:
            Opt<std::string>::read(in, d_.source);
            break;
        case 5:
            CrsCodec::read(in, d_.crs);
            break;
        default:
            Codec<bool>::read(in, d_.crs_incomplete);
            break;
    }
}

bool DatasetKeys::read(In& in, std::string_view key) {
    std::size_t idx = 0;
    while (idx < std::size(kKeys) && kKeys[idx] != key) ++idx;
    if (idx == std::size(kKeys)) return false;
    if (seen_ & (1u << idx)) In::fail_record(duplicate_field(key));
    in.colon();
    read_at(in, idx);
    return true;
}

data::Dataset DatasetKeys::finish() {
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(seen_ & (1u << i))) In::fail_record(missing_field(kKeys[i]));
    }
    d_.set_features(std::move(features_));
    d_.features_from_source = false;
    return std::move(d_);
}

void Codec<data::Dataset>::read(In& in, data::Dataset& v) {
    DatasetKeys keys;
    read_frame(
        in, "struct Dataset",
        [&] {
            bool first = true;
            while (const auto key = in.next_key(first)) {
                if (keys.read(in, *key)) continue;
                in.colon();
                in.skip_value();
            }
            v = keys.finish();
        },
        [&] {
            bool first = true;
            std::size_t i = 0;
            for (; i < 4; ++i) {
                need_element(in, first, i, kDatasetArray);
                keys.read_at(in, i);
            }
            bool more = true;
            for (; i < std::size(DatasetKeys::kKeys) && (more = in.next_element(first)); ++i)
                keys.read_at(in, i);
            if (more && in.value_mode()) fail_if_more_elements(in, first, i);
            v = keys.finish();
        });
}

void write_dataset_members(Out& out, const data::Dataset& d, bool ignore_source_features) {
    out.key("name");
    out.string(d.name);
    out.key("geometry_type");
    Codec<geom::GeometryType>::write(out, d.geometry_type);
    out.key("fields");
    List<data::Field>::write(out, d.fields);
    out.key("features");
    if (d.features_from_source && !ignore_source_features) {
        // The features are read again from the layer's source.
        out.begin_array();
        out.end_array();
    } else {
        FeatureList::write(out, d.features());
    }
    out.key("source");
    Opt<std::string>::write(out, d.source);
    if (d.crs) {
        out.key("crs");
        CrsCodec::write(out, d.crs);
    }
    if (d.crs_incomplete) {
        out.key("crs_incomplete");
        out.boolean(true);
    }
}

void Codec<data::Dataset>::write(Out& out, const data::Dataset& v) {
    out.begin_object();
    write_dataset_members(out, v, false);
    out.end_object();
}

}  // namespace orvella::base::record
