#include "engine/ramp_record.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace orvella::engine {

namespace {

constexpr std::string_view kStopVariantError = "data did not match any variant of untagged enum StopFile";
constexpr std::string_view kRecordName = "struct CustomRampFile";

void write_json_string(std::string_view s, std::string& out) {
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string kind_json(map::RampKind k) { return "\"" + std::string(map::ramp_kind_name(k)) + "\""; }

base::Result<map::RampKind> kind_of(const nlohmann::json& v, const base::json::Reader& r) {
    if (!v.is_string()) return base::fail(r.error("invalid type: " + base::json::describe(v) + ", expected variant identifier"));
    const auto& s = v.get_ref<const std::string&>();
    if (auto k = map::ramp_kind_from_name(s)) return *k;
    return base::fail(
        r.error("unknown variant `" + s + "`, expected one of `sequential`, `diverging`, `qualitative`"));
}

base::Result<std::vector<map::StopFile>> stops_of(const nlohmann::json& v, const base::json::Reader& r) {
    if (!v.is_array()) return base::fail(r.error("invalid type: " + base::json::describe(v) + ", expected a sequence"));
    std::vector<map::StopFile> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (e.is_string()) {
            out.push_back(map::StopFile{std::nullopt, e.get<std::string>()});
            continue;
        }
        if (e.is_object()) {
            const auto pos = e.find("pos");
            const auto color = e.find("color");
            if (pos != e.end() && color != e.end() && pos->is_number() && color->is_string()) {
                out.push_back(map::StopFile{pos->get<double>(), color->get<std::string>()});
                continue;
            }
        }
        return base::fail(r.error(kStopVariantError));
    }
    return out;
}

base::Result<std::string> name_of(const nlohmann::json& v, const base::json::Reader& r) {
    if (!v.is_string()) return base::fail(r.error("invalid type: " + base::json::describe(v) + ", expected a string"));
    return v.get<std::string>();
}

enum class Field { Name, Kind, Stops };

// Reads the next value as one field of the record, in either record form.
base::Result<void> read_field(Field field, base::json::Reader& r, map::CustomRampFile& rec) {
    auto v = r.read_value();
    if (!v) return base::fail(v.error());
    switch (field) {
        case Field::Name: {
            auto n = name_of(*v, r);
            if (!n) return base::fail(n.error());
            rec.name = std::move(*n);
            break;
        }
        case Field::Kind: {
            auto k = kind_of(*v, r);
            if (!k) return base::fail(k.error());
            rec.kind = *k;
            break;
        }
        case Field::Stops: {
            auto s = stops_of(*v, r);
            if (!s) return base::fail(s.error());
            rec.stops = std::move(*s);
            break;
        }
    }
    return {};
}

}  // namespace

bool ramp_evenly_spaced(const map::Ramp& ramp) {
    const auto& stops = ramp.stops();
    const std::size_t n = stops.size();
    if (n == 0) return true;
    const double d = n == 1 ? 1.0 : static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double diff = std::fabs(stops[i].position - static_cast<double>(i) / d);
        if (!(diff < 1e-9)) return false;
    }
    return true;
}

void write_custom_ramp(const map::Ramp& ramp, std::string& out) {
    const bool even = ramp_evenly_spaced(ramp);
    out += "{\"name\":";
    write_json_string(ramp.name(), out);
    out += ",\"kind\":";
    out += kind_json(ramp.kind());
    out += ",\"stops\":[";
    bool first = true;
    for (const auto& stop : ramp.stops()) {
        if (!first) out += ',';
        first = false;
        if (even) {
            write_json_string(stop.color.to_hex(), out);
        } else {
            out += "{\"pos\":";
            out += nlohmann::json(stop.position).dump();
            out += ",\"color\":";
            write_json_string(stop.color.to_hex(), out);
            out += '}';
        }
    }
    out += "]}";
}

std::string custom_ramp_text(const map::Ramp& ramp) {
    std::string out;
    write_custom_ramp(ramp, out);
    return out;
}

base::Result<map::CustomRampFile> read_custom_ramp_record(base::json::Reader& r) {
    const auto first = r.peek_after_whitespace();
    if (!first) return base::fail(r.peek_error("EOF while parsing a value"));
    map::CustomRampFile rec;
    if (*first == '[') {
        if (auto e = r.enter_level(); !e) return base::fail(e.error());
        r.eat();
        std::size_t count = 0;
        while (true) {
            auto c = r.peek_after_whitespace();
            if (!c) return base::fail(r.peek_error("EOF while parsing a list"));
            if (*c == ']') {
                r.eat();
                break;
            }
            if (count > 0) {
                if (*c != ',') return base::fail(r.peek_error("expected `,` or `]`"));
                r.eat();
            }
            if (count >= 3) return base::fail(r.error("invalid length 4, expected " + std::string(kRecordName) +
                                                      " with 3 elements"));
            const Field field = count == 0 ? Field::Name : count == 1 ? Field::Kind : Field::Stops;
            if (auto ok = read_field(field, r, rec); !ok) return base::fail(ok.error());
            ++count;
        }
        r.leave_level();
        if (count < 3) {
            return base::fail(r.error("invalid length " + std::to_string(count) + ", expected " +
                                      std::string(kRecordName) + " with 3 elements"));
        }
        return rec;
    }
    if (*first != '{') {
        auto v = r.read_value();
        if (!v) return base::fail(v.error());
        return base::fail(r.error("invalid type: " + base::json::describe(*v) + ", expected " + std::string(kRecordName)));
    }
    if (auto e = r.enter_level(); !e) return base::fail(e.error());
    r.eat();
    bool have_name = false, have_kind = false, have_stops = false;
    bool first_member = true;
    while (true) {
        auto c = r.peek_after_whitespace();
        if (!c) return base::fail(r.peek_error("EOF while parsing an object"));
        if (*c == '}') {
            r.eat();
            break;
        }
        if (!first_member) {
            if (*c != ',') return base::fail(r.peek_error("expected `,` or `}`"));
            r.eat();
            c = r.peek_after_whitespace();
            if (!c) return base::fail(r.peek_error("EOF while parsing an object"));
        }
        first_member = false;
        if (*c != '"') return base::fail(r.peek_error("key must be a string"));
        r.eat();
        auto key_view = r.read_string();
        if (!key_view) return base::fail(key_view.error());
        const std::string key(*key_view);
        const bool known = key == "name" || key == "kind" || key == "stops";
        if (known) {
            bool& seen = key == "name" ? have_name : key == "kind" ? have_kind : have_stops;
            if (seen) return base::fail(r.error("duplicate field `" + key + "`"));
            seen = true;
        }
        auto colon = r.peek_after_whitespace();
        if (!colon) return base::fail(r.peek_error("EOF while parsing an object"));
        if (*colon != ':') return base::fail(r.peek_error("expected `:`"));
        r.eat();
        if (known) {
            const Field field = key == "name" ? Field::Name : key == "kind" ? Field::Kind : Field::Stops;
            if (auto ok = read_field(field, r, rec); !ok) return base::fail(ok.error());
        } else if (auto skipped = r.skip_value(); !skipped) {
            return base::fail(skipped.error());
        }
    }
    r.leave_level();
    if (!have_name) return base::fail(r.error("missing field `name`"));
    if (!have_stops) return base::fail(r.error("missing field `stops`"));
    return rec;
}

base::Result<map::CustomRampFile> parse_custom_ramp_record(std::string_view text) {
    base::json::Reader reader(text);
    auto rec = read_custom_ramp_record(reader);
    if (!rec) return rec;
    if (auto end = reader.finish(); !end) return base::fail(end.error());
    return rec;
}

base::Result<map::Ramp> parse_custom_ramp(std::string_view text) {
    auto rec = parse_custom_ramp_record(text);
    if (!rec) return base::fail(rec.error());
    return map::Ramp::from_file(*rec);
}

}  // namespace orvella::engine
