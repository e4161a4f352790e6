// The field values that `ogrinfo -ro -al -q` prints for each feature of a
// layer, by feature id: "  name (Type) = value" lines after
// "OGRFeature(layer):fid". Binary values print as hexadecimal; `hex_bytes`
// turns them into bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "data/dataset.hpp"
#include "gdal_fixtures.hpp"

namespace orvella::tests {

struct OgrValue {
    std::string type;   // "String", "Binary", "Integer", ...
    std::string value;  // as printed; "(null)" for a null
};
using OgrFeatureValues = std::map<std::string, OgrValue>;

// fid → field name → value; none when ogrinfo fails.
inline std::optional<std::map<std::uint64_t, OgrFeatureValues>> ogrinfo_values(
    const std::string& path, const std::string& layer) {
    auto text = run_gdal("ogrinfo", {"-ro", "-al", "-q", path, layer});
    if (!text) return std::nullopt;
    std::map<std::uint64_t, OgrFeatureValues> out;
    const std::regex feature(R"(^OGRFeature\(.*\):(\d+)$)");
    const std::regex field(R"(^  ([^ ].*) \(([A-Za-z0-9]+)\) = (.*)$)");
    std::istringstream in(*text);
    std::string line;
    OgrFeatureValues* current = nullptr;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, feature)) {
            current = &out[std::stoull(m[1].str())];
        } else if (current && std::regex_match(line, m, field)) {
            (*current)[m[1].str()] = OgrValue{m[2].str(), m[3].str()};
        }
    }
    return out;
}

// The bytes of a hexadecimal text (either case); none for anything else.
inline std::optional<std::vector<std::uint8_t>> hex_bytes(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    return out;
}

// Checks field `field` (Base64 text) of every feature against the Binary
// field `name` that ogrinfo printed for the same id: a null where GDAL has
// one, else the same bytes. Gives how many features held a value.
template <class Features>
std::size_t expect_same_bytes(const Features& features, std::size_t field,
                              const std::map<std::uint64_t, OgrFeatureValues>& values,
                              const std::string& name) {
    EXPECT_EQ(features.size(), values.size());
    std::size_t held = 0;
    for (const data::Feature& f : features) {
        auto row = values.find(f.id);
        if (row == values.end() || !row->second.count(name)) {
            ADD_FAILURE() << "GDAL has no " << name << " of feature " << f.id;
            continue;
        }
        const OgrValue& want = row->second.at(name);
        EXPECT_EQ(want.type, "Binary");
        const data::Value& got = f.attrs[field];
        if (want.value == "(null)") {
            EXPECT_TRUE(got.is_null()) << f.id;
            continue;
        }
        EXPECT_EQ(got.kind(), data::Value::Kind::Text) << f.id;
        EXPECT_EQ(base::base64_decode(got.to_text()), hex_bytes(want.value))
            << f.id << " " << want.value << " " << got.to_text();
        ++held;
    }
    return held;
}

}  // namespace orvella::tests
