/*
 * Checks a reader of SQLite database images against the SQLite library and against images damaged
 * on purpose. A typical test builds a file with make_db, adds rows, calls load to take the bytes,
 * and then either compares both readers row by row through expect_same_rows or patches the bytes
 * and compares the error text from walk_all. The order matters: load has to follow the last write,
 * because the reader works on the bytes in memory while the library opens the file. The tests for
 * damaged trees first read the undamaged image, so an error can be put down to the patch.
 */
#include "data/sqlite/sqlite_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/sqlite/sqlite_oracle.hpp"
#include "temp_dir.hpp"

namespace orvella::data::sqlite {
namespace {

namespace so = tests::sqlite_oracle;
using Bytes = std::vector<std::uint8_t>;

// Errors about damaged content start with this text. The messages for a wrong magic string and for
// UTF-16 databases come without it.
const std::string kPrefix = "not a readable SQLite database: ";

// A database made by the library in a fresh folder, with its bytes.
struct Made {
    // Must stay the first member: members are initialised in the order of declaration and `path`
    // is built from `dir`.
    tests::TempDir dir;
    std::string path = dir.at("db.sqlite");
    Bytes bytes;
};

// Creates a database with the page size and reserved bytes given, runs the
// setup on it and reads its bytes.
void make_db(Made& m, int page_size, const std::string& setup, int reserved = 0) {
    so::Db db(m.path);
    // The page size takes effect only while the database is still empty, so this runs before the
    // setup creates a table.
    db.exec("PRAGMA page_size = " + std::to_string(page_size) + "; PRAGMA journal_mode = OFF;");
    if (reserved > 0) {
        // A copy, because the library writes the previous reserve back through the pointer it is
        // given.
        int n = reserved;
        ASSERT_EQ(sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &n),
                  SQLITE_OK);
    }
    db.exec(setup);
}

// Takes a snapshot of the file. make_db leaves `bytes` empty, so a test calls this once its rows
// are written; later writes to the file don't reach the image.
void load(Made& m) {
    m.bytes = so::file_bytes(m.path);
}

// The result points into the caller's vector and is valid only while that vector lives unchanged;
// nullptr when no table has the name.
const SqliteTable* find_table(const std::vector<SqliteTable>& tables, const std::string& name) {
    for (const auto& t : tables) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Quotes inside the name aren't doubled, so a name passed here must not hold one.
std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// Every row of the table through our reader and through the library, in
// b-tree order, compared value by value. Virtual generated columns are Null
// in our rows (they are computed, not stored).
void expect_same_rows(const Made& m, const std::string& table, const std::string& order_by,
                      std::size_t expect_rows) {
    SCOPED_TRACE(table);
    auto reader = SqliteFileReader::open(m.bytes);
    ASSERT_TRUE(reader) << reader.error();
    auto tables = reader->tables();
    ASSERT_TRUE(tables) << tables.error();
    const SqliteTable* t = find_table(*tables, table);
    ASSERT_NE(t, nullptr);
    // The select list follows the reader's own column order. A virtual column becomes the literal
    // NULL, which keeps its position, so both sides have rows of the same width.
    std::string columns;
    for (const auto& c : t->schema.columns) {
        if (!columns.empty()) columns += ", ";
        columns += c.is_virtual ? "NULL" : quoted(c.name);
    }
    so::Db db(m.path, SQLITE_OPEN_READONLY);
    const auto want =
        db.rows("SELECT " + columns + " FROM " + quoted(table) + " ORDER BY " + order_by);
    std::vector<std::vector<RecordValue>> got;
    // The visitor answers whether to stop: false goes on to the next row, true ends the walk.
    auto walked = reader->for_each_row(*t, [&](std::vector<RecordValue>& row) {
        got.push_back(row);
        return false;
    });
    ASSERT_TRUE(walked) << walked.error();
    // The fixed count is compared first. Without it, a table that both sides find empty would
    // pass.
    ASSERT_EQ(got.size(), expect_rows);
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << "row " << i;
    }
}

// Inserts `rows` rows of mixed values into t(id INTEGER PRIMARY KEY, n INTEGER,
// r REAL, s TEXT, b BLOB), with payloads from tiny to `max_blob` bytes.
void fill_mixed(Made& m, int rows, std::size_t max_blob) {
    so::Db db(m.path);
    db.exec("BEGIN");
    std::uint32_t x = 7;
    for (int i = 0; i < rows; ++i) {
        // A linear congruential step with a fixed seed, so each run gets the same rows. The
        // unsigned product wraps modulo 2^32 by definition.
        x = x * 1664525u + 1013904223u;
        // Rows 0, 17, 34 and so on get a blob at most 96 bytes below max_blob, the others one
        // under 700 bytes. max_blob must be at least 96, or the unsigned subtraction could wrap
        // round.
        const std::size_t blob_size = (i % 17 == 0) ? max_blob - (x % 97) : x % 700;
        // x is below 2^32, so the shifted value stays below 2^63 and fits the signed type. The
        // result needs the wide integer encodings that small numbers don't reach.
        const std::int64_t big = (static_cast<std::int64_t>(x) << 31) ^ (i * 977);
        // The ids are distinct but not inserted in key order: i = 0 gives -1, 1 gives 5, 2 gives 8
        // and 5 gives -16. Negative rowids take the longest varint, nine bytes. The "é" at the end
        // of the text is two bytes in UTF-8, so its length in bytes differs from its length in
        // characters.
        std::vector<so::RecordValue> params{
            so::integer(i % 5 == 0 ? -i * 3 - 1 : i * 3 + 2),
            (i % 7 == 0) ? so::null() : so::integer(i % 2 ? big : -big),
            so::real(0.25 + i * 1.5),
            so::text(std::string(x % 900, static_cast<char>('a' + i % 26)) + "é"),
            so::blob(so::pattern(blob_size, x)),
        };
        db.run("INSERT INTO t VALUES (?, ?, ?, ?, ?)", params);
    }
    db.exec("COMMIT");
}

TEST(SqliteFileReader, MatchesTheLibraryAtEveryPageSize) {
    for (int page_size : {512, 1024, 4096, 65536}) {
        SCOPED_TRACE(page_size);
        Made m;
        make_db(m, page_size,
                "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, r REAL, s TEXT, b BLOB);");
        // The large blobs have at least 99,904 bytes, more than the largest page, so overflow
        // chains occur at all four page sizes.
        fill_mixed(m, 300, 100'000);
        load(m);
        expect_same_rows(m, "t", "rowid", 300);
    }
}

TEST(SqliteFileReader, MatchesTheLibraryWithReservedBytes) {
    // 32 reserved bytes leave 480 usable ones in a 512-byte page, the smallest size the format
    // allows; the header test below has 33 refused.
    for (int reserved : {32, 8}) {
        Made m;
        make_db(m, 512,
                "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, r REAL, s TEXT, b BLOB);",
                reserved);
        fill_mixed(m, 120, 5'000);
        load(m);
        // Byte 20 of the header holds the reserve. The check shows that the library took the
        // request, without which the rest would test ordinary pages.
        ASSERT_EQ(m.bytes[20], reserved);
        auto reader = SqliteFileReader::open(m.bytes);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(reader->usable_size(), 512u - reserved);
        expect_same_rows(m, "t", "rowid", 120);
    }
}

TEST(SqliteFileReader, ReadsADeepTreeAndAFreeList) {
    Made m;
    make_db(m, 512,
            "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, r REAL, s TEXT, b BLOB);"
            "CREATE TABLE small(v TEXT);");
    {
        so::Db db(m.path);
        db.exec("BEGIN");
        // 7919 and 20,000 have no common factor, so i * 7919 % 20'000 gives each number below
        // 20,000 once, in scattered order: 0, 7919, 15838, 3757. Rowids still count up from 1.
        for (int i = 0; i < 20'000; ++i) {
            db.run("INSERT INTO small VALUES (?)",
                   {so::text("row " + std::to_string(i * 7919 % 20'000))});
        }
        db.exec("COMMIT");
    }
    fill_mixed(m, 400, 3'000);
    {
        // Pages freed by deletes stay on the free list (no vacuum).
        so::Db db(m.path);
        db.exec("DELETE FROM t WHERE id % 3 = 0; DELETE FROM small WHERE rowid % 4 = 1;");
        auto freelist = db.rows("PRAGMA freelist_count");
        // Without a free page the test would not cover what its name says, so this is fatal.
        ASSERT_GT(*freelist[0][0].integer(), 0);
    }
    load(m);
    // Rowids 1, 5, 9 up to 19,997 are gone from `small`, 5,000 of the 20,000.
    expect_same_rows(m, "small", "rowid", 15'000);
    so::Db db(m.path, SQLITE_OPEN_READONLY);
    const auto count = db.rows("SELECT count(*) FROM t");
    expect_same_rows(m, "t", "rowid", static_cast<std::size_t>(*count[0][0].integer()));
}

// Key (c, a) in another order than the columns; long keys overflow the
// interior cells of the index b-tree at page size 512.
void make_without_rowid(Made& m) {
    make_db(m, 512,
            "CREATE TABLE w(a TEXT, b INTEGER, c BLOB, d REAL, PRIMARY KEY (c, a)) WITHOUT ROWID;"
            "CREATE TABLE k(name TEXT PRIMARY KEY, v) WITHOUT ROWID;");
    so::Db db(m.path);
    db.exec("BEGIN");
    for (int i = 0; i < 3'000; ++i) {
        // Every fiftieth key has 1,500 bytes, far over the 102 that an index cell keeps on a
        // 512-byte page; the others have 1 to 40.
        const std::size_t key_len = (i % 50 == 0) ? 1'500 : 1 + i % 40;
        // Every eighth value of d is a whole number, such as 1.0 at i = 7. SQLite stores those as
        // integers in a REAL column, a case that the values of fill_mixed never reach.
        db.run("INSERT INTO w VALUES (?, ?, ?, ?)",
               {so::text("a" + std::to_string(i % 13)), so::integer(i * 31 - 5000),
                so::blob(so::pattern(key_len, static_cast<std::uint32_t>(i))),
                so::real(i / 8.0 + 0.125)});
        // The number at the end makes each name unique, whatever the count of k's before it. The
        // longest names pass 102 bytes and overflow as well.
        db.run("INSERT INTO k VALUES (?, ?)",
               {so::text(std::string(i % 200, 'k') + std::to_string(i)), so::integer(i)});
    }
    db.exec("COMMIT");
}

TEST(SqliteFileReader, ReadsWithoutRowidTablesInKeyOrder) {
    Made m;
    make_without_rowid(m);
    load(m);
    auto reader = SqliteFileReader::open(m.bytes);
    ASSERT_TRUE(reader);
    auto tables = reader->tables();
    ASSERT_TRUE(tables) << tables.error();
    const SqliteTable* w = find_table(*tables, "w");
    ASSERT_NE(w, nullptr);
    // A record holds the key columns first, in key order, then the others as declared. So its
    // fields are c, a, b, d, given here as column positions.
    EXPECT_EQ(w->schema.key_order, (std::vector<std::size_t>{2, 0, 1, 3}));
    // These tables have no rowid to sort by, so the library is asked for primary key order, which
    // is the order of the b-tree.
    expect_same_rows(m, "w", "c, a", 3'000);
    expect_same_rows(m, "k", "name", 3'000);
}

TEST(SqliteFileReader, MapsGeneratedAndAddedColumns) {
    Made m;
    make_db(m, 1024,
            "CREATE TABLE g(id INTEGER PRIMARY KEY, x INTEGER, v AS (x * 2), s AS (x + 1) STORED, "
            "y TEXT);"
            "INSERT INTO g(x, y) VALUES (1, 'one'), (2, NULL), (-7, 'seven');"
            "ALTER TABLE g ADD COLUMN late TEXT;"
            "INSERT INTO g(x, y, late) VALUES (9, 'nine', 'here');");
    load(m);
    expect_same_rows(m, "g", "rowid", 4);
    auto reader = SqliteFileReader::open(m.bytes);
    auto tables = reader->tables();
    ASSERT_TRUE(tables);
    const SqliteTable* g = find_table(*tables, "g");
    ASSERT_NE(g, nullptr);
    std::vector<std::vector<RecordValue>> rows;
    // A second walk for fixed expectations: expect_same_rows selects NULL for the virtual column,
    // and here the values are spelled out. The columns are id, x, v, s, y, late, so index 3 is s =
    // x + 1 = 2 for the first row.
    ASSERT_TRUE(reader->for_each_row(*g, [&](std::vector<RecordValue>& row) {
        rows.push_back(row);
        return false;
    }));
    // The stored generated column has its value; the virtual one is Null;
    // rows written before the column was added have Null in it.
    EXPECT_EQ(rows[0][0], so::integer(1));
    EXPECT_TRUE(rows[0][2].is_null());
    EXPECT_EQ(rows[0][3], so::integer(2));
    EXPECT_TRUE(rows[0][5].is_null());
    EXPECT_EQ(rows[3][5], so::text("here"));
}

// The named table of the image as our reader lists it.
std::optional<SqliteTable> table_named(const Bytes& image, const std::string& name) {
    auto reader = SqliteFileReader::open(image);
    if (!reader) return std::nullopt;
    auto tables = reader->tables();
    if (!tables) return std::nullopt;
    const SqliteTable* t = find_table(*tables, name);
    // Returns a copy, because `t` points into the local list. A failed open, a failed listing and
    // an unknown name all give nullopt.
    return t ? std::optional<SqliteTable>(*t) : std::nullopt;
}

// Every row of the named table through our reader.
std::vector<std::vector<RecordValue>> rows_of(const Bytes& image, const std::string& name) {
    std::vector<std::vector<RecordValue>> rows;
    const auto t = table_named(image, name);
    EXPECT_TRUE(t) << name;
    if (!t) return rows;
    // The reader is a temporary that lives until the end of this full expression, long enough for
    // the whole walk.
    auto walked =
        SqliteFileReader::open(image)->for_each_row(*t, [&](std::vector<RecordValue>& row) {
            rows.push_back(row);
            return false;
        });
    EXPECT_TRUE(walked) << walked.error();
    return rows;
}

TEST(SqliteFileReader, TakesOnlyTheFieldsItsColumnsName) {
    // Records written with four fields, read through schemas that name fewer:
    // the fields past those named are not read, and the virtual column is Null.
    Made m;
    // Rewriting the sql text in sqlite_schema changes what the columns are called and how many
    // there are, while the records on the pages keep their four fields.
    make_db(m, 4096,
            "CREATE TABLE t(a, b, c, d);"
            "CREATE TABLE w(a TEXT, b INTEGER, c, d, PRIMARY KEY (b)) WITHOUT ROWID;"
            "INSERT INTO t VALUES (1, 'two', 3, 4), (5, 'six', 7, 8);"
            "INSERT INTO w VALUES ('x', 20, 'c', 'd'), ('y', 10, 'c', 'd');"
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_schema SET sql = 'CREATE TABLE t(a, v AS (a + 1), b)' WHERE name = 't';"
            "UPDATE sqlite_schema SET sql = 'CREATE TABLE w(a TEXT, b INTEGER, v AS (b * 2),"
            " PRIMARY KEY (b)) WITHOUT ROWID' WHERE name = 'w';");
    load(m);
    const auto w = table_named(m.bytes, "w");
    ASSERT_TRUE(w);
    // The virtual column, index 2, has no place in the record and so is absent from the key order.
    EXPECT_EQ(w->schema.key_order, (std::vector<std::size_t>{1, 0}));
    using Rows = std::vector<std::vector<RecordValue>>;
    // The record (1, 'two', 3, 4) read as (a, v, b): a takes field 0, v takes none, and b takes
    // field 1. Counting v as a field would put 3 in b.
    EXPECT_EQ(rows_of(m.bytes, "t"), (Rows{{so::integer(1), so::null(), so::text("two")},
                                           {so::integer(5), so::null(), so::text("six")}}));
    // Key order: the record holds (b, a, c, d); the schema lists b and a.
    EXPECT_EQ(rows_of(m.bytes, "w"), (Rows{{so::text("y"), so::integer(10), so::null()},
                                           {so::text("x"), so::integer(20), so::null()}}));
}

TEST(SqliteFileReader, ListsOnlyOrdinaryTablesInSchemaOrder) {
    Made m;
    // Besides tables, the schema gets a view, an index, a trigger and a virtual table, none of
    // which may be listed. The statement of `broken` is cut down to one without columns, and the
    // table is then left out instead of failing the listing.
    make_db(m, 4096,
            "CREATE TABLE first(a);"
            "CREATE VIEW v AS SELECT * FROM first;"
            "CREATE INDEX i ON first(a);"
            "CREATE TRIGGER tr AFTER INSERT ON first BEGIN SELECT 1; END;"
            "CREATE VIRTUAL TABLE f USING fts5(body);"
            "CREATE TABLE second(id INTEGER PRIMARY KEY, b);"
            "CREATE TABLE broken(x);"
            "CREATE TABLE third(y);"
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_schema SET sql = 'CREATE TABLE broken' WHERE name = 'broken';");
    load(m);
    auto reader = SqliteFileReader::open(m.bytes);
    ASSERT_TRUE(reader);
    auto tables = reader->tables();
    ASSERT_TRUE(tables) << tables.error();
    std::vector<std::string> names;
    for (const auto& t : *tables) names.push_back(t.name);
    // fts5 keeps its data in ordinary shadow tables, which are listed.
    std::vector<std::string> want{"first",     "f_data",   "f_idx",  "f_content",
                                  "f_docsize", "f_config", "second", "third"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(find_table(*tables, "second")->schema.rowid_alias, std::optional<std::size_t>(0));
}

TEST(SqliteFileReader, ReportsABadRootPageAfterTheWalk) {
    Made m;
    make_db(m, 4096,
            "CREATE TABLE a(x); CREATE TABLE b(y); CREATE TABLE c(z);"
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_schema SET rootpage = 0 WHERE name = 'a';"
            "UPDATE sqlite_schema SET rootpage = -5 WHERE name = 'b';");
    load(m);
    auto reader = SqliteFileReader::open(m.bytes);
    ASSERT_TRUE(reader);
    auto tables = reader->tables();
    // One bad root fails the listing as a whole: no list comes back, although `c` still has a
    // sound root page.
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.error(), kPrefix + "a table's root page");
}

TEST(SqliteFileReader, KeepsSmallPayloadsOnThePageAndSpillsLargerOnes) {
    // Page size 512: X = 477 on table leaves, M = 39. A one-blob record of
    // n bytes has a 3-byte header when n is near 470.
    for (std::size_t payload : {std::size_t{477}, std::size_t{478}}) {
        Made m;
        make_db(m, 512, "CREATE TABLE t(b BLOB);");
        // The three header bytes are one for the header's size and two for the blob's type number,
        // 2 * 474 + 12 = 960, which is too big for a one-byte varint. So 474 blob bytes make a
        // payload of 477.
        const Bytes blob = so::pattern(payload - 3, 5);
        {
            so::Db db(m.path);
            db.run("INSERT INTO t VALUES (?)", {so::blob(blob)});
        }
        load(m);
        auto reader = SqliteFileReader::open(m.bytes);
        ASSERT_TRUE(reader);
        // The schema page and the leaf make two. One byte more than 477 needs a third page for the
        // overflow.
        EXPECT_EQ(reader->page_count(), payload == 477 ? 2u : 3u);
        expect_same_rows(m, "t", "rowid", 1);
    }
}

TEST(SqliteFileReader, StopsAtTheVisitorsWordBeforeReadingFurther) {
    Made m;
    make_db(m, 512, "CREATE TABLE t(v TEXT);");
    {
        so::Db db(m.path);
        db.exec("BEGIN");
        for (int i = 0; i < 200; ++i)
            db.run("INSERT INTO t VALUES (?)", {so::text(std::string(100, 'x'))});
        db.exec("COMMIT");
    }
    load(m);
    auto reader = SqliteFileReader::open(m.bytes);
    auto tables = reader->tables();
    ASSERT_TRUE(tables);
    // Copied from the sound image, so the walk over the damaged one doesn't depend on listing its
    // tables again.
    const SqliteTable t = (*tables)[0];
    // Break the last page of the file (a leaf far right in the tree).
    Bytes broken = m.bytes;
    // The first byte of a page is its kind. 0x0A marks an index leaf, which has no place in a
    // table's tree.
    broken[broken.size() - 512] = 0x0A;
    auto broken_reader = SqliteFileReader::open(broken);
    ASSERT_TRUE(broken_reader);
    int seen = 0;
    // Stopping early counts as success, and the damaged leaf goes unnoticed because the walk never
    // gets there. The full walk below reaches it and fails.
    EXPECT_TRUE(
        broken_reader->for_each_row(t, [&](std::vector<RecordValue>&) { return ++seen == 1; }));
    EXPECT_EQ(seen, 1);
    auto full = broken_reader->for_each_row(t, [](std::vector<RecordValue>&) { return false; });
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), kPrefix + "a table page of the wrong kind");
}

// ---- header ---------------------------------------------------------------

Bytes header_image(std::size_t size, std::uint16_t page_size_field, std::uint8_t reserved = 0,
                   std::uint32_t encoding = 1) {
    // Fields are written only where they fit whole, so a short size gives a header cut off before
    // a given field. What isn't written stays zero.
    Bytes b(size, 0);
    // Fifteen characters and the terminating zero, which belongs to the 16 bytes of the magic
    // string.
    const char magic[] = "SQLite format 3";
    std::memcpy(b.data(), magic, std::min<std::size_t>(size, 16));
    if (size >= 18) {
        b[16] = static_cast<std::uint8_t>(page_size_field >> 8);
        b[17] = static_cast<std::uint8_t>(page_size_field);
    }
    if (size >= 21) b[20] = reserved;
    if (size >= 60) {
        // The two middle bytes stay zero, which is enough for the encodings 0 to 3 used here.
        b[56] = static_cast<std::uint8_t>(encoding >> 24);
        b[59] = static_cast<std::uint8_t>(encoding);
    }
    return b;
}

TEST(SqliteFileReader, ChecksTheHeaderInOrder) {
    struct Case {
        Bytes image;
        std::string error;  // empty: opens
    };
    Bytes wrong_magic = header_image(1024, 512);
    // Replaces the terminating zero, so the check must cover all 16 bytes and not just the visible
    // text.
    wrong_magic[15] = 'x';
    // The sizes cut the header at chosen fields: 16 bytes end before the page size, 20 before the
    // reserve, and 59 one byte short of the encoding. A page size must be a power of two from 512
    // up, with 1 standing for 65536, which the 16-bit field can't hold. An image shorter than one
    // page has no pages, hence 65,535 bytes fail where 65,536 open.
    const Case cases[] = {
        {{}, "not an SQLite database"},
        {Bytes(100, 0), "not an SQLite database"},
        {wrong_magic, "not an SQLite database"},
        {header_image(16, 512), kPrefix + "header"},
        {header_image(20, 512), kPrefix + "header"},
        {header_image(1024, 256), kPrefix + "page size"},
        {header_image(1024, 1000), kPrefix + "page size"},
        {header_image(1024, 0), kPrefix + "page size"},
        {header_image(59, 512), kPrefix + "header"},
        {header_image(1024, 512, 32), ""},
        {header_image(1024, 512, 33), kPrefix + "reserved space"},
        {header_image(1024, 512, 0, 0), ""},
        {header_image(1024, 512, 0, 2), "SQLite databases in UTF-16 aren't read"},
        {header_image(1024, 512, 0, 3), "SQLite databases in UTF-16 aren't read"},
        {header_image(1024, 4096), kPrefix + "no pages"},
        {header_image(65536, 1), ""},
        {header_image(65535, 1), kPrefix + "no pages"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto r = SqliteFileReader::open(cases[i].image);
        if (cases[i].error.empty()) {
            EXPECT_TRUE(r) << i << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << i;
            EXPECT_EQ(r.error(), cases[i].error) << i;
        }
    }
    auto big = SqliteFileReader::open(header_image(65536, 1));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->page_size(), 65536u);
}

TEST(SqliteFileReader, CountsOnlyWholePages) {
    // One and a half pages: the half at the end isn't counted.
    const Bytes image = header_image(768, 512);
    auto r = SqliteFileReader::open(image);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->page_count(), 1u);
    auto one = r->page(1);
    ASSERT_TRUE(one);
    // The page is a view into the caller's image and not a copy, so the image has to outlive the
    // reader and the pages it hands out.
    EXPECT_EQ(one->data(), image.data());
    EXPECT_EQ(one->size(), 512u);
    // Page numbers start at 1, so 0 is as invalid as the number after the last. The largest value
    // would wrap round if its end were computed in 32 bits.
    for (std::uint32_t n : {0u, 2u, 0xFFFFFFFFu}) {
        auto p = r->page(n);
        ASSERT_FALSE(p) << n;
        EXPECT_EQ(p.error(), kPrefix + "a page number past the end of the file");
    }
}

// ---- hostile files ----------------------------------------------------------

std::uint32_t get32(const Bytes& b, std::size_t at) {
    // Multi-byte numbers in the file are big-endian. The top byte is widened to unsigned first, as
    // shifting it by 24 as an int could run into the sign bit.
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The error of walking every table of the image, or "" when all reads succeed.
std::string walk_all(const Bytes& image) {
    auto reader = SqliteFileReader::open(image);
    if (!reader) return reader.error();
    auto tables = reader->tables();
    if (!tables) return tables.error();
    // The tables are walked in schema order and the first error ends it, so a patched image
    // reports the damage that the walk meets first.
    for (const auto& t : *tables) {
        auto r = reader->for_each_row(t, [](std::vector<RecordValue>&) { return false; });
        if (!r) return r.error();
    }
    return "";
}

// One hostile change to a sound file and the error it must give.
struct PatchCase {
    const char* what;
    std::function<void(Bytes&)> patch;
    // Without kPrefix, which expect_patch_errors puts in front.
    std::string error;
};

void expect_patch_errors(const Bytes& sound, const std::vector<PatchCase>& cases) {
    for (const auto& c : cases) {
        // Each case patches a fresh copy, so changes don't add up and the offsets worked out from
        // the sound image hold for all of them.
        Bytes b = sound;
        c.patch(b);
        EXPECT_EQ(walk_all(b), kPrefix + c.error) << c.what;
    }
}

TEST(SqliteFileReader, RefusesBrokenTreesWithoutHanging) {
    // Page size 512; table t fills pages from 2 with an interior root.
    Made m;
    make_db(m, 512, "CREATE TABLE t(v TEXT);");
    {
        so::Db db(m.path);
        db.exec("BEGIN");
        for (int i = 0; i < 100; ++i)
            db.run("INSERT INTO t VALUES (?)", {so::text(std::string(60, 'v'))});
        db.exec("COMMIT");
    }
    load(m);
    ASSERT_EQ(walk_all(m.bytes), "");
    const std::size_t root = 512;  // page 2
    ASSERT_EQ(m.bytes[root], 5);   // an interior table page
    // An interior page has a 12-byte header with the kind at 0, the cell count at 3 and the
    // right-most child at 8. The two-byte cell pointers follow it. They count from the start of
    // the page, and each interior cell begins with a four-byte child number.
    const std::size_t first_cell = get16(m.bytes, root + 12);

    // The first cell pointer set to 510 leaves two bytes of the page for a four-byte child number,
    // which gives "interior cell".
    expect_patch_errors(
        m.bytes,
        {
            {"right-most child is the page itself", [&](Bytes& b) { put32(b, root + 8, 2); },
             "a page reached twice"},
            {"two cells name the same child",
             [&](Bytes& b) { put32(b, root + first_cell, get32(b, root + 8)); },
             "a page reached twice"},
            {"child past the file", [&](Bytes& b) { put32(b, root + first_cell, 0x00FFFFFF); },
             "a page number past the end of the file"},
            {"child 0", [&](Bytes& b) { put32(b, root + first_cell, 0); },
             "a page number past the end of the file"},
            {"every cell names one broken child",
             [&](Bytes& b) {
                 // The repeated child is refused at the interior page, before
                 // the walk goes down into it.
                 const std::uint32_t child = get32(b, root + first_cell);
                 for (std::size_t i = 0; i < get16(b, root + 3); ++i)
                     put32(b, root + get16(b, root + 12 + 2 * i), child);
                 // Breaks the child as well. An error about the page's kind would show that the
                 // walk went down before it compared the children.
                 b[(child - 1) * 512] = 0x0A;
             },
             "a page reached twice"},
            {"cell pointer past the page", [&](Bytes& b) { put16(b, root + 12, 510); },
             "interior cell"},
            {"cell count past the page",
             [&](Bytes& b) {
                 // Every entry after the real ones names offset 0, a readable
                 // child number, until the array runs off the page.
                 const std::size_t real = get16(b, root + 3);
                 // That many pointers would take 131,070 bytes, far more than the page has.
                 put16(b, root + 3, 0xFFFF);
                 // Offset 0 passes the check that gives "interior cell", so the pointer array
                 // itself is the first thing to run out.
                 for (std::size_t at = root + 12 + 2 * real; at + 1 < root + 512; at += 2)
                     put16(b, at, 0);
             },
             "cell pointer"},
            {"wrong page kind", [&](Bytes& b) { b[root] = 2; }, "a table page of the wrong kind"},
        });
}

TEST(SqliteFileReader, RefusesBrokenCellsAndOverflowChains) {
    // One row whose 2,000-byte blob overflows into pages 3, 4, 5, ...
    Made m;
    make_db(m, 512, "CREATE TABLE t(b BLOB);");
    {
        so::Db db(m.path);
        db.run("INSERT INTO t VALUES (?)", {so::blob(so::pattern(2'000, 9))});
    }
    load(m);
    ASSERT_EQ(walk_all(m.bytes), "");
    const std::size_t leaf = 512;  // page 2
    ASSERT_EQ(m.bytes[leaf], 13);
    const std::size_t cell = get16(m.bytes, leaf + 8);
    // Payload 2003 bytes (a 2-byte varint), rowid 1, then the local part of M = 39 bytes.
    ASSERT_EQ(m.bytes[leaf + cell] & 0x80, 0x80);
    // Skips two bytes of payload size, one of rowid and the local part. The local part is 39
    // because 39 + (2003 - 39) % 508 = 479 is over the limit of 477, so the minimum is kept. The
    // other 1,964 bytes fill pages 3 to 6.
    const std::size_t overflow_pointer = leaf + cell + 3 + 39;
    const std::uint32_t first_overflow = get32(m.bytes, overflow_pointer);
    ASSERT_EQ(first_overflow, 3u);
    // An overflow page starts with the number of the next one, so patching its first four bytes
    // redirects the chain.
    const std::size_t page3 = 2 * 512;

    expect_patch_errors(
        m.bytes, {
                     {"overflow page points to itself", [&](Bytes& b) { put32(b, page3, 3); },
                      "an overflow page reached twice"},
                     {"overflow chain back to the b-tree page",
                      [&](Bytes& b) { put32(b, page3, 2); }, "an overflow page reached twice"},
                     {"overflow chain ends at 0", [&](Bytes& b) { put32(b, page3, 0); },
                      "an overflow chain that ends early"},
                     {"first overflow page past the file",
                      [&](Bytes& b) { put32(b, overflow_pointer, 9999); },
                      "a page number past the end of the file"},
                     {"payload size larger than the file",
                      [&](Bytes& b) {
                          // The varint FF 7F is 127 * 128 + 127 = 16,383, while the file has six
                          // pages, 3,072 bytes.
                          b[leaf + cell] = 0xFF;
                          b[leaf + cell + 1] = 0x7F;
                      },
                      "a payload larger than the file"},
                     {"cell offset past the page", [&](Bytes& b) { put16(b, leaf + 8, 0xFFF0); },
                      "leaf cell"},
                     {"local part past the page",
                      [&](Bytes& b) {
                          // The cell's two header bytes end at 502, and 100 local bytes from there
                          // would end at 602, past the 512 of the page.
                          put16(b, leaf + 8, 500);
                          b[leaf + 500] = 100;  // payload 100, all local
                          b[leaf + 501] = 1;
                      },
                      "a cell past its page"},
                     {"many cells on the same bytes",
                      [&](Bytes& b) {
                          // Every pointer names the one cell: the walk would copy its
                          // payload again and again.
                          put16(b, leaf + 3, 200);
                          // The 200 pointers end at offset 408, below the cell near the end of the
                          // page, so the cell stays intact. Its second visit meets overflow pages
                          // already used.
                          for (int i = 0; i < 200; ++i)
                              put16(b, leaf + 8 + 2 * i, static_cast<std::uint16_t>(cell));
                      },
                      "an overflow page reached twice"},
                 });
}

// The cell offsets of a page (page > 1), in cell order.
std::vector<std::size_t> cells_of(const Bytes& b, std::size_t page_at) {
    // Kinds 2 and 5 are the interior pages of indexes and tables. Their header has four more bytes
    // than a leaf's, for the right-most child.
    const bool interior = b[page_at] == 2 || b[page_at] == 5;
    const std::size_t array = page_at + (interior ? 12 : 8);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < get16(b, page_at + 3); ++i) out.push_back(get16(b, array + 2 * i));
    return out;
}

// The local part of an index payload of p bytes at usable size 512.
std::size_t index_local_512(std::size_t p) {
    // Integer division gives 125 - 23 = 102 here and 62 - 23 = 39 for the minimum below.
    const std::size_t max_local = (500 * 64 / 255) - 23;
    const std::size_t m = (500 * 32 / 255) - 23;
    if (p <= max_local) return p;
    // Keeps just enough on the page for the overflow to fill whole pages of 508 bytes. For p =
    // 600, 39 + 561 % 508 = 92 stays and 508 go out. For p = 1510 the sum is 494, over 102, so 39
    // stay.
    const std::size_t k = m + (p - m) % 508;
    return k <= max_local ? k : m;
}

TEST(SqliteFileReader, RefusesBrokenIndexTrees) {
    Made m;
    make_without_rowid(m);
    load(m);
    ASSERT_EQ(walk_all(m.bytes), "");
    const auto w = table_named(m.bytes, "w");
    ASSERT_TRUE(w);
    const std::size_t root = (w->root_page - 1) * std::size_t{512};
    ASSERT_EQ(m.bytes[root], 2);  // an interior index page
    const std::vector<std::size_t> root_cells = cells_of(m.bytes, root);
    // The case where every cell names one child needs at least two cells to repeat it.
    ASSERT_GE(root_cells.size(), 2u);

    // An interior key whose payload runs over at least two overflow pages,
    // and a leaf whose first key overflows.
    std::size_t looped_overflow = 0;
    std::size_t leaf = 0;
    for (std::size_t at = 512; at < m.bytes.size() && (looped_overflow == 0 || leaf == 0);
         at += 512) {
        const std::vector<std::size_t> cells = cells_of(m.bytes, at);
        // An overflow page isn't taken for an index page here: it begins with a big-endian page
        // number, whose top byte is 0 in a file this small.
        if (m.bytes[at] == 2 && looped_overflow == 0) {
            for (std::size_t cell : cells) {
                // An interior index cell has its payload size after the four-byte child number.
                // The result pairs the value with the offset just past the varint.
                auto size = sqlite_varint(std::span(m.bytes).subspan(at, 512), 512, cell + 4);
                ASSERT_TRUE(size);
                const std::size_t local = index_local_512(size->first);
                // Asks for more than one overflow page's worth. With a single page the payload
                // would be complete before its link to the next page mattered.
                if (size->first - local <= 508) continue;
                looped_overflow =
                    (get32(m.bytes, at + size->second + local) - 1) * std::size_t{512};
                break;
            }
        } else if (m.bytes[at] == 10 && leaf == 0 && !cells.empty()) {
            // A leaf cell has no child number, so the size is its first field.
            auto size = sqlite_varint(std::span(m.bytes).subspan(at, 512), 512, cells[0]);
            ASSERT_TRUE(size);
            if (size->first > index_local_512(size->first)) leaf = at;
        }
    }
    // Offset 0 stands for "not found". Going on with it would make the patches below hit page 1
    // instead.
    ASSERT_NE(looped_overflow, 0u);
    ASSERT_NE(leaf, 0u);

    // The key size case puts the cell at 508: the child number just fits in the last four bytes,
    // and the size would start at 512, outside the page.
    expect_patch_errors(
        m.bytes,
        {
            {"root of the wrong kind", [&](Bytes& b) { b[root] = 13; },
             "an index page of the wrong kind"},
            {"right-most child is the root itself",
             [&](Bytes& b) { put32(b, root + 8, static_cast<std::uint32_t>(root / 512 + 1)); },
             "a page reached twice"},
            {"every cell names one broken child",
             [&](Bytes& b) {
                 const std::uint32_t child = get32(b, root + root_cells[0]);
                 for (std::size_t cell : root_cells) put32(b, root + cell, child);
                 // Kind 13 is a table leaf, wrong in an index tree. The repeated child still has
                 // to be reported first.
                 b[(child - 1) * 512] = 13;
             },
             "a page reached twice"},
            {"child past the file", [&](Bytes& b) { put32(b, root + root_cells[0], 0x00FFFFFF); },
             "a page number past the end of the file"},
            {"key size past the page", [&](Bytes& b) { put16(b, root + 12, 508); },
             "interior cell"},
            {"interior key whose overflow chain loops",
             [&](Bytes& b) {
                 put32(b, looped_overflow, static_cast<std::uint32_t>(looped_overflow / 512 + 1));
             },
             "an overflow page reached twice"},
            {"leaf key whose overflow pointer lies past the page",
             [&](Bytes& b) {
                 // The first key's size and local part moved to the page's end,
                 // leaving two bytes for its four-byte overflow pointer.
                 const std::size_t cell = cells_of(b, leaf)[0];
                 auto size = sqlite_varint(std::span(b).subspan(leaf, 512), 512, cell);
                 // The length of the size varint plus the local bytes, without the overflow
                 // pointer. A two-byte size and 39 local bytes give 41, so `to` is 469 and the
                 // pointer would start at 510.
                 const std::size_t head = size->second - cell + index_local_512(size->first);
                 // Copied out first, because the old and the new place may overlap within the
                 // page.
                 const Bytes moved(b.begin() + static_cast<std::ptrdiff_t>(leaf + cell),
                                   b.begin() + static_cast<std::ptrdiff_t>(leaf + cell + head));
                 const std::size_t to = 512 - 2 - head;
                 std::copy(moved.begin(), moved.end(),
                           b.begin() + static_cast<std::ptrdiff_t>(leaf + to));
                 put16(b, leaf + 8, static_cast<std::uint16_t>(to));
             },
             "overflow pointer"},
        });
}

TEST(SqliteFileReader, StopsCopyingCellsThatOverlap) {
    // A leaf whose many cell pointers all name one on-page cell: each visit
    // would copy the same bytes; the walk ends once it has copied more than
    // the whole file.
    Made m;
    // At this page size the 30,000-byte blob stays on its leaf. No overflow page is involved, so
    // the check for pages reached twice can't end the walk.
    make_db(m, 65536, "CREATE TABLE t(b BLOB);");
    {
        so::Db db(m.path);
        db.run("INSERT INTO t VALUES (?)", {so::blob(so::pattern(30'000, 3))});
    }
    load(m);
    const std::size_t leaf = 65536;
    ASSERT_EQ(m.bytes[leaf], 13);
    const std::uint16_t cell = get16(m.bytes, leaf + 8);
    Bytes b = m.bytes;
    // The pointers end at offset 20,008, well below the cell in the upper half of the page. The
    // file has 131,072 bytes: four copies of the payload stay under that and the fifth goes over,
    // long before 10,000 visits.
    put16(b, leaf + 3, 10'000);
    for (int i = 0; i < 10'000; ++i) put16(b, leaf + 8 + 2 * i, cell);
    EXPECT_EQ(walk_all(b), kPrefix + "cells that overlap");
}

}  // namespace
}  // namespace orvella::data::sqlite
