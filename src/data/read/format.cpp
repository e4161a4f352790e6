/*
 * Holds the steps that format readers and writers have in common: matching extensions and content
 * heads, reading files under a size limit, wrapping tables as layers, and writing results out.
 * Failures of the file layer are turned into DataError here, so callers deal with one error type.
 * Writers return a count of features left out, which is 0 for the whole-buffer writers and is
 * counted from the dataset when text is streamed.
 */
#include "data/read/format.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/read/format_support.hpp"
#include "data/read/names.hpp"

namespace orvella::data::format {

namespace {

// The comparison is exact, case included, so the extension must come in the same form as the list
// entries.
bool listed(std::span<const std::string_view> list, std::string_view extension) {
    return std::find(list.begin(), list.end(), extension) != list.end();
}

// A source its reader hands out as a shared handle, held as an owned
// provider: every operation goes to the shared one.
class SharedSource final : public FeatureProvider {
  public:
    // The handle must not be null, since every operation dereferences it unchecked. Holding a
    // share keeps the inner provider alive as long as this wrapper, even after the reader drops
    // its own.
    explicit SharedSource(std::shared_ptr<FeatureProvider> inner) : inner_(std::move(inner)) {}
    bool supports_chunks() const override { return inner_->supports_chunks(); }
    std::variant<FeatureQueryResult, DataError> for_each_chunk(
        const FeatureQuery& query, std::uint64_t byte_budget,
        const ChunkCallback& each) const override {
        return inner_->for_each_chunk(query, byte_budget, each);
    }
    const SourceInfo& info() const override { return inner_->info(); }
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override {
        return inner_->query(q);
    }
    std::variant<FeatureQueryResult, DataError> load_view(
        const FeatureQuery& q, std::uint64_t byte_budget) const override {
        return inner_->load_view(q, byte_budget);
    }
    std::shared_ptr<RemoteFile> remote_file() const override { return inner_->remote_file(); }

  private:
    std::shared_ptr<FeatureProvider> inner_;
};

}  // namespace

bool Descriptor::owns(std::string_view extension) const {
    return listed(extensions, extension);
}

// A descriptor without a claims function claims nothing, whatever its extension list holds.
bool Descriptor::claims_extension(std::string_view extension) const {
    return claims != nullptr && listed(claimed_extensions, extension);
}

bool Descriptor::writes(std::string_view extension) const {
    return write != nullptr && listed(written_extensions, extension);
}

DataError not_utf8(std::string_view name) {
    return DataError::message(std::string(name) + " is not UTF-8 text");
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Only the first kClaimProbeBytes are decoded, or all of a shorter input. The cut may fall inside
// a multi-byte character, which is why the decoding has to be a lossy one.
std::string decoded_head(std::span<const std::uint8_t> bytes) {
    return base::text::decode_lossy(
        as_text(bytes.first(std::min<std::size_t>(bytes.size(), kClaimProbeBytes))));
}

// The name may stand anywhere in the head, not just in the first element, so a prolog or comment
// before the root does no harm. Empty input is tested first because trimmed[0] needs a character.
bool markup_names(const ContentHead& head, std::string_view root) {
    return !head.trimmed.empty() && head.trimmed[0] == '<' &&
           head.text.find(root) != std::string_view::npos;
}

Result<std::string> read_whole(const std::filesystem::path& path) {
    auto file = base::ReadHandle::open(path);
    if (!file) return DataError::io(file.error());
    // Turns away a file already too large before any of it is read.
    if (file->size() > kMaxReadBytes) return too_large(file->size());
    // The file may grow while it is read: the limit holds for what is read.
    auto out = file->read_up_to(kMaxReadBytes + 1, static_cast<std::size_t>(file->size()));
    if (!out) return DataError::io(out.error());
    // The one byte asked for beyond the limit is what reveals an oversized file: exactly
    // kMaxReadBytes bytes pass, one more fails. Without it a grown file would be silently cut.
    if (out->size() > kMaxReadBytes) return too_large(out->size());
    return std::move(*out);
}

// Unlike read_whole, a file longer than the limit is no error here; the caller just gets its
// beginning.
Result<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
    auto file = base::ReadHandle::open(path);
    if (!file) return DataError::io(file.error());
    auto out = file->read_up_to(limit, limit);
    if (!out) return DataError::io(out.error());
    return std::move(*out);
}

Result<std::vector<OpenedLayer>> one_layer(Result<TableRead> read) {
    if (!read) return read.error();
    std::vector<OpenedLayer> out;
    out.push_back(OpenedLayer{std::move(*read), {}, {}});
    return out;
}

Result<std::uint64_t> write_whole(const std::filesystem::path& path, std::string_view bytes) {
    if (auto w = base::write_atomic(path, bytes); !w) return DataError::io(w.error());
    // Zero because nothing is left out on this path; stream_text returns its count of skipped
    // features in the same place.
    return std::uint64_t{0};
}

// Takes an encoder's result directly, so an encoding error is passed on before the path is
// touched. The text view points into `bytes`, which lives until the inner call returns.
Result<std::uint64_t> write_whole(const std::filesystem::path& path,
                                  std::variant<std::vector<std::uint8_t>, DataError> bytes) {
    if (auto* e = std::get_if<DataError>(&bytes)) return std::move(*e);
    const auto& b = std::get<std::vector<std::uint8_t>>(bytes);
    return write_whole(path, as_text(b));
}

// The first match in field order wins: with fields "id", "NAME", "name" the result is 1.
std::optional<std::size_t> name_field_index(std::span<const Field> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (base::text::eq_ignore_ascii_case(fields[i].name, "name")) return i;
    return std::nullopt;
}

// GPX and KML leave out features without geometry; they are counted. A
// feature whose geometry holds no coordinate at all (a multipoint without
// points) is written as an empty element or nothing, and is not counted.
std::uint64_t features_without_geometry(const Dataset& ds) {
    std::uint64_t n = 0;
    for (const Feature& f : ds.features()) n += f.geometry ? 0 : 1;
    return n;
}

Result<std::uint64_t> stream_text(const Dataset& ds, const std::filesystem::path& path,
                                  TextWrite write) {
    auto file = base::AtomicWriter::open(path);
    if (!file) return DataError::io(file.error());
    // The sink can hand back only a message, so the full I/O error is kept here and restored
    // below, letting a failed append be told apart from an error of the writer itself.
    std::optional<base::IoError> io_error;
    const xml::TextSink sink = [&](std::string_view piece) -> base::Result<void> {
        if (auto r = file->append(piece); !r) {
            io_error = r.error();
            return base::fail(r.error().message);
        }
        return {};
    };
    if (auto w = write(ds, name_field_index(ds.fields), sink, kMaxXmlTextBytes); !w) {
        if (io_error) return DataError::io(*io_error);
        return DataError::message(std::move(w.error()));
    }
    // Reached only when the whole text was written; each earlier failure returns without
    // committing.
    if (auto c = file->commit(); !c) return DataError::io(c.error());
    return features_without_geometry(ds);
}

Result<std::vector<OpenedLayer>> as_layers(Result<std::vector<TableRead>> tables) {
    if (!tables) return tables.error();
    std::vector<OpenedLayer> out;
    out.reserve(tables->size());
    for (TableRead& t : *tables) out.push_back(OpenedLayer{std::move(t), {}, {}});
    return out;
}

// No value means the caller chose no system.
std::optional<Crs> crs_of(const OpenOptions& options) {
    if (options.crs) return *options.crs;
    return std::nullopt;
}

std::string layer_name(std::string_view file, const OpenOptions& options) {
    return options.name.value_or(layer_name_of(file));
}

std::unique_ptr<FeatureProvider> own_shared(std::shared_ptr<FeatureProvider> inner) {
    return std::make_unique<SharedSource>(std::move(inner));
}

}  // namespace orvella::data::format
