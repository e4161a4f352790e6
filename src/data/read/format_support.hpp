#pragma once
// What the format descriptors share to write their open and write functions:
// whole and partial reads of a file under the reading size limit, the
// conversion of a reader's result into the roads' result, and in-place
// sources handed out as owned providers. Only `format.cpp` files include this.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/geomtext.hpp"
#include "data/provider.hpp"
#include "data/read/format.hpp"
#include "data/read/limits.hpp"
#include "data/read/opened.hpp"

namespace orvella::data::format {

using data::too_large;
// "{name} is not UTF-8 text".
DataError not_utf8(std::string_view name);
// The bytes as text, unchanged.
std::string_view as_text(std::span<const std::uint8_t> bytes);

// The first kClaimProbeBytes of the bytes as text, invalid UTF-8 replaced.
std::string decoded_head(std::span<const std::uint8_t> bytes);
// True when the text opens with "<" (after white space and byte-order marks)
// and holds `root` within the decoded opening text of `sniff_format`.
bool markup_names(const ContentHead& head, std::string_view root);

// A whole regular file of at most kMaxReadBytes.
Result<std::string> read_whole(const std::filesystem::path& path);
// The first `limit` bytes of a regular file (fewer when it is shorter).
Result<std::string> read_head(const std::filesystem::path& path, std::size_t limit);
// Fails with an input/output error when the metadata cannot be read, and with
// "file is too large ({n} bytes)" above kMaxReadBytes.
inline Result<std::monostate> check_size(const std::filesystem::path& path) {
    return io::check_file_size(path);
}

// Writes bytes over the path at once (nothing replaced unless all is
// written); no feature left out.
Result<std::uint64_t> write_whole(const std::filesystem::path& path, std::string_view bytes);
Result<std::uint64_t> write_whole(const std::filesystem::path& path,
                                  std::variant<std::vector<std::uint8_t>, DataError> bytes);

// The position of the first field named "name" (ASCII case ignored).
std::optional<std::size_t> name_field_index(std::span<const Field> fields);
// The features without a geometry, which GPX and KML leave out.
std::uint64_t features_without_geometry(const Dataset& ds);

// The most text a GPX or KML export writes: past it a dataset would fill the
// disk rather than make a file anyone opens.
inline constexpr std::uint64_t kMaxXmlTextBytes = std::uint64_t{4} << 30;
// A writer of document text in pieces, naming features by a field.
using TextWrite = base::Result<void> (*)(const Dataset&, std::optional<std::size_t>,
                                         const xml::TextSink&, std::uint64_t);
// The text goes to the file piece by piece; nothing replaces the target
// unless the whole text was written. The count of features left out for
// want of a geometry.
Result<std::uint64_t> stream_text(const Dataset& ds, const std::filesystem::path& path,
                                  TextWrite write);

// A reader's text error as a message error.
template <class T>
Result<T> from_reader(base::Result<T> r) {
    if (!r) return DataError::message(std::move(r.error()));
    return std::move(*r);
}
template <class T>
Result<T> from_variant(std::variant<T, DataError> r) {
    if (auto* e = std::get_if<DataError>(&r)) return std::move(*e);
    return std::move(std::get<T>(r));
}
// Tables as layers without overlays or styles.
Result<std::vector<OpenedLayer>> as_layers(Result<std::vector<TableRead>> tables);
// The coordinate-system override of the options, as the readers take it.
std::optional<Crs> crs_of(const OpenOptions& options);
// The name of the layer a source makes: the options' name, else the file's.
std::string layer_name(std::string_view file, const OpenOptions& options);
// One table as the only layer of a file.
Result<std::vector<OpenedLayer>> one_layer(Result<TableRead> read);

// A source handed out as a shared handle, held as an owned provider: every
// operation goes to the shared one.
std::unique_ptr<FeatureProvider> own_shared(std::shared_ptr<FeatureProvider> inner);

// An opened source as a provider, or the error that stopped it.
template <class Source>
ProviderResult boxed(std::variant<Source, DataError> opened) {
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    return std::make_unique<Source>(std::get<Source>(std::move(opened)));
}
template <class Source>
ProviderResult boxed(std::variant<std::shared_ptr<Source>, DataError> opened) {
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    return own_shared(std::get<std::shared_ptr<Source>>(std::move(opened)));
}

}  // namespace orvella::data::format
