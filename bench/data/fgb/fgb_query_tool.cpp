// Whole-process timing tool for the FlatGeobuf reader and writer, run by
// fgb_vs_ogr2ogr.sh beside GDAL's ogr2ogr:
//   bench_fgb_query_tool write N PATH             N points (5 attributes) written by our writer
//   bench_fgb_query_tool box PATH MINX MINY MAXX MAXY   in-place box query (all matches)
//   bench_fgb_query_tool full PATH                the whole file (limit 2,000,000)
// Prints what it read, so the peer's count can be checked beside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "data/fgb/source.hpp"
#include "data/fgb/write.hpp"

namespace od = orvella::data;
namespace fgb = orvella::data::fgb;
namespace geom = orvella::geom;

namespace {

// Builds all n features in memory, encodes them in one call and only then opens the output, so an
// encoding error leaves PATH untouched. The result is the process exit code.
int write_points(std::uint64_t n, const std::string& path) {
    od::Dataset d("points", geom::GeometryType::Point,
                  {{"id", od::FieldType::Integer, std::nullopt},
                   {"name", od::FieldType::Text, std::nullopt},
                   {"area", od::FieldType::Double, std::nullopt},
                   {"class", od::FieldType::Text, std::nullopt},
                   {"flag", od::FieldType::Boolean, std::nullopt}});
    const char* classes[] = {"road", "river", "rail", "park", "school"};
    // The fixed seed makes repeated runs of one build with the same N produce the same points.
    std::mt19937_64 rng(42);
    // Points spread evenly over 40 by 25 degrees. The box 5 45 10 50 covers 25 of those 1000
    // square degrees, so with N = 1,000,000 it should match about 25,000.
    std::uniform_real_distribution<double> ux(-10, 30), uy(35, 60), ua(0, 1000);
    std::vector<od::Feature> fs;
    fs.reserve(n);
    // The feature id is i + 1 while the "id" attribute is i, so the first feature has id 1 and
    // attribute 0. Values follow the order of the fields declared above.
    for (std::uint64_t i = 0; i < n; ++i)
        fs.push_back(
            od::Feature{i + 1,
                        geom::Geometry::point(ux(rng), uy(rng)),
                        {od::Value::integer(std::int64_t(i)),
                         od::Value::text("feature " + std::to_string(i)), od::Value::real(ua(rng)),
                         od::Value::text(classes[i % 5]), od::Value::boolean(i % 2)}});
    d.set_features(std::move(fs));
    auto r = fgb::write_dataset(d, od::Crs::lonlat());
    // The error alternative is ruled out first, because std::get<0> below would throw if the
    // variant held it.
    if (auto* e = std::get_if<od::DataError>(&r)) {
        std::fprintf(stderr, "%s\n", e->to_text().c_str());
        return 1;
    }
    // A reference into r, not a copy, so r must outlive the write and the message.
    const auto& bytes = std::get<0>(r);
    // Binary mode keeps the bytes from being altered by newline translation.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("wrote %llu features, %zu bytes\n", static_cast<unsigned long long>(n),
                bytes.size());
    return 0;
}

// Serves both read modes: an empty box means no spatial filter. Failing to open and failing to
// query both print the error and give exit code 1.
int query(const std::string& path, std::optional<geom::Extent> box, std::uint64_t limit) {
    auto opened = fgb::FlatGeobufSource::open_file(path, "layer");
    if (auto* e = std::get_if<od::DataError>(&opened)) {
        std::fprintf(stderr, "%s\n", e->to_text().c_str());
        return 1;
    }
    auto r = std::get<0>(opened).query(od::FeatureQuery{box, limit});
    if (auto* e = std::get_if<od::DataError>(&r)) {
        std::fprintf(stderr, "%s\n", e->to_text().c_str());
        return 1;
    }
    const auto& result = std::get<0>(r);
    // The first number counts the features actually returned; the second is the source's own
    // total, reported as an estimate.
    std::printf("%zu features (of %llu)\n", result.features.size(),
                static_cast<unsigned long long>(result.estimated_total));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    // Sizes count the mode word too, and are tested before a[0] is read, so running without
    // arguments falls through to the usage text.
    if (a.size() == 3 && a[0] == "write")
        return write_points(std::strtoull(a[1].c_str(), nullptr, 10), a[2]);
    if (a.size() == 6 && a[0] == "box")
        return query(a[1],
                     geom::Extent{std::atof(a[2].c_str()), std::atof(a[3].c_str()),
                                  std::atof(a[4].c_str()), std::atof(a[5].c_str())},
                     2000000);
    if (a.size() == 2 && a[0] == "full") return query(a[1], std::nullopt, 2000000);
    std::fprintf(
        stderr,
        "usage: bench_fgb_query_tool write N PATH | box PATH MINX MINY MAXX MAXY | full PATH\n");
    // Exit code 2 marks a wrong command line, apart from 1 for a failed read or write.
    return 2;
}
