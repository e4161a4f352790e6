// The codec against two peer readers: a corpus written at test time by
// arrow-rs (parquet-wasm) and hyparquet-writer, covering each encoding,
// compression codec and page version, nulls, a list column, dictionary
// fallback and several row groups and pages, is read by our codec and by
// arrow-rs and hyparquet, and every value of every row must agree. Row masks
// and row limits must give the rows of a whole read that they select.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/reader.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace parquet_codec_corpus_test {

namespace pq = orvella::data::parquet;
using nlohmann::json;
using orvella::tests::TempDir;

constexpr const char* kModules = "/opt/orvella-node/node_modules";

bool have_peers() {
    if (!orvella::tests::run_program("/bin/sh", {"-c", "command -v node"}).exited) return false;
    for (const char* pkg : {"parquet-wasm", "hyparquet", "hyparquet-writer", "apache-arrow"}) {
        if (!std::filesystem::exists(std::filesystem::path(kModules) / pkg)) return false;
    }
    return true;
}

std::string script(const char* name) {
    return (std::filesystem::path(__FILE__).parent_path() / name).string();
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s = "x:";
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Value `i` of a column as the peers print it.
json value_json(const pq::ColumnValues& v, std::size_t i) {
    switch (v.type) {
        case pq::PhysicalType::Boolean:
            return v.booleans[i] != 0;
        case pq::PhysicalType::Int32:
            return v.int32s[i];
        case pq::PhysicalType::Int64:
            return std::to_string(v.int64s[i]);
        case pq::PhysicalType::Float:
            return static_cast<double>(v.floats[i]);
        case pq::PhysicalType::Double:
            return v.doubles[i];
        default: {
            std::uint64_t b = i == 0 ? 0 : v.ends[i - 1];
            return hex(v.bytes.data() + b, static_cast<std::size_t>(v.ends[i] - b));
        }
    }
}

// The rows of a read: one JSON value per row (a list for a repeated column,
// whose elements sit one level below the repeated group's definition level).
std::vector<json> rows_of(const pq::ColumnValues& v) {
    std::vector<json> rows;
    std::size_t value = 0;
    const std::size_t slots = v.slot_count();
    EXPECT_TRUE(v.max_definition_level == 0 || v.definition_levels.size() == slots);
    for (std::size_t s = 0; s < slots; ++s) {
        const int def = v.max_definition_level == 0 ? 0 : v.definition_levels[s];
        const bool defined = def == v.max_definition_level;
        json item = defined ? value_json(v, value++) : json(nullptr);
        if (v.max_repetition_level == 0) {
            rows.push_back(item);
            continue;
        }
        // An optional list of optional elements: 0 no list, 1 empty list,
        // 2 a missing element, 3 a value.
        if (v.repetition_levels[s] == 0) {
            rows.push_back(def == 0 ? json(nullptr) : json::array());
        }
        if (def >= v.max_definition_level - 1) rows.back().push_back(item);
    }
    EXPECT_EQ(value, v.value_count());
    return rows;
}

// Every top-level column of a file read whole by our codec.
std::variant<json, std::string> read_all(const std::string& path) {
    auto src = pq::file_source(path);
    if (auto* e = std::get_if<std::string>(&src)) return *e;
    auto file = pq::ParquetFile::open(std::get<0>(src));
    if (auto* e = std::get_if<std::string>(&file)) return *e;
    const auto& f = *std::get<0>(file);
    json out = json::object();
    for (std::size_t leaf = 0; leaf < f.leaves().size(); ++leaf) {
        json rows = json::array();
        for (std::size_t rg = 0; rg < f.metadata().row_groups.size(); ++rg) {
            auto r = f.read_column(rg, leaf, {});
            if (auto* e = std::get_if<std::string>(&r))
                return f.leaves()[leaf].dotted_path() + ": " + *e;
            for (auto& row : rows_of(std::get<pq::ColumnValues>(r))) rows.push_back(std::move(row));
        }
        out[f.leaves()[leaf].path[0]] = std::move(rows);
    }
    return out;
}

void expect_same(const json& ours, const json& peer, const std::string& what) {
    ASSERT_TRUE(peer.is_object()) << what;
    EXPECT_EQ(ours.size(), peer.size()) << what;
    for (auto it = peer.begin(); it != peer.end(); ++it) {
        ASSERT_TRUE(ours.contains(it.key())) << what << " column " << it.key();
        const json& a = ours[it.key()];
        const json& b = it.value();
        ASSERT_EQ(a.size(), b.size()) << what << " column " << it.key();
        std::size_t shown = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i] && shown++ < 3) {
                ADD_FAILURE() << what << " column " << it.key() << " row " << i << ": ours "
                              << a[i].dump() << ", peer " << b[i].dump();
            }
        }
    }
}

class ParquetCorpus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!have_peers()) return;
        dir_ = new TempDir();
        auto run = orvella::tests::run_program(
            "/usr/bin/env", {"node", script("make_corpus.mjs"), dir_->dir.string()});
        ASSERT_TRUE(run.exited) << run.output;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) files_.push_back(line);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (dir_ == nullptr)
            GTEST_SKIP() << "node or the npm packages parquet-wasm, hyparquet, hyparquet-writer, "
                            "apache-arrow are missing";
    }
    static std::string at(const std::string& name) { return (dir_->dir / name).string(); }
    static inline TempDir* dir_ = nullptr;
    static inline std::vector<std::string> files_;
};

TEST_F(ParquetCorpus, EveryValueMatchesThePeers) {
    ASSERT_GE(files_.size(), 20u);
    int hyparquet_checked = 0;
    // One peer run reads every file.
    std::vector<std::string> args = {"node", script("read_oracle.mjs")};
    for (const auto& name : files_) args.push_back(at(name));
    auto oracle = orvella::tests::run_program("/usr/bin/env", args);
    ASSERT_TRUE(oracle.exited) << oracle.output;
    const json all_peers = json::parse(oracle.output);
    for (const auto& name : files_) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(all_peers.contains(name));
        const json& peers = all_peers[name];
        auto ours = read_all(at(name));
        ASSERT_TRUE(std::holds_alternative<json>(ours)) << std::get<std::string>(ours);
        expect_same(std::get<json>(ours), peers["arrow"], name + " vs arrow-rs");
        if (!peers["hyparquet"].is_null()) {
            ++hyparquet_checked;
            expect_same(std::get<json>(ours), peers["hyparquet"], name + " vs hyparquet");
        }
    }
    // hyparquet reads the uncompressed and Snappy files at least.
    EXPECT_GE(hyparquet_checked, 6);
}

TEST_F(ParquetCorpus, TheCorpusCoversEachEncodingAndCodec) {
    std::set<pq::Encoding> encodings;
    std::set<pq::Codec> codecs;
    std::set<pq::PageType> pages;
    int fallback_chunks = 0;
    for (const auto& name : files_) {
        auto src = pq::file_source(at(name));
        auto file = pq::ParquetFile::open(std::get<0>(src));
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const pq::ParquetFile>>(file));
        for (const auto& rg : std::get<0>(file)->metadata().row_groups) {
            for (const auto& c : rg.columns) {
                codecs.insert(c.meta_data->codec);
                bool dict = false, plain = false;
                for (auto e : c.meta_data->encodings) {
                    encodings.insert(e);
                    dict = dict || e == pq::Encoding::RleDictionary ||
                           e == pq::Encoding::PlainDictionary;
                    plain = plain || e == pq::Encoding::Plain;
                }
                if (dict && plain && c.meta_data->path_in_schema == std::vector<std::string>{"hi"})
                    ++fallback_chunks;
            }
        }
        // The page kinds of the first chunk of each file.
        const auto& f = *std::get<0>(file);
        auto range = std::get<0>(f.chunk_range(0, 0));
        auto bytes = std::get<pq::SourceBytes>(f.source()->read(range.first, range.second));
        for (std::size_t pos = 0; pos < bytes.bytes.size();) {
            std::size_t used = 0;
            auto h = pq::parse_page_header(bytes.bytes.subspan(pos), used);
            ASSERT_TRUE(std::holds_alternative<pq::PageHeader>(h));
            pages.insert(std::get<pq::PageHeader>(h).type);
            pos +=
                used + static_cast<std::size_t>(std::get<pq::PageHeader>(h).compressed_page_size);
        }
    }
    for (auto e : {pq::Encoding::Plain, pq::Encoding::RleDictionary,
                   pq::Encoding::DeltaBinaryPacked, pq::Encoding::DeltaLengthByteArray,
                   pq::Encoding::DeltaByteArray, pq::Encoding::ByteStreamSplit}) {
        EXPECT_TRUE(encodings.count(e)) << "encoding " << static_cast<int>(e);
    }
    for (auto c : {pq::Codec::Uncompressed, pq::Codec::Snappy, pq::Codec::Gzip, pq::Codec::Brotli,
                   pq::Codec::Lz4, pq::Codec::Zstd, pq::Codec::Lz4Raw}) {
        EXPECT_TRUE(codecs.count(c)) << "codec " << static_cast<int>(c);
    }
    EXPECT_TRUE(pages.count(pq::PageType::DataPage));
    EXPECT_TRUE(pages.count(pq::PageType::DataPageV2));
    EXPECT_TRUE(pages.count(pq::PageType::DictionaryPage));
    EXPECT_GT(fallback_chunks, 0);
}

// Rows a mask selects (and a row limit keeps) are the rows of a whole read
// that it selects, in order, in every column, across pages.
TEST_F(ParquetCorpus, MasksSelectTheRowsOfAWholeRead) {
    std::mt19937 rng(7);
    for (const char* name : {"dict_snappy_v1.parquet", "dict_zstd_v2.parquet", "delta_v1.parquet",
                             "bss_v2.parquet", "plain_v1.parquet", "hyparquet_writer.parquet"}) {
        SCOPED_TRACE(name);
        auto src = pq::file_source(at(name));
        auto file = std::get<0>(pq::ParquetFile::open(std::get<0>(src)));
        for (std::size_t rg = 0; rg < file->metadata().row_groups.size(); ++rg) {
            const auto rows = static_cast<std::size_t>(file->metadata().row_groups[rg].num_rows);
            // Sparse, dense, a run in the middle, and a mask shorter than the rows.
            std::vector<std::vector<std::uint8_t>> masks;
            std::vector<std::uint8_t> m(rows);
            for (auto& b : m) b = rng() % 50 == 0;
            masks.push_back(m);
            for (auto& b : m) b = rng() % 3 != 0;
            masks.push_back(m);
            std::fill(m.begin(), m.end(), 0);
            std::fill(m.begin() + rows / 3, m.begin() + rows / 3 + 40, 1);
            masks.push_back(m);
            masks.push_back(std::vector<std::uint8_t>(rows / 2, 1));
            for (std::size_t leaf = 0; leaf < file->leaves().size(); ++leaf) {
                auto all = rows_of(std::get<pq::ColumnValues>(file->read_column(rg, leaf, {})));
                ASSERT_EQ(all.size(), rows);
                for (const auto& mask : masks) {
                    auto got = file->read_column(rg, leaf, mask);
                    ASSERT_TRUE(std::holds_alternative<pq::ColumnValues>(got))
                        << std::get<std::string>(got);
                    std::vector<json> want;
                    for (std::size_t r = 0; r < mask.size(); ++r) {
                        if (mask[r]) want.push_back(all[r]);
                    }
                    EXPECT_EQ(rows_of(std::get<pq::ColumnValues>(got)), want)
                        << file->leaves()[leaf].dotted_path();
                }
                // A row limit reads the first rows only.
                auto first = file->read_column(rg, leaf, {}, 77);
                ASSERT_TRUE(std::holds_alternative<pq::ColumnValues>(first));
                EXPECT_EQ(rows_of(std::get<pq::ColumnValues>(first)),
                          std::vector<json>(all.begin(), all.begin() + 77));
            }
        }
    }
}

}  // namespace parquet_codec_corpus_test
