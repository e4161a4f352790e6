/*
 * Turns the catalogue and table files of a geodatabase into datasets, with notes on what was
 * changed and reasons for what was left out. `FileGdbReader::read` goes through the catalogue
 * first, because a catalogue row's number gives the names of that table's files, then through
 * GDB_Items for coordinate system numbers, and only then through the user tables. Each table
 * passes through `own_rows`, which limits the rows, and `read_table`, which maps fields, decodes
 * shapes and converts coordinates. A failure in the catalogue ends the read, while a failure in
 * one table is recorded in `left_out` and the next table is tried. Decoders work on spans over
 * strings held by the caller, so those strings must outlive the decoding.
 */
#include "data/filegdb/filegdb.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/numparse.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/crs/crs_tables.hpp"
#include "data/crs/reproject.hpp"
#include "data/crs/wkt.hpp"
#include "data/filegdb/shape.hpp"
#include "data/filegdb/table.hpp"
#include "data/read/limits.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"
#include "data/read/rules.hpp"

namespace orvella::data::filegdb {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The result is a span that owns nothing, so the string must stay alive and unchanged while the
// span is in use.
Bytes bytes_of(const std::string& s) {
    return base::text::as_bytes(s);
}

// The first match wins and ASCII case is ignored, so "name" finds a field called "Name". The
// position also indexes `Row::values`, which follow the order of the descriptors.
std::optional<std::size_t> field_named(const TableHeader& h, std::string_view name) {
    for (std::size_t i = 0; i < h.fields.size(); ++i)
        if (base::text::eq_ignore_ascii_case(h.fields[i].name, name)) return i;
    return std::nullopt;
}

// Owns the bytes of both files. The spans that `bytes_of` makes from them are valid only as long
// as this object.
struct TableFiles {
    std::string table;
    std::string index;
};

// Reads both files of a table: the reason it is left out, or its bytes.
std::variant<TableFiles, std::string> read_table_files(const FileAccess& files,
                                                       std::string_view base) {
    const std::string table_name = std::string(base) + ".gdbtable";
    const std::string index_name = std::string(base) + ".gdbtablx";
    auto table = files(table_name);
    // An error here means the file could not be read. A missing file is an empty optional instead,
    // and is dealt with once both have been asked for, so that one message can name both.
    if (!table) return table.error().to_text();
    auto index = files(index_name);
    if (!index) return index.error().to_text();
    const auto missing = missing_file_names(base, !*table, !*index);
    if (missing.size() == 1) return "its file " + missing[0] + " is missing";
    if (missing.size() == 2)
        return "its files " + missing[0] + " and " + missing[1] + " are missing";
    // The first star unwraps the result and the second the optional. Both are filled here, since
    // `missing` has neither one nor two names.
    return TableFiles{std::move(**table), std::move(**index)};
}

// The system of a WKID: a known code, else a built-in ESRI definition
// registered under "ESRI:{wkid}".
std::optional<Crs> crs_of_wkid(std::uint32_t wkid) {
    if (auto crs = Crs::from_code(wkid)) return crs;
    const auto def = crs::esri_definition(wkid);
    if (!def) return std::nullopt;
    CustomCrs entry;
    entry.proj4 = std::string(*def);
    entry.label = "ESRI:" + std::to_string(wkid);
    auto registered = Crs::register_custom(std::move(entry), false);
    // A definition that does not register counts as an unknown WKID, which lets `conversion_of` go
    // on to the table's own text.
    if (!registered) return std::nullopt;
    return *registered;
}

// The two members are set together or not at all. When empty, `read_table` leaves coordinates as
// they were decoded and the dataset gets no system from here.
struct Conversion {
    std::optional<Crs> crs;
    std::optional<CrsTransform> transform;
};

// Tries the WKID first and the coordinate system text of the geometry field second. A WKID that is
// unknown or has no transform adds no note, because the text may still serve; a failure of the
// text does add one, as nothing is left to try.
Conversion conversion_of(const GeometryFieldInfo& info, std::optional<std::uint32_t> wkid,
                         std::vector<std::string>& notes) {
    Conversion out;
    if (wkid) {
        if (auto crs = crs_of_wkid(*wkid)) {
            // Longitude/latitude needs no transform, so the empty conversion is the right answer
            // here and not a failure.
            if (crs->kind() == CrsKind::LonLat) return out;
            if (auto t = CrsTransform::make(*crs)) {
                out.crs = *crs;
                out.transform = std::move(*t);
                return out;
            }
        }
    }
    const std::string& text = info.crs_text;
    // Text that is empty or opens with a brace is not handed to the WKT parser, and coordinates
    // stay as decoded without a note.
    if (text.empty() || text.front() == '{') return out;
    auto parsed = crs::wkt_to_proj(text);
    if (!parsed) {
        notes.push_back("coordinate system: " + parsed.error() +
                        "; coordinates are read as longitude/latitude");
        return out;
    }
    // Noted before the longitude/latitude test, so the warning is kept even when no transform is
    // needed.
    if (parsed->warning) notes.push_back("coordinate system: " + *parsed->warning);
    if (parsed->crs.kind() == CrsKind::LonLat) return out;
    auto t = CrsTransform::make(parsed->crs);
    if (!t) {
        notes.push_back("coordinate system: " + t.error() +
                        "; coordinates are read as longitude/latitude");
        return out;
    }
    out.crs = parsed->crs;
    out.transform = std::move(*t);
    return out;
}

// None means the column makes no attribute field: shapes are decoded separately and rasters are
// dropped. A code not listed here becomes text, so a new numeric code has to be added above the
// default.
std::optional<FieldType> field_type_of(std::uint8_t code) {
    switch (code) {
        case kObjectId:
        case kInt16:
        case kInt32:
        case kInt64:
            return FieldType::Integer;
        case kFloat32:
        case kFloat64:
            return FieldType::Double;
        case kGeometry:
        case kRaster:
            return std::nullopt;
        default:
            return FieldType::Text;
    }
}

// A text file read through the callback, with the message for a missing one.
DataResult<std::string> required_file(const FileAccess& files, std::string_view file,
                                      const std::string& missing) {
    auto bytes = files(file);
    // Moves the read failure on unchanged. Only a file that is absent gets the caller's message.
    if (!bytes) return std::move(bytes.error());
    if (!*bytes) return DataError::message(missing);
    return std::move(**bytes);
}

}  // namespace

// Table 10 gives "a0000000a". Eight digits is a minimum width: larger numbers print up to sixteen,
// which with the letter and the terminator still fits the buffer.
std::string table_base_name(std::uint64_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "a%08llx", static_cast<unsigned long long>(number));
    return buf;
}

// The table's name comes before the index's, and `read_table_files` chooses its wording by the
// length of the list, zero meaning that both files are there.
std::vector<std::string> missing_file_names(std::string_view base, bool table_missing,
                                            bool index_missing) {
    std::vector<std::string> out;
    if (table_missing) out.push_back(std::string(base) + ".gdbtable");
    if (index_missing) out.push_back(std::string(base) + ".gdbtablx");
    return out;
}

// Notes are compared as whole texts, so "3 curved segments ..." in two tables is kept once, while
// the same note with a different count stays. The order of the tables decides which one keeps a
// note.
void drop_repeated_notes(std::vector<TableRead>& tables) {
    std::vector<std::string> given;
    for (TableRead& t : tables) {
        std::vector<std::string> kept;
        for (std::string& note : t.warnings)
            if (std::find(given.begin(), given.end(), note) == given.end())
                kept.push_back(std::move(note));
        // Copied into `given` before `kept` is moved away. As this follows the inner loop, notes
        // are compared with earlier tables only, not with others of the same table.
        given.insert(given.end(), kept.begin(), kept.end());
        t.warnings = std::move(kept);
    }
}

std::optional<CatalogEntry> catalog_entry(std::uint64_t row_number, std::span<const Value> values,
                                          std::size_t name_pos,
                                          std::optional<std::size_t> format_pos) {
    // Positions come from the header and values from a decoded row, so the position is checked
    // before it is used.
    if (name_pos >= values.size()) return std::nullopt;
    const std::string* name = values[name_pos].as_text();
    if (!name) return std::nullopt;
    // The row number is stored as the table number, from which `table_base_name` later builds the
    // file names. The format stays empty when the field is absent or its position lies beyond the
    // row's values.
    CatalogEntry e{*name, row_number, std::nullopt};
    if (format_pos && *format_pos < values.size()) e.file_format = values[*format_pos].as_f64();
    return e;
}

// With tag "WKID", the text "<WKID>+4326</WKID>" is cut to "+4326" and gives 4326. Only the first
// such tag is looked at, and a minus sign, a fraction or a value above the 32-bit range gives
// none.
std::optional<std::uint32_t> definition_number(std::string_view definition, std::string_view tag) {
    // The bracket is part of the searched text, so a search for "WKID" does not stop inside
    // "<LatestWKID>".
    const std::string open = "<" + std::string(tag) + ">";
    const std::size_t at = definition.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = definition.substr(at + open.size());
    // When no further bracket follows, `find` returns npos and the whole remainder is taken.
    rest = rest.substr(0, rest.find('<'));
    rest = base::text::trim(rest);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (!base::text::all_ascii_digits(rest)) return std::nullopt;
    const auto v = base::parse_u64(rest);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<Item> item_wkid(std::span<const Value> values, std::size_t name_pos,
                              std::size_t definition_pos) {
    if (name_pos >= values.size() || definition_pos >= values.size()) return std::nullopt;
    const std::string* name = values[name_pos].as_text();
    const std::string* definition = values[definition_pos].as_text();
    if (!name || !definition) return std::nullopt;
    // WKID is tried both when LatestWKID is absent and when its content is not a usable number.
    auto wkid = definition_number(*definition, "LatestWKID");
    if (!wkid) wkid = definition_number(*definition, "WKID");
    if (!wkid) return std::nullopt;
    return Item{*name, *wkid};
}

namespace {

// The rows of a table that get decoded: those of the index whose bytes are
// their own, within the cell limit of the table's bits (a null value costs
// its row one bit, any other value at least a byte, and the length word pays
// for the object id), so that a wide header over empty rows cannot ask for
// more cells than the file pays for.
struct OwnRows {
    std::vector<RowEntry> rows;
    std::uint64_t shared = 0;  // index entries left out for sharing a row's bytes
};
// Sharing entries are removed before the limit is tested, so only rows that will be decoded count
// towards the cells. A table of 1,000 bytes passes 8,000 bits as its allowance.
DataResult<OwnRows> own_rows(const TableHeader& header, Bytes table, Bytes index) {
    auto listed = read_row_index(index);
    if (!listed) return std::move(listed.error());
    OwnRows out;
    out.rows = rows_of_their_own(table, std::move(*listed), out.shared);
    if (auto e = table_cells_error(out.rows.size(), header.fields.size(),
                                   8 * std::uint64_t{table.size()}))
        return DataError::message(*e);
    return out;
}

}  // namespace

// A broken header, index or cell limit fails the catalogue as a whole, whereas a row that does not
// decode or has no text name is passed over.
DataResult<std::vector<CatalogEntry>> read_catalog(std::string_view gdb_name, Bytes table,
                                                   Bytes index) {
    auto header = read_table_header(table);
    if (!header) return std::move(header.error());
    auto rows = own_rows(*header, table, index);
    if (!rows) return std::move(rows.error());
    const auto name_pos = field_named(*header, "name");
    if (!name_pos)
        return DataError::message(std::string(gdb_name) + ": the system catalog has no Name field");
    // Optional, unlike the name: without it the entries carry no format, and `FileGdbReader::read`
    // then treats them as plain tables.
    const auto format_pos = field_named(*header, "fileformat");
    std::vector<CatalogEntry> out;
    // One `Row` is reused for the whole loop, so anything wanted from it must be copied or moved
    // out before the next read. `catalog_entry` copies the name.
    Row row;
    for (const RowEntry& e : rows->rows) {
        if (!read_row_into(*header, table, e.offset, row)) continue;
        // The number comes from the index entry, not from a stored column, because the position in
        // the index is what names the table's files.
        if (auto entry = catalog_entry(e.row, row.values, *name_pos, format_pos))
            out.push_back(std::move(*entry));
    }
    return out;
}

std::vector<Item> item_wkids(const TableHeader& header, Bytes table, std::span<const RowEntry> rows,
                             std::size_t name_pos, std::size_t definition_pos) {
    std::vector<Item> out;
    Row row;
    for (const RowEntry& e : rows) {
        if (!read_row_into(header, table, e.offset, row)) continue;
        if (auto item = item_wkid(row.values, name_pos, definition_pos))
            out.push_back(std::move(*item));
    }
    return out;
}

std::optional<std::vector<Item>> read_items(const FileAccess& files,
                                            const CatalogEntry& items_table) {
    auto both = read_table_files(files, table_base_name(items_table.number));
    if (std::holds_alternative<std::string>(both)) return std::nullopt;
    // Refers into `both`, which therefore has to live until the items have been built.
    const TableFiles& f = std::get<TableFiles>(both);
    auto header = read_table_header(bytes_of(f.table));
    if (!header) return std::vector<Item>{};
    auto rows = own_rows(*header, bytes_of(f.table), bytes_of(f.index));
    if (!rows) return std::vector<Item>{};
    const auto name_pos = field_named(*header, "name");
    const auto definition_pos = field_named(*header, "definition");
    if (!name_pos || !definition_pos) return std::vector<Item>{};
    return item_wkids(*header, bytes_of(f.table), rows->rows, *name_pos, *definition_pos);
}

// Works out the geometry type, then the conversion, then the fields, and only then walks the rows,
// since each row's values must line up with the finished field list. Errors returned here become
// the table's reason in `left_out`.
DataResult<std::optional<TableRead>> read_table(std::string_view name, Bytes table, Bytes index,
                                                std::optional<std::uint32_t> wkid) {
    auto header_read = read_table_header(table);
    if (!header_read) return std::move(header_read.error());
    const TableHeader& h = *header_read;
    auto own = own_rows(h, table, index);
    if (!own) return std::move(own.error());
    const std::vector<RowEntry>* rows = &own->rows;

    // Stays None for a table without a shape field, whatever kind the header gives.
    geom::GeometryType kind = geom::GeometryType::None;
    if (h.shape_field) {
        switch (h.kind) {
            case GeometryKind::None:
                break;
            case GeometryKind::Point:
            case GeometryKind::Multipoint:
                kind = geom::GeometryType::Point;
                break;
            case GeometryKind::Polyline:
                kind = geom::GeometryType::Polyline;
                break;
            case GeometryKind::Polygon:
            case GeometryKind::Multipatch:
                kind = geom::GeometryType::Polygon;
                break;
            case GeometryKind::Unrecognised:
                // An unknown geometry type refuses the whole table, so its attributes are not read
                // either.
                return DataError::unsupported_file_type("geometry type " +
                                                        std::to_string(h.type_code));
        }
    }

    TableRead out;
    Conversion conv;
    // A set `shape_field` has to go with a filled `geometry`: it is dereferenced without a test
    // here and again for each shape.
    if (h.shape_field) conv = conversion_of(*h.geometry, wkid, out.warnings);

    // Fields, and where each descriptor's value goes.
    std::vector<Field> fields;
    std::vector<std::size_t> kept;  // descriptor positions that make fields, in order
    // Positions whose value is replaced by the row number in the loop below.
    std::vector<std::size_t> object_ids;
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
        const FieldDescriptor& d = h.fields[i];
        const auto ty = field_type_of(d.type);
        // Columns without a field type get no entry in `kept` either, which keeps attributes and
        // fields in step.
        if (!ty) continue;
        if (d.type == kObjectId) object_ids.push_back(i);
        // The name is made unique against the fields added so far, so a later duplicate is the one
        // that changes.
        Field f{unique_field_name(fields, d.name), *ty, std::nullopt};
        // Compared with the stored name, not the unique one, so an alias that only repeats the
        // name is not kept.
        if (!d.alias.empty() && d.alias != d.name) f.alias = d.alias;
        fields.push_back(std::move(f));
        kept.push_back(i);
    }
    const bool multipatch = h.shape_field && h.kind == GeometryKind::Multipatch;
    if (multipatch) {
        // These three follow the table's own fields, and each row must append its Z values in the
        // same order. Their names are also made unique, as the table may already have a field
        // called "height".
        for (std::string_view extra : {"z_min", "z_max", "height"})
            fields.push_back(
                Field{unique_field_name(fields, extra), FieldType::Double, std::nullopt});
    }
    // Tested before `fields` is moved into the dataset. A table with fields but no rows still
    // gives an empty dataset.
    if (rows->empty() && fields.empty()) return std::optional<TableRead>();

    out.dataset = Dataset(std::string(name), kind, std::move(fields));
    out.dataset.crs = conv.crs;

    // Entries that share another row's bytes yield no feature, so they count as skipped from the
    // start.
    out.skipped += own->shared;
    // One budget serves all the rows of a table. Each merged multipatch takes its share, and once
    // too little is left, later ones are drawn as hulls.
    std::uint64_t budget = kFootprintBudget;
    std::uint64_t curves = 0, outside = 0, no_faces = 0, too_many = 0;
    Row row;
    for (const RowEntry& e : *rows) {
        // An unreadable row yields no feature at all, unlike a row whose shape alone fails, which
        // is kept without geometry.
        if (!read_row_into(h, table, e.offset, row)) {
            ++out.skipped;
            continue;
        }
        // Row numbers are unsigned, so one beyond the signed range is held at the largest signed
        // value instead of turning negative.
        const std::int64_t oid = e.row > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(e.row);
        // Must come before the values are moved into `attrs`, or the new ids would be lost.
        for (std::size_t i : object_ids) row.values[i] = Value::integer(oid);
        std::vector<Value> attrs;
        attrs.reserve(kept.size() + (multipatch ? 3 : 0));
        // Moves values out of `row`, which relies on the next `read_row_into` filling them again.
        // The positions in `kept` are distinct, so no value is moved twice.
        for (std::size_t i : kept) attrs.push_back(std::move(row.values[i]));

        std::optional<geom::Geometry> geometry;
        std::optional<std::pair<double, double>> z_range;
        if (h.shape_field && row.shape) {
            // The shape's position is relative to the start of the table's bytes. `budget` goes by
            // reference and may come back smaller.
            DecodedShape shape =
                read_shape(table.subspan(row.shape->pos, row.shape->len), *h.geometry, budget);
            if (shape.undecodable) {
                // Counted as skipped although the row is still added below with its attributes and
                // no geometry.
                ++out.skipped;
            } else {
                if (shape.geometry) curves += shape.curves;
                geometry = std::move(shape.geometry);
                if (shape.outcome == FootprintOutcome::NoFacesFromAbove) ++no_faces;
                if (shape.outcome == FootprintOutcome::TooManyFaces) ++too_many;
                z_range = shape.z_range;
            }
        }
        // Coordinates that the transform cannot place come out as non-finite numbers. Such a
        // geometry is dropped whole and counted, and the feature stays. The Z range is not
        // transformed.
        if (conv.transform && geometry) {
            geometry = geometry_to_lonlat(std::move(*geometry), *conv.transform);
            bool finite = true;
            geometry->all_finite(finite);
            if (!finite) {
                geometry.reset();
                ++outside;
            }
        }
        if (multipatch) {
            if (z_range) {
                attrs.push_back(Value::real(z_range->first));
                attrs.push_back(Value::real(z_range->second));
                attrs.push_back(Value::real(z_range->second - z_range->first));
            } else {
                // Appends three default values, so that the row has as many attributes as the
                // dataset has fields even when no finite Z was found.
                attrs.resize(attrs.size() + 3);
            }
        }
        out.dataset.push_feature(std::move(geometry), std::move(attrs));
    }

    // The notes with counts come after the loop, so each gives a total for the table instead of
    // repeating for each feature.
    if (curves)
        out.warnings.push_back(std::to_string(curves) +
                               " curved segments are drawn as straight lines");
    if (outside)
        out.warnings.push_back(
            std::to_string(outside) +
            " features have coordinates outside their coordinate system: they are kept without "
            "geometry");
    // Added for every multipatch table, even one without rows, because it explains the three extra
    // fields.
    if (multipatch)
        out.warnings.push_back(
            "3D multipatches are drawn as their footprints, with their lowest and highest Z in "
            "z_min and z_max, and "
            "the difference in height");
    if (no_faces)
        out.warnings.push_back(
            std::to_string(no_faces) +
            " multipatches with no faces seen from above are drawn as the outline of their points");
    if (too_many)
        out.warnings.push_back(
            std::to_string(too_many) +
            " multipatches with too many faces to merge are drawn as the outline of their points");
    return std::optional<TableRead>(std::move(out));
}

// The steps depend on one another: the catalogue gives the entries, GDB_Items gives their WKIDs,
// and each user table is then read with the WKID found under its name.
DataResult<FileGdbRead> FileGdbReader::read(std::string_view name, const FileAccess& files,
                                            std::optional<std::string_view> layer) {
    const std::string gdb(name);
    auto table =
        required_file(files, kCatalogTable, gdb + ": not a File Geodatabase (no system catalog)");
    if (!table) return std::move(table.error());
    auto index = required_file(files, kCatalogIndex, gdb + ": the system catalog has no row index");
    if (!index) return std::move(index.error());
    auto entries = read_catalog(gdb, bytes_of(*table), bytes_of(*index));
    if (!entries) return std::move(entries.error());

    // Stays empty when GDB_Items is absent or does not read, in which case each table relies on
    // its own coordinate system text.
    std::vector<Item> items;
    for (const CatalogEntry& e : *entries) {
        if (e.name != "GDB_Items") continue;
        if (auto read = read_items(files, e)) items = std::move(*read);
        // Only the first GDB_Items entry is used, whether or not it could be read.
        break;
    }

    FileGdbRead out;
    std::size_t considered = 0;
    for (const CatalogEntry& e : *entries) {
        // Entries with this prefix are system tables and never become layers. The test is
        // case-sensitive.
        if (e.name.starts_with("GDB_")) continue;
        // Entries with a format other than 0 or 1 are passed over silently. Those with 1 are
        // reported as compressed further down, and those with none are read like 0.
        if (e.file_format && *e.file_format != 0.0 && *e.file_format != 1.0) continue;
        // Counted before the layer filter, so a requested layer placed after the first 512
        // eligible entries is not found.
        if (considered++ >= kMaxCatalogEntries) break;
        if (layer && !base::text::eq_ignore_ascii_case(e.name, *layer)) continue;
        if (e.file_format && *e.file_format == 1.0) {
            out.left_out.push_back(LeftOut{e.name, "it is compressed"});
            continue;
        }
        auto both = read_table_files(files, table_base_name(e.number));
        if (auto* reason = std::get_if<std::string>(&both)) {
            out.left_out.push_back(LeftOut{e.name, std::move(*reason)});
            continue;
        }
        std::optional<std::uint32_t> wkid;
        bool clash = false;
        // Items are matched by name alone. If two share the table's name with 4326 and 3857,
        // neither can be preferred, so the WKID is dropped and `read_table` falls back on the
        // text. Equal numbers do not clash.
        for (const Item& item : items) {
            if (!base::text::eq_ignore_ascii_case(item.name, e.name)) continue;
            if (!wkid) {
                wkid = item.wkid;
            } else if (*wkid != item.wkid) {
                clash = true;
            }
        }
        if (clash) wkid.reset();
        const TableFiles& f = std::get<TableFiles>(both);
        auto read = read_table(e.name, bytes_of(f.table), bytes_of(f.index), wkid);
        if (!read) {
            out.left_out.push_back(LeftOut{e.name, read.error().to_text()});
            continue;
        }
        // A table with neither rows nor fields appears in neither list.
        if (*read) out.tables.push_back(std::move(**read));
    }
    // Runs once all tables are in, since the first table to raise a note is the one that keeps it.
    drop_repeated_notes(out.tables);
    if (!out.tables.empty()) return out;
    // With no table read, the first recorded reason becomes the error, which tells more than
    // saying that nothing was found.
    if (!out.left_out.empty())
        return DataError::unsupported_file_type(gdb + ": " + out.left_out.front().table + ": " +
                                                out.left_out.front().reason);
    if (layer) return DataError::message(gdb + ": no layer '" + std::string(*layer) + "'");
    return DataError::message(gdb + ": no feature classes or tables");
}

std::string geodatabase_name(std::string_view path) {
    // Trailing separators are removed first, so "data/roads.gdb/" is treated as "data/roads.gdb";
    // otherwise the last path component would be empty.
    std::string_view p = path;
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
    return file_stem(p).value_or("geodatabase");
}

DataResult<std::optional<std::string>> read_optional_file(std::string_view folder,
                                                          std::string_view name,
                                                          std::uint64_t max_bytes) {
    const std::filesystem::path at = std::filesystem::path(folder) / std::string(name);
    const auto too_large = [&] {
        return DataError::unsupported_file_type(std::string(name) + " is too large to read here");
    };
    struct stat st {};
    // Looking at the file first tells a missing one apart from one that fails to read. ENOTDIR,
    // where a part of the path is not a folder, also counts as missing. `errno` must be used
    // before another call can change it.
    if (::stat(at.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return DataError::io(std::error_code(errno, std::generic_category()));
    }
    auto bytes = base::read_capped(at, max_bytes);
    if (!bytes) return DataError::io(bytes.error());
    // The outer result reports a read failure, while an empty optional inside it means that the
    // file exceeds the cap.
    if (!*bytes) return too_large();
    return std::optional<std::string>(std::move(**bytes));
}

FileAccess folder_access(std::string path) {
    // The closure owns its copy of the folder path, so the callback can outlive the caller's
    // string. The default size limit applies to each file.
    return [folder =
                std::move(path)](std::string_view file) -> DataResult<std::optional<std::string>> {
        return read_optional_file(folder, file);
    };
}

bool is_geodatabase_folder(std::string_view path) {
    return is_geodatabase(path);
}

// Reads only the two catalogue files, so a listed table may still turn out to be unreadable when
// it is opened.
DataResult<std::vector<std::string>> list_layers(std::string_view path) {
    const std::string gdb = geodatabase_name(path);
    const FileAccess files = folder_access(std::string(path));
    const auto missing = [&](std::string_view file) {
        return gdb + ": not a File Geodatabase (no " + std::string(file) + ")";
    };
    auto table = required_file(files, kCatalogTable, missing(kCatalogTable));
    if (!table) return std::move(table.error());
    auto index = required_file(files, kCatalogIndex, missing(kCatalogIndex));
    if (!index) return std::move(index.error());
    auto entries = read_catalog(gdb, bytes_of(*table), bytes_of(*index));
    if (!entries) return std::move(entries.error());
    std::vector<CatalogRow> rows;
    rows.reserve(entries->size());
    // The names are moved out, so `entries` must not be used for names after this loop.
    for (CatalogEntry& e : *entries) rows.push_back(CatalogRow{std::move(e.name), e.file_format});
    return user_table_names(std::move(rows), kMaxCatalogEntries);
}

DataResult<FileGdbRead> read_folder(std::string_view path, std::optional<std::string_view> layer) {
    auto read =
        FileGdbReader::read(geodatabase_name(path), folder_access(std::string(path)), layer);
    if (!read) return read;
    // Set here because `FileGdbReader::read` knows only the callback and a display name, not the
    // folder.
    for (TableRead& t : read->tables) t.dataset.source = std::string(path);
    return read;
}

}  // namespace orvella::data::filegdb
