#include "data/sqlite/sqlite_file.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <variant>

#include "base/text.hpp"

namespace orvella::data::sqlite {

namespace {

constexpr std::uint8_t kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                     'o', 'r', 'm', 'a', 't', ' ', '3', 0};

constexpr std::uint8_t kInteriorIndex = 2;
constexpr std::uint8_t kInteriorTable = 5;
constexpr std::uint8_t kLeafIndex = 10;
constexpr std::uint8_t kLeafTable = 13;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

auto fail_part(std::string_view part) {
    return base::fail(unreadable(part));
}

// The state of one walk: which pages it has read, which b-tree pages it has
// queued and how many cell bytes it has copied. Cells of a sound file never
// overlap and overflow pages serve one payload each, so a walk copies at most
// the file's length; hostile cell pointers that point many times at the same
// bytes would otherwise multiply the work and the memory of a walk. A child
// page is refused when it is queued a second time, not only when it is
// entered: interior pages whose thousands of pointers all name one child
// would otherwise fill the walk's stack with copies of it, page after page.
struct Walk {
    explicit Walk(std::uint32_t page_count)
        : visited(std::size_t{page_count} + 1, false), queued(std::size_t{page_count} + 1, false) {}
    std::vector<bool> visited;
    std::vector<bool> queued;
    std::uint64_t copied = 0;
};

// The page's b-tree header: its offset in the page, type and cell count.
struct PageHeader {
    std::size_t offset = 0;
    std::uint8_t type = 0;
    std::uint16_t cells = 0;
};

base::Result<PageHeader> read_header(std::span<const std::uint8_t> page, std::uint32_t number) {
    PageHeader h;
    h.offset = number == 1 ? 100 : 0;
    if (page.size() <= h.offset || page.size() < h.offset + 5) return fail_part("page header");
    h.type = page[h.offset];
    h.cells = be16(page.data() + h.offset + 3);
    return h;
}

// The cell offset of pointer entry i, or an error when the entry lies past the page.
base::Result<std::size_t> cell_offset(std::span<const std::uint8_t> page, std::size_t array_start,
                                      std::size_t i) {
    const std::size_t entry = array_start + 2 * i;
    if (entry + 2 > page.size()) return fail_part("cell pointer");
    return std::size_t{be16(page.data() + entry)};
}

}  // namespace

base::Result<SqliteFileReader> SqliteFileReader::open(std::span<const std::uint8_t> image) {
    const std::size_t n = image.size();
    if (n < 16 || std::memcmp(image.data(), kMagic, 16) != 0)
        return base::fail("not an SQLite database");
    if (n < 18) return fail_part("header");
    std::uint32_t page_size = be16(image.data() + 16);
    if (page_size == 1) {
        page_size = 65536;
    } else if (page_size < 512 || (page_size & (page_size - 1)) != 0) {
        return fail_part("page size");
    }
    if (n < 21) return fail_part("header");
    const std::uint32_t reserved = image[20];
    if (page_size - reserved < 480) return fail_part("reserved space");
    if (n < 60) return fail_part("header");
    if (be32(image.data() + 56) >= 2) return base::fail("SQLite databases in UTF-16 aren't read");
    const std::uint64_t count = std::uint64_t{n} / page_size;
    if (count > std::numeric_limits<std::uint32_t>::max()) return fail_part("size");
    if (page_size > n) return fail_part("no pages");
    SqliteFileReader r;
    r.bytes_ = image;
    r.page_size_ = page_size;
    r.usable_size_ = page_size - reserved;
    r.page_count_ = static_cast<std::uint32_t>(count);
    return r;
}

base::Result<std::span<const std::uint8_t>> SqliteFileReader::page(std::uint32_t n) const {
    const std::uint32_t index = n - 1;  // page 0 wraps past every page count
    if (index >= page_count_) return fail_part("a page number past the end of the file");
    const std::uint64_t offset = std::uint64_t{index} * page_size_;
    if (offset / page_size_ != index) return fail_part("page offset");
    if (offset + page_size_ > bytes_.size()) return fail_part("a truncated page");
    return bytes_.subspan(static_cast<std::size_t>(offset), page_size_);
}

base::Result<std::vector<std::uint8_t>> SqliteFileReader::read_payload(
    std::span<const std::uint8_t> cell_page, std::size_t offset, std::uint64_t payload_size,
    std::uint64_t max_local, std::vector<bool>& visited) const {
    if (visited.size() <= page_count_)
        return base::fail("a visited-page set smaller than the file");
    const std::uint64_t p = payload_size;
    if (p > bytes_.size()) return fail_part("a payload larger than the file");
    const std::uint64_t u = usable_size_;
    const std::uint64_t m = ((u - 12) * 32 / 255) - 23;
    std::uint64_t local = p;
    if (p > max_local) {
        const std::uint64_t k = m + ((p - m) % (u - 4));
        local = k <= max_local ? k : m;
    }
    if (offset > cell_page.size() || local > cell_page.size() - offset)
        return fail_part("a cell past its page");
    // The whole payload at once: it is no larger than the file, checked above,
    // and a chain that ends early fails before anything grows further.
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(p));
    out.insert(out.end(), cell_page.begin() + static_cast<std::ptrdiff_t>(offset),
               cell_page.begin() + static_cast<std::ptrdiff_t>(offset + local));
    if (local == p) return out;
    const std::size_t pointer_at = offset + static_cast<std::size_t>(local);
    if (pointer_at + 4 > cell_page.size()) return fail_part("overflow pointer");
    std::uint32_t next = be32(cell_page.data() + pointer_at);
    std::uint64_t chain_pages = 0;
    while (out.size() < p) {
        if (next == 0 || ++chain_pages > page_count_)
            return fail_part("an overflow chain that ends early");
        if (next > page_count_) return fail_part("a page number past the end of the file");
        if (visited[next]) return fail_part("an overflow page reached twice");
        visited[next] = true;
        auto overflow = page(next);
        if (!overflow) return base::fail(overflow.error());
        const std::uint64_t take = std::min<std::uint64_t>(u - 4, p - out.size());
        if (overflow->size() < 4 + take) return fail_part("overflow page");
        out.insert(out.end(), overflow->begin() + 4,
                   overflow->begin() + 4 + static_cast<std::ptrdiff_t>(take));
        next = be32(overflow->data());
    }
    return out;
}

namespace {

// A b-tree page taken by a walk: checked against the page count and the
// walk's visited set, marked, fetched, its header read.
struct BtreePage {
    std::span<const std::uint8_t> bytes;
    PageHeader header;
};

// Marks a b-tree page as queued by the walk; a page queued twice fails.
base::Result<void> queue_page(const SqliteFileReader& r, std::uint32_t number, Walk& walk) {
    if (number == 0 || number > r.page_count())
        return fail_part("a page number past the end of the file");
    if (walk.queued[number]) return fail_part("a page reached twice");
    walk.queued[number] = true;
    return {};
}

base::Result<BtreePage> enter_page(const SqliteFileReader& r, std::uint32_t number, Walk& walk) {
    if (number == 0 || number > r.page_count())
        return fail_part("a page number past the end of the file");
    if (walk.visited[number]) return fail_part("a page reached twice");
    walk.visited[number] = true;
    auto page = r.page(number);
    if (!page) return base::fail(page.error());
    auto header = read_header(*page, number);
    if (!header) return base::fail(header.error());
    return BtreePage{*page, *header};
}

// Interior cell i: its offset in the page, checked to hold a child number.
base::Result<std::size_t> interior_cell(const BtreePage& p, std::size_t i) {
    auto cell = cell_offset(p.bytes, p.header.offset + 12, i);
    if (!cell) return base::fail(cell.error());
    if (*cell + 4 > p.bytes.size()) return fail_part("interior cell");
    return *cell;
}

base::Result<std::uint32_t> right_most_child(const BtreePage& p) {
    if (p.bytes.size() < p.header.offset + 12) return fail_part("page header");
    return be32(p.bytes.data() + p.header.offset + 8);
}

// Walks a table b-tree from `root`; `on_leaf(rowid, payload)` returns true
// to stop or an error.
template <class OnLeaf>
base::Result<void> walk_table(const SqliteFileReader& r, std::uint32_t root, Walk& walk,
                              OnLeaf&& on_leaf) {
    const std::uint64_t max_local = r.usable_size() - 35;
    if (auto queued = queue_page(r, root, walk); !queued) return base::fail(queued.error());
    std::vector<std::uint32_t> stack{root};
    std::vector<std::uint32_t> children;
    while (!stack.empty()) {
        const std::uint32_t number = stack.back();
        stack.pop_back();
        auto entered = enter_page(r, number, walk);
        if (!entered) return base::fail(entered.error());
        const std::span<const std::uint8_t> bytes = entered->bytes;
        const PageHeader* header = &entered->header;
        if (header->type == kInteriorTable) {
            children.clear();
            for (std::size_t i = 0; i < header->cells; ++i) {
                auto cell = interior_cell(*entered, i);
                if (!cell) return base::fail(cell.error());
                children.push_back(be32(bytes.data() + *cell));
            }
            auto right = right_most_child(*entered);
            if (!right) return base::fail(right.error());
            children.push_back(*right);
            // The page's cells are all readable; now its children join the walk.
            for (const std::uint32_t child : children) {
                if (auto queued = queue_page(r, child, walk); !queued)
                    return base::fail(queued.error());
            }
            children.pop_back();
            stack.push_back(*right);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        } else if (header->type == kLeafTable) {
            for (std::size_t i = 0; i < header->cells; ++i) {
                auto cell = cell_offset(bytes, header->offset + 8, i);
                if (!cell) return base::fail(cell.error());
                auto size = sqlite_varint(bytes, bytes.size(), *cell);
                if (!size) return fail_part("leaf cell");
                auto rowid = sqlite_varint(bytes, bytes.size(), size->second);
                if (!rowid) return fail_part("leaf cell");
                auto payload =
                    r.read_payload(bytes, rowid->second, size->first, max_local, walk.visited);
                if (!payload) return base::fail(payload.error());
                walk.copied += payload->size();
                if (walk.copied > r.length()) return fail_part("cells that overlap");
                auto stop = on_leaf(static_cast<std::int64_t>(rowid->first), *payload);
                if (!stop) return base::fail(stop.error());
                if (*stop) return {};
            }
        } else {
            return fail_part("a table page of the wrong kind");
        }
    }
    return {};
}

// A key of an interior index cell, read when its turn comes.
struct PendingKey {
    std::span<const std::uint8_t> page;
    std::size_t offset = 0;
    std::uint64_t size = 0;
};

// Walks an index b-tree (a WITHOUT ROWID table) from `root` in key order;
// `on_key(payload)` returns true to stop or an error. The key of an interior
// cell is read when its turn comes (after its child's subtree), not when its
// page is entered: the walk then holds no payloads it may never reach, and a
// visitor's stop reads no more pages than it needs. Each pending key is paired
// with a distinct queued child, so the stack stays within the page count.
template <class OnKey>
base::Result<void> walk_index(const SqliteFileReader& r, std::uint32_t root, Walk& walk,
                              OnKey&& on_key) {
    const std::uint64_t u = r.usable_size();
    const std::uint64_t max_local = ((u - 12) * 64 / 255) - 23;
    if (auto queued = queue_page(r, root, walk); !queued) return base::fail(queued.error());
    std::vector<std::variant<std::uint32_t, PendingKey>> stack{root};
    std::vector<std::variant<std::uint32_t, PendingKey>> order;
    auto emit = [&](std::span<const std::uint8_t> page, std::size_t offset,
                    std::uint64_t size) -> base::Result<bool> {
        auto payload = r.read_payload(page, offset, size, max_local, walk.visited);
        if (!payload) return base::fail(payload.error());
        walk.copied += payload->size();
        if (walk.copied > r.length()) return fail_part("cells that overlap");
        return on_key(*payload);
    };
    while (!stack.empty()) {
        auto item = std::move(stack.back());
        stack.pop_back();
        if (auto* key = std::get_if<PendingKey>(&item)) {
            auto stop = emit(key->page, key->offset, key->size);
            if (!stop) return base::fail(stop.error());
            if (*stop) return {};
            continue;
        }
        auto entered = enter_page(r, std::get<std::uint32_t>(item), walk);
        if (!entered) return base::fail(entered.error());
        const std::span<const std::uint8_t> bytes = entered->bytes;
        const PageHeader* header = &entered->header;
        if (header->type == kInteriorIndex) {
            order.clear();
            for (std::size_t i = 0; i < header->cells; ++i) {
                auto cell = interior_cell(*entered, i);
                if (!cell) return base::fail(cell.error());
                auto size = sqlite_varint(bytes, bytes.size(), *cell + 4);
                if (!size) return fail_part("interior cell");
                order.emplace_back(be32(bytes.data() + *cell));
                order.emplace_back(PendingKey{bytes, size->second, size->first});
            }
            auto right = right_most_child(*entered);
            if (!right) return base::fail(right.error());
            // The page's cells are all readable; now its children join the walk.
            for (const auto& entry : order) {
                if (const auto* child = std::get_if<std::uint32_t>(&entry)) {
                    if (auto queued = queue_page(r, *child, walk); !queued)
                        return base::fail(queued.error());
                }
            }
            if (auto queued = queue_page(r, *right, walk); !queued)
                return base::fail(queued.error());
            stack.emplace_back(*right);
            for (auto it = order.rbegin(); it != order.rend(); ++it)
                stack.push_back(std::move(*it));
        } else if (header->type == kLeafIndex) {
            for (std::size_t i = 0; i < header->cells; ++i) {
                auto cell = cell_offset(bytes, header->offset + 8, i);
                if (!cell) return base::fail(cell.error());
                auto size = sqlite_varint(bytes, bytes.size(), *cell);
                if (!size) return fail_part("leaf cell");
                auto stop = emit(bytes, size->second, size->first);
                if (!stop) return base::fail(stop.error());
                if (*stop) return {};
            }
        } else {
            return fail_part("an index page of the wrong kind");
        }
    }
    return {};
}

// Whether a declared type gives REAL affinity (the library's rules: no "INT",
// "CHAR", "CLOB", "TEXT" or "BLOB", but "REAL", "FLOA" or "DOUB"). The library
// stores whole values of such columns as integers to save space and turns them
// back into reals on reading; so do we.
bool has_real_affinity(std::string_view declared) {
    const std::string type = base::text::ascii_uppercase(declared);
    auto has = [&](std::string_view part) { return type.find(part) != std::string::npos; };
    if (has("INT") || has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB") || type.empty())
        return false;
    return has("REAL") || has("FLOA") || has("DOUB");
}

void apply_real_affinity(std::vector<RecordValue>& row, const std::vector<bool>& real_columns) {
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (!real_columns[c]) continue;
        if (const auto* i = row[c].integer()) row[c].value = static_cast<double>(*i);
    }
}

}  // namespace

base::Result<std::vector<SqliteTable>> SqliteFileReader::tables() const {
    Walk walk(page_count_);
    std::vector<SqliteTable> out;
    std::optional<std::string> root_error;
    std::vector<RecordValue> values;
    auto done = walk_table(
        *this, 1, walk,
        [&](std::int64_t, std::span<const std::uint8_t> payload) -> base::Result<bool> {
            // type, name, tbl_name, rootpage, sql: later fields are never used.
            if (auto decoded = decode_record_into(payload, values, 5); !decoded)
                return base::fail(decoded.error());
            if (values.size() < 5) return false;
            const std::string* kind = values[0].text();
            if (kind == nullptr || *kind != "table" || values[1].text() == nullptr ||
                values[3].integer() == nullptr || values[4].text() == nullptr) {
                return false;
            }
            auto schema = parse_create_table(*values[4].text());
            if (!schema) return false;
            const std::int64_t root = *values[3].integer();
            if (root == 0) return false;  // virtual tables keep no b-tree
            if (root < 0 || root > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
                if (!root_error) root_error = unreadable("a table's root page");
                return false;
            }
            out.push_back(SqliteTable{*values[1].text(), std::move(*schema),
                                      static_cast<std::uint32_t>(root)});
            return false;
        });
    if (!done) return base::fail(done.error());
    if (root_error) return base::fail(*root_error);
    return out;
}

base::Result<void> SqliteFileReader::for_each_row(const SqliteTable& table,
                                                  const RowVisitor& visitor) const {
    Walk walk(page_count_);
    const TableSchema& schema = table.schema;
    const std::size_t width = schema.columns.size();
    std::vector<RecordValue> values;
    std::vector<RecordValue> row(width);
    std::vector<bool> real_columns(width, false);
    bool any_real = false;
    std::size_t stored =
        0;  // fields a record holds for the declared columns; later ones are never read
    for (std::size_t c = 0; c < width; ++c) {
        real_columns[c] = has_real_affinity(schema.columns[c].declared_type);
        any_real = any_real || real_columns[c];
        if (!schema.columns[c].is_virtual) ++stored;
    }
    if (!schema.key_order) {
        return walk_table(
            *this, table.root_page, walk,
            [&](std::int64_t rowid, std::vector<std::uint8_t>& payload) -> base::Result<bool> {
                if (auto decoded = decode_record_taking(std::move(payload), values, stored);
                    !decoded) {
                    return base::fail(decoded.error());
                }
                std::size_t next = 0;
                for (std::size_t c = 0; c < width; ++c) {
                    RecordValue& cell = row[c];
                    if (schema.columns[c].is_virtual) {
                        cell.value = std::monostate{};
                        continue;
                    }
                    if (next < values.size()) {
                        cell = std::move(values[next++]);
                    } else {
                        cell.value = std::monostate{};
                    }
                    if (schema.rowid_alias && *schema.rowid_alias == c) cell.value = rowid;
                }
                if (any_real) apply_real_affinity(row, real_columns);
                return visitor(row);
            });
    }
    const std::vector<std::size_t>& order = *schema.key_order;
    return walk_index(*this, table.root_page, walk,
                      [&](std::span<const std::uint8_t> payload) -> base::Result<bool> {
                          if (auto decoded = decode_record_into(payload, values, order.size());
                              !decoded) {
                              return base::fail(decoded.error());
                          }
                          for (auto& cell : row) cell.value = std::monostate{};
                          for (std::size_t i = 0; i < values.size() && i < order.size(); ++i) {
                              if (order[i] < width) row[order[i]] = std::move(values[i]);
                          }
                          if (any_real) apply_real_affinity(row, real_columns);
                          return visitor(row);
                      });
}

}  // namespace orvella::data::sqlite
