// The saved forms of a project's team-server link (the link, its shared
// layers and its pulled map files) and of its geoprocessing history.
#include "engine/project/doc_team.hpp"

namespace orvella::base::record {

// This table serves both reading and writing, so changing a key here changes both at once, and a
// record saved under the old spelling of a required key would no longer be read. It has to stand
// before the codec bodies below, which use it. A false read_only is left out, so the record's
// default must be false too.
template <>
struct Schema<engine::LayerLink> {
    static constexpr std::string_view name = "LayerLink";
    static constexpr auto fields = std::tuple{
        req("layer", &engine::LayerLink::layer),
        req("file_id", &engine::LayerLink::file_id),
        req("version", &engine::LayerLink::version),
        req("sha256", &engine::LayerLink::sha256),
        opt("content", &engine::LayerLink::content, Omit::IfNone),
        opt("updated_by", &engine::LayerLink::updated_by, Omit::IfNone),
        opt("updated_at", &engine::LayerLink::updated_at, Omit::IfNone),
        opt("newer", &engine::LayerLink::newer, Omit::IfNone),
        def("read_only", &engine::LayerLink::read_only, Omit::IfFalse),
        opt("error", &engine::LayerLink::error, Omit::IfNone),
    };
};

// All three keys are required: a link without its version is a fault and does not read as version
// zero.
template <>
struct Schema<engine::MapLink> {
    static constexpr std::string_view name = "MapLink";
    static constexpr auto fields = std::tuple{
        req("layer", &engine::MapLink::layer),
        req("file_id", &engine::MapLink::file_id),
        req("version", &engine::MapLink::version),
    };
};

// Both lists may be missing on reading, but they are written differently: an empty layers list is
// still written, an empty maps list is left out.
template <>
struct Schema<engine::Link> {
    static constexpr std::string_view name = "Link";
    static constexpr auto fields = std::tuple{
        req("server", &engine::Link::server),
        req("team_id", &engine::Link::team_id),
        req("team_name", &engine::Link::team_name),
        req("project_id", &engine::Link::project_id),
        req("project_name", &engine::Link::project_name),
        def("layers", &engine::Link::layers),
        def("maps", &engine::Link::maps, Omit::IfEmpty),
        opt("checked_at", &engine::Link::checked_at, Omit::IfNone),
    };
};

// A missing outputs key is accepted while a missing messages key is a fault, so an empty message
// list still has to be written.
template <>
struct Schema<engine::GpRecord> {
    static constexpr std::string_view name = "GpRecord";
    // Every key left out reads back as the value that left it out.
    static constexpr auto fields = std::tuple{
        req("tool", &engine::GpRecord::tool),
        def("id", &engine::GpRecord::id, Omit::IfEmpty),
        req("params", &engine::GpRecord::params),
        opt("command", &engine::GpRecord::command, Omit::IfNone),
        def("at", &engine::GpRecord::at, Omit::IfBlank),
        req("ok", &engine::GpRecord::ok),
        req("messages", &engine::GpRecord::messages),
        req("millis", &engine::GpRecord::millis),
        def("outputs", &engine::GpRecord::outputs),
    };
};

void Codec<engine::LayerLink>::read(In& in, engine::LayerLink& v) {
    read_fresh(in, v);
}
void Codec<engine::LayerLink>::write(Out& out, const engine::LayerLink& v) {
    write_record(out, v);
}
void Codec<engine::MapLink>::read(In& in, engine::MapLink& v) {
    read_fresh(in, v);
}
void Codec<engine::MapLink>::write(Out& out, const engine::MapLink& v) {
    write_record(out, v);
}
void Codec<engine::Link>::read(In& in, engine::Link& v) {
    read_fresh(in, v);
}
// A link with no layers, no maps and no checked_at is written as its five required keys followed
// by an empty layers list.
void Codec<engine::Link>::write(Out& out, const engine::Link& v) {
    write_record(out, v);
}
void Codec<engine::GpRecord>::read(In& in, engine::GpRecord& v) {
    read_fresh(in, v);
}
// A record with an empty id, no command and a blank at is written as tool, params, ok, messages,
// millis and outputs, in that order.
void Codec<engine::GpRecord>::write(Out& out, const engine::GpRecord& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record
