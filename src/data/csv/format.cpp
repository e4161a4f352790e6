/*
 * Plugs delimited text into the format registry through one descriptor of constants and functions.
 * Content is recognised by `sniff`; opening then goes either through bytes in memory or through a
 * path, and both routes end in the reader of csv.hpp with the same layer naming and options.
 * Writing takes the opposite way, from dataset to one complete text to the file.
 */
#include "data/csv/format.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "data/csv/csv.hpp"
#include "data/read/format_support.hpp"
#include "data/read/names.hpp"

namespace orvella::data::csv {

namespace {

constexpr std::array<std::string_view, 3> kExtensions{"csv", "tsv", "txt"};
// Shorter than the list of read extensions because `write_table` separates cells with commas
// alone.
constexpr std::array<std::string_view, 1> kWritten{"csv"};

// Text whose first two non-blank lines hold the same count (at least one) of
// one delimiter, without control bytes in the opening bytes. Text opening
// with "<" is markup, never delimited text.
std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (head.trimmed.empty() || head.trimmed[0] == '<') return std::nullopt;
    std::array<std::string_view, 2> lines;
    std::size_t found = 0;
    std::string_view rest = head.trimmed;
    while (found < 2 && !rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // A last line without a line feed is taken whole by the `substr` above, and the emptied
        // `rest` then ends the loop.
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!base::text::trim(line).empty()) lines[found++] = line;
    }
    bool delimited = false;
    if (found == 2) {
        for (char d : {',', ';', '\t', '|'}) {
            const auto c1 = std::count(lines[0].begin(), lines[0].end(), d);
            // The counts must agree for the same delimiter: "a;b" over "1,5;2" fails for the comma
            // (0 in the first line) but passes for the semicolon (1 and 1).
            if (c1 >= 1 && std::count(lines[1].begin(), lines[1].end(), d) == c1) {
                delimited = true;
                break;
            }
        }
    }
    if (!delimited) return std::nullopt;
    const auto first = head.bytes.first(std::min<std::size_t>(head.bytes.size(), 4096));
    // Bytes 0x09 to 0x0D (tab, line feed, carriage return and their neighbours) pass, as does
    // everything from 0x20 up, so multi-byte UTF-8 is not refused.
    for (std::uint8_t b : first)
        if (b <= 0x08 || (b >= 0x0E && b <= 0x1F)) return std::nullopt;
    return "csv";
}

const DelimitedOptions& delimited(const format::OpenOptions& options) {
    // Static, because the function returns a reference that must outlive the call.
    static const DelimitedOptions kNone{};
    return options.delimited ? *options.delimited : kNone;
}

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions& options) {
    const std::string_view text = format::as_text(bytes);
    // `read_table` expects text already known to be UTF-8, so the check has to come first.
    if (!base::text::is_valid_utf8(text)) return format::not_utf8(name);
    return format::one_layer(
        format::from_reader(read_table(text, layer_name_of(name), delimited(options))));
}

// Read through a page-releasing buffer: the text is let go as the features
// are built, so a large file costs little more than its layer.
format::Result<TableRead> open_path(const std::filesystem::path& path,
                                    const format::OpenOptions& options) {
    if (auto c = format::check_size(path); !c) return c.error();
    return format::from_variant(
        read_file(path.native(), layer_name_of(path.native()), delimited(options)));
}

format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs&) {
    // The whole text is built before the file is touched, so a dataset that cannot be written
    // leaves the path as it was.
    auto text = write_table(ds);
    if (!text) return DataError::message(text.error());
    return format::write_whole(path, *text);
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "csv",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::Layers,
    .open_bytes = open_bytes,
    .open_path = open_path,
    .write = write,
    .written_extensions = kWritten,
};

}  // namespace orvella::data::csv
