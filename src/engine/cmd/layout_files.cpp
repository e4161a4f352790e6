// Layout documents: saving one layout to a file and importing one from a
// file or a text.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/project/doc_layout.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

namespace {

constexpr std::string_view kFileTooLarge = "the layout file is too large";
constexpr std::string_view kNotLayout = "not a Orvella layout: ";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The words of the reader's own that its faults quote: the syntax' marks and
// the fields a layout, its elements and its series must have. Anything else it quotes came from the
// document.
constexpr std::string_view kReaderWords[] = {
    ":",  ",", "]", "}", "name", "width", "height", "elements",
    "id", "x", "y", "w", "h",    "kind",  "frame",  "layer",
};

// The reader's fault without a byte of the document: its words up to the
// first value it quotes from the text, and the line and column.
std::string document_fault(std::string_view error) {
    constexpr std::string_view kAt = " at line ";
    const std::size_t at = error.rfind(kAt);
    const std::string_view place = at == std::string_view::npos ? "" : error.substr(at);
    std::string_view words = error.substr(0, std::min(at, error.size()));
    for (std::size_t from = 0;;) {
        const std::size_t open = words.find_first_of("`\"", from);
        if (open == std::string_view::npos) break;
        const std::size_t close =
            words[open] == '`' ? words.find('`', open + 1) : std::string_view::npos;
        const std::string_view inside =
            close == std::string_view::npos ? "" : words.substr(open + 1, close - open - 1);
        if (close != std::string_view::npos &&
            std::find(std::begin(kReaderWords), std::end(kReaderWords), inside) !=
                std::end(kReaderWords)) {
            from = close + 1;
            continue;
        }
        words = base::text::trim_end(words.substr(0, open));
        // A colon or comma left at the cut reads badly.
        while (!words.empty() && (words.back() == ':' || words.back() == ','))
            words.remove_suffix(1);
        break;
    }
    return std::string(kNotLayout) + std::string(words) + std::string(place);
}

}  // namespace

CommandResult import_text(Session& s, std::string_view text) {
    if (text.size() > kLayoutFileLimit) return base::fail(std::string(kFileTooLarge));

    auto read = doc::from_text<map::Layout>(text);
    if (!read) return base::fail(document_fault(read.error()));
    map::Layout layout = std::move(*read);
    layout.sanitize();

    layout.name = new_layout_name(s, layout.name);

    // Frames of maps this project lacks show the active map instead.
    const std::string active = s.map().name;
    for (map::Element& e : layout.elements) {
        auto* frame = e.kind.get_if<map::ElementKind::MapFrame>();
        if (!frame) continue;
        if (!Project::find_map(s.project.maps, frame->map)) frame->map = active;
    }

    s.project.layouts.push_back(std::move(layout));
    const std::size_t index = s.project.layouts.size() - 1;
    s.open_layout = index;
    return nlohmann::json{{"layout", index}, {"name", s.project.layouts[index].name}};
}

CommandResult run_save(Session& s, const nlohmann::json& params) {
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("path is required");
    const auto layout = s.layout_param(params);
    if (!layout) return base::fail(std::move(layout.error()));

    const std::string text = doc::to_text(s.project.layouts[*layout], doc::Style::Indented);
    if (auto w = base::write_atomic(std::filesystem::path(std::string(*path)), text); !w)
        return base::fail(std::string(*path) + ": " + w.error().message);
    return nlohmann::json{{"path", *path}};
}

CommandResult run_import(Session& s, const nlohmann::json& params) {
    if (const auto text = params::get_str(params, "text")) return import_text(s, *text);
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("path or text is required");

    const std::string shown(*path);
    auto file = base::ReadHandle::open(std::filesystem::path(shown));
    if (!file) return base::fail(shown + ": " + file.error().message);
    const std::size_t reserve =
        static_cast<std::size_t>(std::min<std::uint64_t>(file->size(), kLayoutFileLimit + 1));
    auto bytes = file->read_up_to(kLayoutFileLimit + 1, reserve);
    if (!bytes) return base::fail(shown + ": " + bytes.error().message);
    if (!base::text::is_valid_utf8(*bytes)) return base::fail(shown + ": " + std::string(kNotUtf8));
    if (bytes->size() > kLayoutFileLimit) return base::fail(std::string(kFileTooLarge));
    return import_text(s, *bytes);
}

}  // namespace orvella::engine::layout
