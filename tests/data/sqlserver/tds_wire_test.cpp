/*
 * Builds TDS replies byte by byte, runs them through the token decoder, and checks the encoders
 * against exact expected bytes. TwBytes writes the wire form, tw_decode or tw_drain pulls tokens
 * until the decoder fails or wants more input, and TwDrained holds what came out so that two runs
 * can be compared. One shared table of column types supplies the reply for the full decode, the
 * byte-at-a-time run and the cut reply, so a change to it reaches several tests. The damage tests
 * separate protocol errors, which end the stream, from conversion errors, which cost one row and
 * let decoding go on.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/sqlserver/tds/wire.hpp"

namespace orvella::data::sqlserver::tds {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A reply or a message written by hand, little-endian unless said.
struct TwBytes {
    Bytes b;
    // Returns the object itself, as the other writers do, so a whole token can be built in one
    // chained expression.
    TwBytes& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // The low byte goes first: 0x1234 is written as 34 12. The wider writers split their value in
    // halves the same way, so the order holds for 32 and 64 bits too.
    TwBytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    TwBytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    TwBytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(v >> 32); }
    TwBytes& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // Takes a braced list directly, so raw({1, 2}) needs no named vector.
    TwBytes& raw(std::initializer_list<std::uint8_t> v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // B_VARCHAR and US_VARCHAR.
    TwBytes& btext(std::string_view s) {
        // The prefix counts UTF-16 units, not bytes: "gis" gives 03 and then six bytes. The cast
        // keeps only the low eight bits, so a text must stay within 255 units.
        const Bytes u = utf16le(s);
        return u8(static_cast<std::uint8_t>(u.size() / 2)).raw(u);
    }
    TwBytes& ustext(std::string_view s) {
        const Bytes u = utf16le(s);
        return u16(static_cast<std::uint16_t>(u.size() / 2)).raw(u);
    }
    // A token of a u16 length.
    TwBytes& token16(std::uint8_t token, const TwBytes& body) {
        // The length covers the body alone, without the token byte or the length field itself.
        return u8(token).u16(static_cast<std::uint16_t>(body.b.size())).raw(body.b);
    }
    // Writes 13 bytes in all: token 1, status 2, current command 2, row count 8.
    // CutReplyWaitsForMore depends on that size.
    TwBytes& done(std::uint8_t token, std::uint16_t status, std::uint64_t rows) {
        return u8(token).u16(status).u16(0xC1).u64(rows);
    }
};

// Five-byte collations as they follow a character type. EveryTypeDecodes expects code page 1252
// from the first and 65001 from the second.
const Bytes kTw1252 = {0x09, 0x04, 0xD0, 0x00, 0x34};
const Bytes kTwUtf8 = {0x09, 0x04, 0xD0, 0x04, 0x00};
const Bytes kTwJapanese = {0x11, 0x04, 0xD0, 0x00, 0x00};

std::uint32_t tw_le32(const Bytes& b, std::size_t at) {
    // Bytes promote to int, so the top one is made unsigned before the shift; 0x80 or more shifted
    // by 24 would not fit a signed int. The caller must make sure that at + 3 is within the
    // buffer.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t tw_le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// What a decoder gave: the kind of every token, the rows, the errors.
struct TwDrained {
    // Holds the variant index of each token, with 100 standing for a conversion error at its place
    // in the sequence.
    std::vector<std::size_t> kinds;
    std::vector<SqlServerRow> rows;
    std::vector<Token> tokens;
    // The latest error, which may be a conversion error that decoding went past; a later one
    // overwrites it.
    std::optional<Error> error;
    // Compares errors by presence only and leaves the tokens out, so equality proves the same
    // sequence and the same cells, not the same metadata or message texts.
    bool operator==(const TwDrained& o) const {
        return kinds == o.kinds && rows == o.rows && error.has_value() == o.error.has_value();
    }
};

// Appends to out rather than resetting it, so one TwDrained can gather the results of several
// feeds.
void tw_drain(TokenDecoder& d, TwDrained& out) {
    for (;;) {
        auto t = d.next();
        // A call to next() has three outcomes: an error, a success holding nothing when more bytes
        // are needed, or a token.
        if (!t) {
            out.error = t.error();
            // Any other kind of error is final. Going on after one would loop forever, since a
            // failed decoder keeps returning its error.
            if (t.error().kind != Error::Kind::Conversion) return;
            out.kinds.push_back(100);
            continue;
        }
        if (!*t) return;
        out.kinds.push_back((*t)->index());
        // The cells are copied before the next line moves the token away; in the other order they
        // would be read from a moved-from object.
        if (const auto* r = std::get_if<RowToken>(&**t)) out.rows.push_back(r->cells);
        out.tokens.push_back(std::move(**t));
    }
}

// Feeds the whole reply at once to a fresh decoder, which gives the reference result for the tests
// that split the same bytes.
TwDrained tw_decode(const Bytes& reply) {
    TokenDecoder d;
    TwDrained out;
    d.feed(reply);
    tw_drain(d, out);
    return out;
}

TEST(SqlServerTdsWire, PacketsSplitAndHeadersRead) {
    const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes out;
    // The packet size of 12 includes the 8-byte header, so each packet carries at most 4 payload
    // bytes and ten bytes split into 4, 4 and 2.
    append_packets(out, PacketType::SqlBatch, payload, 12);
    // The second byte of a header is the status, 1 only on the last packet. The length is
    // big-endian and counts the header, so the last packet says 10, and the ids run 1, 2, 3.
    const Bytes want = {1, 0, 0, 12, 0, 0, 1, 0, 1, 2, 3,  4, 1, 0, 0, 12, 0,
                        0, 2, 0, 5,  6, 7, 8, 1, 1, 0, 10, 0, 0, 3, 0, 9,  10};
    EXPECT_EQ(out, want);
    // Two full packets of 12 bytes put the third header at 24.
    const auto h = read_header(std::span(out).subspan(24));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, PacketType::SqlBatch);
    EXPECT_EQ(h->length, 10);
    EXPECT_EQ(h->packet_id, 3);
    EXPECT_TRUE(h->end_of_message());
    // Seven bytes cannot hold a header.
    EXPECT_FALSE(read_header(std::span(out).subspan(0, 7)));
    // A full header whose length field says 7, less than the header itself, must be refused too.
    const Bytes tiny = {4, 1, 0, 7, 0, 0, 1, 0};
    EXPECT_FALSE(read_header(tiny));
    Bytes empty_msg;
    // An empty payload still yields one packet, a bare header marked as the last, because an
    // attention is sent with no data.
    append_packets(empty_msg, PacketType::Attention, {});
    EXPECT_EQ(empty_msg, (Bytes{6, 1, 0, 8, 0, 0, 1, 0}));
}

TEST(SqlServerTdsWire, EncodersWriteTheDocumentedBytes) {
    Prelogin p;
    // Prelogin numbers are big-endian, unlike the rest of the messages here: this one goes out as
    // 01 02 00 03 and the thread id as 11 22 33 44.
    p.version = 0x01020003;
    p.encryption = PreloginEncryption::On;
    p.thread_id = 0x11223344;
    // The total length of 22 is followed by one header of 18 bytes: type 2, an eight-byte
    // transaction descriptor of zero and a request count of 1.
    const Bytes all_headers = {22, 0, 0, 0, 18, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    auto with_headers = [&](Bytes rest) {
        Bytes b = all_headers;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    struct Case {
        std::string name;
        Bytes got, want;
    };
    // In the prelogin case, five entries of 5 bytes and the terminator take 26 bytes, so the first
    // offset is 0x1A and each next one adds the previous length. The batch cases check the UTF-16
    // conversion: U+1F600 becomes the pair D83D DE00, and a byte that is not UTF-8 becomes U+FFFD.
    // The RPC case names the procedure by number, FFFF and then 10, instead of by text.
    const std::vector<Case> cases = {
        {"prelogin",
         encode_prelogin(p),
         {0x00, 0x00, 0x1A, 0x00, 0x06, 0x01, 0x00, 0x20, 0x00, 0x01, 0x02, 0x00, 0x21,
          0x00, 0x01, 0x03, 0x00, 0x22, 0x00, 0x04, 0x04, 0x00, 0x26, 0x00, 0x01, 0xFF,
          0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00}},
        {"batch", encode_sql_batch("S\xC3\xA9"), with_headers({0x53, 0x00, 0xE9, 0x00})},
        {"batch astral", encode_sql_batch("\xF0\x9F\x98\x80"),
         with_headers({0x3D, 0xD8, 0x00, 0xDE})},
        {"batch invalid utf-8", encode_sql_batch("\xFF"), with_headers({0xFD, 0xFF})},
        {"rpc without parameters", encode_execute_sql("x", {}),
         with_headers({0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x00,                          // sp_executesql
                       0x00, 0x00, 0xE7, 0xFF, 0xFF, 0x09, 0x04, 0xD0, 0x00, 0x34,  // NVARCHAR(MAX)
                       0x02, 0,    0,    0,    0,    0,    0,    0,                 // total
                       0x02, 0,    0,    0,    0x78, 0x00,                          // one chunk
                       0,    0,    0,    0})},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The values of an RPC's NVARCHAR(MAX) parameters, read back.
std::vector<std::string> tw_rpc_params(const Bytes& b) {
    std::vector<std::string> out;
    // Skips the 22 bytes of headers and the 6 that hold the procedure number and the option flags.
    std::size_t at = 22 + 6;
    while (at < b.size()) {
        // These are EXPECT checks because the fatal ASSERT forms need a function that returns
        // void.
        EXPECT_EQ(b[at], 0);  // no name
        EXPECT_EQ(b[at + 1], 0);
        EXPECT_EQ(b[at + 2], 0xE7);
        EXPECT_EQ(tw_le16(b, at + 3), 0xFFFF);
        // One parameter header is 10 bytes: name length 1, status 1, type 1, maximum length 2,
        // collation 5.
        at += 10;
        const std::uint64_t total = tw_le32(b, at) | (std::uint64_t{tw_le32(b, at + 4)} << 32);
        at += 8;
        Bytes value;
        for (;;) {
            const std::uint32_t n = tw_le32(b, at);
            at += 4;
            // A chunk of length zero ends the value. An empty string has only this chunk, after a
            // total of 0.
            if (n == 0) break;
            value.insert(value.end(), b.begin() + at, b.begin() + at + n);
            at += n;
        }
        // The total sent ahead must match the sum of the chunks.
        EXPECT_EQ(total, value.size());
        std::string text;
        base::text::append_utf16le(text, value);
        out.push_back(text);
    }
    return out;
}

TEST(SqlServerTdsWire, ExecuteSqlDeclaresEveryParameter) {
    // One plain value, one empty and one outside ASCII. The empty one must arrive as an empty
    // string and keep its place in the order.
    const std::vector<std::string> params = {"dbo", "", "\xC3\xB1"};
    const Bytes b = encode_execute_sql("SELECT @P1, @P2, @P3", params);
    // The statement comes first and the declaration list second, both as parameters themselves,
    // and then the values in order.
    const std::vector<std::string> want = {"SELECT @P1, @P2, @P3",
                                           "@P1 nvarchar(max),@P2 nvarchar(max),@P3 nvarchar(max)",
                                           "dbo", "", "\xC3\xB1"};
    EXPECT_EQ(tw_rpc_params(b), want);
    // With no values the declaration list is left out altogether, not sent empty.
    EXPECT_EQ(tw_rpc_params(encode_execute_sql("SELECT 1", {})),
              std::vector<std::string>{"SELECT 1"});
}

// The slot is the position of an offset and length pair in the fixed part. The length counts
// UTF-16 units, hence the doubling when the bytes are copied.
std::string tw_login_text(const Bytes& b, std::size_t slot, bool password = false) {
    const std::size_t off = tw_le16(b, slot), units = tw_le16(b, slot + 2);
    Bytes raw(b.begin() + off, b.begin() + off + units * 2);
    if (password) {
        // Undoes the encoding in reverse order, first the XOR and then the swap of the half bytes:
        // B3 XOR A5 is 16, which swaps to 61, the letter "a".
        for (std::uint8_t& x : raw) {
            x ^= 0xA5;
            x = static_cast<std::uint8_t>((x << 4) | (x >> 4));
        }
    }
    std::string out;
    base::text::append_utf16le(out, raw);
    return out;
}

TEST(SqlServerTdsWire, Login7Layout) {
    Login7 l;
    l.client_pid = 7;
    l.host_name = "h";
    l.user = "sa";
    l.password = "a\xC3\xA9";
    l.app_name = "app";
    l.server_name = "srv";
    l.database = "gis";
    const Bytes b = encode_login7(l);
    EXPECT_EQ(tw_le32(b, 0), b.size());
    // The login writes its version little-endian, while the server's acknowledgement in
    // LoginReplyTokens carries it with the high byte first.
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 8), (Bytes{0x04, 0x00, 0x00, 0x74}));
    EXPECT_EQ(tw_le32(b, 8), 4096u);
    EXPECT_EQ(tw_le32(b, 16), 7u);
    EXPECT_EQ(b[24], 0xE0);
    EXPECT_EQ(b[25], 0x03);
    EXPECT_EQ(b[26], 0x00);
    EXPECT_EQ(tw_le32(b, 32), 0x0409u);
    EXPECT_EQ(tw_le16(b, 36), 94);  // the data starts after the fixed part
    EXPECT_EQ(tw_login_text(b, 36), "h");
    EXPECT_EQ(tw_login_text(b, 40), "sa");
    // The password is obfuscated: "a" (61 00) becomes B3 A5.
    const std::size_t pw = tw_le16(b, 44);
    // Two units for two characters, although the password takes three bytes in UTF-8.
    EXPECT_EQ(tw_le16(b, 46), 2);
    EXPECT_EQ(b[pw], 0xB3);
    EXPECT_EQ(b[pw + 1], 0xA5);
    EXPECT_EQ(tw_login_text(b, 44, true), "a\xC3\xA9");
    EXPECT_EQ(tw_login_text(b, 48), "app");
    EXPECT_EQ(tw_login_text(b, 52), "srv");
    EXPECT_EQ(tw_le16(b, 58), 0);  // no feature extension
    // The test sets no such name on the login, yet the message carries one.
    EXPECT_EQ(tw_login_text(b, 60), "Orvella");
    EXPECT_EQ(tw_login_text(b, 68), "gis");
    EXPECT_EQ(tw_le16(b, 80), 0);  // no SSPI
    // The password's UTF-16 never travels as it is.
    EXPECT_EQ(std::string(b.begin(), b.end()).find(std::string("a\0\xE9\0", 4)), std::string::npos);

    // The same login is reused, with its user and password still set, so the zero lengths below
    // show that the encoder drops them when there is an SSPI blob.
    l.sspi = {0x4E, 0x54, 0x4C};
    l.read_only_intent = true;
    const Bytes w = encode_login7(l);
    // The SSPI blob adds 0x80 to the earlier 0x03, and the read-only intent sets 0x20 in the next
    // byte.
    EXPECT_EQ(w[25], 0x83);
    EXPECT_EQ(w[26], 0x20);
    EXPECT_EQ(tw_le16(w, 42), 0);  // neither user nor password with a Windows sign-in
    EXPECT_EQ(tw_le16(w, 46), 0);
    // The SSPI pair sits at 78 because a six-byte client id follows the database slot at 68. Its
    // length counts bytes, not UTF-16 units, so an odd 3 is valid.
    const std::size_t off = tw_le16(w, 78);
    EXPECT_EQ(tw_le16(w, 80), 3);
    EXPECT_EQ(Bytes(w.begin() + off, w.begin() + off + 3), l.sspi);
    EXPECT_EQ(tw_le32(w, 0), w.size());
}

TEST(SqlServerTdsWire, PreloginDecodesAndRefusesOddAnswers) {
    Prelogin p;
    // Version 16.0.4000: 0x10 is the major number and 0x0FA0 is 4000.
    p.version = 0x10000FA0;
    p.sub_build = 6;
    p.encryption = PreloginEncryption::Required;
    p.instance = "MSSQLSERVER";
    p.mars = true;
    // A round trip through the encoder: the instance must come back without the zero byte that
    // ends it on the wire.
    const auto back = decode_prelogin(encode_prelogin(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, p.version);
    EXPECT_EQ(back->sub_build, 6);
    EXPECT_EQ(back->encryption, PreloginEncryption::Required);
    EXPECT_EQ(back->instance, "MSSQLSERVER");
    EXPECT_TRUE(back->mars);

    // An option this client does not know is passed over.
    const Bytes unknown = {0x01, 0x00, 0x0B, 0x00, 0x01, 0x07, 0x00, 0x0C, 0x00, 0x00, 0xFF, 0x02};
    // Two entries and the terminator take 11 bytes, so the encryption value 02 is at 0x0B. The
    // unknown option has length 0 and an offset of 12, exactly the end of the buffer, which is
    // still in range.
    const auto u = decode_prelogin(unknown);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->encryption, PreloginEncryption::NotSupported);

    struct Case {
        std::string name;
        Bytes bytes;
    };
    // Each case breaks one rule. In "option past the end" the offset 6 plus the length 2 makes 8
    // in a buffer of 7 bytes. "No encryption" has a well-formed version and nothing else, so the
    // encryption option is mandatory, and "short version" gives 2 bytes where the version takes 6.
    const std::vector<Case> bad = {
        {"empty", {}},
        {"no terminator", {0x01, 0x00, 0x05, 0x00, 0x01}},
        {"cut entry", {0x01, 0x00}},
        {"option past the end", {0x01, 0x00, 0x06, 0x00, 0x02, 0xFF, 0x00}},
        {"offset past the end", {0x01, 0xFF, 0xFF, 0x00, 0x01, 0xFF}},
        {"unknown encryption", {0x01, 0x00, 0x06, 0x00, 0x01, 0xFF, 0x09}},
        {"empty encryption", {0x01, 0x00, 0x06, 0x00, 0x00, 0xFF}},
        {"no encryption", {0x00, 0x00, 0x06, 0x00, 0x06, 0xFF, 16, 0, 0, 0, 0, 0}},
        {"short version",
         {0x00, 0x00, 0x0B, 0x00, 0x02, 0x01, 0x00, 0x0D, 0x00, 0x01, 0xFF, 1, 2, 0}},
    };
    for (const Case& c : bad) {
        const auto r = decode_prelogin(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, Error::Kind::Protocol) << c.name;
    }
}

TEST(SqlServerTdsWire, LoginReplyTokens) {
    TwBytes r;
    // The body is an interface byte, the TDS version, the program name and the program version.
    // Both versions have the high byte first, so 10 00 03 E8 is 16.0.1000.
    r.token16(0xAD, TwBytes{}
                        .u8(1)
                        .raw({0x74, 0x00, 0x00, 0x04})
                        .btext("Microsoft SQL Server")
                        .raw({0x10, 0x00, 0x03, 0xE8}));
    // The new value comes before the old one.
    r.token16(0xE3, TwBytes{}.u8(1).btext("gis").btext("master"));
    r.token16(0xE3, TwBytes{}.u8(4).btext("8000").btext("4096"));
    // Type 7 carries raw bytes with a byte count, not UTF-16 text, so the decoder must choose the
    // layout by the type.
    r.token16(0xE3, TwBytes{}.u8(7).u8(5).raw(kTw1252).u8(0));
    // Type 20 has 16-bit byte counts instead of 8-bit ones.
    r.token16(0xE3, TwBytes{}.u8(20).u16(3).raw({1, 2, 3}).u16(0));
    // The fields are number, state, severity, message, server, procedure and line. The error token
    // below has the same layout.
    r.token16(0xAB, TwBytes{}
                        .u32(5701)
                        .u8(2)
                        .u8(0)
                        .ustext("Changed database context to 'gis'.")
                        .btext("srv")
                        .btext("")
                        .u32(1));
    r.u8(0xED).u16(3).raw({7, 8, 9});
    // This token has no length field, just four fixed bytes.
    r.u8(0x79).u32(0);
    r.token16(0xA9, TwBytes{}.u16(1));
    r.token16(0xA4, TwBytes{}.raw({1, 2}));
    r.token16(0xA5, TwBytes{}.raw({1, 2, 3}));
    r.u8(0xE4).u32(2).raw({5, 5});
    r.u8(0xEE).u32(1).raw({5});
    // There is no overall length here: each option gives its own 32-bit length, and FF ends the
    // list.
    r.u8(0xAE).u8(0x01).u32(2).raw({1, 1}).u8(0xFF);
    // A returned value has no length either. To find its end the decoder must read the type, 26
    // with size 4, and then the value with its own length byte.
    r.u8(0xAC).u16(1).btext("@o").u8(1).u32(0).u16(0).u8(0x26).u8(4).u8(4).u32(9);
    r.token16(0xAA, TwBytes{}
                        .u32(18456)
                        .u8(1)
                        .u8(14)
                        .ustext("Login failed for user 'sa'.")
                        .btext("srv")
                        .btext("")
                        .u32(1));
    r.done(0xFD, DoneToken::Error, 0);
    const TwDrained d = tw_decode(r.b);
    // A failed login is a normal token of the stream, not an error of the decoder.
    ASSERT_FALSE(d.error) << d.error->text;
    ASSERT_EQ(d.tokens.size(), 17u);
    const auto& ack = std::get<LoginAckToken>(d.tokens[0]);
    EXPECT_EQ(ack.tds_version, kTds74);
    EXPECT_EQ(ack.program, "Microsoft SQL Server");
    EXPECT_EQ(ack.program_version >> 24, 16u);
    const auto& db = std::get<EnvChangeToken>(d.tokens[1]);
    EXPECT_EQ(db.type, 1);
    EXPECT_EQ(db.new_value, "gis");
    EXPECT_EQ(db.old_value, "master");
    EXPECT_EQ(std::get<EnvChangeToken>(d.tokens[2]).new_value, "8000");
    const auto& coll = std::get<EnvChangeToken>(d.tokens[3]);
    EXPECT_EQ(coll.new_value, std::string(kTw1252.begin(), kTw1252.end()));
    EXPECT_EQ(coll.old_value, "");
    EXPECT_EQ(std::get<EnvChangeToken>(d.tokens[4]).new_value, std::string("\x01\x02\x03"));
    const auto& info = std::get<MessageToken>(d.tokens[5]);
    EXPECT_FALSE(info.error);
    EXPECT_EQ(info.number, 5701);
    EXPECT_EQ(info.state, 2);
    EXPECT_EQ(info.message, "Changed database context to 'gis'.");
    EXPECT_EQ(std::get<SspiToken>(d.tokens[6]).bytes, (Bytes{7, 8, 9}));
    // The eight tokens that carry nothing of use to the client, in stream order, from index 7 on.
    // Each is still reported, which proves that its length was read correctly.
    const std::vector<std::uint8_t> skipped = {0x79, 0xA9, 0xA4, 0xA5, 0xE4, 0xEE, 0xAE, 0xAC};
    for (std::size_t i = 0; i < skipped.size(); ++i)
        EXPECT_EQ(std::get<SkippedToken>(d.tokens[7 + i]).token, skipped[i]) << i;
    const auto& err = std::get<MessageToken>(d.tokens[15]);
    EXPECT_TRUE(err.error);
    EXPECT_EQ(err.number, 18456);
    EXPECT_EQ(err.severity, 14);
    EXPECT_EQ(err.message, "Login failed for user 'sa'.");
    const auto& done = std::get<DoneToken>(d.tokens[16]);
    EXPECT_EQ(done.status, DoneToken::Error);
    EXPECT_EQ(done.token, 0xFD);
}

// One column as it appears on the wire: the type as the metadata gives it, the value as a row
// gives it with any length prefix, and the expected cell.
struct TwColumn {
    Bytes type_info;
    Bytes value;
    Cell want;
};

Bytes tw_cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The order matters: EveryTypeDecodes looks at columns 13, 21, 22 and 26 by index, and the bitmap
// row gives the first column a one-byte value. Add new types at the end.
std::vector<TwColumn> tw_every_type() {
    const Bytes guid_wire = {0xff, 0x19, 0x96, 0x6f, 0x86, 0x8b, 0x11, 0xd0,
                             0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff};
    // The first three groups of a GUID are little-endian on the wire, so ff 19 96 6f becomes 6f 96
    // 19 ff; the last eight bytes keep their order.
    GuidCell guid{{0x6f, 0x96, 0x19, 0xff, 0x8b, 0x86, 0xd0, 0x11, 0xb4, 0x2d, 0x00, 0xc0, 0x4f,
                   0xc9, 0x64, 0xff}};
    // A text pointer of 16 bytes and a timestamp of 8. The decoder has to step over both to reach
    // the data length.
    const Bytes textptr(16 + 8, 0xAB);
    // For nullable numbers the length in the row picks the cell type, not the column size: 0x26
    // with size 4 and a value of 2 bytes gives an int16. OtherCell entries check only that the
    // right number of bytes is consumed, since a wrong count would spoil the columns after them.
    // The last five show the forms of NULL: eight FF bytes for a MAX type, a zero length, FFFF, an
    // empty text pointer and a 32-bit zero.
    return {
        {{0x30}, {0xFE}, std::uint8_t{254}},
        {{0x34}, {0xFF, 0xFF}, std::int16_t{-1}},
        {{0x38}, {0x78, 0x56, 0x34, 0x12}, std::int32_t{0x12345678}},
        {{0x7F}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{-2}},
        {{0x3B}, {0x00, 0x00, 0xC0, 0x3F}, 1.5f},
        {{0x3E}, {0, 0, 0, 0, 0, 0, 0x02, 0xC0}, -2.25},
        {{0x32}, {0x01}, BitCell{true}},
        {{0x26, 8}, {8, 0, 0, 0, 0, 0, 1, 0, 0}, std::int64_t{1} << 40},
        {{0x26, 4}, {2, 7, 0}, std::int16_t{7}},
        {{0x26, 1}, {1, 9}, std::uint8_t{9}},
        {{0x6D, 8}, {4, 0x00, 0x00, 0x00, 0x3F}, 0.5f},
        {{0x68, 1}, {1, 0}, BitCell{false}},
        {{0x24, 16}, tw_cat({{16}, guid_wire}), guid},
        {{0x6A, 17, 18, 2}, {5, 1, 0x39, 0x30, 0, 0}, OtherCell{}},
        {{0x6C, 5, 9, 0}, {5, 1, 1, 0, 0, 0}, OtherCell{}},
        {{0x6E, 8}, {8, 0, 0, 0, 0, 1, 0, 0, 0}, OtherCell{}},
        {{0x6F, 8}, {4, 1, 0, 2, 0}, OtherCell{}},
        {{0x28}, {3, 1, 2, 3}, OtherCell{}},
        {{0x29, 7}, {5, 1, 2, 3, 4, 5}, OtherCell{}},
        {{0x2A, 3}, {7, 1, 2, 3, 4, 5, 6, 7}, OtherCell{}},
        {{0x2B, 0}, {8, 1, 2, 3, 4, 5, 6, 7, 8}, OtherCell{}},
        {tw_cat({{0xA7, 50, 0}, kTw1252}),
         {5, 0, 'c', 'a', 'f', 0xE9, 0x80},
         std::string("caf\xC3\xA9\xE2\x82\xAC")},
        {tw_cat({{0xAF, 4, 0}, kTwUtf8}), {4, 0, 0xC3, 0xA9, ' ', ' '}, std::string("\xC3\xA9  ")},
        {tw_cat({{0xA7, 10, 0}, kTwJapanese}), {2, 0, 'a', 0x80}, std::string("a\xC2\x80")},
        {tw_cat({{0xE7, 20, 0}, kTw1252}),
         {8, 0, 'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE},
         std::string("h\xC3\xA9\xF0\x9F\x98\x80")},
        {tw_cat({{0xEF, 4, 0}, kTw1252}), {4, 0, 'a', 0, 'b', 0}, std::string("ab")},
        // NVARCHAR(MAX) in two chunks that cut a UTF-16 unit.
        {tw_cat({{0xE7, 0xFF, 0xFF}, kTw1252}),
         {6, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'x', 0, 'y', 3, 0, 0, 0, 0, 'z', 0, 0, 0, 0, 0},
         std::string("xyz")},
        // VARBINARY(MAX) of an unknown length.
        {{0xA5, 0xFF, 0xFF},
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0,
          1,    2,    1,    0,    0,    0,    3,    0,    0, 0, 0},
         BytesCell{{1, 2, 3}}},
        {{0xAD, 2, 0}, {2, 0, 0xAB, 0xCD}, BytesCell{{0xAB, 0xCD}}},
        {{0xA5, 10, 0}, {0, 0}, BytesCell{}},
        {tw_cat({{0x23, 0xFF, 0xFF, 0xFF, 0x7F}, kTw1252, {1, 1, 0, 't', 0}}),
         tw_cat({{16}, textptr, {2, 0, 0, 0, 'h', 'i'}}), std::string("hi")},
        {tw_cat({{0x63, 0xFF, 0xFF, 0xFF, 0x7F}, kTw1252, {0}}),
         tw_cat({{16}, textptr, {2, 0, 0, 0, 0xF1, 0}}), std::string("\xC3\xB1")},
        {{0x22, 0xFF, 0xFF, 0xFF, 0x7F, 2, 3, 0, 'd', 0, 'b', 0, 'o', 0, 1, 0, 't', 0},
         tw_cat({{16}, textptr, {1, 0, 0, 0, 9}}),
         BytesCell{{9}}},
        {tw_cat({{0xF1, 1}, TwBytes{}.btext("db").btext("dbo").ustext("coll").b}),
         {4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, '<', 0, 'a', 0, 0, 0, 0, 0},
         OtherCell{}},
        {tw_cat({{0xF0, 0xFF, 0xFF},
                 TwBytes{}
                     .btext("db")
                     .btext("sys")
                     .btext("geometry")
                     .ustext("Microsoft.SqlServer.Types.SqlGeometry")
                     .b}),
         {3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xE6, 0x10, 0x00, 0, 0, 0, 0},
         BytesCell{{0xE6, 0x10, 0x00}}},
        {{0x62, 0x50, 0x1F, 0, 0}, {3, 0, 0, 0, 0x38, 0, 1}, OtherCell{}},
        {{0x3C}, {1, 2, 3, 4, 5, 6, 7, 8}, OtherCell{}},
        {{0x3D}, {1, 2, 3, 4, 5, 6, 7, 8}, OtherCell{}},
        {tw_cat({{0xE7, 0xFF, 0xFF}, kTw1252}), Bytes(8, 0xFF), NullCell{}},
        {{0x26, 4}, {0}, NullCell{}},
        {tw_cat({{0xE7, 20, 0}, kTw1252}), {0xFF, 0xFF}, NullCell{}},
        {tw_cat({{0x63, 0xFF, 0xFF, 0xFF, 0x7F}, kTw1252, {0}}), {0}, NullCell{}},
        {{0x62, 0x50, 0x1F, 0, 0}, {0, 0, 0, 0}, NullCell{}},
    };
}

Bytes tw_metadata(const std::vector<TwColumn>& cols) {
    TwBytes m;
    // The column count, then for each column a user type, flags, the type and a name made from its
    // index, such as "c26".
    m.u8(0x81).u16(static_cast<std::uint16_t>(cols.size()));
    for (std::size_t i = 0; i < cols.size(); ++i)
        m.u32(0).u16(0).raw(cols[i].type_info).btext("c" + std::to_string(i));
    return m.b;
}

Bytes tw_every_type_reply() {
    const auto cols = tw_every_type();
    TwBytes r;
    r.raw(tw_metadata(cols));
    r.u8(0xD1);
    for (const TwColumn& c : cols) r.raw(c.value);
    // The same columns, all NULL but the first, by the null bitmap.
    r.u8(0xD2);
    // One bit per column, rounded up to whole bytes; a set bit means NULL. The 43 columns need 6
    // bytes.
    Bytes bitmap((cols.size() + 7) / 8, 0xFF);
    // Clears bit 0, so the row holds a value for the first column alone, the 5 written next.
    bitmap[0] = 0xFE;
    r.raw(bitmap).u8(5);
    r.done(0xFD, DoneToken::Count, 2);
    return r.b;
}

TEST(SqlServerTdsWire, EveryTypeDecodes) {
    const auto cols = tw_every_type();
    const TwDrained d = tw_decode(tw_every_type_reply());
    ASSERT_FALSE(d.error) << d.error->text;
    // The metadata, two rows and the DONE token.
    ASSERT_EQ(d.tokens.size(), 4u);
    const auto& meta = std::get<ColumnsToken>(d.tokens[0]).columns;
    ASSERT_EQ(meta.size(), cols.size());
    // Column 13 is the decimal of precision 18 and scale 2. These indexes follow the order in
    // tw_every_type.
    EXPECT_EQ(meta[13].precision, 18);
    EXPECT_EQ(meta[13].scale, 2);
    EXPECT_EQ(meta[21].code_page, 1252u);
    EXPECT_EQ(meta[22].code_page, 65001u);
    EXPECT_EQ(meta[26].max_length, 0xFFFFu);
    EXPECT_EQ(meta[26].name, "c26");
    ASSERT_EQ(d.rows.size(), 2u);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(d.rows[0][i], cols[i].want) << "column " << i;
        // The bitmap can make even a fixed-length type NULL, though such a type has no NULL form
        // of its own in an ordinary row.
        EXPECT_EQ(d.rows[1][i], i == 0 ? Cell(std::uint8_t{5}) : Cell(NullCell{}))
            << "column " << i;
    }
    const auto& done = std::get<DoneToken>(d.tokens[3]);
    EXPECT_EQ(done.row_count, 2u);
    EXPECT_EQ(done.status, DoneToken::Count);
}

TEST(SqlServerTdsWire, ByteAtATimeGivesTheSameTokens) {
    const Bytes reply = tw_every_type_reply();
    const TwDrained whole = tw_decode(reply);
    TokenDecoder d;
    TwDrained pieces;
    for (std::uint8_t b : reply) {
        // Each feed passes a span of one byte over a loop variable, so a token can be completed
        // only from what the decoder kept from earlier feeds.
        d.feed(std::span(&b, 1));
        tw_drain(d, pieces);
    }
    EXPECT_EQ(pieces, whole);
    // Nothing may be left over once the last token is out.
    EXPECT_EQ(d.pending(), 0u);
}

TEST(SqlServerTdsWire, PlpSplitAtEveryByte) {
    TwBytes r;
    r.u8(0x81).u16(2);
    r.u32(0).u16(0).raw(tw_cat({{0xE7, 0xFF, 0xFF}, kTw1252})).btext("t");
    r.u32(0).u16(0).raw({0xA5, 0xFF, 0xFF}).btext("g");
    r.u8(0xD1);
    // A known total of 8 sent as two chunks of 4.
    r.u64(8).u32(4).raw({'a', 0, 'b', 0}).u32(4).raw({'c', 0, 'd', 0}).u32(0);
    // The complement of 1 is FFFFFFFFFFFFFFFE, an unknown total; the value is whatever the chunks
    // add up to, here 3 bytes.
    r.u64(~std::uint64_t{1}).u32(1).raw({1}).u32(2).raw({2, 3}).u32(0);
    r.u8(0xD1);
    // All bits set means NULL, and no chunk or end marker follows.
    r.u64(~std::uint64_t{0});
    // A total of zero with an end marker is an empty value, which must stay distinct from NULL.
    r.u64(0).u32(0);
    r.done(0xFD, DoneToken::Count, 2);
    const TwDrained whole = tw_decode(r.b);
    ASSERT_FALSE(whole.error);
    ASSERT_EQ(whole.rows.size(), 2u);
    EXPECT_EQ(whole.rows[0], (SqlServerRow{std::string("abcd"), BytesCell{{1, 2, 3}}}));
    EXPECT_EQ(whole.rows[1], (SqlServerRow{NullCell{}, BytesCell{}}));
    // Both ends are included, so one of the two feeds is empty in the first and last rounds.
    for (std::size_t cut = 0; cut <= r.b.size(); ++cut) {
        TokenDecoder d;
        TwDrained got;
        d.feed(std::span(r.b).subspan(0, cut));
        tw_drain(d, got);
        d.feed(std::span(r.b).subspan(cut));
        tw_drain(d, got);
        EXPECT_EQ(got, whole) << "cut at " << cut;
    }
}

TEST(SqlServerTdsWire, CutReplyWaitsForMore) {
    const Bytes reply = tw_every_type_reply();
    TokenDecoder d;
    // The DONE token has 13 bytes; without the last 5, 8 of them stay pending.
    d.feed(std::span(reply).subspan(0, reply.size() - 5));
    TwDrained got;
    tw_drain(d, got);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(d.pending(), 8u);  // the DONE token, cut
    // Asking again without new bytes must give the same answer, a success with no token, and not
    // an error.
    auto again = d.next();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST(SqlServerTdsWire, DamagedRepliesAreProtocolErrors) {
    const Bytes nvarchar_max =
        tw_cat({{0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0xE7, 0xFF, 0xFF}, kTw1252, {0}});
    struct Case {
        std::string name;
        Bytes reply;
    };
    // The unknown token is followed by 12 more bytes, so it cannot pass for one that is merely cut
    // short. The error token claims 40 units of text but holds one. The session state is refused
    // on its length alone, as none of its bytes are there.
    const std::vector<Case> cases = {
        {"unknown token", {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"row before metadata", {0xD1, 1, 0, 0, 0}},
        {"unknown type", {0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x99, 0}},
        {"time scale", {0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x29, 9, 0}},
        {"chunks short of the total",
         tw_cat({nvarchar_max, TwBytes{}.u8(0xD1).u64(4).u32(2).raw({'a', 0}).u32(0).b})},
        {"chunks past the total",
         tw_cat({nvarchar_max, TwBytes{}.u8(0xD1).u64(2).u32(4).raw({'a', 0, 'b', 0}).u32(0).b})},
        {"error shorter than its text",
         TwBytes{}.token16(0xAA, TwBytes{}.u32(1).u8(1).u8(16).u16(40).raw({'a', 0})).b},
        {"envchange text past its length", TwBytes{}.token16(0xE3, TwBytes{}.u8(1).u8(9)).b},
        {"oversize session state", TwBytes{}.u8(0xE4).u32(0x7FFFFFFF).b},
        // A column of no bytes per value: a few bytes of rows would stand
        // for any number of cells.
        {"null type column", {0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0}},
    };
    for (const Case& c : cases) {
        TokenDecoder d;
        d.feed(c.reply);
        TwDrained got;
        tw_drain(d, got);
        ASSERT_TRUE(got.error) << c.name;
        EXPECT_EQ(got.error->kind, Error::Kind::Protocol) << c.name;
        // The decoder stays failed.
        const Bytes done = TwBytes{}.done(0xFD, 0, 0).b;
        // A valid DONE token after the damage must not revive the decoder, since the place where
        // the next token starts is no longer known.
        d.feed(done);
        const auto again = d.next();
        ASSERT_FALSE(again) << c.name;
        EXPECT_EQ(again.error().kind, Error::Kind::Protocol) << c.name;
    }
}

TEST(SqlServerTdsWire, OversizeValuesAreRefusedBeforeTheirBytesArrive) {
    const Bytes varbinary_max = {0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0xFF, 0xFF, 0};
    const Bytes text =
        tw_cat({{0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x23, 0xFF, 0xFF, 0xFF, 0x7F}, kTw1252, {0, 0}});
    // One byte more than 256 MiB, the smallest size over the limit.
    const std::uint32_t big = (256u << 20) + 1;
    struct Case {
        std::string name;
        Bytes reply;
    };
    // Each reply ends right after the length, so an error can come only from the length. The 300
    // MiB case is judged by the total, the next ones by a chunk under an unknown total, and the
    // last by the 32-bit length of a text column, after its 24 bytes of pointer and timestamp.
    const std::vector<Case> cases = {
        {"plp total", tw_cat({varbinary_max, TwBytes{}.u8(0xD1).u64(300ull << 20).b})},
        {"plp chunk of an unknown total",
         tw_cat({varbinary_max, TwBytes{}.u8(0xD1).u64(~std::uint64_t{1}).u32(big).b})},
        {"plp chunk sum",
         tw_cat({varbinary_max, TwBytes{}.u8(0xD1).u64(~std::uint64_t{1}).u32(200u << 20).b})},
        {"text", tw_cat({text, TwBytes{}.u8(0xD1).u8(16).raw(Bytes(24, 0)).u32(big).b})},
    };
    for (const Case& c : cases) {
        TokenDecoder d;
        d.feed(c.reply);
        TwDrained got;
        tw_drain(d, got);
        // This case expects the opposite of the others and is picked by its name, so renaming it
        // in the table means changing it here.
        if (c.name == "plp chunk sum") {
            // A chunk of 200 MiB is within the limit: the decoder waits for it.
            EXPECT_FALSE(got.error);
            continue;
        }
        ASSERT_TRUE(got.error) << c.name;
        EXPECT_EQ(got.error->kind, Error::Kind::Protocol) << c.name;
        // The refused reply must not stay in the buffer.
        EXPECT_EQ(d.pending(), 0u) << c.name;
    }
}

TEST(SqlServerTdsWire, UnusableValuesAreConversionErrorsAndTheStreamGoesOn) {
    struct Case {
        std::string name;
        Bytes type_info, value;
    };
    // Each value has a length prefix that can be followed, so the decoder knows where the row ends
    // even though the content is unusable: half a UTF-16 unit, an integer of 3 bytes, 8 bytes in a
    // column of 4, a GUID of 4 bytes, or 3 characters in a column of 2.
    const std::vector<Case> cases = {
        {"odd utf-16", tw_cat({{0xE7, 20, 0}, kTw1252}), {3, 0, 'a', 0, 'b'}},
        {"three-byte integer", {0x26, 4}, {3, 1, 2, 3}},
        {"longer than its column", {0x26, 4}, {8, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"short guid", {0x24, 16}, {4, 1, 2, 3, 4}},
        {"varchar past its length", tw_cat({{0xA7, 2, 0}, kTw1252}), {3, 0, 'a', 'b', 'c'}},
    };
    for (const Case& c : cases) {
        // The expected cell is only a filler here, as no row comes out.
        const std::vector<TwColumn> cols = {{c.type_info, c.value, NullCell{}}};
        TwBytes r;
        r.raw(tw_metadata(cols)).u8(0xD1).raw(c.value).done(0xFD, 0, 1);
        TokenDecoder d;
        d.feed(r.b);
        ASSERT_TRUE(d.next()) << c.name;  // the metadata
        // The whole row is given up for one bad value, and this single call reports it.
        const auto row = d.next();
        ASSERT_FALSE(row) << c.name;
        EXPECT_EQ(row.error().kind, Error::Kind::Conversion) << c.name;
        const auto done = d.next();
        // Checks both that there is no error and that a token is present; a decoder out of step
        // would fail one of them.
        ASSERT_TRUE(done && *done) << c.name;
        EXPECT_TRUE(std::holds_alternative<DoneToken>(**done)) << c.name;
    }
}

TEST(SqlServerTdsWire, NoMetadataClearsTheColumns) {
    TwBytes r;
    // The column has no value bytes because this reply contains no row.
    r.raw(tw_metadata({{{0x26, 4}, {}, NullCell{}}}));
    // A count of 0xFFFF means that no metadata follows, not 65535 columns. It still produces a
    // token, hence the two kinds below.
    r.u8(0x81).u16(0xFFFF);
    TokenDecoder d;
    d.feed(r.b);
    TwDrained got;
    tw_drain(d, got);
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.kinds.size(), 2u);
    EXPECT_TRUE(d.columns().empty());
}

TEST(SqlServerTdsWire, ServerPacketTypesAreCheckedByPhase) {
    struct Case {
        PacketType type;
        bool handshake;
        bool accepted;
    };
    // A tabular result is accepted in both phases and a prelogin packet only during the handshake.
    // The last value matches no known type and has to be refused by number.
    const Case cases[] = {
        {PacketType::TabularResult, false, true},
        {PacketType::TabularResult, true, true},
        {PacketType::Prelogin, true, true},
        {PacketType::Prelogin, false, false},
        {PacketType::SqlBatch, false, false},
        {PacketType::Login7, true, false},
        {PacketType::Sspi, false, false},
        {PacketType::Attention, false, false},
        {static_cast<PacketType>(0x55), true, false},
    };
    for (const Case& c : cases) {
        PacketHeader h;
        h.type = c.type;
        // An empty result means that the packet is accepted.
        const auto refused = check_reply_type(h, c.handshake);
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(!refused, c.accepted);
        if (refused) {
            EXPECT_EQ(refused->kind, Error::Kind::Protocol);
            // The type is printed in decimal, so 0x55 shows as 85.
            EXPECT_EQ(refused->text, "the server sent a packet of type " +
                                         std::to_string(static_cast<int>(c.type)) +
                                         " where a reply was expected");
        }
    }
}

TEST(SqlServerTdsWire, LoginAckOlderThanTds72IsUnsupported) {
    struct Case {
        std::array<std::uint8_t, 4> version;
        bool accepted;
    };
    // The accepted versions run down to 7.2 itself, so the limit is inclusive. Version 7.0 is
    // written 07 00 00 00, unlike the later ones, but still compares lower.
    const Case cases[] = {
        {{0x74, 0x00, 0x00, 0x04}, true},   // 7.4
        {{0x73, 0x0B, 0x00, 0x03}, true},   // 7.3B
        {{0x72, 0x09, 0x00, 0x02}, true},   // 7.2
        {{0x71, 0x00, 0x00, 0x01}, false},  // 7.1 (SQL Server 2000 SP1)
        {{0x07, 0x00, 0x00, 0x00}, false},  // 7.0
    };
    for (const Case& c : cases) {
        TwBytes r;
        r.token16(0xAD, TwBytes{}
                            .u8(1)
                            .raw({c.version[0], c.version[1], c.version[2], c.version[3]})
                            .btext("Microsoft SQL Server")
                            .raw({0x10, 0x00, 0x03, 0xE8}));
        const TwDrained d = tw_decode(r.b);
        // An old version decodes without error; the refusal comes from check_login_ack alone.
        ASSERT_FALSE(d.error);
        ASSERT_EQ(d.tokens.size(), 1u);
        const auto refused = check_login_ack(std::get<LoginAckToken>(d.tokens[0]));
        SCOPED_TRACE(static_cast<int>(c.version[0]));
        EXPECT_EQ(!refused, c.accepted);
        if (refused) {
            // Unsupported rather than Protocol: the reply is well formed, and only its version is
            // too old.
            EXPECT_EQ(refused->kind, Error::Kind::Unsupported);
            EXPECT_EQ(refused->text, "the server speaks TDS older than 7.2");
        }
    }
}

}  // namespace
}  // namespace orvella::data::sqlserver::tds
