// The saved forms of a project's jobs and offline areas. Both are written
// whole, every key in order; a job without an area writes null there.
#include "engine/project/doc_data.hpp"
#include "engine/project/doc_map.hpp"
#include "engine/project/doc_team.hpp"

namespace orvella::base::record {

// A job needs `id`, `name`, `status` and `created`. The other texts fall back to their defaults,
// and a missing `extent` reads as none.
template <>
struct Schema<engine::Job> {
    static constexpr std::string_view name = "Job";
    static constexpr auto fields = std::tuple{
        req("id", &engine::Job::id),
        req("name", &engine::Job::name),
        def("description", &engine::Job::description),
        req("status", &engine::Job::status),
        def("assigned", &engine::Job::assigned),
        opt("extent", &engine::Job::extent),
        req("created", &engine::Job::created),
        def("updated", &engine::Job::updated),
    };
};

// Unlike a job's, an area's `extent` must be given; `synced` is the one key that may be missing.
template <>
struct Schema<engine::OfflineArea> {
    static constexpr std::string_view name = "OfflineArea";
    static constexpr auto fields = std::tuple{
        req("name", &engine::OfflineArea::name),     req("map", &engine::OfflineArea::map),
        req("extent", &engine::OfflineArea::extent), req("created", &engine::OfflineArea::created),
        def("synced", &engine::OfflineArea::synced), req("data", &engine::OfflineArea::data),
    };
};

// Reader and writer share the table above, so a new field needs just an entry there. Added with
// `req` it would refuse projects saved without it, while `def` or `opt` lets them open.
void Codec<engine::Job>::read(In& in, engine::Job& v) {
    read_fresh(in, v);
}
void Codec<engine::Job>::write(Out& out, const engine::Job& v) {
    write_record(out, v);
}

void Codec<engine::OfflineArea>::read(In& in, engine::OfflineArea& v) {
    read_fresh(in, v);
}
// Keys go out in table order, with `synced` before `data`.
void Codec<engine::OfflineArea>::write(Out& out, const engine::OfflineArea& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record
