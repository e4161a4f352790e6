// The project document's root record, its standalone tables and
// geoprocessing environment, and the whole-text entry points of projects,
// maps and layers.
#include <optional>

#include "engine/project/doc_catalogue.hpp"
#include "engine/project/doc_data.hpp"
#include "engine/project/doc_layout.hpp"
#include "engine/project/doc_map.hpp"
#include "engine/project/doc_model.hpp"
#include "engine/project/doc_report.hpp"
#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_team.hpp"
#include "engine/project/document.hpp"

namespace orvella::base::record {

namespace {

// ---------------------------------------------------------------------------
// Standalone tables
// ---------------------------------------------------------------------------

// The array form of a table record: its six elements in this order. The
// object form takes the dataset's coordinate system too (see below).
struct TableFile {
    std::uint32_t id = 0;
    std::string name;
    geom::GeometryType geometry_type = geom::GeometryType::None;
    std::vector<data::Field> fields;
    std::vector<data::Feature> features;
    std::optional<std::string> source;
};

}  // namespace

template <>
struct Schema<TableFile> {
    static constexpr std::string_view name = "TableFile";
    static constexpr auto fields = std::tuple{
        def("id", &TableFile::id),
        req("name", &TableFile::name),
        req("geometry_type", &TableFile::geometry_type),
        req("fields", &TableFile::fields),
        req<FeatureList>("features", &TableFile::features),
        opt("source", &TableFile::source),
    };
};

namespace {

// The object form: `id` and the dataset's keys in one object. The written
// `crs` and `crs_incomplete` are read back with the rest, so a table keeps
// its coordinate system across a save.
void read_table_object(In& in, engine::StandaloneTable& v) {
    read_container(in, true, [&] {
        DatasetKeys keys;
        bool has_id = false;
        bool first = true;
        while (const auto key = in.next_key(first)) {
            if (*key == "id") {
                if (has_id) In::fail_record(duplicate_field("id"));
                has_id = true;
                in.colon();
                Codec<std::uint32_t>::read(in, v.id);
            } else if (!keys.read(in, *key)) {
                in.colon();
                in.skip_value();
            }
        }
        v.dataset = keys.finish();
    });
}

}  // namespace

void Codec<engine::StandaloneTable>::read(In& in, engine::StandaloneTable& v) {
    v = engine::StandaloneTable{};
    if (in.value_start() == '{') {
        read_table_object(in, v);
        return;
    }
    TableFile file;
    read_record(in, file);
    v.id = file.id;
    v.dataset = data::Dataset(std::move(file.name), file.geometry_type, std::move(file.fields));
    v.dataset.set_features(std::move(file.features));
    v.dataset.source = std::move(file.source);
}
void Codec<engine::StandaloneTable>::write(Out& out, const engine::StandaloneTable& v) {
    out.begin_object();
    out.key("id");
    out.u64(v.id);
    // A table has no source to read its rows from again: its features are
    // always written, whatever the mark says.
    write_dataset_members(out, v.dataset, true);
    out.end_object();
}

// ---------------------------------------------------------------------------
// Geoprocessing environment
// ---------------------------------------------------------------------------

template <>
struct Schema<engine::GpEnvironment> {
    static constexpr std::string_view name = "GpEnvironment";
    static constexpr auto fields = std::tuple{
        opt("extent", &engine::GpEnvironment::extent),
        opt("cell_size", &engine::GpEnvironment::cell_size),
    };
};
void Codec<engine::GpEnvironment>::read(In& in, engine::GpEnvironment& v) {
    read_fresh(in, v);
}
void Codec<engine::GpEnvironment>::write(Out& out, const engine::GpEnvironment& v) {
    write_record(out, v);
}

// ---------------------------------------------------------------------------
// Project
// ---------------------------------------------------------------------------

template <>
struct Schema<engine::Project> {
    static constexpr std::string_view name = "Project";
    // A document without `next_table_id` reads 0; new projects start at 1.
    static engine::Project blank() {
        engine::Project p;
        p.next_table_id = 0;
        return p;
    }
    static constexpr auto fields = std::tuple{
        def("format", &engine::Project::format),
        req("name", &engine::Project::name),
        req("maps", &engine::Project::maps),
        req<Index>("active_map", &engine::Project::active_map),
        def("tables", &engine::Project::tables),
        def("next_table_id", &engine::Project::next_table_id),
        def("gp_history", &engine::Project::gp_history),
        def("layouts", &engine::Project::layouts),
        def("folders", &engine::Project::folders),
        def("styles", &engine::Project::styles),
        def<RampFileList>("ramps", &engine::Project::ramps),
        def("tasks", &engine::Project::tasks),
        def("gp_env", &engine::Project::gp_env),
        def("models", &engine::Project::models),
        def("workspaces", &engine::Project::workspaces),
        def("link_views", &engine::Project::link_views),
        opt("thumbnail", &engine::Project::thumbnail, Omit::IfNone),
        def("jobs", &engine::Project::jobs),
        def("offline_areas", &engine::Project::offline_areas),
        def("reports", &engine::Project::reports),
        def("presentations", &engine::Project::presentations),
        def("notebooks", &engine::Project::notebooks),
        def("dl_models", &engine::Project::dl_models),
        def("shared", &engine::Project::shared),
        def("data_stores", &engine::Project::data_stores),
        opt("timbrel", &engine::Project::timbrel, Omit::IfNone),
    };
};

void Codec<engine::Project>::read(In& in, engine::Project& v) {
    v = Schema<engine::Project>::blank();
    read_record(in, v);
}
void Codec<engine::Project>::write(Out& out, const engine::Project& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

namespace orvella::engine {

namespace {

// Reads one whole text of `T`; the custom coordinate systems registered by a
// reading that fails are taken back, so bad documents cannot fill the
// registry.
template <class T>
base::Result<T> read_whole(std::string_view text, std::function<void(std::size_t)> give_back = {}) {
    data::crs::RegistrationJournal journal;
    T v{};
    doc::In in(text);
    if (give_back) in.on_progress(std::move(give_back), std::size_t{8} << 20);
    if (auto r = doc::read_with(in, [&](doc::In& reader) { doc::Codec<T>::read(reader, v); }); !r) {
        return base::fail(std::move(r.error()));
    }
    journal.commit();
    return v;
}

}  // namespace

base::Result<Project> Project::from_text(std::string_view text) {
    return read_whole<Project>(text);
}
base::Result<Project> Project::from_text(std::string_view text,
                                         std::function<void(std::size_t)> give_back) {
    return read_whole<Project>(text, std::move(give_back));
}

namespace {

struct SinkFailed {
    std::string message;
};

// Writes the document into `buffer`, handing it to `sink` piece by piece
// when there is one. Fails with "the project file is too large" past
// `limit` (checked as the writing goes, so a huge project fails early).
base::Result<void> write_document(const Project& project, std::string& buffer,
                                  const std::function<base::Result<void>(std::string_view)>& sink,
                                  std::size_t limit) {
    try {
        doc::Out writer(buffer, doc::Style::Compact);
        writer.limit(limit);
        if (sink) {
            writer.flush_to(
                [&](std::string_view bytes) {
                    if (auto r = sink(bytes); !r) throw SinkFailed{std::move(r.error())};
                },
                std::size_t{4} << 20);
        }
        doc::Codec<Project>::write(writer, project);
        if (writer.size() > limit) throw doc::Out::TooLarge{};
        writer.flush();
    } catch (const doc::Out::TooLarge&) {
        return base::fail("the project file is too large");
    } catch (SinkFailed& f) {
        return base::fail(std::move(f.message));
    }
    return {};
}

}  // namespace

base::Result<void> Project::serialize(std::string& out, std::size_t limit) const {
    out.clear();
    auto r = write_document(*this, out, nullptr, limit);
    if (!r) {
        out.clear();
        out.shrink_to_fit();
    }
    return r;
}

base::Result<void> Project::write_to(
    const std::function<base::Result<void>(std::string_view)>& sink, std::size_t limit) const {
    std::string buffer;
    return write_document(*this, buffer, sink, limit);
}

namespace document {

base::Result<map::Map> read_map_text(std::string_view text) {
    return read_whole<map::Map>(text);
}
base::Result<map::Layer> read_layer_text(std::string_view text) {
    return read_whole<map::Layer>(text);
}
std::string write_map_text(const map::Map& map) {
    return doc::to_text(map);
}
std::string write_layer_text(const map::Layer& layer) {
    return doc::to_text(layer);
}

}  // namespace document

}  // namespace orvella::engine
