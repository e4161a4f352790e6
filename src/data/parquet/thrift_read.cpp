// The footer and page headers in the Thrift compact protocol. Every length
// and element count is checked against the bytes left before anything is
// reserved for it, nesting is capped, and fields this reader does not know
// (of any type) are skipped.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/saturate.hpp"
#include "data/parquet/codec_internal.hpp"
#include "data/parquet/reader.hpp"

namespace orvella::data::parquet {
namespace {

using detail::fail;

using namespace detail::thrift;

// A cursor over one block of compact-protocol bytes. Each read moves p_ forward past exactly what
// it took, so callers must read or skip every value in the order it is stored. The checks rely on
// fail not returning; guarded turns the DecodeError of a failed parse into a message. The object
// serves a single parse, because position, depth and budget are never reset.
class Thrift {
  public:
    explicit Thrift(std::span<const std::uint8_t> bytes)
        : p_(bytes.data()),
          begin_(bytes.data()),
          end_(bytes.data() + bytes.size()),
          budget_(std::min(kMaxBudget, std::max(kMinBudget, base::sat_mul_u64(bytes.size(), 16)))) {
    }

    // Takes `bytes` of memory from the budget of this parse: an element of a
    // few bytes in the footer can take a hundred times that once parsed.
    void charge(std::uint64_t bytes) {
        // Compared before subtracting, as the unsigned budget would otherwise wrap round to a huge
        // value.
        if (bytes > budget_) fail("the metadata is too large to read");
        budget_ -= bytes;
    }

    std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }

    std::uint8_t byte() {
        if (p_ == end_) fail("the metadata ends early");
        return *p_++;
    }
    std::uint64_t varint() { return detail::read_uleb(p_, end_); }
    std::int64_t zigzag() { return static_cast<std::int64_t>(detail::unzigzag(varint())); }
    // A byte value is stored raw in one signed byte, so 0xFF is -1. The wider integers are zigzag
    // varints, where 1 is -1 and 2 is 1. The type from the field header must therefore be passed
    // in; reading with the wrong one takes the wrong number of bytes.
    std::int64_t i64(std::uint8_t type) {
        if (type == kByte) return static_cast<std::int8_t>(byte());
        return zigzag();
    }
    std::int32_t i32(std::uint8_t type) {
        std::int64_t v = i64(type);
        // The varint can carry 64 bits whatever type the header names, so the range is tested
        // before narrowing rather than letting the cast cut off high bits.
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max()) {
            fail("a 32-bit metadata number out of range");
        }
        return static_cast<std::int32_t>(v);
    }
    std::string binary() {
        std::uint64_t n = varint();
        // The length is compared with the bytes left, not added to p_, so a huge n cannot push a
        // pointer past the end. The order matters: bounds first, then the budget, and only then
        // the allocation.
        if (n > static_cast<std::uint64_t>(end_ - p_))
            fail("a metadata string longer than the bytes left");
        charge(n);
        std::string s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
        p_ += n;
        return s;
    }
    // A list or set header: its element type and a count that the bytes left
    // can hold (at least one byte per element, none for an empty struct list
    // is still one stop byte each).
    std::pair<std::uint8_t, std::uint64_t> list_header() {
        std::uint8_t h = byte();
        std::uint64_t n = h >> 4;
        // The high four bits hold counts up to 14; 15 means that the real count follows as a
        // varint. For example 0x3C is three elements of type 12, and 0xFC is followed by the
        // count.
        if (n == 15) n = varint();
        std::uint8_t type = h & 0x0f;
        // This also bounds the loops that run over the elements, so a few header bytes cannot ask
        // for billions of rounds.
        if (n > static_cast<std::uint64_t>(end_ - p_))
            fail("a metadata list longer than the bytes left");
        return {type, n};
    }

    // Called once for each struct, list, set or map being read, and paired with leave. It caps
    // recursion, since skip and read_struct call each other for nested values. A throw passes over
    // the matching leave, which does not matter as the Thrift object ends with the parse.
    void enter() {
        if (++depth_ > kMaxThriftDepth) fail("the metadata nests too deeply");
    }
    void leave() { --depth_; }

    // Moves past one field value without storing it or charging the budget. This is what lets the
    // readers below ignore a field they do not know, or one that arrives with another type, and
    // still find the next field header.
    void skip(std::uint8_t type) {
        switch (type) {
            // The value of a boolean field is its type code in the field header, so there are no
            // more bytes to pass.
            case kTrue:
            case kFalse:
                return;
            case kByte:
                byte();
                return;
            case kI16:
            case kI32:
            case kI64:
                // Skipping needs no zigzag step: the number of bytes is the same whatever the
                // value means.
                varint();
                return;
            case kDouble:
                if (end_ - p_ < 8) fail("the metadata ends early");
                p_ += 8;
                return;
            case kBinary: {
                std::uint64_t n = varint();
                if (n > static_cast<std::uint64_t>(end_ - p_))
                    fail("a metadata string longer than the bytes left");
                p_ += n;
                return;
            }
            case kList:
            case kSet: {
                auto [et, n] = list_header();
                enter();
                for (std::uint64_t i = 0; i < n; ++i) skip_element(et);
                leave();
                return;
            }
            case kMap: {
                std::uint64_t n = varint();
                // An empty map is the zero count alone. Reading a key and value type byte here
                // would swallow the header of the next field.
                if (n == 0) return;
                if (n > static_cast<std::uint64_t>(end_ - p_))
                    fail("a metadata map longer than the bytes left");
                // One byte gives both types for all entries, the key in the high four bits and the
                // value in the low four.
                std::uint8_t kv = byte();
                enter();
                for (std::uint64_t i = 0; i < n; ++i) {
                    skip_element(static_cast<std::uint8_t>(kv >> 4));
                    skip_element(static_cast<std::uint8_t>(kv & 0x0f));
                }
                leave();
                return;
            }
            case kStruct:
                // The handler skips each field in turn, which recurses for nested structs;
                // read_struct does the depth count itself, so there is no enter here.
                read_struct([this](std::int16_t, std::uint8_t t) { skip(t); });
                return;
            default:
                // The length of an unknown type cannot be worked out, so the rest of the bytes
                // could not be read in step.
                fail("an unknown metadata field type");
        }
    }
    // Booleans inside collections take a byte each.
    void skip_element(std::uint8_t type) {
        if (type == kTrue || type == kFalse) {
            byte();
            return;
        }
        skip(type);
    }

    // Reads one struct, calling `on_field(id, type)` for each field; the
    // handler reads the value (or skips it).
    template <class F>
    void read_struct(F&& on_field) {
        enter();
        std::int16_t last = 0;
        for (;;) {
            std::uint8_t h = byte();
            std::uint8_t type = h & 0x0f;
            if (type == kStop) break;
            std::int16_t id = 0;
            // A nonzero high half is the distance from the previous id: after field 3, the header
            // 0x25 means field 5 of type 5. A zero half means that the id follows in full as a
            // zigzag number, which also allows ids that go backwards.
            if ((h >> 4) != 0) {
                id = static_cast<std::int16_t>(last + (h >> 4));
            } else {
                std::int64_t v = zigzag();
                if (v < std::numeric_limits<std::int16_t>::min() ||
                    v > std::numeric_limits<std::int16_t>::max()) {
                    fail("a metadata field id out of range");
                }
                id = static_cast<std::int16_t>(v);
            }
            // Kept per call, so a nested struct read by the handler starts again from 0 and leaves
            // the count of the outer struct alone.
            last = id;
            on_field(id, type);
        }
        leave();
    }

    // A list of elements read by `read_one(type)`, of at most `max_count`.
    template <class T, class F>
    std::vector<T> list(std::uint8_t type, F&& read_one,
                        std::uint64_t max_count = std::numeric_limits<std::uint64_t>::max()) {
        std::vector<T> out;
        // A field of another type is passed over and gives an empty vector, the same result as a
        // list with no elements. An element of the wrong type is left to read_one, which gets the
        // element type for that purpose.
        if (type != kList && type != kSet) {
            skip(type);
            return out;
        }
        auto [et, n] = list_header();
        // The cap and the charge both use the declared count, before any element is read. With n =
        // 1000 and a 200-byte T, 200000 bytes leave the budget at once; strings inside the
        // elements are charged on top by binary().
        if (n > max_count) fail("the metadata is too large to read");
        // The vector's room (doubling) is charged as the elements come.
        charge(base::sat_mul_u64(n, sizeof(T)));
        enter();
        // Grows with what is really read: an element may be one byte while it
        // takes far more room in memory.
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1024)));
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(read_one(et));
        leave();
        return out;
    }

    static bool is_int(std::uint8_t t) { return t == kByte || t == kI16 || t == kI32 || t == kI64; }

  private:
    const std::uint8_t* p_;
    const std::uint8_t* begin_;
    const std::uint8_t* end_;
    // Number of open structs and collections; enter adds one and leave takes it back.
    int depth_ = 0;
    // The budget is 16 times the input, held between 64 MiB and 1 GiB: 1 MiB of metadata gets 64
    // MiB, 10 MiB gets 160 MiB and 100 MiB gets 1 GiB.
    static constexpr std::uint64_t kMinBudget = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kMaxBudget = std::uint64_t{1} << 30;
    // Bytes that may still be charged. It only goes down during a parse; memory given back is not
    // returned to it.
    std::uint64_t budget_;
};

// Helpers that read a field of the expected kind or skip one of another kind.
template <class T>
void int_field(Thrift& t, std::uint8_t type, T& into) {
    // Any integer type on the wire is accepted, whatever the width of the target. Other types are
    // skipped and leave the target with the value it had.
    if (!Thrift::is_int(type)) return t.skip(type);
    if constexpr (sizeof(T) == 8) {
        into = t.i64(type);
    } else {
        std::int32_t v = t.i32(type);
        // The second range test is for targets narrower than 32 bits: 40000 passes i32 but does
        // not fit a signed 16-bit field and fails here.
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            fail("a metadata number out of range");
        into = static_cast<T>(v);
    }
}
template <class T>
void opt_int_field(Thrift& t, std::uint8_t type, std::optional<T>& into) {
    // Tested here as well as in int_field, because a skip inside int_field would leave v at 0 and
    // store that as if the file had given it. Here the optional stays as it was.
    if (!Thrift::is_int(type)) return t.skip(type);
    T v{};
    int_field(t, type, v);
    into = v;
}
template <class E>
void enum_field(Thrift& t, std::uint8_t type, E& into) {
    if (!Thrift::is_int(type)) return t.skip(type);
    // The number is not compared with the named enumerators, so code that switches on the result
    // has to expect other values.
    into = static_cast<E>(t.i32(type));
}
template <class E>
void opt_enum_field(Thrift& t, std::uint8_t type, std::optional<E>& into) {
    if (!Thrift::is_int(type)) return t.skip(type);
    into = static_cast<E>(t.i32(type));
}
void string_field(Thrift& t, std::uint8_t type, std::string& into) {
    // A field of another type leaves the target untouched, so a missing and a mistyped string look
    // the same to the caller.
    if (type != kBinary) return t.skip(type);
    into = t.binary();
}
void opt_string_field(Thrift& t, std::uint8_t type, std::optional<std::string>& into) {
    if (type != kBinary) return t.skip(type);
    into = t.binary();
}
void bool_field(Thrift& t, std::uint8_t type, bool& into) {
    // The type code is the value, so nothing is read for a boolean.
    if (type == kTrue)
        into = true;
    else if (type == kFalse)
        into = false;
    else
        t.skip(type);
}

// The bounds are kept as raw bytes, since the column type needed to decode them is not known here.
// Ids 1 and 2 and ids 5 and 6 fill separate pairs, so a caller can see which pair was given.
Statistics read_statistics(Thrift& t) {
    Statistics s;
    t.read_struct([&](std::int16_t id, std::uint8_t type) {
        switch (id) {
            case 1:
                opt_string_field(t, type, s.max);
                break;
            case 2:
                opt_string_field(t, type, s.min);
                break;
            case 3:
                opt_int_field(t, type, s.null_count);
                break;
            case 4:
                opt_int_field(t, type, s.distinct_count);
                break;
            case 5:
                opt_string_field(t, type, s.max_value);
                break;
            case 6:
                opt_string_field(t, type, s.min_value);
                break;
            default:
                t.skip(type);
        }
    });
    return s;
}

KeyValue read_key_value(Thrift& t) {
    KeyValue kv;
    t.read_struct([&](std::int16_t id, std::uint8_t type) {
        if (id == 1)
            string_field(t, type, kv.key);
        else if (id == 2)
            opt_string_field(t, type, kv.value);
        else
            t.skip(type);
    });
    return kv;
}

std::vector<KeyValue> key_values(Thrift& t, std::uint8_t type) {
    return t.list<KeyValue>(type, [&](std::uint8_t et) {
        // An element of another type fails instead of being skipped: read_key_value would take its
        // bytes for field headers. The same holds for the other lists of structs below.
        if (et != kStruct) fail("a key-value list of another type");
        return read_key_value(t);
    });
}

// The members of the logical type union, by field id; Other for the rest.
constexpr LogicalKind kLogicalKinds[] = {
    LogicalKind::Other,     LogicalKind::String,   LogicalKind::Map,       LogicalKind::List,
    LogicalKind::Enum,      LogicalKind::Decimal,  LogicalKind::Date,      LogicalKind::Time,
    LogicalKind::Timestamp, LogicalKind::Other,    LogicalKind::Integer,   LogicalKind::Unknown,
    LogicalKind::Json,      LogicalKind::Bson,     LogicalKind::Uuid,      LogicalKind::Float16,
    LogicalKind::Variant,   LogicalKind::Geometry, LogicalKind::Geography,
};

LogicalType read_logical_type(Thrift& t) {
    LogicalType lt;
    t.read_struct([&](std::int16_t id, std::uint8_t type) {
        // The union is stored as a struct whose field id names the member, and each member is
        // itself a struct. If several are present, the last one sets the kind.
        if (type != kStruct) return t.skip(type);
        // The id is the index into the table, so the order of its entries must not change: 5 gives
        // Decimal and 10 gives Integer, while the gap at 9 and ids past 18 give Other.
        lt.kind = (id >= 0 && static_cast<std::size_t>(id) < std::size(kLogicalKinds))
                      ? kLogicalKinds[id]
                      : LogicalKind::Other;
        // Only these two members have their parameters kept. The others must still be skipped to
        // their stop byte, or the outer struct would read on from inside them.
        if (id == 5) {
            t.read_struct([&](std::int16_t fid, std::uint8_t ft) {
                if (fid == 1)
                    int_field(t, ft, lt.scale);
                else if (fid == 2)
                    int_field(t, ft, lt.precision);
                else
                    t.skip(ft);
            });
        } else if (id == 10) {
            t.read_struct([&](std::int16_t fid, std::uint8_t ft) {
                if (fid == 1)
                    int_field(t, ft, lt.bit_width);
                else if (fid == 2)
                    bool_field(t, ft, lt.is_signed);
                else
                    t.skip(ft);
            });
        } else {
            t.skip(type);
        }
    });
    return lt;
}

// Gives one schema node as a flat record; num_children is stored, not followed. The optional
// fields stay empty when absent, so a missing number can be told from 0.
SchemaElement read_schema_element(Thrift& t) {
    SchemaElement e;
    t.read_struct([&](std::int16_t id, std::uint8_t type) {
        switch (id) {
            case 1:
                opt_enum_field(t, type, e.type);
                break;
            case 2:
                opt_int_field(t, type, e.type_length);
                break;
            case 3:
                opt_enum_field(t, type, e.repetition);
                break;
            case 4:
                string_field(t, type, e.name);
                break;
            case 5:
                opt_int_field(t, type, e.num_children);
                break;
            case 6:
                opt_enum_field(t, type, e.converted_type);
                break;
            case 7:
                opt_int_field(t, type, e.scale);
                break;
            case 8:
                opt_int_field(t, type, e.precision);
                break;
            case 9:
                opt_int_field(t, type, e.field_id);
                break;
            case 10:
                if (type == kStruct)
                    e.logical_type = read_logical_type(t);
                else
                    t.skip(type);
                break;
            default:
                t.skip(type);
        }
    });
    return e;
}

ColumnMetaData read_column_meta(Thrift& t) {
    ColumnMetaData m;
    t.read_struct([&](std::int16_t id, std::uint8_t type) {
        switch (id) {
            case 1:
                enum_field(t, type, m.type);
                break;
            case 2:
                // The elements are integers of the type in the list header, which is why et goes
                // on to i32.
                m.encodings = t.list<Encoding>(type, [&](std::uint8_t et) {
                    if (!Thrift::is_int(et)) fail("an encoding list of another type");
                    return static_cast<Encoding>(t.i32(et));
                });
                break;
            case 3:
                // Each path part is paid for twice over: the string object in list and its
                // characters in binary().
                m.path_in_schema = t.list<std::string>(type, [&](std::uint8_t et) {
                    if (et != kBinary) fail("a column path of another type");
                    return t.binary();
                });
                break;
            case 4:
                enum_field(t, type, m.codec);
                break;
            case 5:
                int_field(t, type, m.num_values);
                break;
            case 6:
                int_field(t, type, m.total_uncompressed_size);
                break;
            case 7:
                int_field(t, type, m.total_compressed_size);
                break;
            case 8:
                m.key_value_metadata = key_values(t, type);
                break;
            case 9:
                int_field(t, type, m.data_page_offset);
                break;
            case 10:
                opt_int_field(t, type, m.index_page_offset);
                break;
            case 11:
                opt_int_field(t, type, m.dictionary_page_offset);
                break;
            case 12:
                // The type is tested before read_statistics is called, since that function assumes
                // it stands at the first field header of a struct.
                if (type == kStruct)
                    m.statistics = read_statistics(t);
                else
                    t.skip(type);
                break;
            default:
                t.skip(type);
        }
    });
    return m;
}

ColumnChunk read_column_chunk(Thrift& t) {
    ColumnChunk c;
    t.read_struct([&](std::int16_t id, std::uint8_t type) {
        switch (id) {
            case 1:
                opt_string_field(t, type, c.file_path);
                break;
            case 2:
                int_field(t, type, c.file_offset);
                break;
            case 3:
                // A chunk without this field, or with another type in it, keeps meta_data at its
                // default.
                if (type == kStruct)
                    c.meta_data = read_column_meta(t);
                else
                    t.skip(type);
                break;
            default:
                t.skip(type);
        }
    });
    return c;
}

// `chunks` is the running total over all row groups of the footer, so the caller must pass the
// same variable for each group.
RowGroup read_row_group(Thrift& t, std::uint64_t& chunks) {
    RowGroup g;
    t.read_struct([&](std::int16_t id, std::uint8_t type) {
        switch (id) {
            case 1:
                // The limit is on the whole file: after three groups of 100 columns, the next may
                // have at most kMaxColumnChunks - 300. The subtraction cannot go below zero,
                // because list refuses a count over what is left before it is added to the total.
                g.columns = t.list<ColumnChunk>(
                    type,
                    [&](std::uint8_t et) {
                        if (et != kStruct) fail("a column chunk list of another type");
                        return read_column_chunk(t);
                    },
                    kMaxColumnChunks - chunks);
                chunks += g.columns.size();
                break;
            case 2:
                int_field(t, type, g.total_byte_size);
                break;
            case 3:
                int_field(t, type, g.num_rows);
                break;
            case 5:
                opt_int_field(t, type, g.file_offset);
                break;
            case 6:
                opt_int_field(t, type, g.total_compressed_size);
                break;
            case 7:
                opt_int_field(t, type, g.ordinal);
                break;
            default:
                t.skip(type);
        }
    });
    return g;
}

template <class F>
auto guarded(F&& f) -> std::variant<decltype(f()), std::string> {
    // This is where a failure deep inside nested reads ends up, so the readers need no error
    // results of their own. The half-filled result is dropped and only the message comes back.
    // Exceptions of other types pass through.
    try {
        return f();
    } catch (const detail::DecodeError& e) {
        return std::string(e.what());
    } catch (const std::bad_alloc&) {
        return std::string("out of memory reading the metadata");
    }
}

}  // namespace

// Gives either the whole footer or a message, never a partial result. Absent fields keep their
// defaults and are not reported, and bytes after the closing stop byte are not looked at.
std::variant<FileMetaData, std::string> parse_file_metadata(std::span<const std::uint8_t> bytes) {
    return guarded([&] {
        Thrift t(bytes);
        FileMetaData md;
        // Lives outside the row group list so that the count carries over from one group to the
        // next.
        std::uint64_t chunks = 0;
        t.read_struct([&](std::int16_t id, std::uint8_t type) {
            switch (id) {
                case 1:
                    int_field(t, type, md.version);
                    break;
                case 2:
                    md.schema = t.list<SchemaElement>(
                        type,
                        [&](std::uint8_t et) {
                            if (et != kStruct) fail("a schema list of another type");
                            return read_schema_element(t);
                        },
                        kMaxSchemaElements);
                    break;
                case 3:
                    int_field(t, type, md.num_rows);
                    break;
                case 4:
                    md.row_groups = t.list<RowGroup>(type, [&](std::uint8_t et) {
                        if (et != kStruct) fail("a row group list of another type");
                        return read_row_group(t, chunks);
                    });
                    break;
                case 5:
                    md.key_value_metadata = key_values(t, type);
                    break;
                case 6:
                    opt_string_field(t, type, md.created_by);
                    break;
                default:
                    t.skip(type);
            }
        });
        return md;
    });
}

std::variant<PageHeader, std::string> parse_page_header(std::span<const std::uint8_t> bytes,
                                                        std::size_t& consumed) {
    // Set before parsing, so after a failure the caller sees 0 and not a count from an earlier
    // page.
    consumed = 0;
    return guarded([&] {
        Thrift t(bytes);
        PageHeader h;
        t.read_struct([&](std::int16_t id, std::uint8_t type) {
            switch (id) {
                case 1:
                    enum_field(t, type, h.type);
                    break;
                case 2:
                    int_field(t, type, h.uncompressed_page_size);
                    break;
                case 3:
                    int_field(t, type, h.compressed_page_size);
                    break;
                case 4:
                    opt_int_field(t, type, h.crc);
                    break;
                case 5:
                    // This return leaves only the handler; the loop in read_struct goes on with
                    // the next field.
                    if (type != kStruct) return t.skip(type);
                    // Created before its fields are read, so even an empty struct counts as
                    // present. A repeated field starts again from defaults.
                    h.data_page_header.emplace();
                    t.read_struct([&](std::int16_t fid, std::uint8_t ft) {
                        auto& d = *h.data_page_header;
                        switch (fid) {
                            case 1:
                                int_field(t, ft, d.num_values);
                                break;
                            case 2:
                                enum_field(t, ft, d.encoding);
                                break;
                            case 3:
                                enum_field(t, ft, d.definition_level_encoding);
                                break;
                            case 4:
                                enum_field(t, ft, d.repetition_level_encoding);
                                break;
                            case 5:
                                if (ft == kStruct)
                                    d.statistics = read_statistics(t);
                                else
                                    t.skip(ft);
                                break;
                            default:
                                t.skip(ft);
                        }
                    });
                    break;
                case 7:
                    if (type != kStruct) return t.skip(type);
                    h.dictionary_page_header.emplace();
                    t.read_struct([&](std::int16_t fid, std::uint8_t ft) {
                        auto& d = *h.dictionary_page_header;
                        switch (fid) {
                            case 1:
                                int_field(t, ft, d.num_values);
                                break;
                            case 2:
                                enum_field(t, ft, d.encoding);
                                break;
                            case 3: {
                                bool b = false;
                                // is_sorted is assigned only when a boolean was really given; the
                                // local b alone could not tell false from a field of another type.
                                if (ft == kTrue || ft == kFalse) {
                                    bool_field(t, ft, b);
                                    d.is_sorted = b;
                                } else {
                                    t.skip(ft);
                                }
                                break;
                            }
                            default:
                                t.skip(ft);
                        }
                    });
                    break;
                case 8:
                    if (type != kStruct) return t.skip(type);
                    h.data_page_header_v2.emplace();
                    t.read_struct([&](std::int16_t fid, std::uint8_t ft) {
                        auto& d = *h.data_page_header_v2;
                        switch (fid) {
                            case 1:
                                int_field(t, ft, d.num_values);
                                break;
                            case 2:
                                int_field(t, ft, d.num_nulls);
                                break;
                            case 3:
                                int_field(t, ft, d.num_rows);
                                break;
                            case 4:
                                enum_field(t, ft, d.encoding);
                                break;
                            case 5:
                                int_field(t, ft, d.definition_levels_byte_length);
                                break;
                            case 6:
                                int_field(t, ft, d.repetition_levels_byte_length);
                                break;
                            case 7:
                                // When this field is absent, is_compressed keeps the default of
                                // its struct.
                                bool_field(t, ft, d.is_compressed);
                                break;
                            case 8:
                                if (ft == kStruct)
                                    d.statistics = read_statistics(t);
                                else
                                    t.skip(ft);
                                break;
                            default:
                                t.skip(ft);
                        }
                    });
                    break;
                default:
                    t.skip(type);
            }
        });
        // Taken after the outer stop byte has been read, so it is the full length of the header.
        // The span may run on past the header, and this count tells the caller where the bytes
        // after it begin.
        consumed = t.consumed();
        return h;
    });
}

}  // namespace orvella::data::parquet
