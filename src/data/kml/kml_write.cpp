/*
 * Turns a dataset into KML text piece by piece. The opening tags of the attribute fields are built
 * once, then every feature with geometry is appended to the piece writer's text as a Placemark,
 * with a step after each one so that an error can end the walk early. The in-memory form runs the
 * same code with a gathering sink, and the single-feature helper shares its attribute loop.
 */
#include "data/kml/kml_write.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace orvella::data::kml {

namespace {

// `<Data name="field"><value>` for each field, escaped once per dataset.
std::vector<std::string> data_openings(std::span<const Field> fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const Field& f : fields) {
        std::string s = "<Data name=\"";
        xml::append_escaped(s, f.name);
        s += "\"><value>";
        out.push_back(std::move(s));
    }
    return out;
}

void append_extended_data(std::string& out, std::span<const std::string> openings,
                          std::span<const Value> values, std::string& scratch) {
    // The shorter list decides: 3 fields and 2 values give at most 2 elements, and neither span is
    // read past its end.
    const std::size_t n = std::min(openings.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i].is_null()) continue;
        // The buffer is reused from value to value. The text passes through it because it has to
        // be escaped before it joins the output.
        scratch.clear();
        values[i].fmt(scratch);
        out += openings[i];
        xml::append_escaped(out, scratch);
        out += "</value></Data>";
    }
}

}  // namespace

std::string extended_data_text(std::span<const Field> fields, std::span<const Value> values) {
    std::string out;
    std::string scratch;
    append_extended_data(out, data_openings(fields), values, scratch);
    return out;
}

base::Result<void> KmlWriter::write_to(const Dataset& dataset,
                                       std::optional<std::size_t> name_field,
                                       const xml::TextSink& sink, std::uint64_t limit) {
    xml::PieceWriter out(sink, limit, "KML");
    const std::vector<std::string> openings = data_openings(dataset.fields);
    std::string scratch;
    out.text() +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "
        "xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>";
    xml::append_escaped(out.text(), dataset.name);
    out.text() += "</name>\n";
    for (const Feature& f : dataset.features()) {
        if (!f.geometry) continue;
        std::string& text = out.text();
        text += "<Placemark><name>";
        xml::append_escaped(text, xml::feature_name(f, name_field));
        text += "</name><ExtendedData>";
        append_extended_data(text, openings, f.attrs, scratch);
        text += "</ExtendedData>";
        append_geometry(text, *f.geometry);
        text += "</Placemark>\n";
        // Stepping after a whole Placemark ends the loop before the next feature is formatted when
        // the step fails.
        if (auto r = out.step(); !r) return r;
    }
    out.text() += "</Document></kml>\n";
    return out.finish();
}

std::string KmlWriter::write(const Dataset& dataset, std::optional<std::size_t> name_field) {
    // The largest 64-bit number as the limit leaves the text practically unbounded.
    return xml::gathered_text([&](const xml::TextSink& sink) {
        return write_to(dataset, name_field, sink, std::numeric_limits<std::uint64_t>::max());
    });
}

}  // namespace orvella::data::kml
