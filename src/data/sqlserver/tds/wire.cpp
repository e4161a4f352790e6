/*
 * Turns requests into wire bytes and reads back the fixed-layout parts of the server's answers.
 * The encoders build a bare payload in a byte vector; append_packets then cuts such a payload into
 * packets and adds the headers, and read_header takes one header apart again. Text goes through
 * append_utf16, so invalid UTF-8 is replaced, never refused. Nothing is kept between calls.
 * Lengths and offsets known only after later bytes are written are left as zeros and filled in by
 * position. Bad input from the server comes back as an empty optional or an Error.
 */
#include "data/sqlserver/tds/wire.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/bytes.hpp"
#include "base/text.hpp"

namespace orvella::data::sqlserver::tds {

namespace {

// Appends one UTF-16LE unit for a code point below 0x10000 and a surrogate pair for one above.
// U+1F600 leaves v = 0xF600, whose top bits 0x3D give 0xD83D and whose low ten bits 0x200 give
// 0xDE00.
void append_utf16(std::vector<std::uint8_t>& out, std::string_view utf8) {
    while (!utf8.empty()) {
        const base::text::Decoded d = base::text::decode_one(utf8);
        const char32_t cp = d.valid ? d.cp : base::text::kReplacement;
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            base::append_le<std::uint16_t>(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            base::append_le<std::uint16_t>(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            base::append_le<std::uint16_t>(out, static_cast<std::uint16_t>(cp));
        }
        // At least one byte is dropped even if the decoder reports a length of 0; otherwise the
        // loop would never end on such input.
        utf8.remove_prefix(std::max<std::size_t>(d.len, 1));
    }
}

// Latin1_General_CI_AS (LCID 0x0409, case and width insensitive, sort id 52).
constexpr std::uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// The first length counts itself: 4 bytes plus the 18 of the single header, which are its own
// length (4), type (2), descriptor (8) and request count (4). Adding a header means changing the
// total too.
void put_all_headers(std::vector<std::uint8_t>& out) {
    base::append_le<std::uint32_t>(out, 22);  // the total length of the headers
    base::append_le<std::uint32_t>(out, 18);  // this header's length
    base::append_le<std::uint16_t>(out, 2);   // transaction descriptor
    base::append_le<std::uint64_t>(out, 0);   // no open transaction
    base::append_le<std::uint32_t>(out, 1);   // one outstanding request
}

// One unnamed NVARCHAR(MAX) input parameter, its value sent in one PLP chunk.
void put_nvarchar_max_param(std::vector<std::uint8_t>& out, std::string_view utf8) {
    out.push_back(0);  // no name
    out.push_back(0);  // by value, input
    out.push_back(0xE7);
    base::append_le<std::uint16_t>(out, 0xFFFF);
    out.insert(out.end(), std::begin(kCollation), std::end(kCollation));
    // Both lengths precede the text but are known only after its conversion, so zeros hold their
    // places. Positions are kept rather than pointers, because appending can reallocate the
    // vector.
    const std::size_t total_at = out.size();
    base::append_le<std::uint64_t>(out, 0);
    const std::size_t chunk_at = out.size();
    base::append_le<std::uint32_t>(out, 0);
    const std::size_t start = out.size();
    append_utf16(out, utf8);
    const std::size_t bytes = out.size() - start;
    // A chunk length of 0 is itself the terminator, so the unused chunk field is cut off here and
    // the one terminator is written below. "ab" gives total 4, chunk length 4, four bytes of text,
    // then 0; an empty text gives total 0, then 0.
    if (bytes == 0) {
        // An empty value is its total and the terminator alone.
        out.resize(chunk_at);
    } else {
        base::store_le<std::uint32_t>(out.data() + chunk_at, static_cast<std::uint32_t>(bytes));
    }
    for (int i = 0; i < 8; ++i)
        out[total_at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(bytes) >> (8 * i));
    base::append_le<std::uint32_t>(out, 0);  // the terminator
}

}  // namespace

std::vector<std::uint8_t> utf16le(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    // Two bytes for each input byte are always enough: sequences of one to three bytes become one
    // unit, and four bytes become two.
    out.reserve(utf8.size() * 2);
    append_utf16(out, utf8);
    return out;
}

// Only the header's own shape is tested. The type byte is cast unchecked, so an unknown type
// passes here and is left to check_reply_type, and the length may exceed the bytes at hand.
std::optional<PacketHeader> read_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    PacketHeader h;
    h.type = static_cast<PacketType>(bytes[0]);
    h.status = bytes[1];
    h.length = base::load_be<std::uint16_t>(bytes.data() + 2);
    h.spid = base::load_be<std::uint16_t>(bytes.data() + 4);
    h.packet_id = bytes[6];
    if (h.length < kHeaderSize) return std::nullopt;
    return h;
}

// Adds to what `out` already holds. With 4096-byte packets each has room for 4088 payload bytes,
// so 10000 bytes become pieces of 4088, 4088 and 1824, with header lengths 4096, 4096 and 1832.
void append_packets(std::vector<std::uint8_t>& out, PacketType type,
                    std::span<const std::uint8_t> payload, std::size_t packet_size) {
    // The lower bound leaves room for one payload byte, without which the loop would not advance;
    // the upper bound is the most the 16-bit length field can state.
    packet_size = std::clamp<std::size_t>(packet_size, kHeaderSize + 1, 0xFFFF);
    const std::size_t room = packet_size - kHeaderSize;
    std::size_t at = 0;
    std::uint8_t id = 1;
    // The body runs before the test so that an empty payload still yields one packet, a bare
    // header marked end of message.
    do {
        const std::size_t n = std::min(room, payload.size() - at);
        const bool last = at + n == payload.size();
        out.push_back(static_cast<std::uint8_t>(type));
        out.push_back(last ? kStatusEndOfMessage : 0);
        base::append_be<std::uint16_t>(out, static_cast<std::uint16_t>(n + kHeaderSize));
        base::append_be<std::uint16_t>(out, 0);
        // The number is one byte and wraps from 255 to 0 in long messages.
        out.push_back(id++);
        out.push_back(0);
        out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                   payload.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < payload.size());
}

namespace {

// Unscoped, so that the constants convert to the token bytes written and compared below without
// casts.
enum PreloginOption : std::uint8_t {
    kOptVersion = 0x00,
    kOptEncryption = 0x01,
    kOptInstance = 0x02,
    kOptThreadId = 0x03,
    kOptMars = 0x04,
    kOptTerminator = 0xFF
};

Error protocol(std::string text) {
    return Error{Error::Kind::Protocol, {}, 0, std::move(text)};
}

}  // namespace

// The payload is a table of five-byte entries (token, offset, length), a terminator byte, then the
// values. The values are gathered in `data` first, because their offsets depend on the size of the
// whole table.
std::vector<std::uint8_t> encode_prelogin(const Prelogin& p) {
    std::vector<std::uint8_t> data;
    struct Entry {
        std::uint8_t token;
        std::size_t at, len;
    };
    std::vector<Entry> entries;
    // Runs `write` and measures what it appended, so an entry's length always agrees with its
    // value. The offset is relative to `data` until the table size is added.
    auto add = [&](std::uint8_t token, auto&& write) {
        const std::size_t at = data.size();
        write();
        entries.push_back({token, at, data.size() - at});
    };
    add(kOptVersion, [&] {
        base::append_be<std::uint32_t>(data, p.version);
        base::append_be<std::uint16_t>(data, p.sub_build);
    });
    add(kOptEncryption, [&] { data.push_back(static_cast<std::uint8_t>(p.encryption)); });
    add(kOptInstance, [&] {
        // A NUL inside the name would end it early for the reader, so NULs are left out and one is
        // added as the end mark. An empty name is thus one byte long.
        for (char c : p.instance)
            if (c != '\0') data.push_back(static_cast<std::uint8_t>(c));
        data.push_back(0);
    });
    add(kOptThreadId, [&] { base::append_be<std::uint32_t>(data, p.thread_id); });
    add(kOptMars, [&] { data.push_back(p.mars ? 1 : 0); });
    // Offsets count from the start of the payload. Five options make a table of 26 bytes, so the
    // version lies at 26, the encryption byte at 32 and the instance at 33.
    const std::size_t table = entries.size() * 5 + 1;
    std::vector<std::uint8_t> out;
    out.reserve(table + data.size());
    for (const Entry& e : entries) {
        out.push_back(e.token);
        base::append_be<std::uint16_t>(out, static_cast<std::uint16_t>(table + e.at));
        base::append_be<std::uint16_t>(out, static_cast<std::uint16_t>(e.len));
    }
    out.push_back(kOptTerminator);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Walks the option table up to its terminator, following each offset into the payload. Options may
// come in any order, and a repeated one overwrites the earlier value. Absent options keep the
// defaults of Prelogin, except encryption, which must be present.
base::Outcome<Prelogin, Error> decode_prelogin(std::span<const std::uint8_t> payload) {
    Prelogin p;
    bool have_encryption = false;
    std::size_t at = 0;
    for (;;) {
        if (at >= payload.size()) return protocol("the prelogin answer has no option terminator");
        const std::uint8_t token = payload[at];
        if (token == kOptTerminator) break;
        if (payload.size() - at < 5)
            return protocol("the prelogin answer is cut inside its options");
        const std::size_t off = base::load_be<std::uint16_t>(payload.data() + at + 1);
        const std::size_t len = base::load_be<std::uint16_t>(payload.data() + at + 3);
        at += 5;
        // The offset is tested first so that the subtraction cannot wrap. In a 39-byte payload,
        // offset 38 with length 2 is refused since only 1 byte is left. An empty option at the
        // very end passes, so every case below checks `len` before reading through `v`.
        if (off > payload.size() || len > payload.size() - off)
            return protocol("a prelogin option lies outside the answer");
        const std::uint8_t* v = payload.data() + off;
        switch (token) {
            case kOptVersion:
                if (len < 4) return protocol("the prelogin version is too short");
                p.version = base::load_be<std::uint32_t>(v);
                p.sub_build = len >= 6 ? base::load_be<std::uint16_t>(v + 4) : 0;
                break;
            case kOptEncryption:
                if (len < 1) return protocol("the prelogin encryption option is empty");
                // Checked before the cast, so that callers only ever see one of the four named
                // values.
                if (v[0] > 3) return protocol("the prelogin encryption option is unknown");
                p.encryption = static_cast<PreloginEncryption>(v[0]);
                have_encryption = true;
                break;
            case kOptInstance: {
                // The name ends at the first NUL or at the option's length, so an unterminated one
                // is still read within bounds.
                std::size_t n = 0;
                while (n < len && v[n] != 0) ++n;
                p.instance.assign(reinterpret_cast<const char*>(v), n);
                break;
            }
            case kOptThreadId:
                // A thread id or MARS option that is too short is ignored and not an error, unlike
                // the version and encryption.
                if (len >= 4) p.thread_id = base::load_be<std::uint32_t>(v);
                break;
            case kOptMars:
                if (len >= 1) p.mars = v[0] != 0;
                break;
            default:
                break;  // options of later versions (trace id, federated sign-in, nonce)
        }
    }
    if (!have_encryption) return protocol("the prelogin answer has no encryption option");
    return p;
}

// A 94-byte fixed part comes first and the variable data after it. The fixed part exists in full
// from the start, so that fields and slots can be stored by offset while the data is appended
// behind it.
std::vector<std::uint8_t> encode_login7(const Login7& login) {
    constexpr std::size_t kFixed = 94;
    std::vector<std::uint8_t> out(kFixed, 0);
    base::store_le<std::uint32_t>(out.data() + 4, kTds74);
    base::store_le<std::uint32_t>(out.data() + 8, login.packet_size);
    base::store_le<std::uint32_t>(out.data() + 12, 0x07000000);  // this client's version
    base::store_le<std::uint32_t>(out.data() + 16, login.client_pid);
    base::store_le<std::uint32_t>(out.data() + 20, 0);  // connection id
    // A failed change to the database or the language is fatal; database
    // and language changes are reported.
    out[24] = 0x20 | 0x40 | 0x80;
    // An ODBC client, so the server starts the session with the ANSI settings.
    out[25] = 0x01 | 0x02 | (login.sspi.empty() ? 0 : 0x80);
    out[26] = login.read_only_intent ? 0x20 : 0;
    out[27] = 0;
    base::store_le<std::uint32_t>(out.data() + 28, 0);       // time zone
    base::store_le<std::uint32_t>(out.data() + 32, 0x0409);  // en-US

    // A text at `slot`: its offset and its length in UTF-16 units. Offsets
    // are 16-bit, so each text is kept to 1024 units (the server allows 128
    // and refuses longer ones itself).
    auto text = [&](std::size_t slot, std::string_view utf8, bool password) {
        std::vector<std::uint8_t> units = utf16le(utf8);
        if (units.size() > 2048) units.resize(2048);
        if (password) {
            for (std::uint8_t& b : units)
                b = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
        }
        base::store_le<std::uint16_t>(out.data() + slot, static_cast<std::uint16_t>(out.size()));
        base::store_le<std::uint16_t>(out.data() + slot + 2,
                                      static_cast<std::uint16_t>(units.size() / 2));
        out.insert(out.end(), units.begin(), units.end());
        // The obfuscation is no secret: the password's copy goes too.
        if (password) OPENSSL_cleanse(units.data(), units.size());
    };
    // A sign-in token rules out the SQL login: user and password are then sent empty even if the
    // caller filled them in.
    const bool windows = !login.sspi.empty();
    text(36, login.host_name, false);
    text(40, windows ? std::string_view{} : std::string_view{login.user}, false);
    text(44, windows ? std::string_view{} : std::string_view{login.password}, true);
    text(48, login.app_name, false);
    text(52, login.server_name, false);
    base::store_le<std::uint16_t>(out.data() + 56,
                                  static_cast<std::uint16_t>(out.size()));  // no extension
    base::store_le<std::uint16_t>(out.data() + 58, 0);
    text(60, login.library_name, false);
    text(64, login.language, false);
    text(68, login.database, false);
    // 72..77: the client id (no MAC address given).
    base::store_le<std::uint16_t>(out.data() + 78, static_cast<std::uint16_t>(out.size()));
    // The 16-bit field holds sizes up to 0xFFFE. From 0xFFFF on it holds 0xFFFF as a marker and
    // the real size goes to the 32-bit field at 90, so a token of 70000 bytes is written as 0xFFFF
    // and 70000.
    if (login.sspi.size() < 0xFFFF) {
        base::store_le<std::uint16_t>(out.data() + 80,
                                      static_cast<std::uint16_t>(login.sspi.size()));
    } else {
        base::store_le<std::uint16_t>(out.data() + 80, 0xFFFF);
        base::store_le<std::uint32_t>(out.data() + 90,
                                      static_cast<std::uint32_t>(login.sspi.size()));
    }
    out.insert(out.end(), login.sspi.begin(), login.sspi.end());
    text(82, {}, false);  // no database file to attach
    text(86, {}, false);  // no new password
    // Stored last, because the total covers everything appended above.
    base::store_le<std::uint32_t>(out.data() + 0, static_cast<std::uint32_t>(out.size()));
    return out;
}

std::vector<std::uint8_t> encode_sql_batch(std::string_view sql_utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(22 + sql_utf8.size() * 2);
    put_all_headers(out);
    append_utf16(out, sql_utf8);
    return out;
}

// The parameters carry no names, so their order gives them meaning: statement, declarations, then
// the values in the order declared. Without parameters only the statement is sent.
std::vector<std::uint8_t> encode_execute_sql(std::string_view sql_utf8,
                                             std::span<const std::string> params) {
    std::vector<std::uint8_t> out;
    // An estimate to spare reallocations, not a limit; the vector grows past it if needed.
    std::size_t size = 64 + sql_utf8.size() * 2;
    for (const std::string& p : params) size += 40 + p.size() * 2;
    out.reserve(size);
    put_all_headers(out);
    base::append_le<std::uint16_t>(out, 0xFFFF);  // a procedure by its id
    base::append_le<std::uint16_t>(out, 10);      // sp_executesql
    base::append_le<std::uint16_t>(out, 0);       // no option
    put_nvarchar_max_param(out, sql_utf8);
    if (!params.empty()) {
        std::string declarations;
        // Names count from 1 while the index counts from 0, so two parameters give "@P1
        // nvarchar(max),@P2 nvarchar(max)".
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (i != 0) declarations += ',';
            declarations += "@P" + std::to_string(i + 1) + " nvarchar(max)";
        }
        put_nvarchar_max_param(out, declarations);
        for (const std::string& p : params) put_nvarchar_max_param(out, p);
    }
    return out;
}

// An empty result means the type is acceptable. Prelogin packets pass only while `handshake` is
// set, so the caller must clear it once the handshake ends.
std::optional<Error> check_reply_type(const PacketHeader& header, bool handshake) {
    if (header.type == PacketType::TabularResult) return std::nullopt;
    if (handshake && header.type == PacketType::Prelogin) return std::nullopt;
    return protocol("the server sent a packet of type " +
                    std::to_string(static_cast<unsigned>(header.type)) +
                    " where a reply was expected");
}

// kTds74, 0x74000004, passes against the bound 0x72090002, while a value such as 0x71000001 is
// refused.
std::optional<Error> check_login_ack(const LoginAckToken& ack) {
    // The version is compared as written: major, minor, then the build bytes.
    if (ack.tds_version >= kOldestTds) return std::nullopt;
    return Error{Error::Kind::Unsupported, {}, 0, "the server speaks TDS older than 7.2"};
}

}  // namespace orvella::data::sqlserver::tds
