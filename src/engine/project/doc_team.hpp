#pragma once
// The codecs of the team-server link, the geoprocessing history, the jobs and
// the offline areas of a project. Declared here, defined in doc_team.cpp
// (link and history) and doc_jobs.cpp (jobs and offline areas); see doc.hpp
// for the engine.
#include "engine/project/doc.hpp"
#include "engine/project/history.hpp"
#include "engine/project/jobs.hpp"
#include "engine/project/team.hpp"

namespace orvella::base::record {

template <>
struct Codec<engine::Link> {
    static void read(In& in, engine::Link& v);
    static void write(Out& out, const engine::Link& v);
};
template <>
struct Codec<engine::LayerLink> {
    static void read(In& in, engine::LayerLink& v);
    static void write(Out& out, const engine::LayerLink& v);
};
template <>
struct Codec<engine::MapLink> {
    static void read(In& in, engine::MapLink& v);
    static void write(Out& out, const engine::MapLink& v);
};
template <>
struct Codec<engine::GpRecord> {
    static void read(In& in, engine::GpRecord& v);
    static void write(Out& out, const engine::GpRecord& v);
};
template <>
struct Codec<engine::Job> {
    static void read(In& in, engine::Job& v);
    static void write(Out& out, const engine::Job& v);
};
template <>
struct Codec<engine::OfflineArea> {
    static void read(In& in, engine::OfflineArea& v);
    static void write(Out& out, const engine::OfflineArea& v);
};

}  // namespace orvella::base::record
