#pragma once
// The one list of file formats and the questions every road asks it: which
// format a name, a path or some bytes are, and which formats there are. The
// built-in list is `io::registry()`; a test builds a registry of its own with
// an extra row and passes it to the registry-taking roads.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/read/format.hpp"

namespace orvella::data::io {

class Registry {
  public:
    // The rows in order: the order decides the content tests (`sniff`,
    // `by_content`), the claims on a shared extension and the form tests.
    explicit Registry(std::vector<const FormatDescriptor*> rows);

    // The same rows and one more after them.
    Registry with(const FormatDescriptor& extra) const;

    std::span<const FormatDescriptor* const> formats() const { return rows_; }

    // The format of that id, or none.
    const FormatDescriptor* by_id(std::string_view id) const;
    // The format that owns a lower-case extension (without its dot), or none.
    const FormatDescriptor* by_extension(std::string_view extension) const;
    // The formats that claim a lower-case extension by content, in row order
    // ("json": TopoJSON; "xml": LandXML, feeds, GPX, KML).
    std::vector<const FormatDescriptor*> claimants(std::string_view extension) const;
    // The format a name's extension tells: a format's own name test first (a
    // workbook), then the owner of the extension. Never a claimant by content.
    const FormatDescriptor* by_name(std::string_view name) const;
    // The format of a name and its opening bytes: the first claimant of its
    // extension whose test passes on `head`, else `by_name`.
    const FormatDescriptor* by_name_and_head(std::string_view name,
                                             std::span<const std::uint8_t> head) const;
    // The format of a path on disk: a folder by its form (a file geodatabase, a
    // Zarr store), then by name, then a folder-naming extension with trailing
    // separators ignored.
    const FormatDescriptor* by_path(std::string_view path) const;
    // The first format whose content test takes the bytes, and its kind word.
    struct Sniffed {
        const FormatDescriptor* format;
        std::string_view kind;
    };
    std::optional<Sniffed> by_content(std::span<const std::uint8_t> bytes) const;

  private:
    std::vector<const FormatDescriptor*> rows_;
};

// The formats this program knows.
const Registry& registry();

// The roads of `vector_io.hpp`, asking the given registry.
format::Result<std::vector<OpenedLayer>> open_by_content(std::string_view name,
                                                         std::span<const std::uint8_t> bytes,
                                                         std::span<const std::string> left_out,
                                                         const Registry& formats);
format::Result<TableRead> open_vector_file(std::string_view name,
                                           std::span<const std::uint8_t> bytes,
                                           const Registry& formats);
format::Result<TableRead> open_path(const std::filesystem::path& path, const Registry& formats);

}  // namespace orvella::data::io
