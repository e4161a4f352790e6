// Saved coordinate systems and layer sources: where a layer's data lives, the
// origins of converted and database data, and content kept inside the
// document as Base64.
#include <string>
#include <utility>

#include "base/codec.hpp"
#include "base/log.hpp"
#include "engine/project/doc_data.hpp"
#include "engine/redact.hpp"

namespace orvella::base::record {

namespace {

// The order is that of the alternatives of SavedCrs, as reading and writing both work with the
// index: 0 and 1 are bare names, 2 carries a code and 3 a record.
constexpr std::string_view kSavedCrsNames[] = {"LonLat", "WebMercator", "Epsg", "Proj"};
constexpr Shape kSavedCrsShapes[] = {Shape::Unit, Shape::Unit, Shape::Newtype, Shape::Struct};
constexpr EnumInfo kSavedCrs{kSavedCrsNames, kSavedCrsShapes};

constexpr std::string_view kFamilyNames[] = {"Points", "Lines", "Polygons"};
constexpr EnumInfo kFamily{kFamilyNames, {}};

// While a layer source is being read, undecodable `embedded` text is noted
// here so that the warning can name the source.
struct EmbeddedNote {
    // How many layer sources are being read on this thread, one inside the other; 0 means that
    // embedded content is being read on its own.
    int depth = 0;
    bool dropped = false;
};
// One note per thread, so documents read at the same time on different threads do not mark each
// other's sources.
thread_local EmbeddedNote t_embedded;

// Opens a new note for one layer source and puts the previous one back at the end, also when the
// reading leaves by exception. It cannot be copied, as a second destructor would restore the note
// twice.
class EmbeddedScope {
  public:
    // The old note is saved before the body replaces it. From depth 0 this gives depth 1 with
    // `dropped` false; a scope nested in it gives depth 2, again starting with false, and its
    // result does not leak into the outer one.
    EmbeddedScope() : saved_(t_embedded) { t_embedded = {saved_.depth + 1, false}; }
    ~EmbeddedScope() { t_embedded = saved_; }
    EmbeddedScope(const EmbeddedScope&) = delete;
    EmbeddedScope& operator=(const EmbeddedScope&) = delete;
    bool dropped() const { return t_embedded.dropped; }

  private:
    EmbeddedNote saved_;
};

// How a warning names a layer source; a password inside an address is
// masked, as everywhere the engine shows one.
std::string source_label(const map::SourceLayer& s) {
    // The first name present wins, in the order path, file name, table, GDAL path. A source known
    // just by a database origin has none of these and is shown as "(unnamed)".
    if (s.path) return redact_text(*s.path);
    if (s.file_name) return redact_text(*s.file_name);
    if (s.table) return redact_text(*s.table);
    if (s.gdal) return redact_text(s.gdal->path);
    return "(unnamed)";
}

}  // namespace

// ---------------------------------------------------------------------------
// SavedCrs
// ---------------------------------------------------------------------------

template <>
struct Schema<data::SavedCrs::Proj> {
    static constexpr std::string_view name = "SavedCrs::Proj";
    static constexpr bool variant = true;
    // Both keys are required: the label is saved with the definition and not derived from it.
    static constexpr auto fields = std::tuple{req("proj4", &data::SavedCrs::Proj::proj4),
                                              req("label", &data::SavedCrs::Proj::label)};
};

void Codec<data::SavedCrs>::read(In& in, data::SavedCrs& v) {
    // The callback serves the two names that carry content, 2 for "Epsg" and 3 for "Proj". The two
    // unit names have nothing to read and are settled from the returned index below.
    const std::size_t idx = read_enum(in, kSavedCrs, [&](std::size_t i) {
        if (i == 2) {
            data::SavedCrs::Epsg e;
            // Codes are 16-bit, so the largest that can be held is 65535.
            Codec<std::uint16_t>::read(in, e.code);
            v.v = e;
        } else {
            data::SavedCrs::Proj p;
            read_record(in, p);
            v.v = std::move(p);
        }
    });
    if (idx == 0)
        v.v = data::SavedCrs::LonLat{};
    else if (idx == 1)
        v.v = data::SavedCrs::WebMercator{};
}

void Codec<data::SavedCrs>::write(Out& out, const data::SavedCrs& v) {
    switch (v.v.index()) {
        case 0:
        case 1:
            // The variant index doubles as the index into the name table, which yields "LonLat"
            // for 0 and "WebMercator" for 1, written as plain text with no content.
            out.string(kSavedCrsNames[v.v.index()]);
            break;
        case 2:
            // The name is spelled out here and in the last case, so both must match the entries of
            // kSavedCrsNames or the reader would not know them.
            write_variant(out, "Epsg", [&] { out.u64(std::get<data::SavedCrs::Epsg>(v.v).code); });
            break;
        default:
            write_variant(out, "Proj",
                          [&] { write_record(out, std::get<data::SavedCrs::Proj>(v.v)); });
            break;
    }
}

// Null stands for no coordinate system. Anything else is read in its saved form first and then
// converted, and a conversion that fails ends the reading with its own message.
void CrsCodec::read(In& in, std::optional<data::Crs>& v) {
    if (in.take_null()) {
        v.reset();
        return;
    }
    data::SavedCrs saved;
    Codec<data::SavedCrs>::read(in, saved);
    // A custom definition joins the process-wide registry here; the reading's
    // journal (when one is open) takes it back if the reading fails.
    auto crs = saved.to_crs();
    if (!crs) In::fail_record(std::move(crs.error()));
    v = *crs;
}

void CrsCodec::write(Out& out, const std::optional<data::Crs>& v) {
    if (!v) {
        out.null();
        return;
    }
    // Goes through the same saved form the reader starts from, so both directions share one set of
    // names.
    Codec<data::SavedCrs>::write(out, v->to_saved());
}

// ---------------------------------------------------------------------------
// Embedded content
// ---------------------------------------------------------------------------

void Embedded::read(In& in, Bytes& v) {
    if (in.take_null()) {
        v.reset();
        return;
    }
    // The text is decoded in full before `v` is touched; the result is shared as constant bytes,
    // so holders of the pointer cannot alter each other's content.
    auto bytes = base::base64_decode(in.string());
    if (bytes) {
        v = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        return;
    }
    // Not an error: the document still opens, without the content. It is not
    // dropped silently though, as the next save loses it for good.
    v.reset();
    // Inside a layer source the warning waits until the whole record is read, since the keys that
    // name the source may come after this one. Outside a source nobody would collect the note, so
    // the warning is given at once, without a name.
    if (t_embedded.depth > 0)
        t_embedded.dropped = true;
    else
        base::log::warn("embedded content is not valid Base64 and was left out");
}

// The pointer decides, not the length: content of zero bytes is still written as text, and only a
// missing pointer becomes null.
void Embedded::write(Out& out, const Bytes& v) {
    if (!v) {
        out.null();
        return;
    }
    out.string(base::base64_encode(std::span<const std::uint8_t>(*v)));
}

// ---------------------------------------------------------------------------
// Layer sources
// ---------------------------------------------------------------------------

void Codec<map::GeometryFamily>::read(In& in, map::GeometryFamily& v) {
    UnitEnum<map::GeometryFamily, kFamily>::read(in, v);
}
void Codec<map::GeometryFamily>::write(Out& out, const map::GeometryFamily& v) {
    UnitEnum<map::GeometryFamily, kFamily>::write(out, v);
}

namespace {

// The three database origins share their keys; each reads under its own name.
struct DatabaseSchema {
    // The members belong to the common base DatabaseOrigin, so one list serves the three types
    // derived from it. A key added here is added to all three saved forms.
    static constexpr auto fields = std::tuple{
        req("database", &map::DatabaseOrigin::database), req("table", &map::DatabaseOrigin::table),
        opt("family", &map::DatabaseOrigin::family), opt("crs", &map::DatabaseOrigin::crs)};
};

}  // namespace

template <>
struct Schema<map::PostgisOrigin> : DatabaseSchema {
    static constexpr std::string_view name = "PostgisOrigin";
};
template <>
struct Schema<map::MysqlOrigin> : DatabaseSchema {
    static constexpr std::string_view name = "MysqlOrigin";
};
template <>
struct Schema<map::SqlServerOrigin> : DatabaseSchema {
    static constexpr std::string_view name = "SqlServerOrigin";
};
template <>
struct Schema<map::DuckdbOrigin> {
    static constexpr std::string_view name = "DuckdbOrigin";
    // The requirements are the reverse of those of the other databases: `family` must be present,
    // while database and table may be missing, as the data can also come from `sql`.
    static constexpr auto fields = std::tuple{
        opt("sql", &map::DuckdbOrigin::sql), opt("database", &map::DuckdbOrigin::database),
        opt("table", &map::DuckdbOrigin::table), opt("crs", &map::DuckdbOrigin::crs),
        req("family", &map::DuckdbOrigin::family)};
};
template <>
struct Schema<map::GdalOrigin> {
    static constexpr std::string_view name = "GdalOrigin";
    // Path and layer together identify the data and are required; family and coordinate system may
    // be absent.
    static constexpr auto fields =
        std::tuple{req("path", &map::GdalOrigin::path), req("layer", &map::GdalOrigin::layer),
                   opt("family", &map::GdalOrigin::family), opt("crs", &map::GdalOrigin::crs)};
};

template <>
struct Schema<map::SourceLayer> {
    using S = map::SourceLayer;
    static constexpr std::string_view name = "SourceLayer";
    // No key is required, so an empty object reads as a source with nothing set. Origins that are
    // not set leave no key behind. `embedded` is a pointer rather than an optional, hence its own
    // test for leaving it out: a null pointer writes no key, while empty but present content does.
    static constexpr auto fields = std::tuple{
        opt("path", &S::path),
        opt("file_name", &S::file_name),
        opt("table", &S::table),
        opt<CrsCodec>("shapefile_crs", &S::shapefile_crs, Omit::IfNone),
        omit_if(
            opt<Embedded>("embedded", &S::embedded), +[](const S& s) { return !s.embedded; }),
        opt<Opt<map::GdalOrigin, Rec<map::GdalOrigin>>>("gdal", &S::gdal, Omit::IfNone),
        opt<Opt<map::DuckdbOrigin, Rec<map::DuckdbOrigin>>>("duckdb", &S::duckdb, Omit::IfNone),
        opt<Opt<map::PostgisOrigin, Rec<map::PostgisOrigin>>>("postgis", &S::postgis, Omit::IfNone),
        opt<Opt<map::MysqlOrigin, Rec<map::MysqlOrigin>>>("mysql", &S::mysql, Omit::IfNone),
        opt<Opt<map::SqlServerOrigin, Rec<map::SqlServerOrigin>>>("sqlserver", &S::sqlserver,
                                                                  Omit::IfNone)};
};

void Codec<map::SourceLayer>::read(In& in, map::SourceLayer& v) {
    // Clears what `v` held, since keys missing from the document are not to keep old values.
    v = map::SourceLayer{};
    // Must be open before the record is read and still open when dropped() is asked, as its
    // destructor puts the outer note back.
    EmbeddedScope scope;
    read_record(in, v);
    if (scope.dropped()) {
        // The label is taken from the finished record, so it is complete whatever the order of the
        // keys. If read_record fails, this point is not reached and only the error is reported.
        base::log::warn("layer source " + source_label(v) +
                        ": the embedded content is not valid Base64 and was left out");
    }
}

void Codec<map::SourceLayer>::write(Out& out, const map::SourceLayer& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record
