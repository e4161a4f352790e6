#include "data/kml/kml_write.hpp"

#include <algorithm>

#include "data/geomtext.hpp"

namespace orvella::data::kml {

std::string extended_data_text(std::span<const Field> fields, std::span<const Value> values) {
    std::string out;
    std::string text;
    const std::size_t n = std::min(fields.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i].is_null()) continue;
        text.clear();
        values[i].fmt(text);
        out += "<Data name=\"";
        out += xml::escape(fields[i].name);
        out += "\"><value>";
        out += xml::escape(text);
        out += "</value></Data>";
    }
    return out;
}

std::string KmlWriter::write(const Dataset& dataset, std::optional<std::size_t> name_field) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>";
    out += xml::escape(dataset.name);
    out += "</name>\n";
    for (const Feature& f : dataset.features()) {
        if (!f.geometry) continue;
        out += "<Placemark><name>";
        out += xml::escape(xml::feature_name(f, name_field));
        out += "</name><ExtendedData>";
        out += extended_data_text(dataset.fields, f.attrs);
        out += "</ExtendedData>";
        out += write_geometry(*f.geometry);
        out += "</Placemark>\n";
    }
    out += "</Document></kml>\n";
    return out;
}

}  // namespace orvella::data::kml
