// PROJ words: the ways PROJ texts are cut into (key, value) words by the WKT
// writer, the GeoTIFF writer and the GeoPDF reader.
#include "data/crs/wkt.hpp"

#include <cmath>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::data::crs {

namespace {

// The words of a text, split at any run of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
    // The words are views into `text` and live no longer than it does. `start` is npos while the
    // scan is between words.
    std::vector<std::string_view> words;
    std::size_t pos = 0, start = std::string_view::npos;
    while (pos < text.size()) {
        const auto d = base::text::decode_one(text.substr(pos));
        // Bytes that do not decode count as part of a word, since only a valid code point can be
        // white space.
        const bool space = d.valid && base::text::is_white_space(d.cp);
        if (space) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        // Steps over the whole decoded character, so multi-byte white space is never cut; the loop
        // ends only because this length is at least 1.
        pos += d.len;
    }
    // A word that runs to the end of the text has no white space after it to trigger the push
    // above.
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::string_view strip_pluses(std::string_view w) {
    while (!w.empty() && w.front() == '+') w.remove_prefix(1);
    return w;
}

// Later '=' signs stay in the value: "a=b=c" gives key "a" and value "b=c". "a=" has an empty
// value, which differs from the missing value of plain "a".
ProjParam split_key_value(std::string_view w) {
    const auto eq = w.find('=');
    if (eq == std::string_view::npos) return {std::string(w), std::nullopt};
    return {std::string(w.substr(0, eq)), std::string(w.substr(eq + 1))};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> geokey_pairs(std::string_view proj) {
    constexpr std::size_t kMaxPairs = 64;
    std::vector<std::pair<std::string, std::string>> out;
    for (auto w : split_words(proj)) {
        // The limit counts pairs kept, so words without '=' do not use it up.
        if (out.size() == kMaxPairs) break;
        w = strip_pluses(w);
        const auto eq = w.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace_back(std::string(w.substr(0, eq)), std::string(w.substr(eq + 1)));
    }
    return out;
}

std::vector<ProjParam> proj_params(std::string_view proj) {
    std::vector<ProjParam> out;
    for (auto w : split_words(proj)) {
        // split_words yields no empty word, so front() has a character to read. Only one '+' goes:
        // "++a=1" gives the key "+a".
        if (w.front() != '+') continue;
        out.push_back(split_key_value(w.substr(1)));
    }
    return out;
}

std::vector<std::string> datum_words(std::string_view proj) {
    static constexpr std::string_view kDatumKeys[] = {"a", "b", "rf", "ellps", "datum", "towgs84"};
    std::vector<std::string> out;
    for (auto w : split_words(proj)) {
        const auto rest = strip_pluses(w);
        // Without '=' find returns npos and substr takes the whole word, so a bare "datum" matches
        // as well.
        const auto key = rest.substr(0, rest.find('='));
        for (auto k : kDatumKeys)
            if (key == k) {
                // Pushes `w` and not `rest`: datum_to_proj later tests these words for prefixes
                // such as "+ellps=", plus sign included.
                out.emplace_back(w);
                break;
            }
    }
    return out;
}

std::vector<std::string> towgs84_texts(std::span<const double> values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (double v : values) out.push_back(base::plain_number(v));
    return out;
}

ProjParams::ProjParams(std::string_view proj) {
    // Repeated keys are all kept, and lookups see the first. The entries own their strings, so the
    // PROJ text need not outlive the object.
    for (auto w : split_words(proj)) entries_.push_back(split_key_value(strip_pluses(w)));
}

// The pointer leads into `entries_` and is valid only as long as this object is.
const ProjParam* ProjParams::get(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

std::optional<double> ProjParams::number(std::string_view key) const {
    const ProjParam* p = get(key);
    if (!p || !p->value) return std::nullopt;
    auto v = base::parse_f64(*p->value);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::vector<wkt::ParameterEntry> wkt_parameters(std::span<const wkt::WktValue> projcs_children) {
    return wkt::parameters(projcs_children);
}

}  // namespace orvella::data::crs
