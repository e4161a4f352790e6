// The GeoPackage writer: names, schema and trigger texts, the rows in one
// transaction, and the export that builds the file under a private name and
// moves it into place without replacing anything.
#include "data/gpkg/write.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <unordered_set>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "data/crs/wkt.hpp"
#include "data/db/sql.hpp"
#include "data/gpkg/sqlite_internal.hpp"
#include "data/read/hilbert.hpp"
#include "data/value_convert.hpp"
#include "geom/wkb.hpp"

namespace orvella::data {

namespace gpkg {

namespace {

namespace text = base::text;

// The fixed start of the schema batch: file settings, the four metadata
// tables, and the transaction's start.
constexpr std::string_view kSchema =
    "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;\n"
    "        PRAGMA application_id = 1196444487; PRAGMA user_version = 10400;\n"
    "        CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY "
    "KEY, organization TEXT "
    "NOT NULL,\n"
    "            organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description "
    "TEXT);\n"
    "        CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT "
    "NULL, identifier "
    "TEXT UNIQUE,\n"
    "            description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT "
    "(strftime('%Y-%m-%dT%H:%M:%fZ','now')),\n"
    "            min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,\n"
    "            CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES "
    "gpkg_spatial_ref_sys(srs_id));\n"
    "        CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT "
    "NULL, "
    "geometry_type_name TEXT NOT NULL,\n"
    "            srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,\n"
    "            CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),\n"
    "            CONSTRAINT uk_gc_table_name UNIQUE (table_name),\n"
    "            CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES "
    "gpkg_contents(table_name),\n"
    "            CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys "
    "(srs_id));\n"
    "        CREATE TABLE gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT "
    "NOT NULL, "
    "definition TEXT NOT NULL,\n"
    "            scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, column_name, "
    "extension_name));\n"
    "        BEGIN;";

// Parameter ?1 takes `kWgs84`. These three rows go into each written file, so ids -1, 0 and 4326
// are taken before the layer's own system is added; `srs_id` is the primary key, and a second row
// with one of them would fail.
constexpr const char* kSrsRows =
    "INSERT INTO gpkg_spatial_ref_sys VALUES\n"
    "            ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined', 'undefined cartesian "
    "coordinate reference "
    "system'),\n"
    "            ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', 'undefined geographic "
    "coordinate reference "
    "system'),\n"
    "            ('WGS 84 geodetic', 4326, 'EPSG', 4326, ?1, 'longitude/latitude coordinates in "
    "decimal degrees on "
    "the WGS 84 spheroid')";

constexpr const char* kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT["
    "\"degree\","
    "0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\","
    "EAST],"
    "AUTHORITY[\"EPSG\",\"4326\"]]";

// ?2 fills both `srs_id` and `organization_coordsys_id`, so a layer in EPSG 3857 carries 3857 in
// both columns.
constexpr const char* kLayerSrs =
    "INSERT INTO gpkg_spatial_ref_sys VALUES (?1, ?2, ?3, ?2, ?4, '')";
// ?1 serves as table name and as identifier, which is declared UNIQUE as well. The columns left
// out, `description` and `last_change`, get the defaults of the schema, the latter being the time
// of the insert.
constexpr const char* kContents =
    "INSERT INTO gpkg_contents (table_name, data_type, identifier, min_x, min_y, max_x, max_y, "
    "srs_id) VALUES (?1, "
    "?2, ?1, ?3, ?4, ?5, ?6, ?7)";
// The two closing zeros are the z and m columns: the layer is declared to hold neither elevations
// nor measures.
constexpr const char* kGeometryColumns =
    "INSERT INTO gpkg_geometry_columns VALUES (?1, ?2, ?3, ?4, 0, 0)";
constexpr const char* kExtensions =
    "INSERT INTO gpkg_extensions VALUES (?1, ?2, 'gpkg_rtree_index', "
    "'http://www.geopackage.org/spec120/#extension_rtree', 'write-only')";

// Kept in lower case because `table_name_of` compares them with a lowercased copy of the name.
constexpr std::string_view kReserved[] = {"gpkg_", "sqlite_", "rtree_"};

// ASCII case is ignored because SQLite does the same with column names: "Name" and "name" in one
// table would be a duplicate column.
bool clashes(std::string_view name, std::span<const std::string> taken) {
    for (const std::string& t : taken)
        if (text::eq_ignore_ascii_case(name, t)) return true;
    return false;
}

}  // namespace

std::string_view schema_text() {
    return kSchema;
}

// Builds one batch of seven triggers that keep the R-tree in step with later edits of the table.
// The updates are split by two questions, whether the row id changed and whether the old and new
// geometry have a box, so that an update of the geometry column meets one matching case. `rtree`
// must name the index table made for the same table and column.
std::string trigger_text(std::string_view table, std::string_view geometry, std::string_view fid,
                         std::string_view rtree) {
    const std::string t = sql::quote_identifier(table), c = sql::quote_identifier(geometry),
                      i = sql::quote_identifier(fid), r = sql::quote_identifier(rtree);
    // The stem joins the raw names and quoting happens once, on the finished trigger name. Joining
    // the quoted forms would put quote characters in the middle of it.
    const std::string stem = std::string(table) + "_" + std::string(geometry) + "_";
    auto name = [&](std::string_view suffix) {
        return sql::quote_identifier("rtree_" + stem + std::string(suffix));
    };
    // The order min x, max x, min y, max y is that of the R-tree's columns after the id; the
    // INSERTs below name no columns and rely on it.
    const std::string boxes = "ST_MinX(NEW." + c + "), ST_MaxX(NEW." + c + "), ST_MinY(NEW." + c +
                              "), ST_MaxY(NEW." + c + ")";
    const std::string pad12(12, ' '), pad16(16, ' ');
    std::string s;
    // New row: only a geometry that is present and not empty gets a box. OR REPLACE overwrites an
    // entry already stored under that id.
    s += "CREATE TRIGGER " + name("insert") + " AFTER INSERT ON " + t + " WHEN (new." + c +
         " NOT NULL AND NOT ST_IsEmpty(NEW." + c + "))\n";
    s += pad12 + "BEGIN INSERT OR REPLACE INTO " + r + " VALUES (NEW." + i + ", " + boxes +
         "); END;\n";
    // Same row id, box before and after: the entry is changed in place.
    s += pad12 + "CREATE TRIGGER " + name("update6") + " AFTER UPDATE OF " + c + " ON " + t +
         " WHEN OLD." + i + " = NEW." + i + "\n";
    s += pad16 + "AND (NEW." + c + " NOTNULL AND NOT ST_IsEmpty(NEW." + c + ")) AND (OLD." + c +
         " NOTNULL AND NOT ST_IsEmpty(OLD." + c + "))\n";
    s += pad12 + "BEGIN UPDATE " + r + " SET minx = ST_MinX(NEW." + c + "), maxx = ST_MaxX(NEW." +
         c + "), miny = ST_MinY(NEW." + c + "), maxy = ST_MaxY(NEW." + c + ")\n";
    s += pad16 + "WHERE id = NEW." + i + "; END;\n";
    // Same row id, no box before but one now: there is no entry to update, so one is inserted.
    s += pad12 + "CREATE TRIGGER " + name("update7") + " AFTER UPDATE OF " + c + " ON " + t +
         " WHEN OLD." + i + " = NEW." + i + "\n";
    s += pad16 + "AND (NEW." + c + " NOTNULL AND NOT ST_IsEmpty(NEW." + c + ")) AND (OLD." + c +
         " ISNULL OR ST_IsEmpty(OLD." + c + "))\n";
    s += pad12 + "BEGIN INSERT INTO " + r + " VALUES (NEW." + i + ", " + boxes + "); END;\n";
    // Same row id, geometry now null or empty: the entry goes. If there was none, the DELETE
    // matches nothing.
    s += pad12 + "CREATE TRIGGER " + name("update2") + " AFTER UPDATE OF " + c + " ON " + t +
         " WHEN OLD." + i + " = NEW." + i + " AND (NEW." + c + " ISNULL OR ST_IsEmpty(NEW." + c +
         "))\n";
    s += pad12 + "BEGIN DELETE FROM " + r + " WHERE id = OLD." + i + "; END;\n";
    // Changed row id with a geometry to index: the entry moves, by deleting the old id and
    // inserting the new one. This one watches the whole row, since the id can change without the
    // geometry column being set.
    s += pad12 + "CREATE TRIGGER " + name("update5") + " AFTER UPDATE ON " + t + " WHEN OLD." + i +
         " != NEW." + i + " AND (NEW." + c + " NOTNULL AND NOT ST_IsEmpty(NEW." + c + "))\n";
    s += pad12 + "BEGIN DELETE FROM " + r + " WHERE id = OLD." + i + ";\n";
    s += pad16 + "INSERT INTO " + r + " VALUES (NEW." + i + ", " + boxes + "); END;\n";
    // Changed row id without a geometry to index: entries under both ids are cleared, so none is
    // left pointing at a row without a box.
    s += pad12 + "CREATE TRIGGER " + name("update4") + " AFTER UPDATE ON " + t + " WHEN OLD." + i +
         " != NEW." + i + " AND (NEW." + c + " ISNULL OR ST_IsEmpty(NEW." + c + "))\n";
    s += pad12 + "BEGIN DELETE FROM " + r + " WHERE id IN (OLD." + i + ", NEW." + i + "); END;\n";
    // Deleted row: a null geometry had no entry. An empty one passes the condition too, but its
    // DELETE finds nothing.
    s += pad12 + "CREATE TRIGGER " + name("delete") + " AFTER DELETE ON " + t + " WHEN old." + c +
         " NOT NULL\n";
    s += pad12 + "BEGIN DELETE FROM " + r + " WHERE id = OLD." + i + "; END;";
    return s;
}

// Returns `base` itself if no field has that name, else the first free one of base_1, base_2 and
// so on, ignoring ASCII case. With fields "FID" and "fid_1", the base "fid" gives "fid_2". The
// loop ends because the fields are finite in number.
std::string unique_column_name(std::span<const Field> fields, std::string_view base) {
    auto taken = [&](std::string_view name) {
        for (const Field& f : fields)
            if (text::eq_ignore_ascii_case(f.name, name)) return true;
        return false;
    };
    std::string name(base);
    for (std::uint64_t n = 1; taken(name); ++n) name = std::string(base) + "_" + std::to_string(n);
    return name;
}

// The order here fixes the parameter numbers of the row INSERT: the id is 1, the geometry 2 if
// there is one, and the fields follow. `write_geopackage` binds by these positions, so both have
// to change together.
std::vector<std::string> insert_columns(std::string_view fid,
                                        const std::optional<std::string>& geometry,
                                        std::span<const std::string> fields) {
    std::vector<std::string> out;
    out.reserve(fields.size() + 2);
    out.push_back(sql::quote_identifier(fid));
    if (geometry) out.push_back(sql::quote_identifier(*geometry));
    for (const std::string& f : fields) out.push_back(sql::quote_identifier(f));
    return out;
}

// Control characters go first and the trim comes second, so blanks that stood behind a control
// character are trimmed too.
std::string table_name_of(std::string_view dataset_name) {
    std::string name(text::trim(strip_control_chars(dataset_name)));
    if (name.empty()) return "layer";
    // The lowercased copy serves the comparison only; the result keeps its case, so "GPKG_roads"
    // becomes "layer_GPKG_roads". SQLite refuses to create tables whose names start with
    // "sqlite_", whatever their case.
    const std::string lower = text::ascii_lowercase(name);
    for (std::string_view prefix : kReserved)
        if (lower.starts_with(prefix)) return "layer_" + name;
    return name;
}

// The id and geometry names are chosen first, against the original field names, so a field called
// "fid" keeps its name and the id column becomes "fid_1". The result's `fields` runs parallel to
// the input; callers index both with the same number.
ColumnNames column_names(std::span<const Field> fields, bool has_geometry) {
    ColumnNames names;
    names.fid = unique_column_name(fields, "fid");
    names.geometry = has_geometry ? unique_column_name(fields, "geom") : std::string("geom");
    std::vector<std::string> taken = {names.fid, names.geometry};
    names.fields.reserve(fields.size());
    for (const Field& f : fields) {
        std::string name = f.name;
        // Each field is held against the names already given out, including the suffixed ones.
        // Fields "a", "A" and "a_1" come out as "a", "A_1" and "a_1_1", because "a_1" equals "A_1"
        // when case is ignored.
        for (std::uint64_t n = 1; clashes(name, taken); ++n)
            name = f.name + "_" + std::to_string(n);
        taken.push_back(name);
        names.fields.push_back(std::move(name));
    }
    return names;
}

namespace {

// Text leaves the switch and shares the final return. `bind_value` relies on these declared types:
// SQLite's column affinity turns an integer bound to a REAL column into a real, and a number bound
// to a TEXT column into text.
std::string_view sql_type(FieldType t) {
    switch (t) {
        case FieldType::Integer:
            return "INTEGER";
        case FieldType::Double:
            return "REAL";
        case FieldType::Boolean:
            return "BOOLEAN";
        case FieldType::Text:
            break;
    }
    return "TEXT";
}

// The srs_id of the layer's system: its EPSG code, or the first id of the
// range kept for systems of the file's own.
std::int64_t srs_id_of(const Crs& crs) {
    // Code 0 is treated as no code, since id 0 already belongs to the undefined geographic system
    // in `kSrsRows`.
    const auto code = crs::epsg_code_of(crs);
    return code && *code != 0 ? *code : 100000;
}

// The result also decides the kind of table: without a value the layer is written as plain
// attributes, with no geometry column, R-tree or triggers.
std::optional<std::string> geometry_type_name(const Dataset& ds) {
    switch (ds.geometry_type) {
        case geom::GeometryType::Point:
            // One multipoint among the features is enough to declare the whole column MULTIPOINT;
            // `geometry_blob` then turns the single points into multipoints of one member, so that
            // the blobs agree with the declared type.
            for (const Feature& f : ds.features())
                if (f.geometry && std::holds_alternative<geom::MultiPoint>(f.geometry->value))
                    return "MULTIPOINT";
            return "POINT";
        case geom::GeometryType::Polyline:
            return "MULTILINESTRING";
        case geom::GeometryType::Polygon:
            return "MULTIPOLYGON";
        case geom::GeometryType::None:
            break;
    }
    return std::nullopt;
}

// Low byte first, by shifts, so the result does not depend on the machine's byte order: 4326
// (0x10E6) is stored as E6 10 00 00. The flags byte in `geometry_blob` announces this order.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
void put_f64(std::uint8_t* p, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(bits >> (8 * k));
}

// The geometry blob of one feature into `out` (reused between features).
bool geometry_blob(const geom::Geometry& g, const geom::Extent& extent, std::int32_t srs_id,
                   bool multipoint, std::vector<std::uint8_t>& out) {
    // `source` points either at the caller's geometry or at `widened`, which is declared out here
    // so that it outlives the block that fills it.
    const geom::Geometry* source = &g;
    geom::Geometry widened;
    if (multipoint) {
        if (const auto* p = std::get_if<geom::Point>(&g.value)) {
            widened = geom::Geometry(geom::MultiPoint{{p->c}});
            source = &widened;
        }
    }
    // The fixed header takes 8 bytes: two of magic, version, flags and the 4-byte srs_id. An
    // envelope adds four doubles, 32 bytes, which makes 40. An empty extent has no meaningful
    // bounds and so gets no envelope.
    const bool has_envelope = !extent.is_empty();
    const std::size_t header = has_envelope ? 40 : 8;
    out.clear();
    // The size is only used to avoid regrowing the buffer; if it cannot be given, the append at
    // the end decides about success.
    if (auto n = geom::wkb::encoded_size(*source)) out.reserve(header + *n);
    out.resize(header);
    out[0] = 'G';
    out[1] = 'P';
    out[2] = 0;
    // 0x03 is bit 0 for little-endian numbers plus envelope type 1 (x and y bounds) in the bits
    // above it. 0x11 is bit 0 plus bit 4, which marks an empty geometry, with no envelope.
    out[3] = has_envelope ? 0x03 : 0x11;
    put_u32(out.data() + 4, static_cast<std::uint32_t>(srs_id));
    if (has_envelope) {
        // The envelope runs min x, max x, min y, max y, unlike the contents row, which has both
        // minima first.
        put_f64(out.data() + 8, extent.min_x);
        put_f64(out.data() + 16, extent.max_x);
        put_f64(out.data() + 24, extent.min_y);
        put_f64(out.data() + 32, extent.max_y);
    }
    // The WKB is appended straight behind the header. On false, `out` holds no usable blob and
    // must not be bound.
    return static_cast<bool>(geom::wkb::append_geometry(*source, out));
}

// Binds one attribute value for its field's type.
int bind_value(sqlite3_stmt* stmt, int i, const Value& v, FieldType type) {
    // NaN and the infinities become NULL, here and for reals parsed from text below.
    auto bind_real = [&](double d) {
        return std::isfinite(d) ? sqlite3_bind_double(stmt, i, d) : sqlite3_bind_null(stmt, i);
    };
    switch (v.kind()) {
        case Value::Kind::Null:
            return sqlite3_bind_null(stmt, i);
        case Value::Kind::Int:
            return sqlite3_bind_int64(stmt, i, *v.as_int());
        case Value::Kind::Float:
            return bind_real(*v.as_float());
        case Value::Kind::Bool:
            return sqlite3_bind_int64(stmt, i, *v.as_bool() ? 1 : 0);
        case Value::Kind::Text: {
            const std::string& t = *v.as_text();
            // SQLITE_STATIC makes no copy: the text belongs to the dataset and has to stay
            // unchanged until the row's step is done.
            if (type == FieldType::Text)
                return sqlite3_bind_text64(stmt, i, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8);
            // Text in a field of another type is stored as that type if it parses as such. What
            // does not parse ends as NULL, not as text in a numeric column.
            const Value parsed = Value::parse_typed(t, type);
            switch (parsed.kind()) {
                case Value::Kind::Int:
                    return sqlite3_bind_int64(stmt, i, *parsed.as_int());
                case Value::Kind::Bool:
                    return sqlite3_bind_int64(stmt, i, *parsed.as_bool() ? 1 : 0);
                case Value::Kind::Float:
                    return bind_real(*parsed.as_float());
                default:
                    break;
            }
            return sqlite3_bind_null(stmt, i);
        }
    }
    return sqlite3_bind_null(stmt, i);
}

// Feature ids serve as row ids when every one fits and none repeats.
bool ids_usable(const std::vector<Feature>& features) {
    // It is all or nothing: a single id that repeats or is too large makes the writer leave the
    // ids of the whole table to SQLite, since a mix of given and assigned ids could collide.
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(features.size());
    for (const Feature& f : features) {
        // Row ids in SQLite are signed 64-bit integers, so an unsigned id above INT64_MAX would
        // turn negative in the cast.
        if (f.id > static_cast<std::uint64_t>(INT64_MAX)) return false;
        if (!seen.insert(f.id).second) return false;
    }
    return true;
}

// One box of the R-tree: the row id and the geometry's extent.
struct IndexEntry {
    std::int64_t id;
    geom::Extent box;
};

// The R-tree's own cells: bounds as 32-bit floats that enclose the 64-bit
// ones (rounded outwards, as the R-tree module stores them).
struct Cell {
    // In this unnamed namespace the type hides the `Cell` of sqlite_internal.hpp. The brace
    // initialisers in `load_rtree` depend on the field order: id, then min and max of x, then of
    // y.
    std::int64_t id;  // a row id in a leaf, a node number above
    float min_x, max_x, min_y, max_y;
};

// The cast rounds to the nearest float, which can lie above `d`; then the next lower float is
// taken. For 0.1 the cast gives about 0.1000000015, so the result is about 0.0999999940. A bound
// that moved inwards would let queries miss the feature.
float float_down(double d) {
    float f = static_cast<float>(d);
    if (static_cast<double>(f) > d) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}
// The mirror case for the upper bounds: 0.7 casts to about 0.69999999, which is too low, so the
// next float, about 0.70000005, is used.
float float_up(double d) {
    float f = static_cast<float>(d);
    if (static_cast<double>(f) < d) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// Highest byte first: 300 in two bytes is 01 2C. Bits of `v` above the given width are dropped, so
// the caller has to make sure that the value fits.
void put_be(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - k)));
}

// A node's bytes as the R-tree module keeps them: the tree's depth (read
// from the root only), the cell count, then each cell's 64-bit id and four
// 32-bit bounds, all big-endian, zero-filled to the node size.
void node_bytes(std::span<const Cell> cells, unsigned depth, std::size_t node_size,
                std::vector<std::uint8_t>& out) {
    // The caller must pass no more cells than fit: 4 bytes of head plus 24 for each cell must not
    // exceed `node_size`, because the writes below are not checked against the buffer's end.
    out.assign(node_size, 0);
    put_be(out.data(), depth, 2);
    put_be(out.data() + 2, cells.size(), 2);
    std::uint8_t* p = out.data() + 4;
    for (const Cell& c : cells) {
        put_be(p, static_cast<std::uint64_t>(c.id), 8);
        const float bounds[] = {c.min_x, c.max_x, c.min_y, c.max_y};
        for (int k = 0; k < 4; ++k) {
            // The float's bit pattern is copied, not its value converted, as the node stores raw
            // IEEE bits.
            std::uint32_t bits;
            std::memcpy(&bits, &bounds[k], sizeof bits);
            put_be(p + 8 + 4 * k, bits, 4);
        }
        p += 24;
    }
}

// Fills the (empty) R-tree by writing its storage tables directly: the boxes
// sorted along a Hilbert curve by their centres and packed into full nodes,
// level by level, up to the root. Inserting a million boxes one at a time
// through the module costs about three times the whole rest of the export.
std::optional<DataError> load_rtree(ConnectionState& c, const std::string& rtree,
                                    std::span<const IndexEntry> entries) {
    // With nothing to index, the empty root that came with the virtual table is already right.
    if (entries.empty()) return std::nullopt;
    const std::string node_table = sql::quote_identifier(rtree + "_node");
    // The module made an empty root of its node size when the table was
    // created; every node has that size.
    std::size_t node_size = 0;
    {
        // The size is read from the table rather than assumed, since the module chooses it when
        // the R-tree is created.
        Statement s(c, "SELECT length(data) FROM " + node_table + " WHERE nodeno = 1");
        if (!s.ok() || s.step() != SQLITE_ROW) return c.error();
        node_size = static_cast<std::size_t>(sqlite3_column_int64(s.get(), 0));
    }
    // Each cell takes 8 bytes of id and four 4-byte bounds, 24 in all, behind the 4-byte head. A
    // node of 1228 bytes holds (1228 - 4) / 24 = 51 cells; below 28 bytes not even one fits.
    const std::size_t capacity = node_size >= 28 ? (node_size - 4) / 24 : 0;
    // With one cell per node a level would have as many parents as cells and the loop below would
    // never end. The upper limit is the largest count that the 2-byte field can hold.
    if (capacity < 2 || capacity > 0xFFFF)
        return sqlite_error("the R-tree's node size is not usable");

    std::vector<geom::Extent> boxes;
    boxes.reserve(entries.size());
    geom::Extent bounds;
    for (const IndexEntry& e : entries) {
        boxes.push_back(e.box);
        // The common bounds give the curve its frame, so they have to cover all boxes before the
        // order is computed.
        bounds.include(e.box);
    }
    std::vector<Cell> level;
    level.reserve(entries.size());
    // `k` is a position in `boxes`, which was filled in step with `entries`, so it finds the id
    // there too.
    for (const std::uint64_t k : fgb::hilbert_order(boxes, bounds)) {
        const geom::Extent& b = entries[k].box;
        level.push_back(Cell{entries[k].id, float_down(b.min_x), float_up(b.max_x),
                             float_down(b.min_y), float_up(b.max_y)});
    }
    // The 64-bit boxes are not needed beyond this point; their memory is given back before the
    // nodes are built.
    boxes.clear();
    boxes.shrink_to_fit();

    // OR REPLACE is needed for node 1, the root, whose empty version is already in the table.
    Statement put_node(c,
                       "INSERT OR REPLACE INTO " + node_table + " (nodeno, data) VALUES (?1, ?2)");
    // Maps each row id to the leaf that holds it. The plain INSERT makes a repeated id an error
    // instead of silently losing an entry.
    Statement put_rowid(c, "INSERT INTO " + sql::quote_identifier(rtree + "_rowid") +
                               " (rowid, nodeno) VALUES (?1, ?2)");
    // Maps each node below the root to the node above it, as `_rowid` does for rows and leaves.
    Statement put_parent(c, "INSERT INTO " + sql::quote_identifier(rtree + "_parent") +
                                " (nodeno, parentnode) VALUES (?1, ?2)");
    if (!put_node.ok() || !put_rowid.ok() || !put_parent.ok()) return c.error();
    // Runs a statement of two integers and readies it for the next pair. The error is taken before
    // any reset, while the connection still reports the failed call.
    auto run2 = [&](Statement& s, std::int64_t a, std::int64_t b) -> std::optional<DataError> {
        if (s.bind_int(1, a) != SQLITE_OK || s.bind_int(2, b) != SQLITE_OK ||
            s.step() != SQLITE_DONE)
            return c.error();
        s.reset();
        return std::nullopt;
    };

    // Nodes are numbered from 2 as they are made; the root is node 1.
    std::int64_t next_node = 2;
    std::vector<std::uint8_t> bytes;
    // Height of the current level above the leaves. At 0 the cells are table rows and belong in
    // `_rowid`; above that they are nodes and belong in `_parent`.
    unsigned depth = 0;
    for (;;) {
        // What fits into one node becomes the root, and the tree is complete. Few entries end here
        // in the first pass, with the root as the only leaf and depth 0.
        if (level.size() <= capacity) {
            node_bytes(level, depth, node_size, bytes);
            if (put_node.bind_int(1, 1) != SQLITE_OK || put_node.bind_blob(2, bytes) != SQLITE_OK ||
                put_node.step() != SQLITE_DONE)
                return c.error();
            put_node.reset();
            for (const Cell& cell : level)
                if (auto e =
                        depth == 0 ? run2(put_rowid, cell.id, 1) : run2(put_parent, cell.id, 1))
                    return e;
            return std::nullopt;
        }
        // One pass packs a level into nodes and collects a cell for each. With 51 cells per node,
        // 5000 entries fill 99 leaves (nodes 2 to 100), those go into nodes 101 and 102, and the
        // root takes these two with depth 2.
        std::vector<Cell> parents;
        parents.reserve(level.size() / capacity + 1);
        // Every node but the last of a level is full: of 5000 entries the 99th leaf gets the
        // remaining 2. `cells` is a view into `level`, which must stay untouched until the loop is
        // done.
        for (std::size_t start = 0; start < level.size(); start += capacity) {
            const std::span<const Cell> cells(level.data() + start,
                                              std::min(capacity, level.size() - start));
            const std::int64_t node = next_node++;
            // The depth stays 0 here even on upper levels, because only the root's is read.
            node_bytes(cells, 0, node_size, bytes);
            if (put_node.bind_int(1, node) != SQLITE_OK ||
                put_node.bind_blob(2, bytes) != SQLITE_OK || put_node.step() != SQLITE_DONE)
                return c.error();
            put_node.reset();
            // Starts from the first cell and grows over the rest. The bounds are already rounded
            // outwards, so their minima and maxima enclose the boxes without further rounding.
            Cell parent{node, cells[0].min_x, cells[0].max_x, cells[0].min_y, cells[0].max_y};
            for (const Cell& cell : cells) {
                if (auto e = depth == 0 ? run2(put_rowid, cell.id, node)
                                        : run2(put_parent, cell.id, node))
                    return e;
                parent.min_x = std::min(parent.min_x, cell.min_x);
                parent.max_x = std::max(parent.max_x, cell.max_x);
                parent.min_y = std::min(parent.min_y, cell.min_y);
                parent.max_y = std::max(parent.max_y, cell.max_y);
            }
            parents.push_back(parent);
        }
        level = std::move(parents);
        ++depth;
    }
}

}  // namespace

}  // namespace gpkg

// Expects a database without GeoPackage tables, since the schema creates them unconditionally. The
// transaction opened in step 2 is committed by the last statement only, so each earlier return
// leaves it unfinished and the file unfit for use. The statements live in inner blocks and are
// finalized at their ends, most of them well before the commit.
std::optional<DataError> write_geopackage(gpkg::Connection& connection, const Dataset& ds,
                                          const Crs& crs) {
    using gpkg::Statement;
    if (!connection) return gpkg::sqlite_error("no database connection");
    gpkg::ConnectionState& c = connection.state();

    // 1. Names and types.
    const std::int64_t srs_id = gpkg::srs_id_of(crs);
    const std::string table = gpkg::table_name_of(ds.name);
    const std::optional<std::string> type_name = gpkg::geometry_type_name(ds);
    const gpkg::ColumnNames names = gpkg::column_names(ds.fields, type_name.has_value());
    const bool features = type_name.has_value();
    // The name is built from the raw names and quoted at its uses, because `load_rtree` still has
    // to append its suffixes for the storage tables.
    const std::string rtree = "rtree_" + table + "_" + names.geometry;

    // 2. The schema, which opens the transaction.
    {
        std::string batch(gpkg::schema_text());
        // An INTEGER PRIMARY KEY is SQLite's row id itself, so the id bound in step 4 is also the
        // one that the R-tree refers to.
        batch += "CREATE TABLE " + sql::quote_identifier(table) + " (" +
                 sql::quote_identifier(names.fid) + " INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL";
        if (features) batch += ", " + sql::quote_identifier(names.geometry) + " " + *type_name;
        for (std::size_t i = 0; i < ds.fields.size(); ++i)
            batch += ", " + sql::quote_identifier(names.fields[i]) + " " +
                     std::string(gpkg::sql_type(ds.fields[i].ty));
        batch += ");";
        // Creating the virtual table also creates its storage tables and the empty root that
        // `load_rtree` reads the node size from.
        if (features)
            batch += "CREATE VIRTUAL TABLE " + sql::quote_identifier(rtree) +
                     " USING rtree(id, minx, maxx, miny, maxy);";
        if (auto e = gpkg::exec(c, batch.c_str())) return e;
    }
    auto run = [&](Statement& s) -> std::optional<DataError> {
        if (s.step() != SQLITE_DONE) return c.error();
        s.reset();
        return std::nullopt;
    };

    // 3. The coordinate systems.
    {
        Statement s(c, gpkg::kSrsRows);
        if (!s.ok() || s.bind_text(1, gpkg::kWgs84) != SQLITE_OK) return c.error();
        if (auto e = run(s)) return e;
    }
    // WGS 84 is in the table already, through `kSrsRows`.
    if (srs_id != 4326) {
        Statement s(c, gpkg::kLayerSrs);
        if (!s.ok()) return c.error();
        // Only these systems are credited to EPSG; any other is entered under "NONE" with the id
        // that `srs_id_of` chose.
        const bool epsg = crs.kind() == CrsKind::WebMercator ||
                          (crs.kind() == CrsKind::Epsg && crs.epsg_code() != 0);
        // The definition column is NOT NULL, so a system without a WKT form gets the word that the
        // predefined undefined systems use.
        const std::string wkt = crs::to_wkt(crs).value_or("undefined");
        if (s.bind_text(1, crs.code_text()) != SQLITE_OK || s.bind_int(2, srs_id) != SQLITE_OK ||
            s.bind_text(3, epsg ? "EPSG" : "NONE") != SQLITE_OK || s.bind_text(4, wkt) != SQLITE_OK)
            return c.error();
        if (auto e = run(s)) return e;
    }

    // 4-6. The rows, then the R-tree loaded with their boxes.
    {
        const std::vector<Feature>& all = ds.features();
        const bool own_ids = gpkg::ids_usable(all);
        const std::vector<std::string> columns = gpkg::insert_columns(
            names.fid, features ? std::optional<std::string>(names.geometry) : std::nullopt,
            names.fields);
        // Columns and placeholders grow together. A point layer with one field "name" gives
        // ("fid", "geom", "name") and (?, ?, ?).
        std::string sql = "INSERT INTO " + sql::quote_identifier(table) + " (";
        std::string marks;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            sql += (i == 0 ? "" : ", ") + columns[i];
            marks += i == 0 ? "?" : ", ?";
        }
        sql += ") VALUES (" + marks + ")";
        Statement insert(c, sql);
        if (!insert.ok()) return c.error();
        const bool multipoint = type_name && *type_name == "MULTIPOINT";
        // Parameters count from 1: the id is 1, the geometry, if there is one, is 2, and the
        // fields start behind them.
        const int first_field = features ? 3 : 2;
        std::vector<std::uint8_t> blob;
        std::vector<gpkg::IndexEntry> boxes;
        if (features) boxes.reserve(all.size());
        sqlite3_stmt* row = insert.get();
        for (const Feature& f : all) {
            // A NULL id lets SQLite assign one.
            int rc = own_ids ? sqlite3_bind_int64(row, 1, static_cast<std::int64_t>(f.id))
                             : sqlite3_bind_null(row, 1);
            // Stays empty for a feature without a geometry, which keeps it out of the index below.
            geom::Extent extent;
            if (features && rc == SQLITE_OK) {
                if (f.geometry) {
                    extent = f.geometry->extent();
                    if (!gpkg::geometry_blob(*f.geometry, extent, static_cast<std::int32_t>(srs_id),
                                             multipoint, blob))
                        return gpkg::sqlite_error("feature " + std::to_string(f.id) +
                                                  " has too many coordinates");
                    // Bound without a copy: `blob` must not change before the step below. It is
                    // refilled only for the next feature, after the reset.
                    rc = sqlite3_bind_blob64(row, 2, blob.data(), blob.size(), SQLITE_STATIC);
                } else {
                    rc = sqlite3_bind_null(row, 2);
                }
            }
            // The loop stops at the first failed bind, so the check behind it still sees that
            // code. A feature with fewer attributes than fields gets NULL for the rest.
            for (std::size_t i = 0; i < ds.fields.size() && rc == SQLITE_OK; ++i) {
                const int at = first_field + static_cast<int>(i);
                rc = i < f.attrs.size() ? gpkg::bind_value(row, at, f.attrs[i], ds.fields[i].ty)
                                        : sqlite3_bind_null(row, at);
            }
            if (rc != SQLITE_OK) return c.error();
            if (insert.step() != SQLITE_DONE) return c.error();
            // A bare reset keeps the old bindings, which is enough here because each row binds all
            // its parameters anew.
            sqlite3_reset(row);
            // The row id is asked back from SQLite, as it may have been assigned there. Empty
            // geometries get no entry, the same rule as in the triggers.
            if (features && !extent.is_empty())
                boxes.push_back({sqlite3_last_insert_rowid(c.db), extent});
        }
        if (features)
            if (auto e = gpkg::load_rtree(c, rtree, boxes)) return e;
    }

    // 7. The contents row.
    {
        Statement s(c, gpkg::kContents);
        if (!s.ok()) return c.error();
        const geom::Extent extent = ds.extent();
        // SQLITE_OK is 0, so the OR is 0 only if all binds succeeded. The mixed value is no real
        // error code; the text comes from the connection.
        int rc = s.bind_text(1, table) | s.bind_text(2, features ? "features" : "attributes");
        for (int i = 0; i < 4; ++i) {
            // Parameters 3 to 6 in the order of `kContents`, both minima first. An empty layer
            // stores four NULLs.
            const double v[] = {extent.min_x, extent.min_y, extent.max_x, extent.max_y};
            rc |= extent.is_empty() ? s.bind_null(3 + i) : s.bind_real(3 + i, v[i]);
        }
        rc |= features ? s.bind_int(7, srs_id) : s.bind_null(7);
        if (rc != SQLITE_OK) return c.error();
        if (auto e = run(s)) return e;
    }

    // 8. The geometry column, the triggers and the extension.
    if (features) {
        {
            Statement s(c, gpkg::kGeometryColumns);
            if (!s.ok()) return c.error();
            if ((s.bind_text(1, table) | s.bind_text(2, names.geometry) |
                 s.bind_text(3, *type_name) | s.bind_int(4, srs_id)) != SQLITE_OK)
                return c.error();
            if (auto e = run(s)) return e;
        }
        // The triggers come after the rows. Present earlier, the insert trigger would fire for
        // each row, call ST_ functions that SQLite does not bring along, and put entries into the
        // index that `load_rtree` fills itself.
        const std::string triggers = gpkg::trigger_text(table, names.geometry, names.fid, rtree);
        if (auto e = gpkg::exec(c, triggers.c_str())) return e;
        Statement s(c, gpkg::kExtensions);
        if (!s.ok()) return c.error();
        if ((s.bind_text(1, table) | s.bind_text(2, names.geometry)) != SQLITE_OK) return c.error();
        if (auto e = run(s)) return e;
    }

    // 9.
    return gpkg::exec(c, "COMMIT;");
}

namespace gpkg {

namespace {

std::string cannot_replace(const std::filesystem::path& target) {
    return "GeoPackage export cannot replace " + target.string() +
           " or its SQLite journals. Choose a new filename to preserve existing data.";
}

// Reads `errno`, so it has to be called before any other call can change it.
DataError errno_error() {
    return DataError::io(std::error_code(errno, std::generic_category()));
}

// A private, empty file of a fresh random name in `folder`.
std::variant<TempFile, DataError> create_temp(const std::filesystem::path& folder) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Both ends are included: 0 to 61 covers the 62 letters and digits and leaves out the
    // terminating null.
    std::uniform_int_distribution<int> pick(0, 61);
    constexpr int kAttempts = 65536;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = ".orvella-gpkg-";
        for (int k = 0; k < 6; ++k) name += kLetters[pick(random)];
        name += ".tmp";
        const std::filesystem::path path = folder / name;
        // O_EXCL makes the test for the name and its creation one step, so two exports cannot end
        // up with the same file. Mode 0600 keeps it private while it is being written.
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name already in use is worth another try; a missing folder or a lack of
            // rights would fail each time.
            if (errno == EEXIST) continue;
            return errno_error();
        }
        ::close(fd);
        return TempFile(path);
    }
    return DataError::io(std::make_error_code(std::errc::file_exists),
                         "too many temporary files exist");
}

// Flushes the finished file to disk.
std::optional<DataError> flush(const std::filesystem::path& path) {
    // The schema turned SQLite's own syncing off, so this is where the data is forced out. A new
    // descriptor will do, since fsync works on the file and not on what one descriptor wrote.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    const bool ok = ::fsync(fd) == 0;
    // Saved because close may overwrite it.
    const int saved = errno;
    ::close(fd);
    if (!ok) return DataError::io(std::error_code(saved, std::generic_category()));
    return std::nullopt;
}

// Moves `from` to `to` unless `to` exists. File systems without an atomic
// no-replace rename get a hard link (which also refuses an existing name)
// and the removal of the old name.
std::optional<DataError> move_no_replace(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    if (errno == EEXIST)
        return DataError::io(std::make_error_code(std::errc::file_exists), cannot_replace(to));
    // EINVAL is what a file system without the flag answers, ENOSYS a kernel without the call.
    // Only these two lead to the link below; other failures are final.
    if (errno != EINVAL && errno != ENOSYS) return errno_error();
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return DataError::io(std::make_error_code(std::errc::file_exists), cannot_replace(to));
        return errno_error();
    }
    (void)::unlink(from.c_str());
    // The file is complete under its new name by now, so a failure to remove the old one does not
    // count as an error.
    return std::nullopt;
}

}  // namespace

std::optional<DataError> check_replaceable(const std::filesystem::path& target) {
    // For "a.gpkg" this tests "a.gpkg", "a.gpkg-wal", "a.gpkg-shm" and "a.gpkg-journal". SQLite
    // finds journals by name, so one left by an earlier database would be taken for the new
    // file's.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = target.string() + suffix;
        struct stat st {};
        // lstat does not follow links, so a symbolic link counts as existing even if its target is
        // gone.
        if (::lstat(path.c_str(), &st) == 0)
            return DataError::io(std::make_error_code(std::errc::file_exists),
                                 cannot_replace(target));
        // Only ENOENT shows that the name is free. Any other failure leaves the question open and
        // ends the export.
        if (errno != ENOENT) return errno_error();
    }
    return std::nullopt;
}

}  // namespace gpkg

std::optional<DataError> export_geopackage(const Dataset& dataset,
                                           const std::filesystem::path& target, const Crs& crs) {
    // Asked before the work starts, so a taken name fails at once and not after a long write.
    if (auto e = gpkg::check_replaceable(target)) return e;
    std::filesystem::path folder = target.parent_path();
    // A bare file name such as "a.gpkg" has an empty parent, which means the current folder.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (folder.is_relative()) folder = std::filesystem::absolute(folder, ec);
    if (ec) return DataError::io(ec);

    // The temporary file lies in the target's own folder because neither a rename nor a hard link
    // can cross file systems.
    auto created = gpkg::create_temp(folder);
    if (auto* e = std::get_if<DataError>(&created)) return std::move(*e);
    gpkg::TempFile temp = std::get<gpkg::TempFile>(std::move(created));

    {
        // The empty file just created is a valid empty database to SQLite. NOMUTEX means that the
        // connection must not be used by two threads at once.
        auto opened = gpkg::open_connection(
            temp.path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
        gpkg::Connection& connection = std::get<gpkg::Connection>(opened);
        // Our own file: no statement of it needs stopping, and a generous
        // page cache keeps the R-tree's nodes at hand while it is filled.
        sqlite3_progress_handler(connection.state().db, 0, nullptr, nullptr);
        (void)gpkg::exec(connection.state(), "PRAGMA cache_size = -65536;");
        if (auto e = write_geopackage(connection, dataset, crs)) return e;
        // Closed by hand so that a failure is reported, and before the file is flushed and moved,
        // so that SQLite has nothing left to write.
        if (auto failed = connection.close()) return gpkg::sqlite_error(*failed);
    }
    // Created private so that nobody reads it half-written; once whole it
    // gets the permissions any new file of the user would have.
    if (::chmod(temp.path().c_str(), static_cast<mode_t>(base::default_file_mode())) != 0)
        return gpkg::errno_error();
    // Flushed before the move, so that after a crash the target's name does not stand for contents
    // that never reached the disk.
    if (auto e = gpkg::flush(temp.path())) return e;
    // The write may have taken long, so the names are looked at again. The move itself refuses an
    // existing target, but only this check notices journals that have appeared since.
    if (auto e = gpkg::check_replaceable(target)) return e;
    if (auto e = gpkg::move_no_replace(temp.path(), target)) return e;
    temp.release();
    base::sync_folder(folder);
    return std::nullopt;
}

}  // namespace orvella::data
