#pragma once
// GeoJSON reading and writing: a FeatureCollection, a single Feature or a bare
// geometry object to a Dataset (field types inferred from the properties), a
// Dataset back to a FeatureCollection value.
//
// A FeatureCollection is read one feature at a time: only the JSON tree of the
// current feature exists at any moment, besides the compact pending features.
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/mapped_text.hpp"
#include "base/result.hpp"
#include "base/string_hash.hpp"
#include "data/dataset.hpp"
#include "data/provider.hpp"
#include "data/read/geojson_features.hpp"
#include "data/read/opened.hpp"
#include "data/source_crs.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

namespace geojson {

// The top-level walk of a document that must be one JSON object. Each element
// of a "features" member is handed over as raw text with its byte offset (a
// repeated "features" calls `on_features_start` again, so the last one
// counts); every other member is read into `members` (the last of a repeated
// name kept). One leading byte order mark is skipped: offsets count it,
// lines and columns do not. The error is the JSON reader's message with line
// and column; `expect_top` and `expect_features` name what a value of the
// wrong kind should have been.
struct MemberSink {
    std::function<void()> on_features_start;
    std::function<void(std::string_view raw, std::uint64_t offset)> on_feature;
    // Optional: takes the element at the front of `rest` whole and gives the
    // bytes its JSON value spans, or 0 to have it checked and handed to
    // `on_feature` as usual.
    std::function<std::size_t(std::string_view rest)> take_feature;
};
base::Result<void> stream_members(std::string_view text, const MemberSink& sink,
                                  nlohmann::json& members,
                                  std::string_view expect_top = "a GeoJSON object",
                                  std::string_view expect_features = "an array of features");

// The same walk over a file read from disk through a buffer of `buffer_size`
// bytes, so that the file is never held whole. Each element of "features" is
// read into a JSON value (nesting counted from the document's top) and handed
// over with the byte count before it was asked for and the bytes up to its
// end: the range may begin with the comma and white space before the element.
// A leading byte order mark is skipped as by `stream_members`.
// An element that cannot be read fails the walk. The error is of the
// input/output kind when the file cannot be opened or read, otherwise a plain
// message: "GeoJSON: " and the JSON reader's message, positions counted over
// the whole file.
struct FileMemberSink {
    std::function<void()> on_features_start;
    std::function<void(const nlohmann::json& value, std::uint64_t offset, std::uint64_t length)>
        on_feature;
    // Optional: offered the bytes buffered from the element's first byte on
    // (at file offset `at`; `from` as for `on_feature`), takes the element
    // when it lies whole in them and gives the bytes its JSON value spans, or
    // 0 to have it read into a value and handed to `on_feature` as usual.
    std::function<std::size_t(std::string_view rest, std::uint64_t from, std::uint64_t at)>
        take_feature;
};
inline constexpr std::size_t kWalkBufferSize = std::size_t{1} << 20;
std::optional<DataError> stream_file_members(
    const std::string& path, const FileMemberSink& sink, nlohmann::json& members,
    std::string_view expect_top = "a GeoJSON FeatureCollection",
    std::string_view expect_features = "an array of features",
    std::size_t buffer_size = kWalkBufferSize);

// Reads GeoJSON text (one leading byte order mark skipped; positions in
// messages count from after it). The error is the text of a plain-message
// DataError: "GeoJSON: " with the JSON reader's message, `GeoJSON: missing
// "type"`, or "GeoJSON: " with the table cell limit's message. Text that is
// not JSON fails with the JSON reader's message without the document being
// built. The table cell limit is that of the text's size.
base::Result<TableRead> read(std::string_view text, std::string name);
// The same for a document that is already a JSON value, read from
// `input_bytes` bytes (0 for a value built in code: the smallest limit).
base::Result<TableRead> read_value(const nlohmann::json& value, std::string name,
                                   std::uint64_t input_bytes = 0);
// Reads a GeoJSON file as `read` reads its text, keeping each part of the
// text only until the walk has passed it (the file is read into private pages
// that are given back, every `release_step` bytes, behind the feature being
// read; tests pass a small step). The error is of the input/output kind when
// the file cannot be read or is not UTF-8, otherwise a plain message with
// `read`'s text. File size limits are the caller's.
std::variant<TableRead, DataError> read_file(
    const std::string& path, std::string name,
    std::size_t release_step = base::MappedText::kReleaseStep);

// A GeoJSON FeatureCollection file served in place: opening walks the file once
// and keeps, per feature, only its byte range and a 32-bit box rounded outward;
// a query reads just the picked ranges back from the file.
class GeoJsonSource final : public FeatureProvider {
  public:
    struct FeatureRange {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };
    struct FeatureBox {
        float min_x, min_y, max_x, max_y;  // all NaN: no geometry, never matched
    };

    // Files up to this size are read whole; larger ones are walked from disk
    // through a buffer of kWalkBufferSize bytes.
    static constexpr std::uint64_t kWholeReadLimit = 268435456;
    static constexpr std::uint64_t kMaxQueryFeatures = kMaxViewFeatures;
    static constexpr const char* kNotCollection =
        "only GeoJSON FeatureCollections are read in place";

    // A leading byte order mark is skipped (ranges stay file offsets). The
    // error is of the input/output kind (metadata, reading, not UTF-8), the
    // plain-message kind ("GeoJSON: " and the JSON reader's message, or the
    // table cell limit's message when the features times the fields pass the
    // limit of the file's size: every view row is as wide as the schema) or
    // the unsupported-file kind when the document is not a FeatureCollection.
    // `whole_read_limit` only moves the size above which the file is walked
    // from disk, and `walk_buffer` the size of the buffer that walk reads through.
    // `reading` Checked reads every feature as a JSON value, opening and in
    // views, as features of unusual shapes are read anyway: the answers are
    // those of the quick way, which reads the usual ones straight from their
    // text.
    enum class Reading { Quick, Checked };
    static std::variant<GeoJsonSource, DataError> open(
        const std::string& path, std::string name, std::uint64_t whole_read_limit = kWholeReadLimit,
        std::size_t walk_buffer = kWalkBufferSize, Reading reading = Reading::Quick);

    // Kind "GeoJSON", the system of the document's "crs" member ("EPSG:4326"
    // without one), a local file; the extent in longitude/latitude; the
    // feature count is that of the indexed features and the warnings hold the
    // crs member's, the unreadable-feature warning and the note of the parts of
    // mixed geometry collections left out (a feature keeps the kind with the
    // most parts).
    const SourceInfo& info() const override { return description_; }
    // The same as read_chunk.
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override {
        return read_chunk(q);
    }

    const std::vector<FeatureRange>& ranges() const { return ranges_; }
    const std::vector<FeatureBox>& boxes() const { return boxes_; }

    // The matching features (at most 2,000,000, spread evenly over all matches
    // when there are more than the maximum). Fails with an input/output error
    // when the file cannot be opened or was changed since opening.
    std::variant<FeatureQueryResult, DataError> read_chunk(const FeatureQuery& query) const;

  private:
    SourceInfo description_;
    std::string path_;
    Reading reading_ = Reading::Quick;
    std::vector<FeatureRange> ranges_;
    std::vector<FeatureBox> boxes_;
    // The system of the coordinates (the boxes are in it); queries are in
    // longitude/latitude and so are the features they give.
    source_crs::SourceCrs crs_;
    // The file as opened; reads refuse a file whose size or time has moved.
    std::uint64_t file_size_ = 0;
    std::int64_t file_mtime_ns_ = 0;
};

}  // namespace geojson

namespace io {

// {"features": [...], "name": ..., "type": "FeatureCollection"}. Never fails.
nlohmann::json dataset_to_geojson(const Dataset& dataset);
// Appends the compact text of `dataset_to_geojson(dataset)` to `out` without
// building the JSON value. Bytes that are not UTF-8 in texts become U+FFFD.
void write_geojson_text(const Dataset& dataset, std::string& out);
// The same text handed to `sink` in pieces of about `chunk` bytes (whole
// features), so that a large layer is written without holding all its text.
void write_geojson_chunks(const Dataset& dataset, std::size_t chunk,
                          const std::function<void(std::string_view)>& sink);
// Appends the compact text of `geometry_to_geojson(g)` to `out`: the
// geometry member the FeatureCollection text writes for a feature.
void write_geometry_text(const geom::Geometry& g, std::string& out);

}  // namespace io

}  // namespace orvella::data
