/*
 * Turns the stored bytes of one SQLite record into a list of values, and the text of a CREATE
 * TABLE statement into a TableSchema. The two halves share no state but meet in SqliteFileReader:
 * tables() decodes schema rows and parses their SQL, and for_each_row() uses the parsed schema to
 * place decoded fields in columns. A record is read with two cursors, one over the serial types in
 * its header and one over the values in its body. A statement is read by finding its column list,
 * cutting that at top-level commas and splitting each piece into tokens. Failures come back as
 * error results.
 */
#include "data/sqlite/sqlite_record.hpp"

#include <cstring>
#include <limits>

#include "base/text.hpp"

namespace orvella::data::sqlite {

namespace text = base::text;

std::string unreadable(std::string_view part) {
    std::string out(kUnreadable);
    out += part;
    return out;
}

// Reads one big-endian variable-length integer at `pos` and returns it with the position just
// after it, where the caller goes on reading. Seven bits come from each byte while its top bit is
// set: 0x81 0x00 gives (1 << 7) | 0 = 128. Input that ends before the number does gives nullopt.
std::optional<std::pair<std::uint64_t, std::size_t>> sqlite_varint(
    std::span<const std::uint8_t> buffer, std::size_t limit, std::size_t pos) {
    // Clamping keeps the index below inside the buffer whatever limit the caller passes; a `pos`
    // at or past the limit then simply gives nullopt.
    if (limit > buffer.size()) limit = buffer.size();
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        if (pos >= limit) return std::nullopt;
        const std::uint8_t byte = buffer[pos++];
        // Eight bytes have supplied 56 bits by now, so the ninth gives all its eight bits,
        // completing 64, and has no continuation flag.
        if (i == 8) {
            value = (value << 8) | byte;
            return std::pair{value, pos};
        }
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return std::pair{value, pos};
    }
    return std::nullopt;  // not reached: the ninth byte always ends the loop
}

namespace {

// Reads `width` bytes, 1 to 8, as a big-endian two's complement number. A width of 0 would make
// the shift 64, which is undefined, so zero-width types must not come here.
std::int64_t read_be_signed(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    // Moves the stored sign bit up to bit 63 so that the arithmetic shift back copies it down. For
    // the single byte 0xFF the shift is 56 and the result is -1; for 0x7F it stays 127.
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    if (shift == 0) return static_cast<std::int64_t>(v);
    // Sign-extend from the top bit of the stored width.
    return static_cast<std::int64_t>(v << shift) >> shift;
}

}  // namespace

namespace {

// `owned`, when given, is the vector `payload` views: a blob that is the last
// value read and runs to the payload's end takes that vector's storage.
base::Result<void> decode_record_impl(std::span<const std::uint8_t> payload,
                                      std::vector<RecordValue>& out, std::size_t max_fields,
                                      std::vector<std::uint8_t>* owned) {
    // The caller's vector is reused from row to row. After an error it holds whatever was decoded
    // before the failure, so its contents count only on success.
    out.clear();
    const std::size_t n = payload.size();
    auto header = sqlite_varint(payload, n, 0);
    // The header size includes the bytes of its own varint. Holding it to the payload's length
    // also establishes the invariant that `body` never exceeds `n`, on which the pointer
    // arithmetic below depends.
    if (!header || header->first > n) return base::fail(unreadable("record header"));
    const std::uint64_t header_size = header->first;
    std::size_t pos = header->second;
    std::uint64_t body = header_size;
    // Stops at the end of the header or after `max_fields` values, whichever is first; fields
    // beyond the limit are neither decoded nor checked. A short record is no error: `out` just has
    // fewer values, and for_each_row() fills the remaining columns with empty ones.
    while (pos < header_size && out.size() < max_fields) {
        auto serial = sqlite_varint(payload, n, pos);
        if (!serial) return base::fail(unreadable("record header"));
        pos = serial->second;
        const std::uint64_t type = serial->first;
        std::uint64_t width = 0;
        switch (type) {
            case 0:
            case 8:
            case 9:
                width = 0;
                break;
            case 1:
            case 2:
            case 3:
            case 4:
                width = type;
                break;
            case 5:
                width = 6;
                break;
            case 6:
            case 7:
                width = 8;
                break;
            case 10:
            case 11:
                return base::fail(unreadable("a reserved serial type"));
            default:
                // Types from 12 up carry their length: 18 is a blob and 19 a text, both of (type -
                // 12) / 2 = 3 bytes. 12 and 13 are the empty blob and the empty text.
                width = (type - 12) / 2;
                break;  // blob (even) or text (odd)
        }
        // A width from the file can be close to 2^64, and a wrapped sum would pass the bounds
        // check that follows, so this test must come before the addition.
        if (width > std::numeric_limits<std::uint64_t>::max() - body)
            return base::fail(unreadable("record"));
        const std::uint64_t end = body + width;
        if (end > n) return base::fail(unreadable("a record past its payload"));
        const std::uint8_t* p = payload.data() + body;
        RecordValue& v = out.emplace_back();
        switch (type) {
            case 0:
                // Type 0 is SQL NULL: the newly added value stays as it was constructed.
                break;
            case 8:
                v.value = std::int64_t{0};
                break;
            case 9:
                v.value = std::int64_t{1};
                break;
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
                v.value = read_be_signed(p, static_cast<std::size_t>(width));
                break;
            case 7: {
                // The double is stored as its eight big-endian bits. read_be_signed() only
                // assembles them here, since a full width needs no sign extension, and memcpy
                // reinterprets them without breaking aliasing rules.
                const std::uint64_t bits = static_cast<std::uint64_t>(read_be_signed(p, 8));
                double d;
                std::memcpy(&d, &bits, sizeof d);
                v.value = d;
                break;
            }
            default:
                if (type % 2 == 0) {
                    // `pos` is already past this value's serial type and `out` already contains
                    // the value, so both tests ask whether another field would follow.
                    const bool last = pos >= header_size || out.size() >= max_fields;
                    // The value must also reach the payload's end, or trailing bytes would become
                    // part of the blob. Taking the buffer saves a second allocation for large
                    // blobs, and the function must return at once because `payload` and `p` no
                    // longer view valid data.
                    if (owned != nullptr && last && end == n) {
                        // Nothing is read after this value, so the payload's
                        // front can go and its buffer becomes the blob.
                        owned->erase(owned->begin(),
                                     owned->begin() + static_cast<std::ptrdiff_t>(body));
                        v.value = std::move(*owned);
                        return {};
                    }
                    v.value = RecordValue::Blob(p, p + width);
                } else {
                    v.value = text::decode_lossy(std::string_view(reinterpret_cast<const char*>(p),
                                                                  static_cast<std::size_t>(width)));
                }
                break;
        }
        body = end;
    }
    return {};
}

}  // namespace

base::Result<void> decode_record_into(std::span<const std::uint8_t> payload,
                                      std::vector<RecordValue>& out, std::size_t max_fields) {
    return decode_record_impl(payload, out, max_fields, nullptr);
}

// Passes the same vector both as the bytes to read and as the storage to give away. Its contents
// may be shifted or gone afterwards, so the caller must finish with the payload first, as
// walk_table() does by counting its size before the call.
base::Result<void> decode_record_taking(std::vector<std::uint8_t>&& payload,
                                        std::vector<RecordValue>& out, std::size_t max_fields) {
    return decode_record_impl(payload, out, max_fields, &payload);
}

base::Result<std::vector<RecordValue>> decode_record(std::span<const std::uint8_t> payload) {
    std::vector<RecordValue> out;
    if (auto done = decode_record_into(payload, out); !done) return base::fail(done.error());
    return out;
}

// ---- tokens ---------------------------------------------------------------

namespace {

// Digits count as word characters, so "VARCHAR(10)" becomes the four tokens VARCHAR, (, 10 and ).
bool is_word_char(char32_t cp) {
    return cp == U'_' || cp == U'$' || text::is_alphabetic(cp) || text::is_numeric(cp);
}

}  // namespace

// Splits SQL into words, quoted names or strings and single symbols, dropping white space and
// comments. Quoted tokens lose their quotes but keep a flag, so that a column called "primary"
// isn't taken for the keyword. Nothing here fails: an unclosed quote or comment runs to the end of
// the text.
std::vector<SqlToken> sql_tokens(std::string_view sql) {
    std::vector<SqlToken> out;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    while (i < n) {
        const auto d = text::decode_one(sql.substr(i));
        const char c = sql[i];
        if (d.valid && text::is_white_space(d.cp)) {
            i += d.len;
            continue;
        }
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const auto lf = sql.find('\n', i + 2);
            i = lf == std::string_view::npos ? n : lf + 1;
            continue;
        }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const auto close = sql.find("*/", i + 2);
            i = close == std::string_view::npos ? n : close + 2;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            SqlToken t{.text = {}, .quoted = true};
            std::size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    // A doubled quote stands for one quote character inside the run, so "a""b"
                    // gives the text a"b.
                    if (j + 1 < n && sql[j + 1] == c) {
                        t.text.push_back(c);
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                t.text.push_back(sql[j++]);
            }
            out.push_back(std::move(t));
            i = j;
            continue;
        }
        if (c == '[') {
            // Brackets have no doubled form: the first "]" ends the name.
            const auto close = sql.find(']', i + 1);
            const std::size_t end = close == std::string_view::npos ? n : close;
            out.push_back(
                SqlToken{.text = std::string(sql.substr(i + 1, end - i - 1)), .quoted = true});
            i = close == std::string_view::npos ? n : close + 1;
            continue;
        }
        if (d.valid && is_word_char(d.cp)) {
            std::size_t j = i + d.len;
            while (j < n) {
                const auto e = text::decode_one(sql.substr(j));
                if (!e.valid || !is_word_char(e.cp)) break;
                j += e.len;
            }
            out.push_back(SqlToken{.text = std::string(sql.substr(i, j - i)), .quoted = false});
            i = j;
            continue;
        }
        // Advances by at least one byte even when nothing could be decoded, so the loop always
        // ends.
        const std::size_t len = d.len == 0 ? 1 : d.len;
        out.push_back(SqlToken{.text = std::string(sql.substr(i, len)), .quoted = false});
        i += len;
    }
    return out;
}

// ---- CREATE TABLE -----------------------------------------------------------

namespace {

bool is_word(const SqlToken& t, std::string_view word) {
    return !t.quoted && text::eq_ignore_ascii_case(t.text, word);
}

bool is_punct(const SqlToken& t, std::string_view p) {
    return !t.quoted && t.text == p;
}

// Where the quoted run or comment starting at `i` ends (one past it), or
// `i` itself when none starts there; `npos` when it is never closed.
std::size_t skip_quoted_or_comment(std::string_view s, std::size_t i) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
        const char close = c == '[' ? ']' : c;
        const auto end = s.find(close, i + 1);
        // Doubled quotes need no case of their own: in 'a''b' the first run ends at the second
        // quote, and the caller's next step skips the run that starts right after it.
        return end == std::string_view::npos ? std::string_view::npos : end + 1;
    }
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
        const auto lf = s.find('\n', i + 2);
        return lf == std::string_view::npos ? s.size() : lf + 1;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
        // An unclosed comment reaches the end of the text, as in sql_tokens(); only an unclosed
        // quote gives `npos`.
        const auto end = s.find("*/", i + 2);
        return end == std::string_view::npos ? s.size() : end + 2;
    }
    return i;
}

// The column list: (start of its content, position of its closing ")").
std::optional<std::pair<std::size_t, std::size_t>> column_list(std::string_view s) {
    std::size_t i = 0;
    std::size_t open = std::string_view::npos;
    int depth = 0;
    while (i < s.size()) {
        const std::size_t skip = skip_quoted_or_comment(s, i);
        if (skip == std::string_view::npos) return std::nullopt;
        if (skip != i) {
            i = skip;
            continue;
        }
        if (s[i] == '(') {
            // Only the first top-level parenthesis opens the list. For "CREATE TABLE t(a,b)" the
            // result is (15, 18): three characters of content, with the table options starting at
            // 19.
            if (depth == 0 && open == std::string_view::npos) open = i + 1;
            ++depth;
        } else if (s[i] == ')' && depth > 0) {
            if (--depth == 0) return std::pair{open, i};
        }
        ++i;
    }
    return std::nullopt;
}

// The column list cut at its top-level commas (comments are not recognised here).
std::vector<std::string_view> definitions(std::string_view list) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    int depth = 0;
    while (i < list.size()) {
        const char c = list[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const auto end = list.find(close, i + 1);
            i = end == std::string_view::npos ? list.size() : end + 1;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            // A comma inside parentheses doesn't cut, so "price DECIMAL(10,2), name TEXT" gives
            // two pieces, not three.
            pieces.push_back(list.substr(start, i - start));
            start = i + 1;
        }
        ++i;
    }
    pieces.push_back(list.substr(start));
    // Drops the blank piece left by an empty list or a trailing comma. A blank piece in the middle
    // stays and is skipped by parse_create_table().
    if (text::trim(pieces.back()).empty()) pieces.pop_back();
    return pieces;
}

// A table constraint's PRIMARY KEY column names, when it has a readable one.
std::optional<std::vector<std::string>> primary_key_list(const std::vector<SqlToken>& tokens) {
    std::size_t p = 0;
    while (p < tokens.size() && !is_word(tokens[p], "PRIMARY")) ++p;
    if (p == tokens.size()) return std::nullopt;
    // "PRIMARY" must be followed by "KEY" and at least one more token, since the column list has
    // yet to come.
    if (p + 1 >= tokens.size() || !is_word(tokens[p + 1], "KEY") || p + 1 == tokens.size() - 1)
        return std::nullopt;
    std::size_t open = p + 2;
    while (open < tokens.size() && !is_punct(tokens[open], "(")) ++open;
    if (open == tokens.size()) return std::nullopt;
    int depth = 0;
    std::size_t close = open;
    for (; close < tokens.size(); ++close) {
        if (is_punct(tokens[close], "(")) ++depth;
        if (is_punct(tokens[close], ")") && --depth == 0) break;
    }
    if (close == tokens.size()) return std::nullopt;
    std::vector<std::string> names;
    // Only the first token of each comma-separated part is a name; a collation or direction after
    // it is passed over. "PRIMARY KEY (a COLLATE NOCASE, b DESC)" gives a and b.
    bool part_started = false;
    depth = 0;
    for (std::size_t k = open + 1; k < close; ++k) {
        const SqlToken& t = tokens[k];
        if (depth == 0 && is_punct(t, ",")) {
            part_started = false;
            continue;
        }
        if (!part_started) {
            names.push_back(t.text);
            part_started = true;
        }
        if (is_punct(t, "(")) ++depth;
        if (is_punct(t, ")") && depth > 0) --depth;
    }
    return names;
}

// Unquoted words that end a column's type, because a column constraint starts there.
constexpr std::string_view kTypeStops[] = {"AS",         "NOT",        "NULL",     "CHECK",
                                           "UNIQUE",     "PRIMARY",    "DEFAULT",  "COLLATE",
                                           "CONSTRAINT", "REFERENCES", "GENERATED"};

// Joins the tokens between the column's name and its first constraint. The result is empty for a
// column without a type, and quoted tokens never end it.
std::string declared_type_of(const std::vector<SqlToken>& tokens) {
    std::string type;
    for (std::size_t k = 1; k < tokens.size(); ++k) {
        bool stop = false;
        for (auto w : kTypeStops) stop = stop || is_word(tokens[k], w);
        if (stop) break;
        if (!type.empty()) type += ' ';
        type += tokens[k].text;
    }
    // Takes back the spaces the joining put around punctuation: "DECIMAL ( 10 , 2 )" ends up as
    // "DECIMAL(10, 2)".
    type = base::text::replace_all(type, " (", "(");
    type = base::text::replace_all(type, "( ", "(");
    type = base::text::replace_all(type, " )", ")");
    type = base::text::replace_all(type, " ,", ",");
    return type;
}

// Looks only outside parentheses, so the AS of a CAST within a CHECK or DEFAULT expression doesn't
// make a column generated. The short form counts only when "(" follows AS.
bool is_generated(const std::vector<SqlToken>& tokens) {
    int depth = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const SqlToken& t = tokens[k];
        if (depth == 0) {
            if (is_word(t, "GENERATED")) return true;
            if (is_word(t, "AS") && k + 1 < tokens.size() && is_punct(tokens[k + 1], "("))
                return true;
        }
        if (is_punct(t, "(")) ++depth;
        if (is_punct(t, ")") && depth > 0) --depth;
    }
    return false;
}

bool has_word(const std::vector<SqlToken>& tokens, std::string_view word) {
    for (const auto& t : tokens) {
        if (is_word(t, word)) return true;
    }
    return false;
}

constexpr std::string_view kConstraintWords[] = {"CHECK", "UNIQUE", "FOREIGN", "PRIMARY",
                                                 "CONSTRAINT"};

}  // namespace

// Builds the column list and the mapping from record fields to columns that for_each_row() relies
// on. A rowid table gets at most a `rowid_alias`; a WITHOUT ROWID table gets a `key_order`. When
// this fails, tables() leaves the table out instead of failing as a whole.
base::Result<TableSchema> parse_create_table(std::string_view sql) {
    const auto list = column_list(sql);
    if (!list) return base::fail("no column list");
    bool without_rowid = false;
    // Only the table options after the closing parenthesis are searched, so a column named rowid
    // has no effect, nor does the word in a comment or in quotes.
    for (const auto& t : sql_tokens(sql.substr(list->second + 1))) {
        without_rowid = without_rowid || is_word(t, "rowid");
    }

    TableSchema schema;
    std::optional<std::vector<std::string>> table_key;
    std::optional<std::size_t> column_key;
    std::optional<std::size_t> alias_candidate;
    for (std::string_view piece :
         definitions(sql.substr(list->first, list->second - list->first))) {
        const auto tokens = sql_tokens(piece);
        if (tokens.empty()) continue;
        bool constraint = false;
        for (auto w : kConstraintWords) constraint = constraint || is_word(tokens[0], w);
        if (constraint) {
            if (auto names = primary_key_list(tokens)) table_key = std::move(names);
            continue;
        }
        TableColumn column;
        column.name = tokens[0].text;
        column.declared_type = declared_type_of(tokens);
        // A generated column is virtual unless marked STORED. Virtual columns have no field in the
        // record, so a wrong answer here would shift every later column's value.
        column.is_virtual = is_generated(tokens) && !has_word(tokens, "STORED");
        const bool primary = has_word(tokens, "PRIMARY");
        const std::size_t index = schema.columns.size();
        if (primary) column_key = index;
        // Only the exact type INTEGER, in any letter case, makes the key another name for the
        // rowid; INT or INTEGER with DESC doesn't. for_each_row() puts the rowid into the alias
        // column in place of the stored field.
        if (primary && text::eq_ignore_ascii_case(column.declared_type, "integer") &&
            !has_word(tokens, "DESC")) {
            alias_candidate = index;
        }
        schema.columns.push_back(std::move(column));
    }
    if (schema.columns.empty()) return base::fail("no columns");

    auto find_column = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t c = 0; c < schema.columns.size(); ++c) {
            if (text::eq_ignore_ascii_case(schema.columns[c].name, name)) return c;
        }
        return std::nullopt;
    };

    if (!without_rowid) {
        schema.rowid_alias = alias_candidate;
        // A table-level key over a single INTEGER column is an alias too. Its direction plays no
        // part, as primary_key_list() returns names alone.
        if (!schema.rowid_alias && table_key && table_key->size() == 1) {
            for (std::size_t c = 0; c < schema.columns.size(); ++c) {
                if (text::eq_ignore_ascii_case(schema.columns[c].name, (*table_key)[0]) &&
                    text::eq_ignore_ascii_case(schema.columns[c].declared_type, "integer")) {
                    schema.rowid_alias = c;
                    break;
                }
            }
        }
        return schema;
    }

    // A WITHOUT ROWID record holds the key columns first, in key order, then the others as
    // declared. For columns a, b, c with PRIMARY KEY (c, a) this gives {2, 0, 1}: field 0 belongs
    // to c, field 1 to a and field 2 to b.
    std::vector<std::size_t> keys;
    if (table_key) {
        for (const auto& name : *table_key) {
            const auto c = find_column(name);
            // An unknown key name has to fail: leaving it out would assign the fields after it to
            // the wrong columns.
            if (!c) return base::fail("a WITHOUT ROWID table without a readable primary key");
            keys.push_back(*c);
        }
    } else if (column_key) {
        keys.push_back(*column_key);
    }
    if (keys.empty()) return base::fail("a WITHOUT ROWID table without a readable primary key");
    std::vector<bool> is_key(schema.columns.size(), false);
    for (auto k : keys) is_key[k] = true;
    // Virtual columns are left out because they occupy no field; for_each_row() leaves their cells
    // empty.
    for (std::size_t c = 0; c < schema.columns.size(); ++c) {
        if (!is_key[c] && !schema.columns[c].is_virtual) keys.push_back(c);
    }
    schema.key_order = std::move(keys);
    return schema;
}

}  // namespace orvella::data::sqlite
