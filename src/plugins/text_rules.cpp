// The id, text, package-path and version rules.
#include "plugins/text_rules.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "plugins/manifest/manifest.hpp"

namespace orvella::plugins {

namespace text = base::text;

namespace {

constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMaxPackagePathBytes = 256;

constexpr bool is_lower_letter(char c) {
    return c >= 'a' && c <= 'z';
}

// Calls `each` with every part of `s` between dots (or slashes), empty parts
// included; stops early when `each` answers false. Answers whether it ran to
// the end.
template <class Each>
bool each_part(std::string_view s, char separator, Each&& each) {
    // "a..b" gives "a", "" and "b"; an empty text gives one empty part. After a trailing separator
    // `start` equals the size, which `substr` accepts, so "a." ends with an empty part.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(separator, start);
        const std::string_view part =
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!each(part)) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

base::Result<void> fail_manifest(std::string_view message) {
    std::string full(kManifestPrefix);
    full += message;
    return base::fail(std::move(full));
}

std::string quoted_value(std::string_view value, std::size_t chars) {
    return std::string(text::first_chars(value, chars));
}

std::vector<std::size_t> order_by_lower_name(
    std::size_t count, const std::function<std::string_view(std::size_t)>& name) {
    // Lowered copies are made once, so `name` is asked once per index and not at every comparison.
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys.emplace_back(name(i));
        base::text::lower_in_place(keys.back());
    }
    // Indices are sorted in place of the names, and equal keys keep their given order: "b", "A",
    // "a" yield 1, 2, 0.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares bytes as unsigned values, a prefix first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

bool is_valid_id(std::string_view text, bool extended) {
    // The first character must be a lower-case letter in extended mode too; "a-B_1" passes in
    // extended mode alone.
    if (text.empty() || text.size() > kMaxIdBytes || !is_lower_letter(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(), [extended](char c) {
        if (is_lower_letter(c) || text::is_ascii_digit(c) || c == '-') return true;
        return extended && ((c >= 'A' && c <= 'Z') || c == '_');
    });
}

base::Result<void> check_text(std::string_view label, std::string_view text) {
    // Trimming serves just this test; the length check below counts the blanks around the text as
    // well.
    if (text::trim(text).empty()) return base::fail(std::string(label) + " is required");
    return check_length(label, text);
}

base::Result<void> check_length(std::string_view label, std::string_view text, Count count) {
    // The same limit applies to either unit, so the choice matters for non-ASCII text: "é" is two
    // bytes in UTF-8 but one character.
    const std::size_t length = count == Count::Bytes ? text.size() : base::text::char_count(text);
    if (length > kMaxTextLength) return base::fail(std::string(label) + " is too long");
    return {};
}

bool is_one_line(std::string_view text, std::size_t max_chars) {
    // Length and line break are both judged on the trimmed text, and a blank text fails for having
    // no characters.
    const std::string_view trimmed = base::text::trim(text);
    const std::size_t chars = base::text::char_count(trimmed);
    return chars >= 1 && chars <= max_chars && trimmed.find('\n') == std::string_view::npos;
}

bool is_package_path(std::string_view text) {
    if (text.empty() || text.size() > kMaxPackagePathBytes || text.front() == '/') return false;
    // Refused anywhere in the path, as Windows reads them as a separator and a drive mark: "C:x"
    // or "a\\b" would mean something else there.
    if (text.find_first_of("\\:") != std::string_view::npos) return false;
    // The empty part rules out "a//b" and a trailing slash, and ".." rules out climbing to a
    // parent, even in "a/../b".
    return each_part(text, '/', [](std::string_view part) {
        return !part.empty() && part != "." && part != "..";
    });
}

// Missing parts count as zero: "v1.2-beta" loses its "v" and its suffix and gives 1, 2, 0.
std::optional<Version> parse_version(std::string_view text) {
    std::string_view rest = text::trim(text);
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    // The suffix doesn't take part in comparisons, so "1.2.0-beta" and "1.2.0" are equal versions.
    rest = rest.substr(0, rest.find_first_of("-+"));
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t count = 0;
    const bool whole = each_part(rest, '.', [&](std::string_view part) {
        // The count is tested before the write below, so a fourth part fails instead of landing
        // past the array. An empty text fails through its one empty part.
        if (count == 3 || part.empty() || !text::all_ascii_digits(part)) return false;
        const auto value = base::parse_u64(part, false);
        if (!value) return false;
        parts[count++] = *value;
        return true;
    });
    if (!whole) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    // Parts compare as numbers, so "1.10" sorts after "1.9".
    if (va && vb) return *va <=> *vb;
    // Only one valid: it sorts after; none valid: equal.
    return va.has_value() <=> vb.has_value();
}

// Answers the first command with this id, or null. The pointer leads into `manifest` and is good
// as long as its commands stay in place.
const CommandDecl* find_command(const Manifest& manifest, std::string_view id) {
    for (const CommandDecl& command : manifest.commands) {
        if (command.id == id) return &command;
    }
    return nullptr;
}

bool has_command(const Manifest& manifest, std::string_view id) {
    return find_command(manifest, id) != nullptr;
}

}  // namespace orvella::plugins
