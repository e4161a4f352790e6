/*
 * Turns four colour-ramp formats into validated Ramp objects and writes a ramp back as JSON text.
 * An import strips byte order marks, settles on a format from the argument, the file extension or
 * the first lines, runs that format's reader, then applies the caller's name and kind. The
 * value-based readers gather (value, colour) pairs and leave sorting and scaling to
 * Ramp::from_values, while the JSON path goes through CustomRampFile and Ramp::from_file. JSON
 * text must parse before RepeatedFieldScan walks it, because the scan steps over punctuation
 * without checking it. Failures travel as Result messages, and one ramp that cannot be built fails
 * the whole import.
 */
#include "map/style/ramp_file.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/numparse.hpp"
#include "base/order.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"

namespace orvella::map {

namespace {

using base::fail;
using base::Result;
using nlohmann::json;

// Shared by read_stop and RepeatedFieldScan, so a stop that names a field twice gives the same
// message as a stop of the wrong shape.
constexpr std::string_view kStopVariantError =
    "data did not match any variant of untagged enum StopFile";
constexpr std::string_view kNotRampFile = "not an Orvella colour ramp file: ";
constexpr std::string_view kNotQgis = "not a QGIS style file: ";
constexpr std::string_view kTooManyRamps = "a colour ramp file holds at most 1000 ramps";

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The parts are views into s, so they must not outlive it. Runs of spaces give no empty parts: the
// start test drops the empty piece left by trailing space.
std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_ascii_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_ascii_space(s[i])) ++i;
        if (i > start) parts.push_back(s.substr(start, i - start));
    }
    return parts;
}

std::optional<double> number(std::string_view s) {
    return base::parse_f64(s);
}

// True for an empty list too, so callers that need a value must check the size themselves.
bool all_numbers(std::span<const std::string_view> parts) {
    return std::all_of(parts.begin(), parts.end(),
                       [](std::string_view p) { return number(p).has_value(); });
}

// Calls visit(line_number, trimmed_line) for the first `limit` lines (a line
// ends at a line feed); visit returns an error to stop.
template <class Visit>
Result<void> for_each_line(std::string_view text, std::size_t limit, Visit visit) {
    // A start equal to the text size is still visited, so text ending in a line feed gives one
    // last empty line and empty text gives a single empty line. Visitors therefore have to accept
    // empty lines.
    std::size_t start = 0;
    for (std::size_t n = 1; n <= limit && start <= text.size(); ++n) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line =
            end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
        if (auto r = visit(n, base::text::trim(line)); !r) return r;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

// ---------------------------------------------------------------- JSON form

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + base::json::describe(v) + ", expected " + std::string(expected);
}

Result<std::string> read_name(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::string unknown_kind(std::string_view name) {
    return "unknown variant `" + std::string(name) +
           "`, expected one of `sequential`, `diverging`, `qualitative`";
}

// Takes the plain string or the one-key object form, so "diverging" and {"diverging": null} give
// the same kind. Any value other than null under the key is refused.
Result<RampKind> read_kind(const json& v) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (auto k = ramp_kind_from_name(s)) return *k;
        return fail(unknown_kind(s));
    }
    if (v.is_object()) {
        if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
        const auto it = v.begin();
        const auto k = ramp_kind_from_name(it.key());
        if (!k) return fail(unknown_kind(it.key()));
        if (!it.value().is_null()) return fail(invalid_type(it.value(), "unit"));
        return *k;
    }
    return fail(invalid_type(v, "enum RampKind"));
}

// A string is a colour without a position. An object needs both a numeric "pos" and a string
// "color", so a null "pos" is refused rather than taken as missing; further members are ignored.
Result<StopFile> read_stop(const json& v) {
    if (v.is_string()) return StopFile{std::nullopt, v.get<std::string>()};
    if (v.is_object()) {
        const auto pos = v.find("pos");
        const auto color = v.find("color");
        if (pos != v.end() && color != v.end() && pos->is_number() && color->is_string()) {
            return StopFile{pos->get<double>(), color->get<std::string>()};
        }
    }
    return fail(std::string(kStopVariantError));
}

Result<std::vector<StopFile>> read_stops(const json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<StopFile> stops;
    // The up-front reservation is capped, and a longer list grows as it is read. Each stop is
    // still checked for shape here, even though Ramp::from_file reads at most the first 257.
    stops.reserve(std::min<std::size_t>(v.size(), 4096));
    for (const json& s : v) {
        auto stop = read_stop(s);
        if (!stop) return fail(std::move(stop.error()));
        stops.push_back(std::move(*stop));
    }
    return stops;
}

// Walks a ramp file's or a record's text (already known to be valid JSON)
// looking for a field written twice in one ramp or stop object: the reader
// refuses those rather than keeping one of the two.
class RepeatedFieldScan {
  public:
    explicit RepeatedFieldScan(std::string_view text) : reader_(text, base::json::kMaxDepthLimit) {}

    // A ramp file: a top-level array is a list of records.
    Result<void> run() {
        // This is where the two entry points differ: a top-level array is a list of records here,
        // but in record() it is one record in array form.
        if (peek() == '[') {
            return each_element([&](std::size_t) { return ramp(); });
        }
        return ramp();
    }
    // A text holding one record, in object or array form.
    Result<void> record() { return ramp(); }

  private:
    enum class Role { Ramp, Stop };

    // Skips white space and returns the next character without taking it, or -1 at the end. Some
    // callers below drop the result and call it just to move past white space before an eat().
    int peek() {
        const auto c = reader_.peek_after_whitespace();
        return c ? *c : -1;
    }
    Result<void> skip() { return reader_.skip_value(); }

    // Calls element(i) with the reader before each element. The callback must consume exactly one
    // value, since the next character is then taken to be the comma or the closing bracket.
    template <class Element>
    Result<void> each_element(Element element) {
        reader_.eat();  // '['
        if (peek() == ']') {
            reader_.eat();
            return {};
        }
        for (std::size_t i = 0;; ++i) {
            if (auto r = element(i); !r) return r;
            const int c = peek();
            reader_.eat();  // ',' or ']'
            if (c != ',') return {};
        }
    }

    // Calls member(key) with the reader before each member's value.
    template <class Member>
    Result<void> each_member(Role role, Member member) {
        reader_.eat();  // '{'
        if (peek() == '}') {
            reader_.eat();
            return {};
        }
        // Holds the known fields met so far in this one object, so nested objects and neighbouring
        // stops do not affect each other. Unknown fields are not recorded and may repeat.
        std::vector<std::string> seen;
        for (;;) {
            peek();
            reader_.eat();  // '"'
            auto key = reader_.read_string();
            if (!key) return fail(std::move(key.error()));
            const std::string k(*key);
            const bool known = role == Role::Ramp ? (k == "name" || k == "kind" || k == "stops")
                                                  : (k == "pos" || k == "color");
            if (known) {
                if (std::find(seen.begin(), seen.end(), k) != seen.end()) {
                    if (role == Role::Stop) return fail(std::string(kStopVariantError));
                    return fail("duplicate field `" + k + "`");
                }
                seen.push_back(k);
            }
            peek();
            reader_.eat();  // ':'
            if (auto r = member(k); !r) return r;
            const int c = peek();
            reader_.eat();  // ',' or '}'
            if (c != ',') return {};
        }
    }

    // Looks inside "stops" and skips other values whole. A value that is neither object nor array
    // passes without error here, leaving the type error to custom_ramp_file_from_json.
    Result<void> ramp() {
        const int c = peek();
        if (c == '{') {
            return each_member(Role::Ramp, [&](const std::string& key) {
                return key == "stops" ? stops() : skip();
            });
        }
        if (c == '[') {
            // Index 2 is the stops element in the array form [name, kind, stops], matching the
            // order in which custom_ramp_file_from_json reads it.
            return each_element([&](std::size_t i) { return i == 2 ? stops() : skip(); });
        }
        return skip();
    }

    Result<void> stops() {
        if (peek() != '[') return skip();
        return each_element([&](std::size_t) { return stop(); });
    }

    // Plain colour strings have no fields to repeat, so only object stops are walked.
    Result<void> stop() {
        if (peek() != '{') return skip();
        return each_member(Role::Stop, [&](const std::string&) { return skip(); });
    }

    // Shared by all the methods and only moves forward, so one scan object serves for a single
    // run() or record() call.
    base::json::Reader reader_;
};

// ---------------------------------------------------------------- readers

// One ramp read from a value-based format, before the import's final steps.
using Pairs = std::vector<std::pair<double, Color>>;

// The steps go from cheap to costly: parse, count the records, scan for repeated fields, then
// build. The scan needs the original text because the parsed document no longer shows that a key
// was written twice.
Result<std::vector<Ramp>> read_ramp_file(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed) return fail(std::string(kNotRampFile) + parsed.error());
    const json& doc = *parsed;
    if (doc.is_array() && doc.size() > ramp_import::kMaxRamps)
        return fail(std::string(kTooManyRamps));
    if (auto r = RepeatedFieldScan(text).run(); !r)
        return fail(std::string(kNotRampFile) + r.error());

    std::vector<Ramp> ramps;
    // Converts one record and appends it to ramps. in_list permits the array form, which makes
    // sense only inside a list: at the top level an array is already taken as the list itself.
    auto one = [&](const json& v, bool in_list) -> Result<void> {
        auto file = custom_ramp_file_from_json(v, in_list);
        if (!file) return fail(std::string(kNotRampFile) + file.error());
        auto ramp = Ramp::from_file(*file);
        if (!ramp) return fail(std::string(kNotRampFile) + ramp.error());
        ramps.push_back(std::move(*ramp));
        return {};
    };
    if (doc.is_array()) {
        for (const json& v : doc) {
            if (auto r = one(v, true); !r) return fail(std::move(r.error()));
        }
    } else if (auto r = one(doc, false); !r) {
        return fail(std::move(r.error()));
    }
    return ramps;
}

// The key-value properties of a QGIS colour-ramp element: "prop" elements (k,
// v) below it, then the "Option" elements (name, value) of its option map.
std::vector<std::pair<std::string_view, std::string_view>> read_props(
    const base::xml::XmlElement& element) {
    std::vector<std::pair<std::string_view, std::string_view>> props;
    std::vector<std::pair<std::string_view, std::string_view>> options;
    for (const base::xml::XmlElement e : element.descendants()) {
        // The element itself is passed over, so only what lies below it counts as a property.
        if (e == element) continue;
        if (e.name() == "prop") {
            const auto k = e.attr("k");
            const auto v = e.attr("v");
            if (k && v) props.emplace_back(*k, *v);
        } else if (e.name() == "Option") {
            const auto k = e.attr("name");
            const auto v = e.attr("value");
            if (k && v) options.emplace_back(*k, *v);
        }
    }
    // Options go after the "prop" entries, and prop() returns the first match, so a key present in
    // both forms takes its value from the "prop" element. The pairs are views and must not outlive
    // the XML document.
    props.insert(props.end(), options.begin(), options.end());
    return props;
}

std::optional<std::string_view> prop(
    const std::vector<std::pair<std::string_view, std::string_view>>& props, std::string_view key) {
    for (const auto& [k, v] : props) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// The stop texts of a QGIS gradient's "stops" property. A ':' separates two
// stops only when what follows it, up to the next ';', is a number: colons
// inside a colour (a colour-space suffix) stay with the colour.
std::vector<std::string_view> split_gradient_stops(std::string_view s) {
    // In "0.25;255,0,0,255,rgb:1,0,0,1:0.5;0,0,255,255" the first colon is followed by
    // "1,0,0,1:0.5", which is no number, so it stays with the colour. The second is followed by
    // "0.5" and splits the text into two stops.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != ':') continue;
        const std::size_t semi = s.find(';', i + 1);
        const std::string_view next =
            semi == std::string_view::npos ? s.substr(i + 1) : s.substr(i + 1, semi - i - 1);
        if (!number(base::text::trim(next))) continue;
        out.push_back(s.substr(start, i - start));
        start = i + 1;
    }
    out.push_back(s.substr(start));
    // An empty property or a leading colon leaves a blank piece. Dropping it makes an empty
    // "stops" mean a plain two-colour gradient instead of an error.
    std::erase_if(out, [](std::string_view t) { return base::text::trim(t).empty(); });
    return out;
}

// Gathers the element's colours as positioned pairs and lets Ramp::from_values validate them. A
// preset becomes a Qualitative ramp and a gradient a Sequential one; an unreadable colour or stop
// fails the ramp rather than being left out.
Result<Ramp> read_qgis_ramp(const base::xml::XmlElement& element, const std::string& name,
                            bool preset) {
    const auto props = read_props(element);
    auto colour = [&](std::string_view value) -> Result<Color> {
        if (auto c = Color::parse_hex_or_components(value)) return *c;
        return fail(name + ": '" + base::text::quoted_prefix(value) + "' is not a QGIS colour");
    };
    Pairs pairs;
    if (preset) {
        std::vector<Color> colors;
        // Colours are numbered from 0 and reading ends at the first missing number, so entries
        // after a gap are not used. The bound of 256 equals the most stops a Ramp may hold.
        for (std::size_t i = 0; i < 256; ++i) {
            const auto v = prop(props, "preset_color_" + std::to_string(i));
            if (!v) break;
            auto c = colour(*v);
            if (!c) return fail(std::move(c.error()));
            colors.push_back(*c);
        }
        // Spreads the colours evenly over 0 to 1: five colours land on 0, 0.25, 0.5, 0.75 and 1.
        // Taking at least 2 here keeps the divisor at 1 for a single colour, which then sits at 0
        // instead of dividing by zero.
        const double denom = static_cast<double>(std::max<std::size_t>(colors.size(), 2) - 1);
        for (std::size_t i = 0; i < colors.size(); ++i)
            pairs.emplace_back(static_cast<double>(i) / denom, colors[i]);
        return Ramp::from_values(name, RampKind::Qualitative, std::move(pairs));
    }

    // A missing end colour takes the literal default, whereas one that is present but unreadable
    // fails the ramp.
    auto c1 = colour(prop(props, "color1").value_or("0,0,255,255"));
    if (!c1) return fail(std::move(c1.error()));
    auto c2 = colour(prop(props, "color2").value_or("0,255,0,255"));
    if (!c2) return fail(std::move(c2.error()));
    // color1 and color2 are the fixed ends at 0 and 1; the "stops" property holds just the stops
    // between them.
    std::vector<RampStop> stops{{0.0, *c1}};
    if (const auto text = prop(props, "stops")) {
        for (const std::string_view stop : split_gradient_stops(*text)) {
            const std::size_t semi = stop.find(';');
            std::optional<double> offset;
            std::optional<Color> c;
            if (semi != std::string_view::npos) {
                offset = number(base::text::trim(stop.substr(0, semi)));
                // Only the text between the first and second semicolon is the colour. Further
                // fields of the stop are ignored, so "0.5;255,0,0,255;rgb;ccw" gives offset 0.5
                // and colour 255,0,0,255.
                const std::size_t semi2 = stop.find(';', semi + 1);
                c = Color::parse_hex_or_components(semi2 == std::string_view::npos
                                                       ? stop.substr(semi + 1)
                                                       : stop.substr(semi + 1, semi2 - semi - 1));
            }
            if (!offset || !c)
                return fail(name + ": '" + base::text::quoted_prefix(stop) +
                            "' is not a QGIS ramp stop");
            // Offsets outside 0 to 1 are pulled to the nearest end. NaN has no nearest end, so it
            // is passed on unchanged.
            stops.push_back(
                RampStop{std::isnan(*offset) ? *offset : std::clamp(*offset, 0.0, 1.0), *c});
        }
    }
    stops.push_back(RampStop{1.0, *c2});
    // An offset that reads as NaN stays until the ramp drops it, so the sort
    // must tolerate values that compare with nothing.
    base::stable_sort_by(
        stops, [](const RampStop& a, const RampStop& b) { return a.position < b.position; });
    const bool discrete =
        prop(props, "discrete").has_value() && base::text::trim(*prop(props, "discrete")) == "1";
    // Hard steps are made by holding each stop's colour up to the next position. Stops A at 0, B
    // at 0.5 and C at 1 give the pairs 0 A, 0.5 A, 0.5 B, 1 B. Where two share 0.5 the later one
    // wins in Ramp::color_at, so B starts exactly there.
    if (discrete) {
        for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
            pairs.emplace_back(stops[i].position, stops[i].color);
            pairs.emplace_back(stops[i + 1].position, stops[i].color);
        }
    } else {
        for (const RampStop& s : stops) pairs.emplace_back(s.position, s.color);
    }
    return Ramp::from_values(name, RampKind::Sequential, std::move(pairs));
}

// A document type declaration without an internal subset (QGIS writes
// "<!DOCTYPE qgis_style>") is cut out; one with a subset is left for the
// reader to refuse.
std::string without_plain_doctype(std::string_view text) {
    std::string out(text);
    const std::size_t at = out.find("<!DOCTYPE");
    if (at == std::string::npos) return out;
    const std::size_t gt = out.find('>', at);
    if (gt == std::string::npos) return out;
    // With no '[' after the declaration find gives npos, which is not below gt, so the declaration
    // is cut. A '[' before the first '>' means an internal subset, and the text stays as it was.
    if (out.find('[', at) < gt) return out;
    out.erase(at, gt - at + 1);
    return out;
}

// Reads the "colorramp" elements and falls back to the first "colorrampshader" when they yield no
// ramp. A document with neither gives an empty list, which import turns into an error.
Result<std::vector<Ramp>> read_qgis(std::string_view text, const std::string& default_name) {
    // Checked before the text is copied and parsed, so an oversized document costs neither.
    if (text.size() > ramp_import::kMaxXmlBytes) {
        return fail(std::string(kNotQgis) + "the document is larger than " +
                    std::to_string(ramp_import::kMaxXmlBytes) + " bytes");
    }
    const std::string cleaned = without_plain_doctype(text);
    base::xml::XmlLimits limits;
    limits.max_nodes = ramp_import::kMaxXmlNodes;
    // Any document type declaration still present after without_plain_doctype makes the parser
    // refuse the document.
    limits.dtd_allowed = false;
    auto doc = base::xml::parse_document(cleaned, limits);
    if (!doc) return fail(std::string(kNotQgis) + doc.error());
    const base::xml::XmlElement root = doc->root();

    std::optional<base::xml::XmlElement> container;
    std::optional<base::xml::XmlElement> shader;
    // Keeps the first of each in document order and stops once both are found.
    for (const base::xml::XmlElement e : root.descendants()) {
        if (!container && e.name() == "colorramps") container = e;
        if (!shader && e.name() == "colorrampshader") shader = e;
        if (container && shader) break;
    }
    std::vector<base::xml::XmlElement> elements;
    // With a "colorramps" container only the ramps below it are read; without one, ramps anywhere
    // in the document count.
    for (const base::xml::XmlElement e : (container ? *container : root).descendants()) {
        if (e.name() == "colorramp") elements.push_back(e);
    }

    std::vector<Ramp> ramps;
    std::vector<std::string> skipped;
    for (const base::xml::XmlElement& e : elements) {
        // Ramps past the limit are left unread here, whereas a ramp file with too many records is
        // refused.
        if (ramps.size() >= ramp_import::kMaxRamps) break;
        std::string name(base::text::trim(e.attr("name").value_or("")));
        // A missing name, a blank one or one that starts with '[' is replaced by the import's
        // default name. Several such ramps in one file therefore share that name.
        if (name.empty() || name.starts_with('[')) name = default_name;
        const std::string type(e.attr("type").value_or("gradient"));
        if (type != "gradient" && type != "preset") {
            // Unsupported types are noted instead of failing at once, so a style file that also
            // holds readable ramps still imports. The list is used only when nothing at all could
            // be read.
            skipped.push_back(name + " (" + type + ")");
            continue;
        }
        auto ramp = read_qgis_ramp(e, name, type == "preset");
        if (!ramp) return fail(std::move(ramp.error()));
        ramps.push_back(std::move(*ramp));
    }

    if (ramps.empty() && shader) {
        Pairs items;
        for (const base::xml::XmlElement e : shader->descendants()) {
            // Items without a readable value and colour are passed over, unlike gradient stops,
            // where a bad entry is an error. If no item is left, Ramp::from_values reports that
            // the file has no colours.
            if (e.name() != "item") continue;
            const auto value = e.attr("value");
            const auto colour = e.attr("color");
            if (!value || !colour) continue;
            const auto v = number(base::text::trim(*value));
            const auto c = Color::parse_hex_or_components(*colour);
            if (!v || !c) continue;
            items.emplace_back(*v, *c);
        }
        Pairs pairs;
        // In discrete mode an item's value is the upper end of its class, so each colour runs from
        // the previous value to its own. Items 10 A, 20 B, 30 C give 10 A twice, then 10 B, 20 B,
        // 20 C, 30 C. The sort must come first because each item looks back at the one before it.
        if (shader->attr("colorRampType").value_or("") == "DISCRETE" && !items.empty()) {
            base::stable_sort_by(items,
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            pairs.push_back(items[0]);
            pairs.push_back(items[0]);
            for (std::size_t k = 1; k < items.size(); ++k) {
                pairs.emplace_back(items[k - 1].first, items[k].second);
                pairs.push_back(items[k]);
            }
        } else {
            pairs = std::move(items);
        }
        auto ramp = Ramp::from_values(default_name, RampKind::Sequential, std::move(pairs));
        if (!ramp) return fail(std::move(ramp.error()));
        ramps.push_back(std::move(*ramp));
    }

    if (ramps.empty() && !skipped.empty()) {
        std::string list;
        for (std::size_t i = 0; i < skipped.size(); ++i) {
            if (i > 0) list += ", ";
            list += skipped[i];
        }
        return fail("Orvella reads QGIS gradient and preset colour ramps, not " + list);
    }
    return ramps;
}

std::string not_value_and_colour(std::size_t n, std::string_view line) {
    return "line " + std::to_string(n) + ": '" + base::text::quoted_prefix(line) +
           "' is not a value and a colour";
}

// Each data line is a value or percentage followed by three or four channel numbers or a colour
// name. Blank lines, '#' comments, INTERPOLATION lines and "nv" lines are skipped; any other line
// that cannot be read fails the import with its number.
Result<std::vector<Ramp>> read_gdal(std::string_view text, const std::string& default_name) {
    Pairs pairs;
    // Kept across lines so that percentages and plain values cannot be mixed: they are on
    // different scales and could not be sorted together.
    enum class LineKind { None, Value, Percent } kind = LineKind::None;
    auto r = for_each_line(
        text, ramp_import::kMaxLines, [&](std::size_t n, std::string_view line) -> Result<void> {
            if (line.empty() || line.starts_with('#')) return {};
            if (base::text::starts_with_ignore_case(line, "INTERPOLATION")) return {};
            std::vector<std::string_view> parts;
            std::size_t i = 0;
            // Spaces, tabs, commas and colons all separate and runs of them count as one, so
            // "10:255,0,0" and "10 255 0 0" read alike.
            auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ':'; };
            while (i < line.size()) {
                while (i < line.size() && is_sep(line[i])) ++i;
                const std::size_t start = i;
                while (i < line.size() && !is_sep(line[i])) ++i;
                if (i > start) parts.push_back(line.substr(start, i - start));
            }
            if (parts.empty() || base::text::eq_ignore_ascii_case(parts[0], "nv")) return {};

            const bool percent = parts[0].ends_with('%');
            auto value = number(percent ? parts[0].substr(0, parts[0].size() - 1) : parts[0]);
            if (!value) return fail(not_value_and_colour(n, line));
            // Percentages become fractions, so "25%" is stored as 0.25 and lies on the same 0 to 1
            // scale as a ramp position.
            if (percent) *value /= 100.0;
            const LineKind this_kind = percent ? LineKind::Percent : LineKind::Value;
            if (kind != LineKind::None && kind != this_kind)
                return fail("the file mixes percentages and values");
            kind = this_kind;

            std::vector<double> channels;
            // Stops at the first part that is not a number or after four channels, so a label
            // after the colour is ignored. Three channels give an opaque-form rgb call and four
            // include alpha.
            for (std::size_t p = 1; p < parts.size() && channels.size() < 4; ++p) {
                const auto v = number(parts[p]);
                if (!v) break;
                channels.push_back(*v);
            }
            std::optional<Color> c;
            if (channels.size() == 4) {
                c = Color::rgba(color::channel_from(channels[0]), color::channel_from(channels[1]),
                                color::channel_from(channels[2]), color::channel_from(channels[3]));
            } else if (channels.size() == 3) {
                c = Color::rgb(color::channel_from(channels[0]), color::channel_from(channels[1]),
                               color::channel_from(channels[2]));
            } else if (parts.size() >= 2) {
                // Reached with fewer than three numbers. A lone number is not a colour name
                // either, so a line such as "10 20" ends in the error below.
                c = ramp_import::named_color(parts[1]);
            }
            if (!c) return fail(not_value_and_colour(n, line));
            pairs.emplace_back(*value, *c);
            return {};
        });
    if (!r) return fail(std::move(r.error()));

    // Without end points Ramp::from_values would stretch the given range over the whole ramp. For
    // 20% red and 80% blue, adding red at 0 and blue at 1 keeps the two stops at 0.2 and 0.8 and
    // leaves flat colour outside them.
    if (kind == LineKind::Percent && !pairs.empty()) {
        std::size_t lowest = 0, highest = 0;
        for (std::size_t i = 1; i < pairs.size(); ++i) {
            // On equal positions the lowest keeps the first line and the highest takes the last,
            // so each flat end has the colour on the outer side of a hard step.
            if (pairs[i].first < pairs[lowest].first) lowest = i;
            if (pairs[i].first >= pairs[highest].first) highest = i;
        }
        const Color low = pairs[lowest].second;
        const Color high = pairs[highest].second;
        pairs.emplace_back(0.0, low);
        pairs.emplace_back(1.0, high);
    }
    auto ramp = Ramp::from_values(default_name, RampKind::Sequential, std::move(pairs));
    if (!ramp) return fail(std::move(ramp.error()));
    return std::vector<Ramp>{std::move(*ramp)};
}

Result<std::vector<Ramp>> read_gmt(std::string_view text, const std::string& default_name) {
    Pairs pairs;
    // The colour model is RGB until a COLOR_MODEL comment changes it, and a change applies just to
    // the lines after it.
    ramp_import::GmtModel model = ramp_import::GmtModel::Rgb;
    auto r = for_each_line(
        text, ramp_import::kMaxLines, [&](std::size_t n, std::string_view line) -> Result<void> {
            if (line.empty()) return {};
            if (line.starts_with('#')) {
                const std::string upper = base::text::ascii_uppercase(line.substr(1));
                const std::size_t at = upper.find("COLOR_MODEL");
                if (at != std::string::npos) {
                    // 11 is the length of "COLOR_MODEL", so the model name is looked for only
                    // behind the keyword. The line was uppercased first, which makes the match
                    // ignore case.
                    const std::string_view after = std::string_view(upper).substr(at + 11);
                    if (after.find("CMYK") != std::string_view::npos) {
                        return fail("Orvella reads RGB and HSV GMT palettes, not CMYK ones");
                    }
                    model = after.find("HSV") != std::string_view::npos
                                ? ramp_import::GmtModel::Hsv
                                : ramp_import::GmtModel::Rgb;
                }
                return {};
            }
            // In a GMT palette these lines give the colours for values below the range, above it
            // and for NaN. A Ramp has no place for them.
            if (line.starts_with('B') || line.starts_with('F') || line.starts_with('N')) return {};
            const auto parsed = ramp_import::gmt_line(line, model);
            if (!parsed)
                return fail("line " + std::to_string(n) + ": '" + base::text::quoted_prefix(line) +
                            "' is not a GMT palette line");
            // Each slice adds both its ends. Where one slice ends and the next begins at the same
            // z with another colour, both pairs stay in file order, which gives a hard step there.
            pairs.emplace_back(parsed->z0, parsed->c0);
            pairs.emplace_back(parsed->z1, parsed->c1);
            return {};
        });
    if (!r) return fail(std::move(r.error()));
    auto ramp = Ramp::from_values(default_name, RampKind::Sequential, std::move(pairs));
    if (!ramp) return fail(std::move(ramp.error()));
    return std::vector<Ramp>{std::move(*ramp)};
}

// Prefers a name that is not blank, then the file name without folders and last extension, then a
// fixed text. "maps/heat.v2.cpt" gives "heat.v2", while ".cpt" leaves an empty stem and falls
// through to the fixed text.
std::string default_name_for(std::optional<std::string_view> name,
                             std::optional<std::string_view> file_name) {
    if (name && !base::text::trim(*name).empty()) return std::string(*name);
    if (file_name) {
        std::string_view stem = *file_name;
        // Both slash forms count as separators, so a Windows path is cut correctly on any
        // platform.
        const std::size_t slash = stem.find_last_of("/\\");
        if (slash != std::string_view::npos) stem.remove_prefix(slash + 1);
        const std::size_t dot = stem.rfind('.');
        if (dot != std::string_view::npos) stem = stem.substr(0, dot);
        if (!base::text::trim(stem).empty()) return std::string(stem);
    }
    return "Imported ramp";
}

// Each position is passed explicitly, so Ramp::create keeps the spacing instead of spreading the
// stops evenly.
std::vector<InputStop> input_stops(const Ramp& ramp) {
    std::vector<InputStop> out;
    out.reserve(ramp.stops().size());
    for (const RampStop& s : ramp.stops()) out.push_back(InputStop{s.position, s.color});
    return out;
}

std::optional<Color> three_channels(double a, double b, double c, ramp_import::GmtModel model) {
    if (model == ramp_import::GmtModel::Hsv) return ramp_import::hsv_to_rgb(a, b, c);
    return Color::rgb(color::channel_from(a), color::channel_from(b), color::channel_from(c));
}

std::optional<std::uint32_t> small_whole(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    // At most nine digits are taken, so the largest result is 999999999 and the 32-bit sum cannot
    // overflow. The test follows the removal of '+', so a lone "+" gives nothing.
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
}

}  // namespace

// Accepts format names and file extensions alike, trimmed and in any case. The text from
// ramp_format_name must stay among these words for a written format name to be read back.
std::optional<RampFormat> parse_ramp_format(std::string_view name) {
    const std::string n = base::text::ascii_lowercase(base::text::trim(name));
    if (n == "json" || n == "ovraramp") return RampFormat::RampFile;
    if (n == "qgis" || n == "xml" || n == "qml") return RampFormat::QgisXml;
    if (n == "gdal" || n == "txt" || n == "clr") return RampFormat::GdalText;
    if (n == "cpt" || n == "gmt") return RampFormat::GmtPalette;
    return std::nullopt;
}

std::string_view ramp_format_name(RampFormat format) {
    switch (format) {
        case RampFormat::RampFile:
            return "ovraramp";
        case RampFormat::QgisXml:
            return "qgis";
        case RampFormat::GdalText:
            return "gdal";
        case RampFormat::GmtPalette:
            return "cpt";
    }
    // Reached only by a value outside the enum, which a cast could produce.
    return "ovraramp";
}

// Appends to out without clearing it, so a caller can build a larger document around the record.
// The members are written by hand to fix their order as name, kind, stops.
void write_custom_ramp(const Ramp& ramp, std::string& out) {
    // Names are user text: bytes that are not UTF-8 are replaced rather than
    // failing the whole save.
    const auto text = [&out](const std::string& s) {
        out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    const CustomRampFile file = ramp.to_file();
    out += "{\"name\":";
    text(file.name);
    out += ",\"kind\":\"";
    // Written without escaping, since it comes from the fixed set of kind names and not from the
    // user.
    out += ramp_kind_name(file.kind);
    out += "\",\"stops\":[";
    for (std::size_t i = 0; i < file.stops.size(); ++i) {
        const StopFile& stop = file.stops[i];
        if (i > 0) out += ',';
        // Ramp::to_file leaves the positions out when the stops are evenly spaced, and such stops
        // are written as plain colour strings. read_stop accepts both forms.
        if (stop.pos) {
            out += "{\"pos\":";
            out += json(*stop.pos).dump();
            out += ",\"color\":";
            text(stop.color);
            out += '}';
        } else {
            text(stop.color);
        }
    }
    out += "]}";
}

std::string custom_ramp_text(const Ramp& ramp) {
    std::string out;
    write_custom_ramp(ramp, out);
    return out;
}

// Checks shape and types only; the name, the stop count, the positions and the colour texts are
// judged later by Ramp::from_file. Unknown members are ignored, and a missing "kind" leaves
// Sequential.
Result<CustomRampFile> custom_ramp_file_from_json(const json& value, bool allow_array_form) {
    CustomRampFile file;
    if (value.is_object()) {
        // Members are visited in key order: kind, name, stops.
        if (const auto k = value.find("kind"); k != value.end()) {
            auto kind = read_kind(*k);
            if (!kind) return fail(std::move(kind.error()));
            file.kind = *kind;
        }
        const auto n = value.find("name");
        if (n != value.end()) {
            auto name = read_name(*n);
            if (!name) return fail(std::move(name.error()));
            file.name = std::move(*name);
        }
        const auto s = value.find("stops");
        if (s != value.end()) {
            auto stops = read_stops(*s);
            if (!stops) return fail(std::move(stops.error()));
            file.stops = std::move(*stops);
        }
        // Missing fields are reported after the present ones have been read, so a member of the
        // wrong type is named before one that is absent.
        if (n == value.end()) return fail("missing field `name`");
        if (s == value.end()) return fail("missing field `stops`");
        return file;
    }
    // The array form is positional: name, kind, stops. Elements are read before the length is
    // judged, so ["a", 5] reports the bad kind and not the length of 2, and a fourth element is
    // reported only once the first three are sound.
    if (allow_array_form && value.is_array()) {
        const std::size_t len = value.size();
        const std::string expected = ", expected struct CustomRampFile with 3 elements";
        if (len == 0) return fail("invalid length 0" + expected);
        auto name = read_name(value[0]);
        if (!name) return fail(std::move(name.error()));
        file.name = std::move(*name);
        if (len >= 2) {
            auto kind = read_kind(value[1]);
            if (!kind) return fail(std::move(kind.error()));
            file.kind = *kind;
        }
        if (len < 3) return fail("invalid length " + std::to_string(len) + expected);
        auto stops = read_stops(value[2]);
        if (!stops) return fail(std::move(stops.error()));
        file.stops = std::move(*stops);
        if (len > 3)
            return fail("invalid length " + std::to_string(len) +
                        ", expected fewer elements in array");
        return file;
    }
    return fail(invalid_type(value, "struct CustomRampFile"));
}

// Stops short of building a Ramp, so the result can still hold colours or positions that
// Ramp::from_file would refuse. A top-level array is read as one record, not as a list.
Result<CustomRampFile> parse_custom_ramp_record(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed) return fail(std::move(parsed.error()));
    if (auto r = RepeatedFieldScan(text).record(); !r) return fail(std::move(r.error()));
    return custom_ramp_file_from_json(*parsed, true);
}

Result<Ramp> parse_custom_ramp(std::string_view text) {
    auto file = parse_custom_ramp_record(text);
    if (!file) return fail(std::move(file.error()));
    return Ramp::from_file(*file);
}

namespace ramp_import {

// An explicit format wins over detection. The given name serves as the default for unnamed ramps
// and also renames a lone ramp, while the given kind is applied to all of them.
Result<std::vector<Ramp>> import(std::string_view text, std::optional<std::string_view> file_name,
                                 std::optional<RampFormat> format,
                                 std::optional<std::string_view> name,
                                 std::optional<RampKind> kind) {
    text = base::text::skip_boms(text);
    const std::string default_name = default_name_for(name, file_name);
    const RampFormat fmt = format ? *format : detect_format(file_name, text);

    Result<std::vector<Ramp>> read = std::vector<Ramp>{};
    switch (fmt) {
        case RampFormat::RampFile:
            read = read_ramp_file(text);
            break;
        case RampFormat::QgisXml:
            read = read_qgis(text, default_name);
            break;
        case RampFormat::GdalText:
            read = read_gdal(text, default_name);
            break;
        case RampFormat::GmtPalette:
            read = read_gmt(text, default_name);
            break;
    }
    if (!read) return fail(std::move(read.error()));
    std::vector<Ramp> ramps = std::move(*read);
    if (ramps.empty()) return fail("the file has no colour ramps");
    // Repeats the limit after reading, so it holds whichever reader ran.
    if (ramps.size() > kMaxRamps) return fail(std::string(kTooManyRamps));

    const bool named = name && !base::text::trim(*name).empty();
    for (Ramp& ramp : ramps) {
        std::string new_name = ramp.name();
        // With several ramps the given name is not forced on them, since they would all end up
        // called the same.
        if (named && ramps.size() == 1) new_name = std::string(*name);
        // RampName::preset ignores case and also matches titles, so "viridis.cpt" imports as
        // "viridis (custom)" and cannot be confused with the preset. A ramp file keeps its own
        // names as they are.
        if (fmt != RampFormat::RampFile && RampName::preset(new_name).has_value()) {
            // Trimmed and cut first, so that the suffix is never cut away.
            auto trimmed = Ramp::create(new_name, ramp.kind(), input_stops(ramp));
            if (trimmed) new_name = trimmed->name();
            new_name += " (custom)";
        }
        const RampKind new_kind = kind ? *kind : ramp.kind();
        if (new_name == ramp.name() && new_kind == ramp.kind()) continue;
        // Rebuilding goes through Ramp::create so that the rules of the new kind apply. A one-stop
        // Qualitative ramp imported as Sequential is refused here, because that kind needs two
        // stops.
        auto rebuilt = Ramp::create(new_name, new_kind, input_stops(ramp));
        if (!rebuilt) return fail(std::move(rebuilt.error()));
        ramp = std::move(*rebuilt);
    }
    return ramps;
}

// Decides in this order: a telling extension, the first character, a "txt" or "clr" extension,
// then the first lines. Without a deciding line the answer is GDAL text.
RampFormat detect_format(std::optional<std::string_view> file_name, std::string_view text) {
    std::string ext;
    if (file_name) {
        const std::size_t dot = file_name->rfind('.');
        if (dot != std::string_view::npos)
            ext = base::text::ascii_lowercase(file_name->substr(dot + 1));
        if (ext == "xml" || ext == "qml") return RampFormat::QgisXml;
        if (ext == "cpt") return RampFormat::GmtPalette;
        if (ext == "json" || ext == "ovraramp") return RampFormat::RampFile;
    }
    std::string_view content = text;
    // Byte order marks and white space may alternate, so both are stripped until a pass changes
    // nothing. Each other pass shortens the text, so the loop ends.
    for (;;) {
        const std::string_view before = content;
        content = base::text::trim_start(base::text::skip_boms(content));
        if (content == before) break;
    }
    if (content.starts_with('<')) return RampFormat::QgisXml;
    if (content.starts_with('[') || content.starts_with('{')) return RampFormat::RampFile;
    // Tested after the content, so XML or JSON saved as ".txt" is still recognised by its first
    // character.
    if (ext == "txt" || ext == "clr") return RampFormat::GdalText;

    // The first deciding line stops the walk (by returning an error that is
    // not used).
    std::optional<RampFormat> decided;
    (void)for_each_line(
        text, kDetectLines, [&](std::size_t, std::string_view line) -> Result<void> {
            if (line.empty()) return {};
            if (line.starts_with('#')) {
                if (base::text::ascii_uppercase(line).find("COLOR_MODEL") != std::string::npos) {
                    decided = RampFormat::GmtPalette;
                    return fail("");
                }
                return {};
            }
            if (line.starts_with('B') || line.starts_with('F') || line.starts_with('N')) return {};
            const std::string_view head = line.substr(0, line.find(';'));
            const auto parts = split_whitespace(head);
            // "0 255 0 0" could be a GDAL value with a colour or a GMT slice between two greys,
            // and GDAL wins. "0 255 0 0 10 0 0 255" has eight numbers and goes on to the GMT test,
            // as does "0 red 10 blue", which is not all numbers.
            if (parts.size() < 8 && all_numbers(parts)) {
                decided = RampFormat::GdalText;
            } else if (gmt_line(line, GmtModel::Rgb)) {
                decided = RampFormat::GmtPalette;
            } else {
                decided = RampFormat::GdalText;
            }
            return fail("");
        });
    return decided.value_or(RampFormat::GdalText);
}

// Reads one slice: start value, colour, end value, colour. Text from ';' on is a label and is cut,
// and further parts after the second colour are ignored.
std::optional<GmtLine> gmt_line(std::string_view line, GmtModel model) {
    const auto parts = split_whitespace(line.substr(0, line.find(';')));
    // Separate channels need eight parts: z0, three channels, z1, three channels. Seven leading
    // numbers are enough to choose this layout; the eighth is checked when the second colour is
    // read.
    const bool triple = parts.size() >= 8 && all_numbers(std::span(parts).first(7));
    const std::size_t width = triple ? 3 : 1;
    // This bound keeps the indexes below in range. With width 3, z1 is part 4 and its colour parts
    // 5 to 7; with width 1 they are parts 2 and 3.
    if (parts.size() < 2 + 2 * width) return std::nullopt;
    const std::span<const std::string_view> all(parts);
    GmtLine out;
    const auto z0 = number(parts[0]);
    const auto c0 = gmt_color(all.subspan(1, width), model);
    const auto z1 = number(parts[1 + width]);
    const auto c1 = gmt_color(all.subspan(2 + width, width), model);
    if (!z0 || !c0 || !z1 || !c1) return std::nullopt;
    return GmtLine{*z0, *c0, *z1, *c1};
}

// Three parts are separate channels; a single part is tried as hex, slash-separated channels,
// hue-saturation-value, grey level and last as a name. The order matters because each test looks
// for a mark that the later forms do not expect.
std::optional<Color> gmt_color(std::span<const std::string_view> parts, GmtModel model) {
    if (parts.size() == 3) {
        const auto a = number(parts[0]);
        const auto b = number(parts[1]);
        const auto c = number(parts[2]);
        if (!a || !b || !c) return std::nullopt;
        return three_channels(*a, *b, *c, model);
    }
    if (parts.size() != 1) return std::nullopt;
    const std::string_view p = parts[0];
    if (p.starts_with('#')) {
        auto c = Color::parse_hex(p);
        // Alpha from an eight-digit hex text is dropped, so palette colours written this way come
        // out opaque.
        if (c) c->a = 255;
        return c;
    }
    if (p.find('/') != std::string_view::npos) {
        std::vector<double> v;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = p.find('/', start);
            const auto n = number(slash == std::string_view::npos ? p.substr(start)
                                                                  : p.substr(start, slash - start));
            if (!n) return std::nullopt;
            v.push_back(*n);
            // Collecting ends at the fifth value, which is enough to know that the count fits
            // neither three nor four.
            if (slash == std::string_view::npos || v.size() > 4) break;
            start = slash + 1;
        }
        // Three values follow the palette's colour model, but four are read as cyan, magenta,
        // yellow and black percentages whatever the model.
        if (v.size() == 3) return three_channels(v[0], v[1], v[2], model);
        if (v.size() == 4) {
            auto ink = [&](double x) {
                // Each ink darkens its own channel and black darkens all three. "0/50/100/20"
                // gives red 255 * 1 * 0.8 = 204, green 255 * 0.5 * 0.8 = 102 and blue 0.
                return color::channel_from(255.0 * (1.0 - x / 100.0) * (1.0 - v[3] / 100.0));
            };
            return Color::rgb(ink(v[0]), ink(v[1]), ink(v[2]));
        }
        return std::nullopt;
    }
    // The search starts at 1 because a leading '-' is a sign, not a separator. "-30-1-1" is split
    // as 30, 1 and 1 and the sign is put back on the hue, which hsv_to_rgb turns to 330. This form
    // is read as HSV even in an RGB palette.
    if (p.find('-', 1) != std::string_view::npos) {
        const bool negative = p.starts_with('-');
        const std::string_view body = negative ? p.substr(1) : p;
        const std::size_t d1 = body.find('-');
        const std::size_t d2 = body.find('-', d1 + 1);
        // Exactly two separators are needed, so the saturation and value parts cannot carry a
        // minus sign.
        if (d2 == std::string_view::npos || body.find('-', d2 + 1) != std::string_view::npos)
            return std::nullopt;
        auto h = number(body.substr(0, d1));
        const auto s = number(body.substr(d1 + 1, d2 - d1 - 1));
        const auto v = number(body.substr(d2 + 1));
        if (!h || !s || !v) return std::nullopt;
        return hsv_to_rgb(negative ? -*h : *h, *s, *v);
    }
    if (const auto grey = number(p)) {
        const std::uint8_t g = color::channel_from(*grey);
        return Color::rgb(g, g, g);
    }
    // A suffix from '@' on is cut before the lookup, so "red@50" gives plain red.
    return named_color(p.substr(0, p.find('@')));
}

std::optional<Color> named_color(std::string_view name) {
    struct Named {
        std::string_view name;
        Color color;
    };
    static constexpr Named kNamed[] = {
        {"white", Color::rgb(255, 255, 255)},  {"black", Color::rgb(0, 0, 0)},
        {"red", Color::rgb(255, 0, 0)},        {"green", Color::rgb(0, 255, 0)},
        {"blue", Color::rgb(0, 0, 255)},       {"yellow", Color::rgb(255, 255, 0)},
        {"cyan", Color::rgb(0, 255, 255)},     {"aqua", Color::rgb(0, 255, 255)},
        {"magenta", Color::rgb(255, 0, 255)},  {"orange", Color::rgb(255, 165, 0)},
        {"purple", Color::rgb(238, 130, 238)}, {"violet", Color::rgb(238, 130, 238)},
        {"indigo", Color::rgb(75, 0, 130)},    {"brown", Color::rgb(165, 42, 42)},
        {"gray", Color::rgb(190, 190, 190)},   {"grey", Color::rgb(190, 190, 190)},
    };
    // The table is searched before the numbered greys, so a bare "gray" gives 190 and only a
    // longer name is read as a level.
    for (const Named& n : kNamed) {
        if (base::text::eq_ignore_ascii_case(n.name, name)) return n.color;
    }
    if (name.size() > 4) {
        const std::string_view head = name.substr(0, 4);
        if (base::text::eq_ignore_ascii_case(head, "gray") ||
            base::text::eq_ignore_ascii_case(head, "grey")) {
            const auto level = small_whole(name.substr(4));
            // The limit of 100 keeps the result inside a byte: level 100 gives (25500 + 50) / 100
            // = 255 in whole numbers.
            if (level && *level <= 100) {
                // round(N * 2.55) in whole numbers, so that 50 gives 128 exactly.
                const auto g = static_cast<std::uint8_t>((*level * 255 + 50) / 100);
                return Color::rgb(g, g, g);
            }
        }
    }
    return std::nullopt;
}

// Hue is in degrees and wraps around; saturation and value are fractions from 0 to 1, clamped. Hue
// 90, saturation 0.5 and value 0.8 give c = 0.4 and m = 0.4, sector 1 and f = 0.5, so the channels
// are 0.6, 0.8 and 0.4 before scaling by 255.
Color hsv_to_rgb(double hue, double saturation, double value) {
    // Non-finite input is replaced by 0 first, since a NaN would reach the cast to int below,
    // which is undefined for it. fmod keeps the sign, so -30 stays -30 and the next line brings it
    // to 330.
    double h = std::isfinite(hue) ? std::fmod(hue, 360.0) : 0.0;
    if (h < 0.0) h += 360.0;
    if (h >= 360.0) h = 0.0;  // a tiny negative hue plus 360
    const double s = std::isfinite(saturation) ? std::clamp(saturation, 0.0, 1.0) : 0.0;
    const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    const double c = s * v;
    const double m = v - c;
    // With h at least 0 and below 360 the sector is 0 to 5, and f tells how far into it the hue
    // lies. In every sector one channel is at v, one at m and the third moves between them.
    const double sector = std::floor(h / 60.0);
    const double f = h / 60.0 - sector;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(sector)) {
        case 0:
            r = v;
            g = f * c + m;
            b = m;
            break;
        case 1:
            r = (1 - f) * c + m;
            g = v;
            b = m;
            break;
        case 2:
            r = m;
            g = v;
            b = f * c + m;
            break;
        case 3:
            r = m;
            g = (1 - f) * c + m;
            b = v;
            break;
        case 4:
            r = f * c + m;
            g = m;
            b = v;
            break;
        // This is sector 5, from 300 up to 360 degrees, where blue falls back to m and meets the
        // start of sector 0.
        default:
            r = v;
            g = m;
            b = (1 - f) * c + m;
            break;
    }
    return Color::rgb(color::channel_from(r * 255.0), color::channel_from(g * 255.0),
                      color::channel_from(b * 255.0));
}

}  // namespace ramp_import

}  // namespace orvella::map
