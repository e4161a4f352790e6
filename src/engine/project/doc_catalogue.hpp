#pragma once
// The codecs of the catalogue records (imagery workspaces, data stores,
// shared items, locator files), of trained pixel classifiers, of saved styles
// and of remembered S3 keys.
// Declared here, defined in doc_catalogue.cpp (catalogue, classifiers) and
// doc_items.cpp (styles, S3 keys); see doc.hpp for the engine.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/project/catalogue.hpp"
#include "engine/project/dl_model.hpp"
#include "engine/project/doc.hpp"
#include "engine/project/saved_keys.hpp"
#include "engine/project/style_item.hpp"

namespace orvella::base::record {

template <>
struct Codec<Workspace> {
    static void read(In& in, Workspace& v);
    static void write(Out& out, const Workspace& v);
};
template <>
struct Codec<DataStore> {
    static void read(In& in, DataStore& v);
    static void write(Out& out, const DataStore& v);
};
template <>
struct Codec<SharedItem> {
    static void read(In& in, SharedItem& v);
    static void write(Out& out, const SharedItem& v);
};
// An entry is the array [text, lon, lat].
template <>
struct Codec<LocatorEntry> {
    static void read(In& in, LocatorEntry& v);
    static void write(Out& out, const LocatorEntry& v);
};
template <>
struct Codec<Locator> {
    static void read(In& in, Locator& v);
    static void write(Out& out, const Locator& v);
};

// The same record serves the project's `dl_models` (compact) and a deep
// learning package's model.json (indented).
template <>
struct Codec<DlModel> {
    static void read(In& in, DlModel& v);
    static void write(Out& out, const DlModel& v);
};
template <>
struct Codec<Mlp> {
    static void read(In& in, Mlp& v);
    static void write(Out& out, const Mlp& v);
};
template <>
struct Codec<Dense> {
    static void read(In& in, Dense& v);
    static void write(Out& out, const Dense& v);
};

// Its labelling is normalised as it is read.
template <>
struct Codec<StyleItem> {
    static void read(In& in, StyleItem& v);
    static void write(Out& out, const StyleItem& v);
};

// A style file: the JSON array of a project's style items, in order. A fault
// anywhere fails the whole file, as "not an Orvella style file: " and the
// reading error.
base::Result<std::vector<StyleItem>> read_style_file(std::string_view text);
std::string write_style_file(const std::vector<StyleItem>& items);

// Remembered S3 keys: unlike the project's records, a key the record does not
// know is refused, and `endpoint` must stand even when it is null.
template <>
struct Codec<Loaded> {
    static void read(In& in, Loaded& v);
    static void write(Out& out, const Loaded& v);
};
// The stored text read whole. A text over `saved_keys::kMaxStoredBytes` is
// refused before it is read. The fault's text is for the caller's decision
// only: it may quote what was stored and must not be shown.
base::Result<Loaded> read_saved_keys(std::string_view text);
// The compact text to store; refused when it would exceed the limit.
base::Result<std::string> write_saved_keys(const Loaded& keys);

}  // namespace orvella::base::record
