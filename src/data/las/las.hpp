#pragma once
// LAS and LAZ point clouds as point layers: the checked public header, the
// variable-length records that matter, the coordinate system, and at most
// 2,000,000 points spread evenly over the file, converted to
// longitude/latitude with a fixed set of fields. `LidarSource` serves the
// decoded points as a streamed source.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/provider.hpp"

namespace orvella::data::las {

// Points decoded into features at most.
inline constexpr std::uint64_t kMaxPoints = 2000000;
// Compressed points looked at, at most.
inline constexpr std::uint64_t kMaxCompressedPoints = 400000000;

struct LasHeader {
    double min_x = 0, min_y = 0, min_z = 0, max_x = 0, max_y = 0, max_z = 0;
    std::uint64_t point_count = 0;
    double scale_x = 0, scale_y = 0, scale_z = 0;
    double offset_x = 0, offset_y = 0, offset_z = 0;
    std::uint32_t point_data_offset = 0;
    std::uint8_t version_major = 0, version_minor = 0;
    std::uint16_t record_length = 0;
    std::uint16_t header_size = 0;
    std::uint8_t point_format = 0;
    bool compressed = false;
    // Extended records (1.4): start and count, 0 when absent.
    std::uint64_t evlr_start = 0;
    std::uint32_t evlr_count = 0;
    std::uint32_t vlr_count = 0;
};

struct LasVlr {
    std::string user_id;
    std::vector<std::uint8_t> payload;
    std::uint16_t record_id = 0;
};

struct LasPoint {
    std::optional<std::array<std::uint16_t, 3>> rgb;
    double x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t classification = 0;
    std::uint8_t return_number = 0;
};

// What a read gives: the point dataset, the warnings (each beginning with the
// layer name and ": "), and the points that could not be converted.
struct LasRead {
    Dataset dataset;
    std::vector<std::string> warnings;
    std::uint64_t unreadable = 0;
};

// The header from the file's first bytes (at most 375 are looked at).
std::variant<LasHeader, DataError> parse_header(std::span<const std::uint8_t> first);
// The coordinate system of the kept records: found, nothing found (none), or
// an error text (the variant's string).
std::variant<std::optional<Crs>, std::string> crs_from_vlrs(std::span<const LasVlr> records);
// Metres per unit of the heights, when the projection keys name a vertical
// unit.
std::optional<double> height_to_metre(std::span<const LasVlr> records);
// The point fields of a record of `format`, decoded and scaled.
LasPoint decode_point(std::span<const std::uint8_t> record, std::uint8_t format,
                      const LasHeader& header);

std::variant<LasRead, DataError> read_bytes(std::span<const std::uint8_t> content,
                                            const std::string& name, const std::optional<Crs>& crs);
// The same over a file opened for reading by seeking.
std::variant<LasRead, DataError> read_file(const std::string& path, const std::string& name,
                                           const std::optional<Crs>& crs);

// The kept variable-length records of the bytes of a whole file: at most
// min(count, 1000) headers from `start`, of 60 bytes when `extended` (else 54).
// When `stop_at_point_data`, a record whose payload ends beyond
// `point_data_offset` is dropped. A kept record whose payload is cut fails
// with the i/o error "failed to fill whole buffer".
std::variant<std::vector<LasVlr>, DataError> read_vlrs(std::span<const std::uint8_t> content,
                                                       std::uint64_t start, std::uint64_t count,
                                                       bool extended, bool stop_at_point_data,
                                                       std::uint64_t point_data_offset);

// The refusal of compressed points without their "laszip encoded" record.
DataError missing_laszip_error();

// The geometries of a page that meet `box`: all of them (absent ones too)
// without a box; with one, points inside it or on its edge and other
// geometries whose ordered extent meets it. An inverted box selects nothing.
bool meets_box(const std::optional<geom::Geometry>& geometry,
               const std::optional<geom::Extent>& box);
std::vector<const std::optional<geom::Geometry>*> select_in_box(
    std::span<const std::optional<geom::Geometry>> page, const std::optional<geom::Extent>& box);

// Notes without their leading "{name}: ".
std::vector<std::string> strip_note_prefix(std::span<const std::string> notes,
                                           std::string_view name);

// The decoded points of a LAS/LAZ file served as a point layer; immutable.
class LidarSource final : public FeatureProvider {
  public:
    explicit LidarSource(LasRead read);
    // `crs`, when given, stands for the system the file's records name.
    static std::variant<LidarSource, DataError> open_file(
        const std::string& path, const std::string& name,
        const std::optional<Crs>& crs = std::nullopt);

    const SourceInfo& info() const override { return description_; }
    // The points meeting the box, evenly thinned to the limit (1 for 0);
    // never fails.
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override;

  private:
    SourceInfo description_;
    std::vector<Feature> points_;
};

}  // namespace orvella::data::las
