// What the Parquet writer produces, read back by our own reading side: the
// Thrift footer and page headers parse to what was serialised, every column
// of a written GeoParquet file decodes to the cells written (pages, levels,
// Snappy), and the GeoParquet source serves the features written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/reader.hpp"
#include "data/parquet/source.hpp"
#include "data/parquet/write.hpp"
#include "data/parquet/write_steps.hpp"
#include "data/parquet/writer.hpp"
#include "geom/wkb.hpp"

namespace parquet_write_own_reader_test {

namespace od = orvella::data;
namespace pq = orvella::data::parquet;
namespace geom = orvella::geom;
using Bytes = std::vector<std::uint8_t>;

pq::FileMetaData full_metadata() {
    pq::FileMetaData m;
    m.version = 2;
    pq::SchemaElement root;
    root.name = "schema";
    root.num_children = 3;
    m.schema.push_back(root);
    pq::SchemaElement a;
    a.name = "a";
    a.type = pq::PhysicalType::ByteArray;
    a.repetition = pq::Repetition::Optional;
    a.converted_type = pq::ConvertedType::Utf8;
    a.logical_type = pq::LogicalType{.kind = pq::LogicalKind::String};
    a.field_id = -3;
    m.schema.push_back(a);
    pq::SchemaElement d;
    d.name = "d";
    d.type = pq::PhysicalType::Int64;
    d.repetition = pq::Repetition::Required;
    d.converted_type = pq::ConvertedType::Decimal;
    d.scale = 2;
    d.precision = 18;
    d.logical_type = pq::LogicalType{.kind = pq::LogicalKind::Decimal, .scale = 2, .precision = 18};
    m.schema.push_back(d);
    pq::SchemaElement i;
    i.name = "i";
    i.type = pq::PhysicalType::Int32;
    i.repetition = pq::Repetition::Optional;
    i.logical_type =
        pq::LogicalType{.kind = pq::LogicalKind::Integer, .bit_width = 16, .is_signed = false};
    m.schema.push_back(i);
    m.num_rows = 5'000'000'000LL;
    for (int g = 0; g < 20; ++g) {  // more than 15: the long list header form
        pq::RowGroup rg;
        rg.num_rows = 250'000'000;
        rg.total_byte_size = 1LL << 40;
        rg.file_offset = 4 + g;
        rg.total_compressed_size = 99;
        rg.ordinal = std::int16_t(g);
        pq::ColumnChunk c;
        c.file_offset = 1234567890123LL;
        pq::ColumnMetaData cm;
        cm.type = pq::PhysicalType::Double;
        cm.encodings = {pq::Encoding::Plain, pq::Encoding::Rle, pq::Encoding::RleDictionary};
        cm.path_in_schema = {"bbox", "xmin"};
        cm.codec = pq::Codec::Snappy;
        cm.num_values = -1;
        cm.total_uncompressed_size = 77;
        cm.total_compressed_size = 66;
        cm.data_page_offset = 400;
        cm.dictionary_page_offset = 300;
        pq::Statistics s;
        s.min_value = std::string("\x00\x00\x00\x00\x00\x00\xf0\xbf", 8);
        s.max_value = std::string(8, '\xff');
        s.null_count = 3;
        cm.statistics = s;
        c.meta_data = cm;
        rg.columns.push_back(c);
        m.row_groups.push_back(rg);
    }
    m.key_value_metadata = {
        {"geo", std::string("{\"a\":1}")}, {"empty", std::nullopt}, {"", std::string()}};
    m.created_by = "Orvella";
    return m;
}

TEST(ParquetWriteThrift, FooterParsesBackToWhatWasWritten) {
    const pq::FileMetaData m = full_metadata();
    const Bytes bytes = pq::serialize_file_metadata(m);
    auto parsed = pq::parse_file_metadata(bytes);
    ASSERT_TRUE(std::holds_alternative<pq::FileMetaData>(parsed)) << std::get<std::string>(parsed);
    const pq::FileMetaData& p = std::get<pq::FileMetaData>(parsed);
    // Serialising the parsed form again gives the same bytes: nothing was
    // lost or misread on either side.
    EXPECT_EQ(pq::serialize_file_metadata(p), bytes);
    EXPECT_EQ(p.version, 2);
    EXPECT_EQ(p.num_rows, 5'000'000'000LL);
    ASSERT_EQ(p.schema.size(), 4u);
    EXPECT_EQ(p.schema[1].logical_type, m.schema[1].logical_type);
    EXPECT_EQ(p.schema[1].field_id, -3);
    EXPECT_EQ(p.schema[2].logical_type, m.schema[2].logical_type);
    EXPECT_EQ(p.schema[3].logical_type, m.schema[3].logical_type);
    ASSERT_EQ(p.row_groups.size(), 20u);
    EXPECT_EQ(p.row_groups[19].ordinal, 19);
    const auto& cm = *p.row_groups[3].columns[0].meta_data;
    EXPECT_EQ(cm.path_in_schema, (std::vector<std::string>{"bbox", "xmin"}));
    EXPECT_EQ(cm.num_values, -1);
    EXPECT_EQ(cm.dictionary_page_offset, 300);
    EXPECT_EQ(cm.statistics->min_value,
              m.row_groups[3].columns[0].meta_data->statistics->min_value);
    EXPECT_EQ(p.key_value_metadata.size(), 3u);
    EXPECT_FALSE(p.key_value_metadata[1].value.has_value());
    EXPECT_EQ(p.created_by, "Orvella");
}

TEST(ParquetWriteThrift, PageHeadersParseBack) {
    pq::PageHeader h;
    h.type = pq::PageType::DataPage;
    h.uncompressed_page_size = 1 << 20;
    h.compressed_page_size = 12345;
    h.crc = -7;
    pq::DataPageHeader d;
    d.num_values = 65536;
    pq::Statistics s;
    s.null_count = 2;
    d.statistics = s;
    h.data_page_header = d;
    pq::PageHeader v2;
    v2.type = pq::PageType::DataPageV2;
    v2.data_page_header_v2 =
        pq::DataPageHeaderV2{10, 2, 10, pq::Encoding::Plain, 3, 0, false, std::nullopt};
    pq::PageHeader dict;
    dict.type = pq::PageType::DictionaryPage;
    dict.dictionary_page_header = pq::DictionaryPageHeader{4, pq::Encoding::Plain, true};
    for (const pq::PageHeader& in : {h, v2, dict}) {
        Bytes bytes = pq::serialize_page_header(in);
        const std::size_t size = bytes.size();
        bytes.push_back(0xAB);  // page bytes follow the header
        std::size_t consumed = 0;
        auto parsed = pq::parse_page_header(bytes, consumed);
        ASSERT_TRUE(std::holds_alternative<pq::PageHeader>(parsed))
            << std::get<std::string>(parsed);
        EXPECT_EQ(consumed, size);
        EXPECT_EQ(pq::serialize_page_header(std::get<pq::PageHeader>(parsed)),
                  Bytes(bytes.begin(), bytes.end() - 1));
    }
}

// A dataset whose every column has nulls, several pages and both level forms.
od::Dataset sample(std::size_t n) {
    od::Dataset ds("s", geom::GeometryType::Polyline,
                   {{"i", od::FieldType::Integer, std::nullopt},
                    {"d", od::FieldType::Double, std::nullopt},
                    {"t", od::FieldType::Text, std::nullopt},
                    {"b", od::FieldType::Boolean, std::nullopt}});
    for (std::size_t k = 0; k < n; ++k) {
        std::optional<geom::Geometry> g;
        if (k % 5 != 2) {
            const double x = double(k) * 0.5;
            g = geom::Geometry(geom::MultiLineString{{{{x, -x}, {x + 1, double(k % 7)}}}});
        }
        ds.push_feature(std::move(g),
                        {k % 3 == 0 ? od::Value::null() : od::Value::integer(std::int64_t(k) - 500),
                         od::Value::real(double(k) / 3), od::Value::text(std::string(k % 50, 'z')),
                         k % 4 == 1 ? od::Value::null() : od::Value::boolean(k % 2 == 0)});
    }
    return ds;
}

TEST(ParquetWriteOwnReader, EveryColumnDecodesToTheCellsWritten) {
    const std::size_t n = 70000;  // two row groups
    const od::Dataset ds = sample(n);
    auto written = pq::write_dataset(ds);
    ASSERT_TRUE(std::holds_alternative<Bytes>(written));
    auto bytes = std::make_shared<const Bytes>(std::get<Bytes>(std::move(written)));
    auto opened = pq::ParquetFile::open(pq::memory_source(bytes));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const pq::ParquetFile>>(opened))
        << std::get<std::string>(opened);
    const pq::ParquetFile& file = *std::get<0>(opened);
    ASSERT_EQ(file.metadata().row_groups.size(), 2u);
    ASSERT_EQ(file.leaves().size(), 9u);
    EXPECT_EQ(file.leaves()[1].max_definition_level, 1);
    EXPECT_EQ(file.leaves()[1].path, (std::vector<std::string>{"bbox", "xmin"}));

    std::size_t first = 0;
    for (std::size_t g = 0; g < 2; ++g) {
        const std::size_t rows = std::size_t(file.metadata().row_groups[g].num_rows);
        std::vector<pq::ColumnValues> cols;
        for (std::size_t c = 0; c < 9; ++c) {
            auto r = file.read_column(g, c, {});
            ASSERT_TRUE(std::holds_alternative<pq::ColumnValues>(r)) << std::get<std::string>(r);
            cols.push_back(std::get<pq::ColumnValues>(std::move(r)));
            ASSERT_EQ(cols.back().definition_levels.size(), rows) << c;
            EXPECT_EQ(file.chunk(g, c).index() == 0 ? std::get<0>(file.chunk(g, c))->codec
                                                    : pq::Codec::Gzip,
                      pq::Codec::Snappy);
        }
        std::size_t vi[9] = {};
        for (std::size_t r = 0; r < rows; ++r) {
            const od::Feature& f = ds.features()[first + r];
            const auto box = pq::feature_boxes(std::span<const od::Feature>(&f, 1))[0];
            // geometry
            ASSERT_EQ(cols[0].definition_levels[r], f.geometry ? 1 : 0) << r;
            if (f.geometry) {
                const std::size_t v = vi[0]++;
                const std::uint64_t s = v == 0 ? 0 : cols[0].ends[v - 1];
                const Bytes wkb(cols[0].bytes.begin() + std::ptrdiff_t(s),
                                cols[0].bytes.begin() + std::ptrdiff_t(cols[0].ends[v]));
                EXPECT_EQ(geom::wkb::parse(wkb), f.geometry) << r;
            }
            // covering
            const double want[4] = {box.min_x, box.min_y, box.max_x, box.max_y};
            for (std::size_t c = 1; c <= 4; ++c) {
                ASSERT_EQ(cols[c].definition_levels[r], box.present ? 1 : 0) << r;
                if (box.present) {
                    EXPECT_EQ(cols[c].doubles[vi[c]++], want[c - 1]) << r;
                }
            }
            // fields
            const auto i = f.attrs[0].as_int();
            ASSERT_EQ(cols[5].definition_levels[r], i ? 1 : 0);
            if (i) {
                EXPECT_EQ(cols[5].int64s[vi[5]++], *i);
            }
            ASSERT_EQ(cols[6].definition_levels[r], 1);
            EXPECT_EQ(cols[6].doubles[vi[6]++], *f.attrs[1].as_float());
            ASSERT_EQ(cols[7].definition_levels[r], 1);
            {
                const std::size_t v = vi[7]++;
                const std::uint64_t s = v == 0 ? 0 : cols[7].ends[v - 1];
                EXPECT_EQ(std::string(cols[7].bytes.begin() + std::ptrdiff_t(s),
                                      cols[7].bytes.begin() + std::ptrdiff_t(cols[7].ends[v])),
                          *f.attrs[2].as_text());
            }
            const auto b = f.attrs[3].as_bool();
            ASSERT_EQ(cols[8].definition_levels[r], b ? 1 : 0);
            if (b) {
                EXPECT_EQ(cols[8].booleans[vi[8]++], *b ? 1 : 0);
            }
        }
        first += rows;
    }
    EXPECT_EQ(first, n);
}

TEST(ParquetWriteOwnReader, TheGeoParquetSourceServesTheFeaturesWritten) {
    const od::Dataset ds = sample(300);
    auto written = pq::write_dataset(ds);
    ASSERT_TRUE(std::holds_alternative<Bytes>(written));
    auto bytes = std::make_shared<const Bytes>(std::get<Bytes>(std::move(written)));
    auto opened = pq::open_local(bytes, "s");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<pq::GeoParquetSource>>(opened))
        << std::get<od::DataError>(opened).to_text();
    const auto& src = *std::get<0>(opened);
    const od::SourceInfo& info = src.info();
    EXPECT_EQ(info.feature_count, 300u);
    EXPECT_EQ(info.geometry_type, geom::GeometryType::Polyline);
    EXPECT_EQ(info.fields, ds.fields);
    EXPECT_TRUE(info.warnings.empty());
    EXPECT_EQ(info.extent, ds.extent());
    od::FeatureQuery q;
    q.limit = 1000;
    auto result = src.query(q);
    ASSERT_TRUE(std::holds_alternative<od::FeatureQueryResult>(result))
        << std::get<od::DataError>(result).to_text();
    const auto& got = std::get<od::FeatureQueryResult>(result).features;
    // Features without geometry are not served; the others come back whole.
    std::vector<const od::Feature*> want;
    for (const od::Feature& f : ds.features()) {
        if (f.geometry) want.push_back(&f);
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].geometry, want[k]->geometry) << k;
        EXPECT_EQ(got[k].attrs, want[k]->attrs) << k;
    }
}

}  // namespace parquet_write_own_reader_test
