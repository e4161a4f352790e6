#pragma once
// A FlatGeobuf file read in place as a streamed layer: the header gives the
// description (name, fields, coordinate system, extent, count, geometry kind)
// and queries read only the features they need, through the file's spatial
// index when it has a usable one. The header is read and checked once, at
// open, and kept (immutable); the file on disk is opened again by every query,
// which refuses a file whose size or leading bytes have changed since. Bytes
// held in memory are shared, and so is the remote file of one read by web
// address, whose queries search the index over fetched byte ranges. Every
// operation is const, so one source serves many threads.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "data/provider.hpp"
#include "data/remote/remote.hpp"
#include "data/source_crs.hpp"

namespace orvella::data::fgb {

namespace detail {
struct Header;
class Bytes;
}  // namespace detail

// The read limit of one query.
inline constexpr std::uint64_t kMaxQueryFeatures = kMaxViewFeatures;
// Features looked at when the header does not say the geometry kind.
inline constexpr std::uint64_t kKindProbeFeatures = 16;

class FlatGeobufSource final : public FeatureProvider {
  public:
    // `name` is the fallback layer name, used when the header's name is blank.
    // Errors: the input/output error of opening the file, or "FlatGeobuf: "
    // and what is wrong with the signature, header or index layout.
    static std::variant<FlatGeobufSource, DataError> open_file(const std::string& path,
                                                               std::string name);
    static std::variant<FlatGeobufSource, DataError> open_bytes(
        std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string name);
    // A file read by web address through the shared remote file: bytes not
    // yet fetched give "waiting for the file's bytes" (queued; open again
    // once they have arrived). A file without a usable index is refused as
    // "unsupported file type: a FlatGeobuf without a spatial index can't be
    // read in place": queries by address read through the index only.
    static std::variant<FlatGeobufSource, DataError> open_remote(std::shared_ptr<RemoteFile> file,
                                                                 std::string name);

    // Kind "FlatGeobuf"; `has_index` when there are features and the index's
    // node size is 16.
    const SourceInfo& info() const override { return description_; }
    // The features meeting the box (all of them without one), at most the
    // smaller of the limit and 2,000,000 (one for a limit of 0), spread evenly
    // over the matches when there are more; ids are 1-based positions in the
    // file. Features whose geometry or values cannot be read, or converted to
    // longitude/latitude, are counted as unreadable. A file changed on disk
    // since the open gives "FlatGeobuf: the file changed since it was opened".
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override;
    // The shared remote file of a source read by web address; none otherwise.
    std::shared_ptr<RemoteFile> remote_file() const override;

    // The geometry kind of the first of the first 16 features whose geometry
    // reads; None (a table) when none does or reading fails.
    geom::GeometryType detect_geometry_type() const;

  private:
    using Storage = std::variant<std::string, std::shared_ptr<const std::vector<std::uint8_t>>,
                                 std::shared_ptr<RemoteFile>>;
    // The file's size and first 12 bytes (signature and header length) at open.
    struct Stamp {
        std::uint64_t size = 0;
        std::array<std::uint8_t, 12> lead{};
        bool operator==(const Stamp&) const = default;
    };
    FlatGeobufSource(SourceInfo description, Storage storage, source_crs::SourceCrs crs,
                     std::shared_ptr<const detail::Header> header, Stamp stamp)
        : description_(std::move(description)),
          storage_(std::move(storage)),
          crs_(std::move(crs)),
          header_(std::move(header)),
          stamp_(stamp) {}
    static std::variant<FlatGeobufSource, DataError> open(Storage storage, std::string name);
    // The stored bytes again, refused when they are no longer the ones opened.
    std::variant<detail::Bytes, DataError> reopen() const;

    SourceInfo description_;
    Storage storage_;
    source_crs::SourceCrs crs_;
    std::shared_ptr<const detail::Header> header_;
    Stamp stamp_;
};

}  // namespace orvella::data::fgb
