#pragma once
// The FlatGeobuf decoding behind the source: the file's bytes (a file read in
// place or bytes held in memory), the checked header and layout, the packed
// R-tree search and the decoding of one feature. Every length, count and
// offset read from the file is checked against the bytes that remain before
// anything is allocated for it, and every header and feature table passes the
// FlatBuffers verifier before it is read. FlatBuffers itself stays inside
// reader.cpp.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "data/fgb/steps.hpp"
#include "data/read/forward_file.hpp"
#include "data/remote/remote.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::fgb::detail {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Largest header accepted (10 MiB).
inline constexpr std::uint64_t kMaxHeaderBytes = 10485760;
// Buffer of a file read in place.
inline constexpr std::size_t kFileBuffer = 8192;
// Largest feature read by web address (256 MiB).
inline constexpr std::uint64_t kMaxRemoteFeatureBytes = 268435456;

// The answer to bytes that do not start as a FlatGeobuf file.
inline constexpr const char* kMissingMagic = "Missing magic bytes. Is this an fgb file?";

// "FlatGeobuf: " + the decoding problem, shown as is.
DataError codec_error(const std::string& text);

// The bytes of one file, read at given offsets. One value serves one thread.
class Bytes {
  public:
    // Opens the file read-only; the input/output error of the open otherwise.
    static std::variant<Bytes, DataError> open_file(const std::string& path);
    static Bytes over(SharedBytes bytes);
    // A file read by web address: bytes not yet fetched give the pending
    // error ("waiting for the file's bytes") and are queued. Its size is the
    // largest number until the file's length is known.
    static Bytes remote(std::shared_ptr<RemoteFile> file);

    std::uint64_t size() const;
    // Makes sure [offset, offset + length) can be read: for a file read by
    // web address, a range above 256 MiB is refused and one not yet fetched
    // gives the pending error (and is queued). Nothing for other storage.
    std::optional<DataError> ensure(std::uint64_t offset, std::uint64_t length);
    // Fills `dest` from `offset`; the caller has checked that the range lies
    // within `size()`.
    std::optional<DataError> read(std::uint64_t offset, std::span<std::uint8_t> dest);
    // The same as `read`, but a file is read for exactly the range asked,
    // beside the buffered reads and without moving them: index nodes between
    // the features read in file order.
    std::optional<DataError> read_exact(std::uint64_t offset, std::span<std::uint8_t> dest);
    bool remote() const { return remote_ != nullptr; }
    // The bytes themselves when they are held in memory; null otherwise.
    const std::uint8_t* memory() const { return memory_ ? memory_->data() : nullptr; }

  private:
    Bytes() = default;
    SharedBytes memory_;
    std::optional<io::ForwardFile> file_;
    int fd_ = -1;  // the descriptor `file_` reads (and closes)
    std::shared_ptr<RemoteFile> remote_;
    std::uint64_t size_ = 0;
};

struct Column {
    std::string name;
    std::uint8_t type = 0;
};

struct CrsEntry {
    std::optional<std::string> org;
    std::int32_t code = 0;
    std::optional<std::string> wkt;
};

// The header fields the reader uses, with the layout they imply.
struct Header {
    std::string name;
    std::vector<double> envelope;
    std::uint8_t geometry_type = 0;
    std::vector<Column> columns;
    std::uint64_t features_count = 0;  // 0 when not known
    // A count the header gave that the file's size cannot hold (more features
    // than its bytes allow), kept to be told; features_count is then 0 and
    // the features are read to the end of the file.
    std::uint64_t untrue_count = 0;
    std::uint16_t index_node_size = 16;
    std::optional<CrsEntry> crs;

    std::uint64_t index_start = 0;     // 12 + header length
    std::uint64_t features_start = 0;  // after the index, when there is one
    // The index's levels, leaves first; empty when the file has none.
    std::vector<NodeRange> levels;
};

// Reads and checks the signature, header and index layout: the signature
// ("Missing magic bytes. Is this an fgb file?"), the header length (8 to
// 10 MiB, "Illegal header size: {n}"), the header within the file, the
// verified header table, an index node size of 1 with features (no layout),
// and the index within the file. Errors are `codec_error`s or read errors.
std::variant<Header, DataError> read_header(Bytes& bytes);

// A leaf of the index that meets the box: the feature's offset from the start
// of the features and its item number (0-based position in the file).
struct Hit {
    std::uint64_t offset = 0;
    std::uint64_t item = 0;
    // Where the next leaf's feature starts (the end of the features after
    // the last leaf): the feature's end in a file written as the format
    // lays it out; 0 when not known.
    std::uint64_t end = 0;
    bool operator==(const Hit&) const = default;
};

// The packed R-tree search for `box` (in the file's system), level by level
// from the root: each hit is handed to `on_hit` in node order as the leaves
// are read (none are collected, so a box over millions of features costs no
// list of them); an error from `on_hit` ends the search with it. A node meets the box unless it
// lies wholly to one side of it (a node with NaN bounds meets every box). An inner node's children
// must lie inside the next level and after the children of the node before it; otherwise "an index
// node points outside its level" (as a `codec_error`). Reads no node twice, so the work is bounded
// by the index.
std::optional<DataError> index_visit(
    Bytes& bytes, const Header& header, const geom::Extent& box,
    const std::function<std::optional<DataError>(const Hit&)>& on_hit);

// One feature read at a time into a buffer that is reused, or looked at
// where it lies in bytes read before (a block of features).
class FeatureCursor {
  public:
    FeatureCursor() = default;
    FeatureCursor(const FeatureCursor&) = delete;
    FeatureCursor& operator=(const FeatureCursor&) = delete;

    // Reads the feature whose length prefix is at `position` and verifies its
    // table; `next` is the position after it. A length past the end of the
    // file or a table that fails verification is a `codec_error`.
    std::optional<DataError> read(Bytes& bytes, std::uint64_t position, std::uint64_t& next);
    // The same feature, read as `read` reads it, with `expected` bytes (its
    // length prefix and table, as the index tells it) read at once and
    // nothing more; the rest when its prefix says it is longer. A file read
    // by web address, or an expected length below 4 or above 64 KiB, is read
    // as `read` does.
    std::optional<DataError> read_exact(Bytes& bytes, std::uint64_t position,
                                        std::uint64_t expected, std::uint64_t& next);
    // Only the length prefix at `position`, checked the same way: the feature
    // is passed over without being read.
    std::optional<DataError> skip(Bytes& bytes, std::uint64_t position, std::uint64_t& next);
    // The feature that `feature` holds whole (its length prefix and table, as
    // a `FeatureBlock` frames it), verified like `read`: looked at in place
    // when it lies 8-byte aligned, as it was written, and copied into the
    // buffer otherwise. `feature` must outlive the use of the cursor.
    std::optional<DataError> adopt(std::span<const std::uint8_t> feature);

    // The geometry of the feature last read, two-dimensional, as the
    // well-known binary reader understands it; none when the feature has no
    // geometry, or one that cannot be read (odd coordinate lists, ring ends out
    // of order, curve types, nothing left after dropping empty parts).
    std::optional<geom::Geometry> geometry(const Header& header) const;
    // The same geometry by way of its well-known binary, written out and
    // read back: the reference the arrays are built against.
    std::optional<geom::Geometry> geometry_by_wkb(const Header& header) const;

    // The values of the feature last read, one per field (Null when absent).
    // False when the properties cannot be read.
    bool values(const Header& header, std::span<const Field> fields, std::vector<Value>& out) const;

  private:
    std::optional<DataError> verify();

    std::vector<std::uint8_t> buffer_;
    // The feature last read: its length prefix and table, in `buffer_` or
    // in the adopted bytes.
    std::span<const std::uint8_t> feature_;
};

// Whole features read from the file at once, from a given position: the
// features are framed by their length prefixes (checked as
// `FeatureCursor::read` checks them) and handed out as spans of the block.
class FeatureBlock {
  public:
    // About this many bytes are read at once; a longer feature is read whole.
    static constexpr std::size_t kTargetBytes = std::size_t{1} << 15;

    // Frames at most `max_features` features from `position`, stopping at the
    // end of the file; at least one unless the first fails. A length prefix
    // that runs past the file's end, or a failed read, ends the block: the
    // features framed before it are kept and `fault` tells the problem, met
    // at `end()`.
    void fill(Bytes& bytes, std::uint64_t position, std::uint64_t max_features);

    std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    std::uint64_t start() const { return start_; }
    // The position after the last whole feature.
    std::uint64_t end() const { return start_ + (offsets_.empty() ? 0 : offsets_.back()); }
    // Feature `i`: its length prefix and table.
    std::span<const std::uint8_t> feature(std::size_t i) const {
        return std::span<const std::uint8_t>(data_ + offsets_[i], data_ + offsets_[i + 1]);
    }
    std::optional<DataError> fault;

  private:
    std::uint64_t start_ = 0;
    // The block's bytes: kept in 8-byte words so that a feature aligned in
    // the file's layout is aligned in memory; `data_` points at them, or at
    // the bytes themselves when they are held in memory.
    std::vector<std::uint64_t> storage_;
    const std::uint8_t* data_ = nullptr;
    std::vector<std::size_t> offsets_;  // from `start_`: one per feature and the end
};

}  // namespace orvella::data::fgb::detail
