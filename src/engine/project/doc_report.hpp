#pragma once
// The codecs of reports and presentations, saved in the project document and
// as files of their own (written indented there, same keys and order).
// Declared here, defined in doc_report.cpp (reports) and doc_presentation.cpp
// (presentations); see doc.hpp for the engine and doc_tagged.hpp for the
// tagged report sections and page kinds.
#include "engine/project/doc.hpp"
#include "map/presentation.hpp"
#include "map/report.hpp"

namespace orvella::base::record {

template <>
struct Codec<map::Report> {
    static void read(In& in, map::Report& v);
    static void write(Out& out, const map::Report& v);
};
template <>
struct Codec<map::Stat> {
    static void read(In& in, map::Stat& v);
    static void write(Out& out, const map::Stat& v);
};
template <>
struct Codec<map::StatKind> {
    static void read(In& in, map::StatKind& v);
    static void write(Out& out, const map::StatKind& v);
};
template <>
struct Codec<map::ReportChart> {
    static void read(In& in, map::ReportChart& v);
    static void write(Out& out, const map::ReportChart& v);
};
// Tagged by "kind": "page", "layout", "related", "subreport".
template <>
struct Codec<map::Section> {
    static void read(In& in, map::Section& v);
    static void write(Out& out, const map::Section& v);
};

template <>
struct Codec<map::Presentation> {
    static void read(In& in, map::Presentation& v);
    static void write(Out& out, const map::Presentation& v);
};
template <>
struct Codec<map::Page> {
    static void read(In& in, map::Page& v);
    static void write(Out& out, const map::Page& v);
};
// Tagged by "type": "map", "blank", "image", "video".
template <>
struct Codec<map::PageKind> {
    static void read(In& in, map::PageKind& v);
    static void write(Out& out, const map::PageKind& v);
};

}  // namespace orvella::base::record
