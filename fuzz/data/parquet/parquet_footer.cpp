// Parquet footers and page headers from arbitrary bytes: the Thrift reader
// never crashes, loops or allocates beyond what the bytes can hold; a parsed
// footer's schema gives leaf columns or an error, and the leaves' levels and
// paths stay within their caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "data/parquet/reader.hpp"

namespace pq = orvella::data::parquet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto md = pq::parse_file_metadata(bytes);
    if (auto* m = std::get_if<pq::FileMetaData>(&md)) {
        auto leaves = pq::leaf_columns(m->schema);
        if (auto* l = std::get_if<std::vector<pq::LeafColumn>>(&leaves)) {
            std::uint64_t names = 0;
            for (const auto& leaf : *l) {
                if (leaf.max_definition_level < leaf.max_repetition_level || leaf.path.empty())
                    std::abort();
                if (leaf.path.size() > pq::kMaxSchemaDepth + 1) std::abort();
                names += leaf.path.size();
                if (names > pq::kMaxSchemaPathNames) std::abort();
                if (leaf.schema_index == 0 || leaf.schema_index >= m->schema.size()) std::abort();
            }
        }
    }
    std::size_t used = 0;
    auto h = pq::parse_page_header(bytes, used);
    if (std::holds_alternative<pq::PageHeader>(h) && used > size) std::abort();
    return 0;
}
