// The parsed drawing of a DXF record stream: the layer table, the block
// definitions and the drawn entities, read in one pass.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "data/dxf/drawing.hpp"

namespace orvella::data::dxf {

namespace {

// The shape of a POLYLINE reads at most this many of its VERTEX records, so
// the pairs of later ones are not copied (they are still consumed). This
// keeps a hostile polyline of endless vertices within bounded memory.
constexpr std::size_t kVertexCopyLimit = kMaxVertices;

// The codes the shape of a POLYLINE reads from its VERTEX records: the point,
// the bulge, the flags and the face indices. Every look-up takes the first
// pair of a code only, so copying the first pair of each of these codes keeps
// what the shape sees while a vertex padded with pairs costs nothing.
constexpr std::array<std::int32_t, 9> kVertexCodes{10, 20, 30, 42, 70, 71, 72, 73, 74};

// Saturated: the colour of a layer is the magnitude of its number, and the
// most negative integer has none.
std::int64_t colour_magnitude(std::int64_t v) {
    if (v == std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::max();
    return v < 0 ? -v : v;
}

// The index of a drawn kind in kEntityKinds, by exact name.
std::optional<std::size_t> drawn_kind(std::string_view kind) {
    for (std::size_t i = 0; i < kEntityKinds.size(); ++i) {
        if (kEntityKinds[i] == kind) return i;
    }
    return std::nullopt;
}

bool is_text_kind(std::string_view kind) {
    return kind == "TEXT" || kind == "ATTRIB" || kind == "ATTDEF" || kind == "MTEXT";
}

// The entity text: all group-3 pieces, then the first group 1, for MTEXT; the
// first group 1 for the other text kinds.
std::optional<std::string> entity_text(std::string_view kind, std::span<const DxfPair> pairs) {
    const std::string_view* main = first_value(pairs, 1);
    if (kind != "MTEXT") {
        if (!main) return std::nullopt;
        return clean_text(*main);
    }
    std::string joined;
    for (const DxfPair& pair : pairs) {
        if (pair.code == 3) joined.append(pair.value);
    }
    if (main) joined.append(*main);
    return clean_text(joined);
}

enum class Section { Other, Tables, Blocks, Entities };

Section section_of(std::string_view name) {
    if (name == "TABLES") return Section::Tables;
    if (name == "BLOCKS") return Section::Blocks;
    if (name == "ENTITIES") return Section::Entities;
    return Section::Other;
}

// Records of a list already read, one at a time.
class RecordList {
  public:
    explicit RecordList(std::span<const DxfRecord> records) : records_(records) {}
    bool next(DxfRecord& record) {
        if (pos_ >= records_.size()) return false;
        const DxfRecord& source = records_[pos_++];
        record.kind = source.kind;
        record.pairs.assign(source.pairs.begin(), source.pairs.end());
        return true;
    }

  private:
    std::span<const DxfRecord> records_;
    std::size_t pos_ = 0;
};

// One pass over a record source with `bool next(DxfRecord&)`. A POLYLINE
// reads the VERTEX records after it; the first other record is held back and
// read next, unless it is the SEQEND that ends the vertices.
template <class Source>
class DrawingParser {
  public:
    DrawingParser(Source& source, const EntitySink* sink) : source_(source), sink_(sink) {}

    DxfDrawing run() {
        DxfRecord record;
        while (next(record)) visit(record);
        return std::move(drawing_);
    }

  private:
    bool next(DxfRecord& record) {
        if (held_) {
            std::swap(record, ahead_);
            held_ = false;
            return true;
        }
        return source_.next(record);
    }

    void visit(const DxfRecord& record) {
        if (record.kind == "SECTION" || record.kind == "ENDSEC") {
            if (record.kind == "SECTION") drawing_.has_section = true;
            section_ = section_of(first_text(record.pairs, 2).value_or(std::string_view{}));
            return;
        }
        switch (section_) {
            case Section::Tables:
                if (record.kind == "LAYER") read_layer(record.pairs);
                return;
            case Section::Blocks:
                if (record.kind == "BLOCK") {
                    open_block(record.pairs);
                } else if (record.kind == "ENDBLK") {
                    close_block();
                } else {
                    read_entity(record, block_ ? &block_->entities : nullptr);
                }
                return;
            case Section::Entities:
                read_entity(record, &drawing_.entities);
                return;
            case Section::Other:
                return;
        }
    }

    void read_layer(std::span<const DxfPair> pairs) {
        const auto name = first_text(pairs, 2);
        if (!name) return;
        DxfLayer layer;
        layer.name = std::string(*name);
        const auto colour = group_value(pairs, 62);
        layer.color = colour ? colour_magnitude(*colour) : 7;
        layer.linetype = std::string(first_text(pairs, 6).value_or(std::string_view{}));
        std::string key = base::text::ascii_lowercase(layer.name);
        drawing_.layers.insert_or_assign(std::move(key), std::move(layer));
    }

    // A block still open when the next one begins is dropped.
    void open_block(std::span<const DxfPair> pairs) {
        block_.emplace();
        block_->name = std::string(first_text(pairs, 2).value_or(std::string_view{}));
        block_->base = group_code_point(pairs, 10).value_or(Coord3{});
    }

    void close_block() {
        if (!block_) return;
        std::string key = base::text::ascii_lowercase(block_->name);
        drawing_.blocks.insert_or_assign(std::move(key), std::move(*block_));
        block_.reset();
    }

    // The VERTEX records after a POLYLINE into `vertices_` (the first
    // `used_`), and its SEQEND; any other record is held back.
    void take_vertices() {
        used_ = 0;
        while (source_.next(ahead_)) {
            if (ahead_.kind == "VERTEX") {
                if (used_ < kVertexCopyLimit) copy_vertex(ahead_.pairs);
                continue;
            }
            if (ahead_.kind != "SEQEND") held_ = true;
            return;
        }
    }

    void copy_vertex(std::span<const DxfPair> pairs) {
        if (used_ == vertices_.size()) vertices_.emplace_back();
        std::vector<DxfPair>& copy = vertices_[used_++];
        copy.clear();
        unsigned seen = 0;
        for (const DxfPair& pair : pairs) {
            for (std::size_t i = 0; i < kVertexCodes.size(); ++i) {
                if (pair.code != kVertexCodes[i]) continue;
                if ((seen & (1u << i)) == 0) {
                    seen |= 1u << i;
                    copy.push_back(pair);
                }
                break;
            }
        }
    }

    // Parsed even where it will not be kept (`out` none: in the BLOCKS
    // section outside a block), so that it is counted all the same.
    void read_entity(const DxfRecord& record, std::vector<DxfEntity>* out) {
        const std::string_view kind = record.kind;
        std::span<const std::vector<DxfPair>> vertices;
        if (kind == "POLYLINE") {
            take_vertices();
            vertices = std::span<const std::vector<DxfPair>>(vertices_).first(used_);
        }
        if (kind == "VERTEX" || kind == "SEQEND") return;
        // Only constant attribute definitions are drawn: the others are
        // prompts for the values of each block reference.
        if (kind == "ATTDEF") {
            const auto flags = group_value(record.pairs, 70);
            if (!flags || (static_cast<std::uint64_t>(*flags) & 2) == 0) return;
        }
        const auto index = drawn_kind(kind);
        if (!index) {
            count_skipped(kind);
            return;
        }
        auto shape = entity_shape(kind, record.pairs, vertices);
        release_large_vertex_lists();
        if (!shape) {
            ++drawing_.unreadable;
            return;
        }
        if (!out) return;
        // Curves and hatches make many points of few bytes: the drawing keeps
        // no more coordinates than one read may place, and says so.
        const std::uint64_t coordinates = shape_coordinates(*shape);
        if (drawing_.coordinates + coordinates > kMaxCoordinates) {
            drawing_.coordinates_cut = true;
            return;
        }
        drawing_.coordinates += coordinates;
        DxfEntity& entity = out->emplace_back();
        fill_entity(entity, kEntityKinds[*index], record.pairs, std::move(*shape));
        if (sink_ && out == &drawing_.entities) {
            (*sink_)(std::move(entity));
            out->pop_back();
        }
    }

    void count_skipped(std::string_view kind) {
        const auto it = drawing_.skipped_kinds.find(kind);
        if (it == drawing_.skipped_kinds.end()) {
            drawing_.skipped_kinds.emplace(std::string(kind), 1);
        } else {
            ++it->second;
        }
    }

    // The vertex lists are reused from polyline to polyline; one huge
    // polyline does not keep its memory for the rest of the drawing.
    void release_large_vertex_lists() {
        constexpr std::size_t kKeptVertexLists = 65536;
        if (vertices_.size() > kKeptVertexLists) {
            vertices_.clear();
            vertices_.shrink_to_fit();
        }
        used_ = 0;
    }

    // Filled in place: entities are many, and each move costs.
    static void fill_entity(DxfEntity& entity, std::string_view kind,
                            std::span<const DxfPair> pairs, DxfShape shape) {
        if (is_text_kind(kind)) {
            entity.height = group_number(pairs, 40);
            entity.rotation = group_number(pairs, 50);
            entity.text = entity_text(kind, pairs);
        }
        entity.layer = std::string(first_text(pairs, 8).value_or("0"));
        entity.layer_key = base::text::ascii_lowercase(entity.layer);
        if (const auto linetype = first_text(pairs, 6)) entity.linetype = std::string(*linetype);
        entity.shape = std::move(shape);
        entity.kind = kind;
        entity.color = group_value(pairs, 62).value_or(256);
        entity.paper_space = group_value(pairs, 67) == 1;
    }

    Source& source_;
    // Takes the top-level entities instead of the drawing, when given.
    const EntitySink* sink_;
    DxfDrawing drawing_;
    Section section_ = Section::Other;
    std::optional<DxfBlock> block_;
    DxfRecord ahead_;
    bool held_ = false;
    std::vector<std::vector<DxfPair>> vertices_;
    std::size_t used_ = 0;
};

}  // namespace

DxfDrawing parse_drawing(RecordReader& records) {
    return DrawingParser<RecordReader>(records, nullptr).run();
}

DxfDrawing parse_drawing(RecordReader& records, const EntitySink& top_level) {
    return DrawingParser<RecordReader>(records, &top_level).run();
}

DxfDrawing parse_drawing(std::span<const DxfRecord> records) {
    RecordList list(records);
    return DrawingParser<RecordList>(list, nullptr).run();
}

}  // namespace orvella::data::dxf
