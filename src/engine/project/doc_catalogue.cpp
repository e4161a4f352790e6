// The saved forms of the catalogue records (imagery workspaces, data stores,
// shared items, locator files) and of trained pixel classifiers.
//
// Every key of these records is always written: an absent cell size and any
// float that is not finite as null. A null float reads back as NaN (a cell
// size as none), so whatever was saved opens again; a model holding NaN is
// then dropped by the model check, not by the reader.
#include "engine/project/doc_catalogue.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orvella::base::record {

// Each table here pairs JSON keys with the members they fill, and the codecs further down are thin
// wrappers that pass their type to read_fresh and write_record, which work from its table. A
// member that no table lists is not saved, so adding a field to a struct does not by itself change
// the document. LocatorEntry has no table, because its codec handles an array by position.
template <>
struct Schema<Workspace> {
    static constexpr std::string_view name = "Workspace";
    static constexpr auto fields = std::tuple{
        req("name", &Workspace::name),     req("kind", &Workspace::kind),
        req("images", &Workspace::images), opt("cell_size", &Workspace::cell_size),
        def("method", &Workspace::method),
    };
};

// `registered` is left out on purpose: it describes the current run, and shares write only into
// stores that have it set. Saving it would carry that permission over into a later run.
template <>
struct Schema<DataStore> {
    static constexpr std::string_view name = "DataStore";
    static constexpr auto fields = std::tuple{
        req("name", &DataStore::name),
        req("path", &DataStore::path),
    };
};

// `writable` stays out of the table because it too holds for one run only; a saved true would let
// a later run update the file in place.
template <>
struct Schema<SharedItem> {
    static constexpr std::string_view name = "SharedItem";
    static constexpr auto fields = std::tuple{
        req("id", &SharedItem::id),           req("kind", &SharedItem::kind),
        req("name", &SharedItem::name),       req("source", &SharedItem::source),
        req("path", &SharedItem::path),       req("created", &SharedItem::created),
        req("updated", &SharedItem::updated), req("bytes", &SharedItem::bytes),
    };
};

// Each element of `entries` goes through Codec<LocatorEntry>, so it is stored as a short array
// without repeated keys.
template <>
struct Schema<Locator> {
    static constexpr std::string_view name = "Locator";
    static constexpr auto fields = std::tuple{
        req("name", &Locator::name),
        req("fields", &Locator::fields),
        req("entries", &Locator::entries),
    };
};

// The table treats the four members separately and does not relate their sizes. With inp 3 and out
// 2, a consistent layer has 6 weights in `w` and 2 biases in `b`.
template <>
struct Schema<Dense> {
    static constexpr std::string_view name = "Dense";
    static constexpr auto fields = std::tuple{
        req("inp", &Dense::inp),
        req("out", &Dense::out),
        req("w", &Dense::w),
        req("b", &Dense::b),
    };
};

// `bands`, `mean` and `std` are parallel lists, matched by input index, so their element order
// must survive saving, as must that of `layers` and `classes`.
template <>
struct Schema<Mlp> {
    static constexpr std::string_view name = "Mlp";
    static constexpr auto fields = std::tuple{
        req("bands", &Mlp::bands),   req("mean", &Mlp::mean),       req("std", &Mlp::std),
        req("layers", &Mlp::layers), req("classes", &Mlp::classes),
    };
};

// `epochs` has no entry, so a model that is written and read back compares unequal to the original
// if its count was not 0.
template <>
struct Schema<DlModel> {
    static constexpr std::string_view name = "DlModel";
    static constexpr auto fields = std::tuple{
        req("name", &DlModel::name),
        req("model", &DlModel::model),
        def("accuracy", &DlModel::accuracy),
    };
};

void Codec<Workspace>::read(In& in, Workspace& v) {
    read_fresh(in, v);
}
void Codec<Workspace>::write(Out& out, const Workspace& v) {
    write_record(out, v);
}
void Codec<DataStore>::read(In& in, DataStore& v) {
    read_fresh(in, v);
}
void Codec<DataStore>::write(Out& out, const DataStore& v) {
    write_record(out, v);
}
void Codec<SharedItem>::read(In& in, SharedItem& v) {
    read_fresh(in, v);
}
void Codec<SharedItem>::write(Out& out, const SharedItem& v) {
    write_record(out, v);
}
void Codec<Locator>::read(In& in, Locator& v) {
    read_fresh(in, v);
}
void Codec<Locator>::write(Out& out, const Locator& v) {
    write_record(out, v);
}
void Codec<Dense>::read(In& in, Dense& v) {
    read_fresh(in, v);
}
void Codec<Dense>::write(Out& out, const Dense& v) {
    write_record(out, v);
}
void Codec<Mlp>::read(In& in, Mlp& v) {
    read_fresh(in, v);
}
void Codec<Mlp>::write(Out& out, const Mlp& v) {
    write_record(out, v);
}
void Codec<DlModel>::read(In& in, DlModel& v) {
    read_fresh(in, v);
}
void Codec<DlModel>::write(Out& out, const DlModel& v) {
    write_record(out, v);
}

void Codec<LocatorEntry>::read(In& in, LocatorEntry& v) {
    read_fixed_with(in, 3, "a tuple of size 3", [&](std::size_t i) {
        switch (i) {
            case 0:
                v.text.assign(in.string());
                break;
            case 1:
                v.lon = in.f64();
                break;
            // Index 2, the last of the three positions, lands here.
            default:
                v.lat = in.f64();
                break;
        }
    });
}

// The order must match the switch in read, since no key tells the numbers apart: text "Elm", lon
// 12.5, lat 48.25 becomes ["Elm",12.5,48.25]. Swapping the two here alone would still read without
// an error but move the place.
void Codec<LocatorEntry>::write(Out& out, const LocatorEntry& v) {
    out.begin_array();
    out.string(v.text);
    out.f64(v.lon);
    out.f64(v.lat);
    out.end_array();
}

}  // namespace orvella::base::record
