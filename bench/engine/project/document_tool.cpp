// Reading and writing a large project document, as whole processes, beside
// nlohmann::json parsing and dumping the same bytes. The comparison script
// (project_document_vs_nlohmann.sh) times each mode from outside for peak
// memory; each mode also prints the time of its own work alone.
//
//   document_tool make FILE MB     a project of polygon layers about MB in size
//   document_tool read FILE        reads the document into a project
//   document_tool write FILE       reads it, then writes it to a file (timed)
//   document_tool nlohmann-read FILE    nlohmann::json::parse
//   document_tool nlohmann-write FILE   parse, then dump and write to a file
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/atomic_file.hpp"
#include "base/mapped_text.hpp"
#include "data/dataset.hpp"
#include "engine/project.hpp"
#include "map/layer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(const char* what, std::size_t bytes, double secs) {
    std::printf("%s %.1f MB in %.3f s: %.0f MB/s\n", what, bytes / 1e6, secs, bytes / 1e6 / secs);
}

std::uint64_t project_bytes(const orvella::engine::Project& p) {
    std::uint64_t n = 0;
    for (const auto& m : p.maps) {
        for (const auto& l : m.layers)
            n += orvella::data::feature_list_heap_size(l.dataset.features());
    }
    return n;
}

// Polygons of 8 to 40 vertices on a grid, five attributes each.
orvella::engine::Project make_project(double megabytes) {
    using namespace orvella;
    auto project = engine::Project::create("Bench");
    const std::size_t per_layer = 50'000;
    const std::size_t features = static_cast<std::size_t>(megabytes * 1e6 / 1300.0);
    std::uint32_t next_id = 1;
    for (std::size_t done = 0; done < features;) {
        std::vector<data::Field> fields{{"id", data::FieldType::Integer, std::nullopt},
                                        {"name", data::FieldType::Text, std::nullopt},
                                        {"area", data::FieldType::Double, std::nullopt},
                                        {"class", data::FieldType::Text, std::string("Class")},
                                        {"flag", data::FieldType::Boolean, std::nullopt}};
        data::Dataset ds("parcels " + std::to_string(next_id), geom::GeometryType::Polygon,
                         std::move(fields));
        std::vector<data::Feature> list;
        const std::size_t n = std::min(per_layer, features - done);
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i, ++done) {
            const double x = static_cast<double>(done % 1000) * 0.01 - 5.0;
            const double y = static_cast<double>(done / 1000) * 0.01 - 40.0;
            const std::size_t vertices = 8 + done % 33;
            geom::Ring ring;
            for (std::size_t v = 0; v < vertices; ++v) {
                const double a =
                    6.283185307179586 * static_cast<double>(v) / static_cast<double>(vertices);
                ring.push_back({x + 0.004 * std::cos(a), y + 0.004 * std::sin(a)});
            }
            ring.push_back(ring.front());
            data::Feature f;
            f.id = done;
            f.geometry =
                geom::Geometry(geom::MultiPolygon{{std::vector<geom::Ring>{std::move(ring)}}});
            f.attrs = {data::Value::integer(static_cast<std::int64_t>(done)),
                       data::Value::text("parcel " + std::to_string(done)),
                       data::Value::real(x * y + 0.25),
                       data::Value::text(done % 3 ? "residential" : "farm"),
                       data::Value::boolean(done % 2 == 0)};
            list.push_back(std::move(f));
        }
        ds.set_features(std::move(list));
        project.maps[0].layers.push_back(map::Layer::from_dataset(next_id++, std::move(ds)));
    }
    project.maps[0].next_layer_id = next_id;
    return project;
}

// Resident memory now and at its peak, in MB.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}
double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) * 1024.0 / 1e6;
}

int fail(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvella;
    if (argc < 3)
        return fail(
            "usage: document_tool make FILE MB | read FILE | write FILE | nlohmann-read FILE | "
            "nlohmann-write FILE");
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (mode == "make") {
        const double mb = argc > 3 ? std::atof(argv[3]) : 200.0;
        const auto project = make_project(mb);
        std::string text;
        if (auto r = project.serialize(text); !r) return fail(r.error());
        if (auto w = base::write_atomic(path, text); !w) return fail("cannot write " + path);
        std::printf("wrote %.1f MB, %.1f MB of features in memory\n", text.size() / 1e6,
                    project_bytes(project) / 1e6);
        return 0;
    }
    auto mapped = base::MappedText::open(path);
    if (!mapped) return fail("cannot read " + path);
    const std::string_view text = mapped->text();
    if (mode == "nlohmann-read" || mode == "nlohmann-write") {
        auto t0 = Clock::now();
        auto value = nlohmann::json::parse(text);
        report("nlohmann parse", text.size(), seconds_since(t0));
        if (mode == "nlohmann-write") {
            // Dumped and written to a file beside the one read, as ours is.
            const std::string target = path + ".written";
            t0 = Clock::now();
            const std::string out = value.dump();
            if (auto w = base::write_atomic(target, out); !w) return fail("cannot write " + target);
            report("nlohmann write", out.size(), seconds_since(t0));
            std::remove(target.c_str());
        }
        return 0;
    }
    auto t0 = Clock::now();
    // The text read is given back as the reading goes, as the project opener
    // does.
    auto project = engine::Project::from_text(
        text, [&](std::size_t oldest) { mapped->release_before(text.substr(oldest)); });
    if (!project) return fail(project.error());
    report("read", text.size(), seconds_since(t0));
    std::printf(
        "features in memory %.1f MB; holding the project %.1f MB resident, peak so far %.1f MB\n",
        project_bytes(*project) / 1e6, resident_mb(), peak_mb());
    if (mode == "write") {
        // Written to a file beside the one read, in pieces, as a project is
        // saved.
        const std::string target = path + ".written";
        auto file = base::AtomicWriter::open(target);
        if (!file) return fail("cannot write " + target);
        std::size_t bytes = 0;
        t0 = Clock::now();
        auto r = project->write_to([&](std::string_view piece) -> base::Result<void> {
            bytes += piece.size();
            if (auto a = file->append(piece); !a) return base::fail(a.error().message);
            return {};
        });
        if (!r) return fail(r.error());
        if (auto c = file->commit(); !c) return fail(c.error().message);
        report("write", bytes, seconds_since(t0));
        std::printf("peak while writing %.1f MB\n", peak_mb());
        std::remove(target.c_str());
    }
    return 0;
}
