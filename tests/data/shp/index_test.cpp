// The spatial index of a .shp: what the cached database holds, when an entry
// is reused or built again, the scanning form it falls back to, and which
// records a box and a limit select.
#include "data/shp/index.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/read/hilbert.hpp"
#include "data/shp/cache.hpp"
#include "data/shp/index_internal.hpp"
#include "data/shp/shp_set_builder.hpp"
#include "data/sqlite/sqlite_oracle.hpp"
#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace shp_index_test {

using orvella::data::DataError;
using orvella::data::shp::RecordBox;
using orvella::data::shp::RecordSink;
using orvella::data::shp::Selection;
using orvella::data::shp::ShpSpatialIndex;
using orvella::tests::ScopedEnv;
using orvella::tests::TempDir;
using orvella::tests::sqlite_oracle::Db;
namespace sets = orvella::tests::shp_sets;
namespace index = orvella::data::shp::index;
using Bytes = sets::Bytes;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A multi-part record content holding only its stored box (no parts).
Bytes box_record(double x0, double y0, double x1, double y1, std::int32_t type = 5) {
    // The content comes to 4 + 4 × 8 + 4 + 4 = 44 bytes. The corners are written as given, without
    // a check, so tests can store inverted, NaN or oversized boxes.
    Bytes b;
    sets::put_le32(b, type);
    for (double v : {x0, y0, x1, y1}) sets::put_f64(b, v);
    sets::put_le32(b, 0);
    sets::put_le32(b, 0);
    return b;
}

Bytes shp_bytes(const std::vector<Bytes>& contents) {
    // The first argument stays 5 whatever the contents are, so points, null shapes and boxes can
    // be mixed in one file.
    return sets::shp_files({5}, contents).shp;
}

// A record header whose content-length word is `words`, then `content`.
void append_raw_record(Bytes& shp, std::int32_t words, const Bytes& content) {
    // The record number 99 fits no position in these files. Notes about a cut record are expected
    // to count by position, so a walk that trusted this field would name the wrong record. The
    // length is not checked against the content, which lets a test claim more, less or a negative
    // amount.
    sets::put_be32(shp, 99);
    sets::put_be32(shp, words);
    shp.insert(shp.end(), content.begin(), content.end());
}

// What a sink saw, and how it may misbehave.
struct ListSink : RecordSink {
    // The offset is that of the record's content, past its 8-byte header, and the length is that
    // of the content alone, both in bytes.
    struct Offer {
        std::uint32_t id, offset, len;
        bool operator==(const Offer&) const = default;
    };
    std::vector<Offer> offers;
    // The count of stored offers serves as the push number. With 3 here, pushes 0 to 2 are stored
    // and the next one returns the error without being stored, so three offers remain.
    std::optional<std::size_t> fail_at;   // returns an error on this push (0-based)
    std::optional<std::size_t> throw_at;  // throws on this push
    std::optional<DataError> push(std::uint32_t id, std::uint32_t offset,
                                  std::uint32_t len) override {
        // The throw comes before anything is stored, so the list holds just the offers that were
        // accepted.
        if (throw_at && offers.size() == *throw_at) throw std::runtime_error("sink gave up");
        if (fail_at && offers.size() == *fail_at) return DataError::message("sink is full");
        offers.push_back({id, offset, len});
        return std::nullopt;
    }
    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> out;
        for (const Offer& o : offers) out.push_back(o.id);
        return out;
    }
};

// A test folder with the cache pointed into it.
struct Fixture {
    // The order of the members matters: cache is built from tmp, and env from cache. Destruction
    // runs the other way, so the environment setting goes before the folder it points into.
    TempDir tmp;
    std::filesystem::path cache = tmp.dir / "cache";
    ScopedEnv env{"ORVELLA_SHP_CACHE", cache.string()};

    std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
        sets::write_bytes(tmp.dir / name, bytes);
        return tmp.dir / name;
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        // The cache folder is not created by the fixture, and a directory_iterator on a missing
        // folder would throw. No folder therefore counts as no entries.
        if (!std::filesystem::exists(cache)) return out;
        for (auto& e : std::filesystem::directory_iterator(cache)) {
            // Just the databases count, so other files kept beside them do not disturb the tests
            // that compare numbers of entries.
            if (e.path().extension() == ".sqlite") out.push_back(e.path().filename().string());
        }
        return out;
    }
};

ShpSpatialIndex open_index(const std::filesystem::path& shp, std::vector<std::string>& notes) {
    // The length handed over is the file's size at this moment. Tests that need a stale length
    // call ShpSpatialIndex::open themselves.
    auto index = ShpSpatialIndex::open(shp, std::filesystem::file_size(shp), notes);
    // A failure is thrown because the ASSERT macros return without a value and so cannot be used
    // in a function that returns an index.
    if (!index) throw std::runtime_error(index.error().to_text());
    return std::move(*index);
}

// Opens with every cache location unusable: the configured root and the
// fallback folder in the temporary folder are both plain files.
ShpSpatialIndex open_scanning(const Fixture& f, const std::filesystem::path& shp,
                              std::vector<std::string>& notes) {
    const std::filesystem::path tmp = f.tmp.dir / "tmp";
    std::filesystem::create_directories(tmp);
    // The name carries the effective user id and must match the fallback folder that cache_dir()
    // picks. If the two drifted apart, this file would block nothing and the index would come out
    // cached.
    std::ofstream(tmp / ("orvella-shp-index-" + std::to_string(::geteuid()))) << "x";
    std::ofstream(f.tmp.dir / "not-a-folder") << "x";
    // Both overrides are local, so they cover the open below and end on return. The index must
    // have settled on its scanning form by then.
    ScopedEnv root("ORVELLA_SHP_CACHE", (f.tmp.dir / "not-a-folder").string());
    ScopedEnv temp("TMPDIR", tmp.string());
    return open_index(shp, notes);
}

// The first value of a query's first row.
std::int64_t int_at(const Db& db, const std::string& sql) {
    // A query without rows throws from at(0), and a value of another SQLite type throws from
    // std::get, so a wrong schema ends the test instead of passing as zero.
    return std::get<std::int64_t>(db.rows(sql).at(0).at(0).value);
}
std::string text_at(const Db& db, const std::string& sql) {
    return std::get<std::string>(db.rows(sql).at(0).at(0).value);
}

std::string metadata_bounds(const ShpSpatialIndex& idx) {
    // This is a second, read-only connection beside the one the index may hold. It needs an index
    // in its cached form, since a scanning one has no database to open.
    Db db(idx.database_path().string(), SQLITE_OPEN_READONLY);
    return text_at(db, "SELECT bounds FROM metadata");
}

void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
    // Access and modification time both get a whole second. Fixed times make a change of the file
    // visible even when two writes fall within one tick of the clock.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---------------------------------------------------------------------------
// What the walk over the record headers finds, in both forms.

struct WalkCase {
    const char* name;
    std::function<Bytes()> make;
    // Counts each record whose header and content fit in the file, with or without a box, while
    // the next field counts just those with a usable box. Ids follow the first number, so a null
    // shape still takes one.
    std::uint64_t count;
    std::uint32_t covered;
    std::string note;  // empty: none
};

TEST(ShpIndex, WalkCountsCoverageAndCutRecords) {
    const Bytes pt = sets::point(1, 2);
    const std::vector<WalkCase> cases = {
        {"header only", [] { return shp_bytes({}); }, 0, 0, ""},
        {"seven trailing bytes",
         [&] {
             // Seven bytes cannot hold an 8-byte record header, so the walk ends there as if at
             // the end of the file and leaves no note.
             Bytes b = shp_bytes({pt, pt});
             b.insert(b.end(), 7, 0xEE);
             return b;
         },
         2, 2, ""},
        {"negative length word",
         [&] {
             // A length of -1 can place no next record, so the walk stops. The expected note says
             // record 3, its position, although the header says 99.
             Bytes b = shp_bytes({pt, pt});
             append_raw_record(b, -1, pt);
             return b;
         },
         2, 2, "the .shp ends partway through record 3; the rest are left out"},
        {"content under 4 bytes",
         [&] {
             // One word is 2 bytes, too short for the 4-byte shape type. Four bytes do follow, so
             // it is the length word and not the end of the file that stops the walk.
             Bytes b = shp_bytes({pt});
             append_raw_record(b, 1, {0, 0, 0, 0});
             return b;
         },
         1, 1, "the .shp ends partway through record 2; the rest are left out"},
        {"record past the end",
         [&] {
             // Three points fill 100 + 3 × 28 = 184 bytes. With one byte gone the third record
             // would end past the file, so two are kept and the third is reported.
             Bytes b = shp_bytes({pt, pt, pt});
             b.resize(b.size() - 1);
             return b;
         },
         2, 2, "the .shp ends partway through record 3; the rest are left out"},
        {"null shape uncovered",
         [&] {
             return shp_bytes({pt, sets::null_shape(), pt});
         },
         3, 2, ""},
        {"unknown and short types uncovered",
         [&] {
             // Type 7 is no known shape, and the short point has 4 + 8 + 4 = 16 bytes where a
             // point needs 20. Both count as records without a box, so only the type 31 record is
             // covered: count 3, covered 1.
             Bytes odd;
             sets::put_le32(odd, 7);
             sets::put_le32(odd, 0);
             Bytes short_point;
             sets::put_le32(short_point, 1);
             sets::put_f64(short_point, 1);
             sets::put_le32(short_point, 0);
             return shp_bytes({odd, short_point, box_record(0, 0, 1, 1, 31)});
         },
         3, 1, ""},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case starts with an empty cache, so no case can meet an entry of
        // the one before.
        Fixture f;
        const auto shp = f.write("a.shp", c.make());
        std::vector<std::string> notes;
        ShpSpatialIndex idx = open_index(shp, notes);
        ASSERT_TRUE(idx.cached());
        EXPECT_EQ(idx.count(), c.count);
        EXPECT_EQ(idx.covered(), c.covered);
        EXPECT_EQ(notes,
                  c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
        Db db(idx.database_path().string(), SQLITE_OPEN_READONLY);
        // The tables mirror the two counts: one row in records for each record walked, one row in
        // bounds for each usable box. The note is stored as well, which is how a later open can
        // repeat it.
        EXPECT_EQ(int_at(db, "SELECT count(*) FROM records"), static_cast<std::int64_t>(c.count));
        EXPECT_EQ(int_at(db, "SELECT count(*) FROM bounds"), static_cast<std::int64_t>(c.covered));
        EXPECT_EQ(int_at(db, "SELECT count FROM metadata"), static_cast<std::int64_t>(c.count));
        EXPECT_EQ(text_at(db, "SELECT note FROM metadata"), c.note);
        if (c.covered == 0) {
            EXPECT_EQ(metadata_bounds(idx), "null");
        }

        std::vector<std::string> scan_notes;
        // The same file is opened again with no place for a cache, so the same counts must now
        // come from scanning.
        ShpSpatialIndex scan = open_scanning(f, shp, scan_notes);
        EXPECT_FALSE(scan.cached());
        EXPECT_EQ(scan.count(), c.count);
        // The first note gives the reason for scanning and the second, if there is one, tells of
        // the cut record. Index 1 below depends on that order.
        ASSERT_EQ(scan_notes.size(), c.note.empty() ? 1u : 2u);
        if (!c.note.empty()) {
            EXPECT_EQ(scan_notes[1], c.note);
        }
    }
}

TEST(ShpIndex, TheWalkReadsOnlyTheHeadersOfLargeRecords) {
    struct Case {
        const char* what;
        // At 16 bytes a point, 1,024 points make the gap between two record heads about 16 KiB,
        // while 10 points leave only 160 bytes. The walk reads these two layouts in different
        // ways.
        std::size_t points;  // per line record
        std::size_t records;
        bool headers_only;
    };
    const Case cases[] = {
        // 16 KiB records: 44 bytes of each are read.
        {"large records", 1024, 300, true},
        // 200-byte records: read through in blocks, every byte once.
        {"small records", 10, 3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> records;
        for (std::size_t i = 0; i < c.records; ++i) {
            std::vector<orvella::geom::Coord> line;
            for (std::size_t k = 0; k < c.points; ++k) line.push_back({double(i), double(k)});
            // The box is given apart from the points, with the record's own number as its x. That
            // lets the loop below tell whether a head belongs to the record it is returned for.
            records.push_back(sets::parts_record(3, {line}, {double(i), 0, double(i), 1}));
        }
        Fixture f;
        const auto shp = f.write("a.shp", shp_bytes(records));
        const std::uint64_t size = std::filesystem::file_size(shp);
        auto walk = index::HeaderWalk::open(shp, size);
        ASSERT_TRUE(walk);
        std::uint64_t n = 0;
        while (auto record = walk->next()) {
            EXPECT_EQ(record->id, n);
            // The head alone must be enough to work out the box. Numbers up to 2,999 are exact as
            // floats, so rounding outward does not move them.
            EXPECT_EQ(orvella::data::shp::record_box(record->head).min_x, float(n));
            ++n;
        }
        EXPECT_EQ(n, c.records);
        // No cut record means that the walk ended at the end of the file and not at a bad length.
        EXPECT_FALSE(walk->cut_record());
        if (c.headers_only) {
            // The 44 bytes are the 8-byte record header, the 4-byte type and the 32-byte box. The
            // 100-byte file header is not part of this count.
            EXPECT_EQ(walk->bytes_read(), 44 * c.records);
        } else {
            // All but the tail of the first record, read before the walk
            // knows that records follow closely.
            const std::uint64_t record = 8 + records[0].size();
            // A small record has 48 bytes of type, box, counts and part start, 160 bytes of points
            // and an 8-byte header, 216 in all. The bounds allow for at most one such record left
            // unread, and for no byte read twice.
            EXPECT_LE(walk->bytes_read(), size - 100);
            EXPECT_GE(walk->bytes_read(), size - 100 - record);
        }
    }
}

TEST(ShpIndex, RecordsTableHoldsContentPlaces) {
    Fixture f;
    const Bytes a = sets::point(1, 2), b = box_record(0, 0, 3, 4), c = sets::null_shape();
    const auto shp = f.write("a.shp", shp_bytes({a, b, c}));
    std::vector<std::string> notes;
    ShpSpatialIndex idx = open_index(shp, notes);
    Db db(idx.database_path().string(), SQLITE_OPEN_READONLY);
    const auto rows = db.rows("SELECT id, offset, len FROM records ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    // Offsets skip the 100-byte file header and each 8-byte record header: 100 + 8 = 108, then 108
    // + 20 + 8 = 136, then 136 + 44 + 8 = 188. The null shape has just its 4-byte type.
    const std::int64_t expect[3][3] = {{0, 108, 20}, {1, 136, 44}, {2, 188, 4}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(std::get<std::int64_t>(rows[i][j].value), expect[i][j]) << i << "," << j;
    }
}

// Boxes enter the R*Tree batch by batch, each batch in Hilbert order of the
// box centres, while the records go in file order. The statements here
// insert into plain tables whose row numbers keep the order of the inserts.
TEST(ShpIndex, BoxesAreInsertedInHilbertOrderBatchByBatch) {
    Fixture f;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coord(-100, 100);
    std::vector<Bytes> contents;
    for (int i = 0; i < 50; ++i) {
        const double x = coord(rng), y = coord(rng);
        // The null shapes fall on 4, 13, 22, 31, 40 and 49, which leaves 50 - 6 = 44 boxes. They
        // are spread out so that ids and positions among the boxed records drift apart.
        contents.push_back(i % 9 == 4 ? sets::null_shape() : box_record(x, y, x + 1, y + 2));
    }
    const auto shp = f.write("a.shp", shp_bytes(contents));
    Db db(":memory:");
    db.exec(
        "CREATE TABLE r(seq INTEGER PRIMARY KEY, id, offset, len);"
        "CREATE TABLE b(seq INTEGER PRIMARY KEY, id, x0, x1, y0, y1);");
    auto records = index::prepare(db.get(), "INSERT INTO r(id, offset, len) VALUES(?1,?2,?3)");
    // The parameters come as id, then minimum and maximum of x, then minimum and maximum of y, the
    // column order of an R*Tree. RecordBox lists both minimums first, so the two orders must not
    // be mixed up.
    auto bounds =
        index::prepare(db.get(), "INSERT INTO b(id, x0, x1, y0, y1) VALUES(?1,?2,?3,?4,?5)");
    ASSERT_TRUE(records && bounds);
    std::uint32_t covered = 0;
    std::optional<RecordBox> extent;
    // With 44 boxes, batches of 7 give six full ones and a last one of 2, so the short remainder
    // is tested too.
    constexpr std::size_t kBatch = 7;
    auto built = index::build_records(shp, std::filesystem::file_size(shp), records->get(),
                                      bounds->get(), covered, extent, kBatch);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->count, 50u);
    EXPECT_EQ(covered, 44u);

    std::vector<std::int64_t> record_order;
    for (const auto& row : db.rows("SELECT id FROM r ORDER BY seq"))
        record_order.push_back(std::get<std::int64_t>(row[0].value));
    std::vector<std::int64_t> file_order(50);
    std::iota(file_order.begin(), file_order.end(), 0);
    // Records must arrive in file order even though the boxes of the same batch are sorted.
    EXPECT_EQ(record_order, file_order);

    // The expected order: the boxed records in file order, cut into batches,
    // each ordered on the curve laid over its own centres.
    std::vector<std::pair<std::int64_t, orvella::geom::Extent>> boxed;
    for (std::uint32_t i = 0; i < contents.size(); ++i) {
        const RecordBox b = orvella::data::shp::record_box(contents[i]);
        // Records without a usable box are dropped before the cutting, so they take up no place in
        // a batch.
        if (b.usable())
            boxed.push_back({i, orvella::geom::Extent{b.min_x, b.min_y, b.max_x, b.max_y}});
    }
    std::vector<std::int64_t> expect;
    for (std::size_t start = 0; start < boxed.size(); start += kBatch) {
        const std::size_t end = std::min(boxed.size(), start + kBatch);
        std::vector<orvella::geom::Extent> batch;
        // The extent starts afresh in each batch. One extent over the whole file would lay the
        // curve differently and give another order.
        orvella::geom::Extent centres;
        for (std::size_t k = start; k < end; ++k) {
            const auto& e = boxed[k].second;
            batch.push_back(e);
            // Halving each side before adding keeps the centre in range even where the plain sum
            // of two huge coordinates would overflow.
            centres.include(
                orvella::geom::Coord{e.min_x / 2 + e.max_x / 2, e.min_y / 2 + e.max_y / 2});
        }
        // The positions returned count from the start of the batch, so start has to be added to
        // reach the boxed list.
        for (std::uint64_t k : orvella::data::fgb::hilbert_order(batch, centres))
            expect.push_back(boxed[start + k].first);
    }
    std::vector<std::int64_t> bounds_order;
    for (const auto& row : db.rows("SELECT id FROM b ORDER BY seq"))
        bounds_order.push_back(std::get<std::int64_t>(row[0].value));
    EXPECT_EQ(bounds_order, expect);
    std::vector<std::int64_t> sorted = bounds_order;
    std::sort(sorted.begin(), sorted.end());
    // If the expected order happened to equal file order, a build that did not sort at all would
    // pass. This check rules that out.
    EXPECT_NE(sorted, bounds_order);  // the order is not the file's
    // Each row still holds its own record's box.
    for (const auto& row : db.rows("SELECT id, x0, x1, y0, y1 FROM b")) {
        // The id read back picks the source record, so a box stored under a neighbour's id shows
        // up here. The comparison can be exact because each float converts to double without loss.
        const RecordBox b =
            orvella::data::shp::record_box(contents.at(std::get<std::int64_t>(row[0].value)));
        EXPECT_EQ(std::get<double>(row[1].value), b.min_x);
        EXPECT_EQ(std::get<double>(row[2].value), b.max_x);
        EXPECT_EQ(std::get<double>(row[3].value), b.min_y);
        EXPECT_EQ(std::get<double>(row[4].value), b.max_y);
    }
}

TEST(ShpIndex, BoxesAreSinglePrecisionRoundedOutward) {
    Fixture f;
    const auto shp = f.write(
        "a.shp",
        shp_bytes({sets::point(0.1, -0.2), sets::point(1.5, 2.5),
                   box_record(-0.3, 0.7, 1e10 + 1, 2.25), box_record(2, 0, 1, 1),  // min x > max x
                   box_record(0, kNaN, 1, 1),                                      // not finite
                   box_record(0, 0, 1e39, 1)}));  // beyond float range
    std::vector<std::string> notes;
    ShpSpatialIndex idx = open_index(shp, notes);
    // All six records are counted, but the inverted box, the one with NaN and the one beyond float
    // range get no row in bounds, which leaves ids 0, 1 and 2.
    EXPECT_EQ(idx.count(), 6u);
    EXPECT_EQ(idx.covered(), 3u);
    Db db(idx.database_path().string(), SQLITE_OPEN_READONLY);
    const auto rows = db.rows("SELECT id, x0, x1, y0, y1 FROM bounds ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    // Columns follow the SELECT: 1 and 2 are minimum and maximum x, 3 and 4 are minimum and
    // maximum y. Rows count the covered records, which here are the same as the ids.
    auto value = [&](int r, int c) { return std::get<double>(rows[r][c].value); };
    // A point with inexact coordinates: one unit in the last place wide.
    EXPECT_LT(value(0, 1), 0.1);
    EXPECT_GT(value(0, 2), 0.1);
    // 0.1 lies between two neighbouring floats. The minimum takes the lower and the maximum the
    // upper, so one step upward from the minimum must land on the maximum.
    EXPECT_EQ(static_cast<float>(value(0, 2)),
              std::nextafter(static_cast<float>(value(0, 1)), kInf));
    EXPECT_LT(value(0, 3), -0.2);
    EXPECT_GT(value(0, 4), -0.2);
    // Exact float coordinates: no width at all.
    EXPECT_EQ(value(1, 1), 1.5);
    EXPECT_EQ(value(1, 2), 1.5);
    EXPECT_EQ(value(1, 3), 2.5);
    EXPECT_EQ(value(1, 4), 2.5);
    EXPECT_LE(value(2, 1), -0.3);
    // Floats near 1e10 are 1,024 apart, so 1e10 + 1 would round to 1e10 and cut the box short.
    // Rounding outward has to go up to the next float instead.
    EXPECT_GE(value(2, 2), 1e10 + 1);
    // The extent of the covered boxes, shortest float texts.
    ASSERT_TRUE(idx.extent());
    // The smallest x, near -0.3, belongs to the third record, so the extent must have grown past
    // the first box. The uncovered records must not widen it.
    EXPECT_EQ(idx.extent()->min_x, static_cast<float>(value(2, 1)));
    const std::string bounds = metadata_bounds(idx);
    auto parsed = index::parse_bounds(bounds);
    // The outer result tells whether the text could be parsed, the inner one whether it held a box
    // and not null. Both are needed before the box is read.
    ASSERT_TRUE(parsed && *parsed);
    EXPECT_TRUE((*parsed)->same_as(*idx.extent())) << bounds;
    EXPECT_EQ(bounds.find(' '), std::string::npos);
}

// ---------------------------------------------------------------------------
// The signature, the key and the bounds text.

TEST(ShpIndex, SignatureQuotesThePath) {
    const struct {
        std::string path;
        std::string quoted;
    } cases[] = {
        {"/data/roads.shp", "\"/data/roads.shp\""},
        {"/a\"b\\c", "\"/a\\\"b\\\\c\""},
        {std::string("/t\tr\rn\n0") + '\0', "\"/t\\tr\\rn\\n0\\0\""},
        {"/caf\xC3\xA9/e\xCC\x81", "\"/caf\xC3\xA9/e\\u{301}\""},  // combining accent escaped
        {"/x\xC2\xA0y\x1B", "\"/x\\u{a0}y\\u{1b}\""},
        {"/bad\xFF\xC3", "\"/bad\\xFF\\xC3\""},
    };
    for (const auto& c : cases) EXPECT_EQ(index::quoted_path(c.path), c.quoted);
    // 2^70 + 5 is 1180591620717411303429, well beyond 64 bits. A signature that narrowed the third
    // argument would print 5 here.
    const std::string sig =
        index::signature_text("/d/a.shp", 1234, (static_cast<unsigned __int128>(1) << 70) + 5);
    EXPECT_EQ(sig, "shp-index-v2:\"/d/a.shp\":(1234, 1180591620717411303429)");
}

std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 14695981039346656037ull;
    // The loop variable is unsigned so that a byte of 0x80 or more changes only the low eight
    // bits. A signed char would be extended with ones across the whole hash.
    for (unsigned char c : s) {
        // FNV-1a mixes the byte in before multiplying; the other order is plain FNV-1 and gives
        // other keys. The product wraps modulo 2^64, which is part of the algorithm.
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

TEST(ShpIndex, CacheKeyIsTwoHashes) {
    const std::string sig = index::signature_text("/d/a.shp", 10, 20);
    const std::string key = index::cache_key("/d/a.shp", sig);
    char expect[40];
    // Each half is padded to 16 digits, so the key has 16 + 1 + 16 = 33 characters and fits the
    // buffer with its final NUL. The first half hashes the signature only as far as the quoted
    // path, the second hashes all of it.
    std::snprintf(expect, sizeof expect, "%016llx-%016llx",
                  static_cast<unsigned long long>(fnv1a("shp-index-v2:\"/d/a.shp\"")),
                  static_cast<unsigned long long>(fnv1a(sig)));
    EXPECT_EQ(key, expect);
    EXPECT_EQ(key.size(), 33u);
    // The path half stays; the generation half moves with the file.
    const std::string other =
        index::cache_key("/d/a.shp", index::signature_text("/d/a.shp", 10, 21));
    // The first 17 characters are the path hash and its hyphen. Only the last number of the
    // signature differs, 21 instead of 20, so just the second half may move.
    EXPECT_EQ(other.substr(0, 17), key.substr(0, 17));
    EXPECT_NE(other, key);
}

TEST(ShpIndex, BoundsTextRoundTrips) {
    EXPECT_EQ(index::bounds_json(std::nullopt), "null");
    const RecordBox box{-0.1f, 2.0f, 1e20f, 3.25f};
    const std::string text = index::bounds_json(box);
    // Each number is the shortest text that reads back as the same float, so -0.1f is not spelled
    // out to its full decimal value. Whole numbers keep a .0, and large ones use an exponent.
    EXPECT_EQ(text, "[-0.1,2.0,1e20,3.25]");
    auto back = index::parse_bounds(text);
    ASSERT_TRUE(back && *back);
    EXPECT_TRUE((*back)->same_as(box));
    // The reader takes more than the writer produces: outer blanks, blanks after commas, and
    // integers in place of reals.
    for (const char* good : {" null ", "[1,2,3,4]", " [1.5, -2, 3e3, 4]\n"})
        EXPECT_TRUE(index::parse_bounds(good)) << good;
    // Text after the array, a quoted number, a null among the numbers, and three or five numbers
    // are all refused, so a half-written value cannot pass for an extent.
    for (const char* bad : {"", "nul", "[1,2,3]", "[1,2,3,4,5]", "[1,2,3,\"4\"]", "{}",
                            "[1,2,3,4] x", "[1,2,3,null]"})
        EXPECT_FALSE(index::parse_bounds(bad)) << bad;
}

// The row readers: parameter counts, missing rows, types and ranges.
TEST(ShpIndex, RowReadersCheckWhatTheyRead) {
    Db db(":memory:");
    // The handle returned owns its statement. Where it is used as a temporary below, it lives
    // until the end of that full expression, so a result must not point into the statement.
    auto statement = [&](const char* sql) {
        auto s = index::prepare(db.get(), sql);
        if (!s) throw std::runtime_error(s.error().to_text());
        return std::move(*s);
    };
    auto meta = index::query_metadata(statement("SELECT 's', 4294967295, '', 0, 'null'").get());
    ASSERT_TRUE(meta);
    // 4294967295 is 2^32 - 1, the largest count that fits in 32 bits, and must come back
    // unchanged.
    EXPECT_EQ(*meta, (index::IndexMetadata{"s", 4294967295u, "", 0, "null"}));
    // Each query breaks one rule: a count of 2^32, a negative count, a real number where an
    // integer belongs, NULL or a blob for text, no row, and a parameter that the reader does not
    // bind.
    for (const char* bad : {"SELECT 's', 4294967296, '', 0, 'null'",
                            "SELECT 's', -1, '', 0, 'null'", "SELECT 's', 1.0, '', 0, 'null'",
                            "SELECT 's', 1, NULL, 0, 'null'", "SELECT 's', 1, '', 0, x'00'",
                            "SELECT 's', 1, '', 0, 'null' WHERE 0", "SELECT 's', 1, '', 0, ?1"}) {
        auto r = index::query_metadata(statement(bad).get());
        ASSERT_FALSE(r) << bad;
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(r.error().to_text().rfind("Shapefile: spatial index: ", 0), 0u)
            << r.error().to_text();
    }
    EXPECT_FALSE(index::query_metadata(statement("SELECT 's', 1, '', 0, 'null' WHERE 0").get()));

    const float two[2] = {1.5f, 2.5f};
    // The values 1.5 and 2.5 make the condition true, and both rows are counted. Parameters left
    // unbound would be NULL and give a count of 0.
    auto n = index::query_count(
        statement("SELECT count(*) FROM (SELECT 1 UNION SELECT 2) WHERE ?1 < ?2").get(), two);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    // The statement has one parameter for two values, and such a mismatch must be an error.
    EXPECT_FALSE(index::query_count(statement("SELECT ?1").get(), two));
    EXPECT_FALSE(
        index::query_count(statement("SELECT ?1 + ?2").get(), two));  // a real, not an integer

    auto s = statement("SELECT ?1 * 2, 7 WHERE ?1 < 100");
    auto span = index::query_record_span(s.get(), 5);
    ASSERT_TRUE(span);
    EXPECT_EQ(*span, (std::pair<std::uint32_t, std::uint32_t>{10, 7}));
    // The statement was stepped for id 5 just before, so the reader has to reset it to bind 6: the
    // result is 6 × 2 = 12 and not the earlier 10.
    span = index::query_record_span(s.get(), 6);  // the same statement again, a new id
    ASSERT_TRUE(span);
    EXPECT_EQ(span->first, 12u);
    EXPECT_FALSE(index::query_record_span(s.get(), 100));  // no row
    // A statement without a parameter would return the same row for each id, so it is refused.
    EXPECT_FALSE(index::query_record_span(statement("SELECT 1, 2").get(), 0));
    // For id 1 the first column is 2^32, one more than a 32-bit offset can hold.
    EXPECT_FALSE(index::query_record_span(statement("SELECT ?1 * 4294967296, 1").get(), 1));
}

// ---------------------------------------------------------------------------
// Reuse, rebuilds and the fallback.

struct Stamp {
    // A replacement file gets another inode while the first still exists, and rewriting in place
    // moves the modification time. Together they show whether an entry was built again.
    ino_t inode;
    timespec mtime;
};
Stamp stamp(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return {st.st_ino, st.st_mtim};
}
bool same(const Stamp& a, const Stamp& b) {
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

TEST(ShpIndex, ReusedThroughAnotherPathAndAfterCloseWithItsNote) {
    Fixture f;
    Bytes bytes = shp_bytes({sets::point(1, 1), sets::point(2, 2)});
    // The header claims 1,000 words, or 2,000 bytes, and nothing follows it. The walk stops there
    // and leaves a note, so this test can also follow the note through the cache.
    append_raw_record(bytes, 1000, {});
    const auto shp = f.write("a.shp", bytes);
    std::filesystem::create_directory_symlink(f.tmp.dir, f.tmp.dir / "link");
    const std::string note = "the .shp ends partway through record 3; the rest are left out";

    std::vector<std::string> notes;
    std::filesystem::path first;
    Stamp built{};
    {
        ShpSpatialIndex idx = open_index(shp, notes);
        first = idx.database_path();
        built = stamp(first);
        // A second open while the first is held, through a linked folder.
        std::vector<std::string> again;
        // The path goes through a link to the folder and a "." part. Reaching the same database
        // means that the key is made from the resolved path and not from the text given.
        ShpSpatialIndex other = open_index(f.tmp.dir / "link" / "." / "a.shp", again);
        EXPECT_EQ(other.database_path(), first);
        // The note is expected from a reused entry as well, so the warning about a cut file does
        // not vanish after the first open.
        EXPECT_EQ(again, std::vector<std::string>{note});
    }
    EXPECT_EQ(notes, std::vector<std::string>{note});
    std::vector<std::string> later;
    // Both earlier indexes were closed at the end of the block, so this open finds the entry on
    // disk without anyone holding it.
    ShpSpatialIndex idx = open_index(shp, later);
    EXPECT_EQ(idx.database_path(), first);
    EXPECT_TRUE(same(stamp(first), built)) << "the entry was built again";
    EXPECT_EQ(later, std::vector<std::string>{note});
    EXPECT_EQ(f.entries().size(), 1u);
    EXPECT_EQ(idx.count(), 2u);
}

TEST(ShpIndex, TouchedFileGetsNewEntry) {
    Fixture f;
    const auto shp = f.write("a.shp", shp_bytes({sets::point(1, 1)}));
    // Two set times one second apart make the change certain; the size and the contents stay the
    // same, so the time alone has to lead to the new entry.
    set_mtime(shp, 1'000'000);
    std::vector<std::string> notes;
    std::filesystem::path first;
    {
        ShpSpatialIndex idx = open_index(shp, notes);
        first = idx.database_path();
    }
    set_mtime(shp, 1'000'001);
    ShpSpatialIndex idx = open_index(shp, notes);
    EXPECT_NE(idx.database_path(), first);
    const std::string a = first.filename().string(), b = idx.database_path().filename().string();
    // Same path: the first half of the key stays.
    EXPECT_EQ(a.substr(0, 12 + 17), b.substr(0, 12 + 17));
    // The entry for the old time is still there, since this open does not remove it.
    EXPECT_EQ(f.entries().size(), 2u);
    EXPECT_TRUE(notes.empty());
}

TEST(ShpIndex, DamagedEntriesAreBuiltAgainQuietly) {
    // Some statements leave values that read well but contradict the file or each other, such as 3
    // covered records out of 2. Others leave values of the wrong type or range, or take away a row
    // or a table that the index needs.
    const char* damage[] = {
        "UPDATE metadata SET covered = 3",
        "UPDATE metadata SET bounds = '[1,2,3]'",
        "UPDATE metadata SET bounds = 'oops'",
        "UPDATE metadata SET signature = signature || 'x'",
        "UPDATE metadata SET count = -1",
        "UPDATE metadata SET count = 4294967296",
        "UPDATE metadata SET note = NULL",
        "DELETE FROM metadata",
        "DROP TABLE records",
        "DROP TABLE bounds",
    };
    for (const char* sql : damage) {
        SCOPED_TRACE(sql);
        Fixture f;
        const auto shp = f.write("a.shp", shp_bytes({sets::point(1, 1), sets::null_shape()}));
        std::vector<std::string> notes;
        std::filesystem::path path;
        {
            // The block closes the index before the entry is changed from outside, so the damage
            // is met by a new open and not by one in use.
            ShpSpatialIndex idx = open_index(shp, notes);
            path = idx.database_path();
        }
        Db(path.string()).exec(sql);
        ShpSpatialIndex idx = open_index(shp, notes);
        // The entry can be made again from the .shp, so the damage gives the caller no note and no
        // scanning form.
        EXPECT_TRUE(notes.empty());
        ASSERT_TRUE(idx.cached());
        EXPECT_EQ(idx.count(), 2u);
        EXPECT_EQ(idx.covered(), 1u);
        Db db(idx.database_path().string(), SQLITE_OPEN_READONLY);
        // The value is read from the file and not from the index in memory, so it shows that the
        // repaired entry was stored.
        EXPECT_EQ(int_at(db, "SELECT covered FROM metadata"), 1);
        EXPECT_EQ(text_at(db, "SELECT bounds FROM metadata"), "[1.0,1.0,1.0,1.0]");
    }
}

TEST(ShpIndex, ChangeDuringBuildFallsBackToScanning) {
    Fixture f;
    const auto shp = f.write("a.shp", shp_bytes({sets::point(1, 1), sets::point(2, 2)}));
    set_mtime(shp, 5000);
    // The hook runs once the records have been walked, so the time moves from 5000 to 6000 after
    // the build has begun. The build has to notice that the file is no longer the one it started
    // from.
    index::testing::set_after_walk_hook([&] { set_mtime(shp, 6000); });
    std::vector<std::string> notes;
    auto idx = ShpSpatialIndex::open(shp, std::filesystem::file_size(shp), notes);
    // The hook is shared by the whole program and refers to local variables. It is cleared before
    // the first ASSERT, which could leave the function and let a later build call it.
    index::testing::set_after_walk_hook({});
    ASSERT_TRUE(idx);
    EXPECT_FALSE(idx->cached());
    EXPECT_EQ(idx->count(), 2u);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "spatial index unavailable (Shapefile: the .shp changed while its spatial "
                         "index was being built); reading the .shp by scanning record headers"});
    // Nothing half-built is left to be found: the next open builds afresh.
    std::vector<std::string> later;
    // With the hook gone the file holds still, so this open can build and keep an entry.
    ShpSpatialIndex again = open_index(shp, later);
    EXPECT_TRUE(again.cached());
    EXPECT_TRUE(later.empty());
}

// The caller read a shorter length than the file has now (it grew in
// between): an index of the short walk must not be kept under the new size.
TEST(ShpIndex, ALengthThatIsNotTheFilesSizeIsNotCached) {
    Fixture f;
    std::vector<Bytes> points;
    for (int i = 0; i < 10; ++i) points.push_back(sets::point(i, i));
    const auto shp = f.write("a.shp", shp_bytes(points));
    const std::uint64_t size = std::filesystem::file_size(shp);
    std::vector<std::string> notes;
    // 100 + 4 × 28 = 212 bytes end exactly after the fourth record, so the walk sees a well-formed
    // file and reports no cut. Only a comparison with the real size, 100 + 10 × 28 = 380, shows
    // the difference.
    auto early = ShpSpatialIndex::open(shp, 100 + 4 * 28, notes);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->cached());
    EXPECT_EQ(early->count(), 4u);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "spatial index unavailable (Shapefile: the .shp changed while its spatial "
                         "index was being built); reading the .shp by scanning record headers"});
    // No database may remain. Under the current size and time it would later be taken for an index
    // of all ten records.
    EXPECT_TRUE(f.entries().empty());
    std::vector<std::string> later;
    auto now = ShpSpatialIndex::open(shp, size, later);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->cached());
    EXPECT_EQ(now->count(), 10u);
    EXPECT_TRUE(later.empty());
}

// A configured root that is a file: the index lives in this user's folder
// of the temporary folder, as well as it would in the configured one.
TEST(ShpIndex, AnUnusableRootFallsBackToTheTemporaryFolder) {
    Fixture f;
    const auto shp = f.write("a.shp", shp_bytes({sets::point(1, 1), sets::point(2, 2)}));
    const std::filesystem::path tmp = f.tmp.dir / "tmp";
    std::filesystem::create_directories(tmp);
    std::ofstream(f.tmp.dir / "not-a-folder") << "x";
    ScopedEnv root("ORVELLA_SHP_CACHE", (f.tmp.dir / "not-a-folder").string());
    ScopedEnv temp("TMPDIR", tmp.string());
    const std::filesystem::path fallback = orvella::data::shp::index_cache::cache_dir();
    ASSERT_EQ(fallback, tmp / ("orvella-shp-index-" + std::to_string(::geteuid())));
    int builds = 0;
    // The hook fires once for each walk, which makes it a count of builds.
    index::testing::set_after_walk_hook([&] { ++builds; });
    std::vector<std::filesystem::path> files;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> notes;
        ShpSpatialIndex idx = open_index(shp, notes);
        EXPECT_TRUE(idx.cached()) << round;
        // The message is evaluated only when the check fails, so notes.front() is not reached on
        // an empty list.
        EXPECT_TRUE(notes.empty()) << round << ": " << notes.front();
        EXPECT_EQ(idx.count(), 2u);
        EXPECT_EQ(idx.database_path().parent_path(), fallback);
        files.push_back(idx.database_path());
    }
    index::testing::set_after_walk_hook({});
    EXPECT_EQ(builds, 1);  // the second open found the first one's entry
    EXPECT_EQ(files[0], files[1]);
    std::size_t stored = 0;
    for (const auto& e : std::filesystem::directory_iterator(fallback))
        stored += e.path().extension() == ".sqlite";
    EXPECT_EQ(stored, 1u);
    // The fixture points the cache here, but the override above takes its place, so the folder is
    // not even created.
    EXPECT_FALSE(std::filesystem::exists(f.cache));
}

TEST(ShpIndex, NoCacheLocationMeansScanning) {
    Fixture f;
    const auto shp = f.write("a.shp", shp_bytes({sets::point(1, 1)}));
    std::vector<std::string> notes;
    ShpSpatialIndex idx = open_scanning(f, shp, notes);
    EXPECT_FALSE(idx.cached());
    ASSERT_EQ(notes.size(), 1u);
    // The reason in the parentheses is left open; the start and the closing words are fixed.
    EXPECT_EQ(notes[0].rfind("spatial index unavailable (", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find("); reading the .shp by scanning record headers"), std::string::npos);
    // An unreadable .shp is the one thing open reports.
    std::vector<std::string> more;
    // Scanning needs the .shp too, so there is no form left to fall back to and open returns the
    // error itself.
    auto missing = ShpSpatialIndex::open(f.tmp.dir / "gone.shp", 100, more);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DataError::Kind::Io);
}

// ---------------------------------------------------------------------------
// Selection.

// Both forms of the index over one .shp.
struct BothForms {
    // The fixture is declared before the indexes, so they are closed before the folder they read
    // from goes away.
    Fixture f;
    std::filesystem::path shp;
    std::vector<std::string> notes;
    std::optional<ShpSpatialIndex> cached, scanning;
    explicit BothForms(const std::vector<Bytes>& contents) {
        shp = f.write("a.shp", shp_bytes(contents));
        cached.emplace(open_index(shp, notes));
        scanning.emplace(open_scanning(f, shp, notes));
        // Without these two checks, a failed cache or a blocked fallback would let the tests
        // compare one form with itself.
        EXPECT_TRUE(cached->cached());
        EXPECT_FALSE(scanning->cached());
    }
    // The pointers lead into this object, so they hold only as long as it lives and keeps its
    // place.
    std::vector<ShpSpatialIndex*> forms() { return {&*cached, &*scanning}; }
};

std::vector<Bytes> grid_points(int n) {
    std::vector<Bytes> out;
    // A row has 100 points, so id i lies at x = i % 100 and y = i / 100. Id 1000 is the first of
    // the eleventh row, at (0, 10).
    for (int i = 0; i < n; ++i) out.push_back(sets::point(i % 100, i / 100));
    return out;
}

std::vector<std::uint32_t> every(std::uint32_t step, std::uint32_t count, std::uint32_t below) {
    std::vector<std::uint32_t> out;
    // The list ends at whichever comes first, the number wanted or the end of the ids. With step
    // 17, id 17 × 58 = 986 is the last below 1001, which gives 59 ids.
    for (std::uint32_t i = 0; i < count && i * step < below; ++i) out.push_back(i * step);
    return out;
}

TEST(ShpIndexSelect, EvenSamplesByLimit) {
    // 1,001 points; the box leaves out the last one, so 1,000 match it.
    BothForms both(grid_points(1001));
    const RecordBox box{0, 0, 99, 9};
    const RecordBox whole{-1, -1, 1000, 1000};
    // The step is the total divided by the limit, rounded up: 1000 / 999 gives 2 and so 500 ids,
    // 1001 / 7 gives 143. A selection is complete when the total fits within the limit. A limit of
    // 0 still reports the total, and a box that meets nothing is complete with 0.
    const struct {
        std::optional<RecordBox> box;
        std::uint64_t limit;
        std::uint64_t total;
        bool complete;
        std::vector<std::uint32_t> ids;
    } cases[] = {
        {box, 1000, 1000, true, every(1, 1000, 1000)},
        {box, 999, 1000, false, every(2, 500, 1000)},
        {std::nullopt, 2000, 1001, true, every(1, 1001, 1001)},
        {whole, 1001, 1001, true, every(1, 1001, 1001)},
        {std::nullopt, 7, 1001, false, every(143, 7, 1001)},     // step 143: one lookup per id
        {whole, 60, 1001, false, every(17, 59, 1001)},           // step 17, 59 records exist
        {std::nullopt, 100, 1001, false, every(11, 100, 1001)},  // step 11: the modulo query
        {box, 0, 1000, false, {}},
        {RecordBox{500, 500, 600, 600}, 10, 0, true, {}},
    };
    for (ShpSpatialIndex* idx : both.forms()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "cached " << idx->cached() << " limit " << c.limit);
            ListSink sink;
            auto sel = idx->select(c.box, c.limit, sink);
            ASSERT_TRUE(sel) << sel.error().to_text();
            EXPECT_EQ(*sel, (Selection{c.total, c.complete}));
            EXPECT_EQ(sink.ids(), c.ids);
        }
    }
}

// A damaged entry whose records table lost rows: box selections leave those
// records out, of the offers and of the total, before the sample is taken.
TEST(ShpIndexSelect, RecordsWithoutAPlaceAreLeftOutOfBoxSelections) {
    BothForms both(grid_points(1001));
    {
        Db db(both.cached->database_path().string());
        // The rows in bounds stay, so the box query still finds these three ids. They drop out for
        // want of a place in the file, which leaves 1000 - 3 = 997.
        db.exec("DELETE FROM records WHERE id IN (10, 20, 999)");
    }
    const RecordBox box{0, 0, 99, 9};  // ids 0 to 999
    std::vector<std::uint32_t> kept;
    for (std::uint32_t i = 0; i < 1000; ++i)
        if (i != 10 && i != 20 && i != 999) kept.push_back(i);
    ListSink all;
    auto walked = both.cached->for_each_match(box, all);
    ASSERT_TRUE(walked) << walked.error().to_text();
    EXPECT_EQ(*walked, (Selection{997, true}));
    EXPECT_EQ(all.ids(), kept);
    // The steps follow from the 997 records that remain: 997 / 996 rounds up to 2 and 997 / 100 to
    // 10. A step of 0 stands for no ids at all.
    const struct {
        std::uint64_t limit;
        bool complete;
        std::size_t step;
    } cases[] = {{997, true, 1}, {998, true, 1}, {996, false, 2}, {100, false, 10}, {0, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        ListSink sink;
        auto sel = both.cached->select(box, c.limit, sink);
        ASSERT_TRUE(sel) << sel.error().to_text();
        EXPECT_EQ(*sel, (Selection{997, c.complete}));
        std::vector<std::uint32_t> expect;
        // The step counts along the remaining records, not along the ids. With step 2 the sample
        // runs 0, 2, 4, 6, 8 and then 11, since the loss of id 10 moves the later ones up by one.
        for (std::size_t k = 0; c.step && k < kept.size() && expect.size() < c.limit; k += c.step)
            expect.push_back(kept[k]);
        EXPECT_EQ(sink.ids(), expect);
    }
}

TEST(ShpIndexSelect, SmallCountsStepOverAndUnderFifteen) {
    BothForms both(grid_points(100));
    for (ShpSpatialIndex* idx : both.forms()) {
        ListSink six, seven;
        // 100 / 6 rounds up to a step of 17 and 100 / 7 to one of 15, so the two calls fall on
        // either side of a step of 16.
        ASSERT_TRUE(idx->select(std::nullopt, 6, six));
        ASSERT_TRUE(idx->select(std::nullopt, 7, seven));
        EXPECT_EQ(six.ids(), (std::vector<std::uint32_t>{0, 17, 34, 51, 68, 85}));
        EXPECT_EQ(seven.ids(), (std::vector<std::uint32_t>{0, 15, 30, 45, 60, 75, 90}));
        // Offsets and lengths come with the ids: record i starts at 100 + 28 i.
        EXPECT_EQ(six.offers[1], (ListSink::Offer{17, 100 + 28 * 17 + 8, 20}));
    }
}

TEST(ShpIndexSelect, EdgesTouchAndBoxlessRecords) {
    // The last box runs from x = 5 back to x = 4, so it gets no row in bounds and the cached form
    // cannot find it. Scanning compares the sides as stored: for a query from 3.5 to 5.5, 5 is not
    // past 5.5 and 4 is not before 3.5, so it matches.
    BothForms both(
        {box_record(0, 0, 1, 1), sets::null_shape(), sets::point(3, 3), box_record(5, 0, 4, 1)});
    const struct {
        std::optional<RecordBox> box;
        std::vector<std::uint32_t> cached_ids, scan_ids;
    } cases[] = {
        {RecordBox{1, 1, 2, 2}, {0}, {0}},            // corner
        {RecordBox{-1, 0.5f, 0, 0.75f}, {0}, {0}},    // edge
        {RecordBox{1.0001f, 0, 2.9999f, 5}, {}, {}},  // the gap between
        {RecordBox{-10, -10, 10, 10},
         {0, 2},
         {0, 2, 3}},                                 // inverted box matches only when scanning
        {RecordBox{3.5f, 0, 5.5f, 1}, {}, {3}},      // spans the inverted box
        {std::nullopt, {0, 1, 2, 3}, {0, 1, 2, 3}},  // without a box, every record
        {RecordBox{2, 2, 1, 1}, {}, {}},             // an inverted query meets nothing
    };
    for (const auto& c : cases) {
        ListSink cached, scan;
        // The limit of 100 is far above the four records, so select samples nothing and can be
        // compared with a full traversal.
        ASSERT_TRUE(both.cached->select(c.box, 100, cached));
        ASSERT_TRUE(both.scanning->for_each_match(c.box, scan));
        EXPECT_EQ(cached.ids(), c.cached_ids);
        EXPECT_EQ(scan.ids(), c.scan_ids);
    }
    // The box covers the whole extent, but a record lacks a box: still filtered.
    EXPECT_EQ(both.cached->covered(), 2u);
    ListSink all;
    auto sel = both.cached->for_each_match(RecordBox{-10, -10, 10, 10}, all);
    ASSERT_TRUE(sel);
    // Taking each record because the query holds the whole extent would give 4 here. The total of
    // 2 shows that the boxes were still consulted.
    EXPECT_EQ(*sel, (Selection{2, true}));
}

TEST(ShpIndexSelect, SinkErrorStopsAtOnce) {
    BothForms both(grid_points(50));
    for (ShpSpatialIndex* idx : both.forms()) {
        // All 50 points lie at y = 0. Without a box the limit of 40 forces a step of 2; the box
        // matches ids 0 to 20, which fit the limit. Both give more offers than the sink accepts.
        for (std::optional<RecordBox> box :
             {std::optional<RecordBox>(), std::optional(RecordBox{0, 0, 20, 0})}) {
            ListSink sink;
            sink.fail_at = 3;
            auto sel = idx->select(box, 40, sink);
            ASSERT_FALSE(sel);
            // The sink's own error has to come back unchanged, without the index putting its own
            // words around it.
            EXPECT_EQ(sel.error(), DataError::message("sink is full"));
            EXPECT_EQ(sink.offers.size(), 3u);
            ListSink traversal;
            traversal.fail_at = 5;
            auto all = idx->for_each_match(box, traversal);
            ASSERT_FALSE(all);
            EXPECT_EQ(traversal.offers.size(), 5u);
        }
    }
}

TEST(ShpIndexSelect, ThrowingSinkPoisonsTheLock) {
    BothForms both(grid_points(20));
    ListSink thrower;
    // A limit of 10 over 20 records gives a step of 2, so ids 0 and 2 are stored and the third
    // push throws in the middle of the selection.
    thrower.throw_at = 2;
    EXPECT_THROW((void)both.cached->select(std::nullopt, 10, thrower), std::runtime_error);
    ListSink after;
    // The exception left select while its lock was held. Later selections on this index report an
    // error and offer nothing.
    auto sel = both.cached->select(std::nullopt, 10, after);
    ASSERT_FALSE(sel);
    EXPECT_EQ(sel.error().to_text(), "Shapefile: spatial index lock is poisoned");
    EXPECT_TRUE(after.offers.empty());
    ListSink traversal;
    // The full traversal still succeeds after this and offers all 20 records, so it must not
    // depend on the poisoned lock.
    auto all = both.cached->for_each_match(std::nullopt, traversal);
    ASSERT_TRUE(all);
    EXPECT_EQ(traversal.offers.size(), 20u);
}

TEST(ShpIndexSelect, ConcurrentSelectionsAgree) {
    BothForms both(grid_points(3000));
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts, and each thread writes just its
    // own element, so no lock is needed here.
    std::vector<std::size_t> seen(8);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            ListSink sink;
            // Odd threads select and even ones traverse, so the two calls overlap on one index.
            // The limit of 5,000 is above the 50 × 30 = 1,500 matches, so both should offer the
            // same number.
            auto sel = t % 2 ? both.cached->select(RecordBox{0, 0, 49, 29}, 5000, sink)
                             : both.cached->for_each_match(RecordBox{0, 0, 49, 29}, sink);
            // An error is recorded as 0, which cannot equal the expected 1,500.
            seen[t] = sel ? sink.offers.size() : 0;
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t n : seen) EXPECT_EQ(n, 1500u);
}

// Random boxes over random records against a plain loop over the same boxes.
TEST(ShpIndexSelect, MatchesBruteForceOnRandomBoxes) {
    std::mt19937 rng(26);
    std::uniform_int_distribution<int> coord(-4000, 4000), size(0, 400);
    std::vector<Bytes> contents;
    std::vector<std::optional<RecordBox>> boxes;
    for (int i = 0; i < 3000; ++i) {
        // Multiples of 1/8: exact as floats, so the stored boxes are these.
        const float x = coord(rng) / 8.0f, y = coord(rng) / 8.0f;
        // Out of ten records one has no shape, two are points and seven are boxes with sides of 0
        // to 50.
        switch (i % 10) {
            case 0:
                contents.push_back(sets::null_shape());
                boxes.push_back(std::nullopt);
                break;
            case 1:
            case 2:
                contents.push_back(sets::point(x, y));
                boxes.push_back(RecordBox{x, y, x, y});
                break;
            default: {
                const float w = size(rng) / 8.0f, h = size(rng) / 8.0f;
                contents.push_back(box_record(x, y, x + w, y + h));
                boxes.push_back(RecordBox{x, y, x + w, y + h});
            }
        }
    }
    BothForms both(contents);
    for (int q = 0; q < 40; ++q) {
        const float x = coord(rng) / 8.0f, y = coord(rng) / 8.0f;
        // The query is made of eighths as well, with sides of 0 to 100, so edges that meet exactly
        // do occur and no rounding blurs them.
        const RecordBox query{x, y, x + size(rng) * 2 / 8.0f, y + size(rng) * 2 / 8.0f};
        std::vector<std::uint32_t> expect;
        for (std::uint32_t i = 0; i < boxes.size(); ++i) {
            // Touching counts as a match, as it must in both forms.
            if (boxes[i] && query.touches_or_overlaps(*boxes[i])) expect.push_back(i);
        }
        const std::uint64_t limit = 1 + q * 7;
        // This is division rounded up, with at least 1 so that an empty result does not give a
        // step of 0. The limits run from 1 to 274, so some queries are sampled and others can come
        // back whole.
        const std::uint64_t step = std::max<std::uint64_t>(1, (expect.size() + limit - 1) / limit);
        std::vector<std::uint32_t> sample;
        for (std::size_t k = 0; k < expect.size() && sample.size() < limit; k += step)
            sample.push_back(expect[k]);
        for (ShpSpatialIndex* idx : both.forms()) {
            ListSink all, some;
            auto a = idx->for_each_match(query, all);
            auto s = idx->select(query, limit, some);
            ASSERT_TRUE(a && s);
            EXPECT_EQ(all.ids(), expect) << "query " << q;
            EXPECT_EQ(some.ids(), sample) << "query " << q;
            // The total counts the matches and not the offers, so it stays the same when the limit
            // cuts the sample.
            EXPECT_EQ(s->total, expect.size());
        }
    }
}

// Points written by GDAL, selected by box, against ogrinfo's own box filter.
TEST(ShpIndexSelect, AgreesWithOgrinfoOnAGdalShapefile) {
    auto ogr2ogr = orvella::tests::gdal_program("ogr2ogr");
    auto ogrinfo = orvella::tests::gdal_program("ogrinfo");
    if (!ogr2ogr || !ogrinfo) GTEST_SKIP() << "gdal-bin is not installed";
    Fixture f;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-800, 800);
    {
        // The inner block closes the file, which writes out the last rows before ogr2ogr reads it.
        std::ofstream csv(f.tmp.dir / "pts.csv");
        csv << "name,x,y\n";
        for (int i = 0; i < 2000; ++i)
            csv << "p" << i << "," << coord(rng) / 4.0 << "," << coord(rng) / 4.0 << "\n";
    }
    const auto shp = f.tmp.dir / "pts.shp";
    // The two open options tell the CSV driver which columns hold the coordinates; without them
    // the rows would have no geometry.
    auto made = orvella::tests::run_program(
        *ogr2ogr, {"-f", "ESRI Shapefile", shp.string(), (f.tmp.dir / "pts.csv").string(), "-oo",
                   "X_POSSIBLE_NAMES=x", "-oo", "Y_POSSIBLE_NAMES=y", "-nln", "pts"});
    ASSERT_TRUE(made.exited) << made.output;
    std::vector<std::string> notes;
    ShpSpatialIndex idx = open_index(shp, notes);
    EXPECT_EQ(idx.count(), 2000u);
    EXPECT_TRUE(notes.empty());
    for (const RecordBox box : {RecordBox{-50, -50, 25.25f, 80}, RecordBox{100, -200, 101, 200}}) {
        // -spat takes minimum x, minimum y, maximum x and maximum y. std::to_string prints six
        // decimals, enough to hand over 25.25 exactly.
        auto run = orvella::tests::run_program(
            *ogrinfo,
            {"-ro", "-al", "-q", "-spat", std::to_string(box.min_x), std::to_string(box.min_y),
             std::to_string(box.max_x), std::to_string(box.max_y), shp.string()});
        ASSERT_TRUE(run.exited) << run.output;
        std::vector<std::uint32_t> expect;
        // ogrinfo heads each feature with this text and its number. Shapefile features are
        // numbered from 0 in file order, so the numbers can be compared with the index's ids.
        const std::string tag = "OGRFeature(pts):";
        for (std::size_t at = run.output.find(tag); at != std::string::npos;
             at = run.output.find(tag, at + 1)) {
            // std::stoul stops at the first character that is no digit, so the rest of the output
            // after the number does no harm.
            expect.push_back(
                static_cast<std::uint32_t>(std::stoul(run.output.substr(at + tag.size()))));
        }
        ListSink sink;
        ASSERT_TRUE(idx.for_each_match(box, sink));
        EXPECT_EQ(sink.ids(), expect);
        // Without this, two empty lists would count as agreement, for instance if the output no
        // longer held the tag.
        EXPECT_FALSE(expect.empty());
    }
}

}  // namespace shp_index_test
