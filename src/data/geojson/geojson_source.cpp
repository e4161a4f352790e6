/*
 * Opens a GeoJSON FeatureCollection as an indexed source and answers queries by reading back the
 * features they pick. Opening walks the text once, from memory or from disk depending on size, and
 * keeps for each readable feature a byte range and a float box, plus the schema, extent and kind
 * counts. A query matches its extent against the boxes, thins the matches to its limit, then reads
 * each picked range and tests the exact geometry. The ranges hold as long as the file keeps its
 * bytes, so size and modification time are compared before a feature is read.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/geojson/geojson.hpp"
#include "data/geojson/geojson_crs.hpp"
#include "data/read/limits.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rules.hpp"

namespace orvella::data::geojson {

namespace {

using nlohmann::json;

// Fills the box of a feature without a usable extent. Every comparison with NaN is false, so such
// a box matches no query that has an extent.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The nearest float at or below (down) or at or above (up) the double.
float round_out(double v, bool up) {
    // The cast rounds to nearest, which may land on the wrong side of v; one step to the
    // neighbouring float corrects it. For 0.1 the cast gives about 0.1000000015, so rounding down
    // steps to about 0.0999999940.
    float f = static_cast<float>(v);
    if (up && double(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    if (!up && double(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// Taken at opening and again before features are read; a difference in either member means the
// stored offsets may no longer point at features.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// Only a regular file is read in place: a pipe would block or never end.
std::variant<FileStamp, DataError> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return DataError::io(std::error_code(errno, std::generic_category()));
    if (!S_ISREG(st.st_mode))
        return DataError::io(base::text::decode_lossy(path) + " is not a regular file");
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Up to `size` bytes of the file, fewer when it ends first.
std::variant<std::pair<std::unique_ptr<char[]>, std::size_t>, DataError> read_whole(
    int fd, std::size_t size) {
    std::unique_ptr<char[]> out(new char[std::max<std::size_t>(size, 1)]);
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until `size` bytes are in.
    // A signal's interruption is retried, and zero means the end of the file, which leaves `got`
    // below `size`.
    while (got < size) {
        const ssize_t n = ::read(fd, out.get() + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return DataError::io(std::error_code(errno, std::generic_category()));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return std::pair{std::move(out), got};
}

// The state of opening: fields, ranges, boxes, extent and kind counts.
struct GeoJsonIndex {
    Schema schema;
    // Grows in step with `boxes`: add_outline pushes to both or to neither, so one index names the
    // same feature in the two lists.
    std::vector<GeoJsonSource::FeatureRange> ranges;
    std::vector<GeoJsonSource::FeatureBox> boxes;
    geom::Extent extent;
    std::uint64_t points = 0, lines = 0, polygons = 0, unreadable = 0;
    // Parts of mixed geometry collections a feature of one kind leaves out.
    std::uint64_t left_out = 0;

    void add_feature(const json& value, std::uint64_t offset, std::uint64_t length) {
        // The schema takes in the properties before the geometry is looked at, so a feature later
        // dropped as unreadable still adds its fields.
        if (const json* props = member(value, "properties"); props && props->is_object()) {
            for (auto it = props->begin(); it != props->end(); ++it)
                schema.field_index(it.key(), it.value());
        }
        FeatureOutline outline;
        std::optional<geom::Geometry> g;
        if (const json* gv = member(value, "geometry"); gv && !gv->is_null()) {
            g = parse_geometry(*gv, &left_out);
            // A geometry that does not parse drops the feature: it gets a count but no range, and
            // takes no feature number. A null or absent geometry is different, as that feature is
            // kept without a tag.
            if (!g) {
                ++unreadable;
                return;
            }
            outline.tag = g->tag();
            outline.extent = g->extent();
        }
        add_outline(outline, offset, length);
    }

    // A feature whose properties the schema has seen already.
    void add_outline(const FeatureOutline& outline, std::uint64_t offset, std::uint64_t length) {
        // A range stores its length in 32 bits; a longer feature would be cut short when read
        // back, so it is counted as unreadable instead.
        if (length > std::numeric_limits<std::uint32_t>::max()) {
            ++unreadable;
            return;
        }
        GeoJsonSource::FeatureBox box{kNaN, kNaN, kNaN, kNaN};
        if (outline.tag) {
            const geom::Extent& e = outline.extent;
            // An empty or non-finite extent leaves the NaN box and does not touch the dataset's
            // extent, which one infinite ordinate would otherwise spoil. The feature is still
            // counted by kind and kept.
            if (!e.is_empty() && std::isfinite(e.min_x) && std::isfinite(e.max_x) &&
                std::isfinite(e.min_y) && std::isfinite(e.max_y)) {
                extent.include(e);
                box = {round_out(e.min_x, false), round_out(e.min_y, false),
                       round_out(e.max_x, true), round_out(e.max_y, true)};
            }
            switch (*outline.tag) {
                case 0:
                case 1:
                    ++points;
                    break;
                case 2:
                    ++lines;
                    break;
                default:
                    ++polygons;
                    break;
            }
        }
        ranges.push_back({offset, static_cast<std::uint32_t>(length)});
        boxes.push_back(box);
    }
};

}  // namespace

// The stamp comes before the bytes, so a change made during the walk shows up as a mismatch at the
// next read. Both branches fill the same index and the same collection members, and everything
// after them works alike for either. In quick mode an outline is tried on each feature, recording
// it without building a JSON value.
std::variant<GeoJsonSource, DataError> GeoJsonSource::open(const std::string& path,
                                                           std::string name,
                                                           std::uint64_t whole_read_limit,
                                                           std::size_t walk_buffer,
                                                           Reading reading) {
    const bool quick = reading == Reading::Quick;
    auto st = stamp_of(path);
    if (auto* e = std::get_if<DataError>(&st)) return std::move(*e);
    const FileStamp stamp = std::get<FileStamp>(st);

    GeoJsonIndex index;
    json members;
    if (stamp.size > whole_read_limit) {
        // Walked from disk: each element is read into a value as it comes, and
        // one that cannot be read fails the opening.
        FileMemberSink sink;
        // Each start of a features array begins with an empty index, so nothing gathered from an
        // earlier array of that name is mixed in.
        sink.on_features_start = [&index] { index = GeoJsonIndex(); };
        sink.on_feature = [&index](const json& value, std::uint64_t offset, std::uint64_t length) {
            index.add_feature(value, offset, length);
        };
        if (quick) {
            sink.take_feature = [&index](std::string_view rest, std::uint64_t from,
                                         std::uint64_t at) -> std::size_t {
                FeatureOutline outline;
                const std::size_t used = outline_feature(rest, index.schema, outline);
                // The range begins at `from`, which may lie before the feature's own text at `at`.
                // With from 100, at 103 and used 50 the length is 53, ending where the feature
                // ends; read_chunk skips the separators in front.
                if (used > 0) index.add_outline(outline, from, at + used - from);
                return used;
            };
        }
        if (auto e = stream_file_members(path, sink, members, "a GeoJSON FeatureCollection",
                                         "an array of features", walk_buffer)) {
            return std::move(*e);
        }
    } else {
        auto file = base::ReadHandle::open(path);
        if (!file) return DataError::io(file.error());
        // Read straight into storage of its own, not zeroed first and not
        // copied through a smaller buffer: the text is only walked.
        auto storage = read_whole(file->fd(), static_cast<std::size_t>(stamp.size));
        if (auto* e = std::get_if<DataError>(&storage)) return std::move(*e);
        const auto& [bytes, got] =
            std::get<std::pair<std::unique_ptr<char[]>, std::size_t>>(storage);
        // The view covers the bytes really read, not the size from the stamp, so a file that
        // shrank in between exposes no unset storage.
        const std::string_view whole(bytes.get(), got);
        if (!base::text::is_valid_utf8(whole))
            return DataError::io(std::string("stream did not contain valid UTF-8"));

        MemberSink sink;
        sink.on_features_start = [&index] { index = GeoJsonIndex(); };
        sink.on_feature = [&index](std::string_view raw, std::uint64_t offset) {
            // Here an element that does not parse costs one count and the opening goes on, unlike
            // the walk from disk.
            auto value = base::json::parse(raw);
            if (!value) {
                ++index.unreadable;
                return;
            }
            index.add_feature(*value, offset, raw.size());
        };
        if (quick) {
            const char* const base = whole.data();
            sink.take_feature = [&index, base](std::string_view rest) -> std::size_t {
                FeatureOutline outline;
                const std::size_t used = outline_feature(rest, index.schema, outline);
                // Taking the difference as a file offset relies on `rest` being a part of `whole`,
                // whose first byte is the file's first byte.
                if (used > 0) index.add_outline(outline, std::uint64_t(rest.data() - base), used);
                return used;
            };
        }
        auto walked = stream_members(whole, sink, members, "a GeoJSON object");
        if (!walked) return DataError::message("GeoJSON: " + walked.error());
    }
    const json* type = member(members, "type");
    // Checked after the walk because "type" may follow the features array in the file.
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "FeatureCollection") {
        return DataError::unsupported_file_type(kNotCollection);
    }
    // Every feature a view reads becomes a row as wide as the schema.
    if (auto e =
            table_cells_error(index.ranges.size(), index.schema.entries().size(), stamp.size)) {
        return DataError::message("GeoJSON: " + *e);
    }

    GeoJsonSource src;
    // The reference system has to be set before the extent is converted further down; its warnings
    // also come first in the list.
    src.crs_ = source_crs_of(member(members, "crs"), src.description_.warnings);
    src.path_ = path;
    src.reading_ = reading;
    src.file_size_ = stamp.size;
    src.file_mtime_ns_ = stamp.mtime_ns;
    src.description_.feature_count = index.ranges.size();
    src.description_.name = std::move(name);
    src.description_.crs = src.crs_.crs.code_text();
    src.description_.kind = "GeoJSON";
    src.description_.has_index = false;
    src.description_.fields = schema_fields(index.schema.entries());
    if (index.unreadable > 0)
        src.description_.warnings.push_back(unreadable_warning(index.unreadable));
    if (index.left_out > 0)
        src.description_.warnings.push_back(io::mixed_collection_note(index.left_out));
    // The description carries the extent in longitude and latitude, while the boxes stay in the
    // file's system, so read_chunk converts the query's box rather than each feature's.
    src.description_.extent = source_crs::extent_to_lonlat(src.crs_, index.extent);
    src.description_.geometry_type =
        majority_geometry_type(index.points, index.lines, index.polygons);
    // Moved out last: the feature count and the cell check above read the size of this list.
    src.ranges_ = std::move(index.ranges);
    src.boxes_ = std::move(index.boxes);
    return src;
}

// Works in two passes over the boxes. The first counts the matches so that a stride can be chosen,
// the second picks every stride-th match and reads it. Picked features thus spread over the whole
// file instead of being its first ones, and `complete` tells whether the stride left any out.
std::variant<FeatureQueryResult, DataError> GeoJsonSource::read_chunk(
    const FeatureQuery& query) const {
    const std::uint64_t limit = std::min(query.limit, kMaxQueryFeatures);
    FeatureQueryResult answer;

    // Matching over the boxes alone.
    bool none = false;
    float qx0 = 0, qy0 = 0, qx1 = 0, qy1 = 0;
    if (query.extent) {
        // The boxes are in the file's system.
        const geom::Extent box = source_crs::box_from_lonlat(crs_, *query.extent);
        // Rounding to nearest loses no match here. If a feature's minimum is at or below the box's
        // maximum, that order survives the cast, and the stored minimum was rounded down besides;
        // the other sides work the same way.
        qx0 = static_cast<float>(box.min_x);
        qy0 = static_cast<float>(box.min_y);
        qx1 = static_cast<float>(box.max_x);
        qy1 = static_cast<float>(box.max_y);
        // The negated comparisons also catch NaN bounds, for which a plain `qx0 > qx1` would be
        // false.
        none = box.is_empty() || !(qx0 <= qx1) || !(qy0 <= qy1);
    }
    auto matches = [&](std::size_t i) {
        if (!query.extent) return true;
        if (none) return false;
        const FeatureBox& b = boxes_[i];
        return b.min_x <= qx1 && b.max_x >= qx0 && b.min_y <= qy1 && b.max_y >= qy0;
    };
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < ranges_.size(); ++i) m += matches(i) ? 1 : 0;
    answer.estimated_total = m;
    if (limit == 0) {
        answer.complete = false;  // the stride is unbounded: nothing is read
        return answer;
    }
    // Rounded up so the picks stay within the limit. For 10 matches and a limit of 4 the stride is
    // (10 + 3) / 4 = 3, which picks matches 0, 3, 6 and 9.
    const std::uint64_t stride = std::max<std::uint64_t>(1, (m + limit - 1) / limit);
    answer.complete = stride == 1;
    if (m == 0) return answer;
    answer.features.reserve(static_cast<std::size_t>(std::min(limit, (m + stride - 1) / stride)));

    // Reached when there is something to read; a query with limit zero or without matches is
    // answered from the index and never touches the file.
    auto st = stamp_of(path_);
    if (auto* e = std::get_if<DataError>(&st)) return std::move(*e);
    const FileStamp now = std::get<FileStamp>(st);
    if (now.size != file_size_ || now.mtime_ns != file_mtime_ns_) {
        return DataError::io(path_ + " changed since it was opened; open it again");
    }
    std::ifstream in;
    std::vector<char> buffer(1 << 20);
    // The buffer is handed over before the file is opened, since a file stream need not honour a
    // new buffer afterwards.
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(path_, std::ios::binary);
    if (!in) return DataError::io(std::error_code(errno ? errno : ENOENT, std::generic_category()));

    std::string bytes;
    UsualFeature usual;
    // Each field's position by name, for features read the quick way.
    base::StringMap<std::size_t> field_at;
    for (std::size_t k = 0; k < description_.fields.size(); ++k)
        field_at.emplace(description_.fields[k].name, k);
    // `seen` numbers the box matches and decides the stride; `picks` counts the chosen ones and is
    // raised before reading, so an unreadable feature uses up its place instead of being replaced
    // by another.
    std::uint64_t seen = 0, picks = 0;
    // Where the stream stands; kUnknown after a failed read forces a seek.
    constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kForwardReadGap = std::uint64_t{1} << 20;
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < ranges_.size() && picks < limit; ++i) {
        if (!matches(i)) continue;
        const std::uint64_t k = seen++;
        if (k % stride != 0) continue;
        ++picks;
        const FeatureRange r = ranges_[i];
        if (position != kUnknown && r.offset > position && r.offset - position < kForwardReadGap) {
            // A short gap forward is read through the buffer: a seek would
            // throw the buffered bytes away and read them again.
            in.ignore(static_cast<std::streamsize>(r.offset - position));
        } else if (position != r.offset) {
            // A failed read leaves error flags under which later reads fail too, so they are
            // cleared before the seek.
            in.clear();
            in.seekg(static_cast<std::streamoff>(r.offset));
        }
        bytes.resize(r.length);
        in.read(bytes.data(), static_cast<std::streamsize>(r.length));
        if (!in || static_cast<std::uint64_t>(in.gcount()) != r.length) {
            ++answer.unreadable;
            position = kUnknown;
            continue;
        }
        position = r.offset + r.length;
        std::string_view view(bytes);
        // A range recorded during the walk from disk may begin with separators; the parser would
        // refuse the comma.
        while (!view.empty() &&
               (view.front() == '\t' || view.front() == '\n' || view.front() == '\f' ||
                view.front() == '\r' || view.front() == ' ' || view.front() == ',')) {
            view.remove_prefix(1);
        }
        Feature f;
        // The id is the place in the index plus one, so a feature has the same id whatever the
        // query or stride.
        f.id = static_cast<std::uint64_t>(i) + 1;
        bool has_geometry = false;
        std::optional<geom::Geometry> geometry;
        std::optional<json> value;
        const json* props = nullptr;
        const std::size_t used = reading_ == Reading::Quick ? read_usual_feature(view, usual) : 0;
        // The quick result counts when nothing but whitespace follows it. Otherwise it is put
        // aside and the tree parser judges the whole text.
        const bool taken = used > 0 && view.find_first_not_of(" \t\n\r", used) == view.npos;
        if (taken) {
            has_geometry = usual.geometry.has_value();
            geometry = std::move(usual.geometry);
        } else {
            auto parsed = base::json::parse(view);
            if (!parsed) {
                ++answer.unreadable;
                continue;
            }
            value = std::move(*parsed);
            if (value->is_object()) {
                if (const json* g = member(*value, "geometry"); g && !g->is_null()) {
                    has_geometry = true;
                    geometry = parse_geometry(*g);
                }
                if (const json* p = member(*value, "properties"); p && p->is_object()) props = p;
            }
        }
        if (has_geometry) {
            // Converted before the exact test because the query's extent is in longitude and
            // latitude. A geometry that cannot be converted makes the feature unreadable, just
            // like one that did not parse.
            if (geometry) geometry = source_crs::geometry_to_lonlat(crs_, std::move(*geometry));
            if (!geometry) {
                ++answer.unreadable;
                continue;
            }
            // The kept boxes are rounded outward to 32-bit floats, so a
            // feature just outside the box can pass them: the geometry
            // itself decides, and the count loses the false match.
            if (!FeatureQuery::matches(*geometry, query)) {
                if (answer.estimated_total > 0) --answer.estimated_total;
                continue;
            }
            f.geometry = std::move(geometry);
        }
        const std::vector<Field>& fields = description_.fields;
        if (taken) {
            f.attrs.reserve(fields.size());
            f.attrs.resize(fields.size());
            // A repeated name keeps its last value, as in a JSON object.
            for (auto& [key, v] : usual.props) {
                if (auto at = field_at.find(key); at != field_at.end())
                    f.attrs[at->second] = std::move(v);
            }
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (!f.attrs[k].is_null())
                    f.attrs[k] = coerce_to(std::move(f.attrs[k]), fields[k].ty);
            }
        } else {
            f.attrs.reserve(fields.size());
            for (const Field& field : fields) {
                const json* v = props ? member(*props, field.name) : nullptr;
                // Looking up by field keeps the row as wide as the schema and in its order; absent
                // properties become Null.
                f.attrs.push_back(v ? coerce_to(Value::from_json(*v), field.ty) : Value::null());
            }
        }
        answer.features.push_back(std::move(f));
    }
    return answer;
}

}  // namespace orvella::data::geojson
