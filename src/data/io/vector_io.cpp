// Format sniffing and the opening of files and byte strings. Which format a
// name or some bytes are is the registry's answer; these roads only read the
// bytes, apply the size limit and hand the reader's layers back.
#include "data/io/vector_io.hpp"

#include <algorithm>
#include <cerrno>

#include "base/text.hpp"
#include "data/io/registry.hpp"
#include "data/mif/format.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data {

namespace {

std::string ext_or_empty(std::string_view path) {
    return name_extension(path).value_or(std::string());
}

using format::as_text;
using format::too_large;

// Metadata, size limit and whole read, the text checked as UTF-8 (an
// ill-formed file is an input/output failure, like any unreadable file).
DataResult<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = format::read_whole(path);
    if (!bytes) return bytes.error();
    if (!base::text::is_valid_utf8(*bytes))
        return DataError::io(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

// The opening bytes of a file whose extension several formats share.
std::span<const std::uint8_t> claim_probe(std::span<const std::uint8_t> bytes) {
    return bytes.first(std::min(bytes.size(), format::kClaimProbeBytes));
}

}  // namespace

std::optional<std::string_view> sniff_format(std::span<const std::uint8_t> bytes) {
    const auto sniffed = io::registry().by_content(bytes);
    if (!sniffed) return std::nullopt;
    return sniffed->kind;
}

// The formats read whole into several layers, and the extensions only a
// format's content claims (".xml").
bool is_sniffed_vector_path(std::string_view path) {
    const io::Registry& formats = io::registry();
    const auto ext = name_extension(path);
    if (!ext) return false;
    if (const FormatDescriptor* owner = formats.by_name(path))
        return owner->opens == format::Opens::Layers && owner->caps.several_layers;
    return !formats.claimants(*ext).empty();
}

namespace io {

namespace {

// An extension only content claims, none of whose claims passed.
DataError unclaimed(std::string_view name) {
    return DataError::message(
        std::string(name) +
        ": an XML file Orvella doesn't read (it reads GeoRSS, LandXML, KML and GPX)");
}

// The content road: the format the name and opening bytes tell reads the
// whole string into its layers. A format chosen by its claim on a shared
// extension is not told the caller's reasons; they follow its message.
DataResult<std::vector<OpenedLayer>> layers_body(std::string_view name,
                                                 std::span<const std::uint8_t> bytes,
                                                 std::span<const std::string> left_out,
                                                 const Registry& formats) {
    if (bytes.size() > kMaxReadBytes) return too_large(bytes.size());
    const std::string ext = ext_or_empty(name);
    const FormatDescriptor* owner = formats.by_name(name);
    const FormatDescriptor* chosen = formats.by_name_and_head(name, claim_probe(bytes));
    if (!chosen) {
        if (!formats.claimants(ext).empty()) return unclaimed(name);
        return unknown_file_type(name);
    }
    if (!chosen->open_bytes) return unknown_file_type(name);
    format::OpenOptions options;
    if (chosen == owner) options.left_out = left_out;
    auto read = chosen->open_bytes(name, bytes, options);
    if (!read) return read.error();
    std::vector<OpenedLayer> layers = std::move(*read);
    for (OpenedLayer& l : layers)
        if (!l.read.dataset.source) l.read.dataset.source = std::string(name);
    if (layers.empty())
        return DataError::message(with_reasons(std::string(name) + ": nothing to draw", left_out));
    return layers;
}

// The first of the layers; a warning names the others.
DataResult<TableRead> first_layer(std::string_view name,
                                  DataResult<std::vector<OpenedLayer>> layers) {
    if (!layers) return layers.error();
    if (layers->empty()) return DataError::message(std::string(name) + ": empty");
    TableRead first = std::move(layers->front().read);
    if (layers->size() > 1) {
        std::string file(file_name_of(name));
        if (file.empty() || !base::text::is_valid_utf8(file)) file = std::string(name);
        std::string names;
        for (std::size_t i = 1; i < layers->size(); ++i) {
            if (i > 1) names += ", ";
            names += (*layers)[i].read.dataset.name;
        }
        first.warnings.push_back(file + ": read its first layer; it also holds " + names);
    }
    return first;
}

// The whole-file road of a byte string: formats that the content road alone
// reads (feeds, LandXML, any .xml) are refused here, as are the formats read
// in place; the others give their first layer.
DataResult<TableRead> vector_file_body(std::string_view name, std::span<const std::uint8_t> bytes,
                                       const Registry& formats) {
    if (bytes.size() > kMaxReadBytes) return too_large(bytes.size());
    const FormatDescriptor* owner = formats.by_name(name);
    if (!owner || owner->caps.by_content_only || !owner->open_bytes) return unknown_file_type(name);
    auto r = first_layer(name, layers_body(name, bytes, {}, formats));
    if (!r) return r.error();
    r->dataset.source = std::string(name);
    return r;
}

// Any failure inside a reader, running out of memory above all, is an error
// of this one file: it must never end the process that opened it.
template <class Read>
auto guarded(std::string_view name, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return DataError::message(std::string(name) + ": not enough memory to read this file");
    } catch (const std::length_error&) {
        return DataError::message(std::string(name) + ": not enough memory to read this file");
    } catch (const std::exception& e) {
        return DataError::message(std::string(name) + ": the file could not be read (" + e.what() +
                                  ")");
    } catch (...) {
        return DataError::message(std::string(name) + ": the file could not be read");
    }
}

// A file on disk. A format that reads a path otherwise than its bytes opens it
// itself; a shared extension's claimants are asked first, on the file's
// opening bytes, and a claimed file is read whole as UTF-8 text under its
// file name. The others are read whole into the byte road.
DataResult<TableRead> path_body(const std::filesystem::path& path, const Registry& formats) {
    const std::string shown = base::text::decode_lossy(path.native());
    const std::string ext = ext_or_empty(path.native());
    const FormatDescriptor* owner = formats.by_name(path.native());
    if (!owner) return unknown_file_type(path.native());

    DataResult<TableRead> r = DataError::unsupported_file_type(ext);
    if (owner->open_path) {
        const FormatDescriptor* chosen = owner;
        if (!formats.claimants(ext).empty()) {
            if (auto c = check_file_size(path); !c) return c.error();
            auto head = format::read_head(path, format::kClaimProbeBytes);
            if (!head) return head.error();
            chosen = formats.by_name_and_head(path.native(), base::text::as_bytes(*head));
        }
        if (chosen != owner) {
            auto text = read_utf8_file(path);
            if (!text) return text.error();
            std::string file = path.filename().native();
            if (file.empty() || !base::text::is_valid_utf8(file)) file = "layer." + ext;
            r = guarded(file, [&] {
                return first_layer(file,
                                   layers_body(file, base::text::as_bytes(*text), {}, formats));
            });
        } else {
            r = owner->open_path(path, format::OpenOptions{});
        }
    } else if (owner->open_bytes && !owner->caps.by_content_only) {
        auto bytes = format::read_whole(path);
        if (!bytes) return bytes.error();
        r = guarded(shown,
                    [&] { return vector_file_body(shown, base::text::as_bytes(*bytes), formats); });
    } else {
        return unknown_file_type(path.native());
    }
    if (!r) return r.error();
    r->dataset.source = shown;
    return r;
}

}  // namespace

DataResult<std::vector<OpenedLayer>> open_by_content(std::string_view name,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string> left_out,
                                                     const Registry& formats) {
    return guarded(name, [&] { return layers_body(name, bytes, left_out, formats); });
}

DataResult<std::vector<OpenedLayer>> open_by_content(std::string_view name,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string> left_out) {
    return open_by_content(name, bytes, left_out, registry());
}

DataResult<TableRead> open_first_by_content(std::string_view name,
                                            std::span<const std::uint8_t> bytes) {
    return first_layer(name, open_by_content(name, bytes));
}

DataResult<TableRead> open_vector_file(std::string_view name, std::span<const std::uint8_t> bytes,
                                       const Registry& formats) {
    return guarded(name, [&] { return vector_file_body(name, bytes, formats); });
}

DataResult<TableRead> open_vector_file(std::string_view name, std::span<const std::uint8_t> bytes) {
    return open_vector_file(name, bytes, registry());
}

// A format read in place from bytes is recognised but has no whole reader:
// the in-place road (`open_indexed_source`) reads it.
DataResult<TableRead> open_indexed_bytes(std::string_view name, std::vector<std::uint8_t> bytes) {
    return guarded(name, [&]() -> DataResult<TableRead> {
        const FormatDescriptor* owner = registry().by_name(name);
        if (!owner || !owner->source_bytes) return vector_file_body(name, bytes, registry());
        if (bytes.size() > kMaxReadBytes) return too_large(bytes.size());
        return DataError::unsupported_file_type(ext_or_empty(name));
    });
}

std::optional<std::filesystem::path> find_mid_file(const std::filesystem::path& mif) {
    return mif::mid_file_of(mif);
}

DataResult<TableRead> open_path(const std::filesystem::path& path, const Registry& formats) {
    return guarded(base::text::decode_lossy(path.native()),
                   [&] { return path_body(path, formats); });
}

DataResult<TableRead> open_path(const std::filesystem::path& path) {
    return open_path(path, registry());
}

}  // namespace io
}  // namespace orvella::data
