// Our messages against the loopback TDS server, over a plain socket with
// nothing of the session between: the server reads what the encoders write,
// and the decoder reads the server's replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/sqlserver/tds/wire.hpp"
#include "tds_fake.hpp"

namespace orvella::data::sqlserver::tds {
namespace {

using json = nlohmann::json;

// A blocking connection to the fake on the loopback address. It owns the descriptor and closes it
// in the destructor. ok() has to be checked before the first send, and each send is followed by a
// message() that takes the reply, or the next read would return the older one.
class TwfSocket {
  public:
    explicit TwfSocket(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // A read that waits longer than 10 s fails, so a reply that never comes ends the test
        // instead of hanging it.
        timeval tv{10, 0};
        if (ok_) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TwfSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    void send(PacketType type, const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> out;
        append_packets(out, type, payload);
        std::size_t at = 0;
        // The kernel may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the server into a failed ASSERT; without it
        // SIGPIPE could end the whole test program.
        while (at < out.size()) {
            const ssize_t n = ::send(fd_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            at += static_cast<std::size_t>(n);
        }
    }
    // One whole message: the payloads of its packets up to the end of message.
    std::vector<std::uint8_t> message() {
        std::vector<std::uint8_t> payload;
        for (;;) {
            std::uint8_t head[kHeaderSize];
            // On a short read or a bad header the payload gathered so far is returned. There is no
            // error of its own: the caller notices when decoding the result fails.
            if (!read_exact(head, kHeaderSize)) return payload;
            const auto h = read_header(head);
            if (!h) return payload;
            const std::size_t start = payload.size();
            // The length in the header counts the header too, so a packet of 4096 bytes adds 4096
            // less kHeaderSize. The write position is worked out after the resize, which may move
            // the buffer.
            payload.resize(start + h->length - kHeaderSize);
            if (!read_exact(payload.data() + start, h->length - kHeaderSize)) return payload;
            if (h->end_of_message()) return payload;
        }
    }

  private:
    // recv may deliver less than was asked for, so it is repeated until n bytes are there. Zero
    // means the server closed the connection and a negative result an error or the time-out; both
    // give false.
    bool read_exact(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t got = ::recv(fd_, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    int fd_ = -1;
    bool ok_ = false;
};

// Decodes one whole reply into its tokens. Errors are appended to the caller's list and not
// cleared first, so the same list can be passed for several replies.
std::vector<Token> twf_tokens(const std::vector<std::uint8_t>& reply, std::vector<Error>* errors) {
    TokenDecoder d;
    // Fed in odd pieces, as a network would cut it.
    for (std::size_t at = 0; at < reply.size(); at += 777)
        d.feed(std::span(reply).subspan(at, std::min<std::size_t>(777, reply.size() - at)));
    std::vector<Token> out;
    for (;;) {
        auto t = d.next();
        if (!t) {
            errors->push_back(t.error());
            // A Conversion error concerns a single value and the decoder can go on behind it.
            // After any other kind its place in the stream is no longer known, so reading stops.
            if (t.error().kind != Error::Kind::Conversion) break;
            continue;
        }
        // There are two layers here: an error was dealt with above, and an empty optional means
        // that no further token is available.
        if (!*t) break;
        out.push_back(std::move(**t));
    }
    // Bytes left over would mean that the reply ended in the middle of a token.
    EXPECT_EQ(d.pending(), 0u);
    return out;
}

TEST(SqlServerTdsWire, TheLoopbackServerReadsOurMessagesAndWeReadItsReplies) {
    const std::string sql = "SELECT * FROM t WHERE a = @P1 AND b = @P2";
    // The second parameter is written as two literals because a hex escape takes in every hex
    // digit that follows, and the d of ds is one. The script has no TLS, so all messages can be
    // sent in plain text.
    const json script = {
        {"tls", "none"},
        {"logins", {{{"user", "sa"}, {"password", "Secret#1"}}}},
        {"database", "gis"},
        {"statements",
         {{{"sql", sql},
           {"params",
            {"dbo",
             "ro\xC3\xA4"
             "ds"}},
           {"columns",
            {{{"name", "t8"}, {"type", "tinyint"}},
             {{"name", "i16"}, {"type", "smallint"}},
             {{"name", "i32"}, {"type", "int"}},
             {{"name", "i64"}, {"type", "bigint"}},
             {{"name", "r"}, {"type", "real"}},
             {{"name", "f"}, {"type", "float"}},
             {{"name", "b"}, {"type", "bit"}},
             {{"name", "n"}, {"type", "nvarchar(20)"}},
             {{"name", "nm"}, {"type", "nvarchar(max)"}},
             {{"name", "v"}, {"type", "varchar(10)"}},
             {{"name", "vb"}, {"type", "varbinary(8)"}},
             {{"name", "g"}, {"type", "varbinary(max)"}},
             {{"name", "u"}, {"type", "uniqueidentifier"}},
             {{"name", "d"}, {"type", "datetime2"}},
             {{"name", "m"}, {"type", "decimal"}}}},
           {"rows",
            {{7,
              -2,
              70000,
              5000000000LL,
              1.5,
              -0.25,
              true,
              "h\xC3\xA9",
              std::string(9000, 'x'),
              "caf\xC3\xA9",
              {{"hex", "0102"}},
              {{"hex", "01010000000000000000000040"}},
              {{"guid", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}},
              "2024-05-06T07:08:09",
              "12"},
             {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}}}}},
    };
    tdsfake::TdsFake fake(script);
    TwfSocket s(fake.port());
    ASSERT_TRUE(s.ok());

    Prelogin p;
    // Both sides state that they do not support encryption, so no TLS handshake comes between this
    // exchange and the login.
    p.encryption = PreloginEncryption::NotSupported;
    s.send(PacketType::Prelogin, encode_prelogin(p));
    const auto answer = decode_prelogin(s.message());
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->encryption, PreloginEncryption::NotSupported);

    Login7 login;
    login.user = "sa";
    login.password = "Secret#1";
    login.app_name = "orvella-test";
    login.database = "gis";
    s.send(PacketType::Login7, encode_login7(login));
    std::vector<Error> errors;
    const auto welcome = twf_tokens(s.message(), &errors);
    EXPECT_TRUE(errors.empty());
    // The login reply holds several tokens in an order the test does not rely on. Other
    // environment changes may come before or after the one for the database, so a match once found
    // is kept.
    bool acked = false, database = false;
    for (const Token& t : welcome) {
        if (const auto* a = std::get_if<LoginAckToken>(&t)) acked = a->tds_version == kTds74;
        if (const auto* e = std::get_if<EnvChangeToken>(&t))
            database = database || (e->type == 1 && e->new_value == "gis");
    }
    EXPECT_TRUE(acked);
    EXPECT_TRUE(database);

    const std::vector<std::string> params = {"dbo",
                                             "ro\xC3\xA4"
                                             "ds"};
    s.send(PacketType::Rpc, encode_execute_sql(sql, params));
    const auto reply = twf_tokens(s.message(), &errors);
    // The list was empty after the login, so anything in it now comes from this reply.
    ASSERT_TRUE(errors.empty()) << errors[0].text;
    std::vector<SqlServerRow> rows;
    for (const Token& t : reply)
        if (const auto* r = std::get_if<RowToken>(&t)) rows.push_back(r->cells);
    ASSERT_EQ(rows.size(), 2u);
    // Each value has to arrive as the alternative for its column type. The 9000 characters are
    // 18000 bytes as UTF-16, so that one value is spread over more than twenty of the 777-byte
    // pieces fed to the decoder.
    const SqlServerRow want = {std::uint8_t{7},
                               std::int16_t{-2},
                               std::int32_t{70000},
                               std::int64_t{5000000000LL},
                               1.5f,
                               -0.25,
                               BitCell{true},
                               std::string("h\xC3\xA9"),
                               std::string(9000, 'x'),
                               std::string("caf\xC3\xA9"),
                               BytesCell{{1, 2}},
                               BytesCell{{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
                               GuidCell{{0x6f, 0x96, 0x19, 0xff, 0x8b, 0x86, 0xd0, 0x11, 0xb4, 0x2d,
                                         0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff}},
                               OtherCell{},
                               OtherCell{}};
    EXPECT_EQ(rows[0], want);
    for (const Cell& c : rows[1]) EXPECT_TRUE(std::holds_alternative<NullCell>(c));
    // The reply has to close with its done token; rows alone would not show that it was complete.
    ASSERT_TRUE(std::holds_alternative<DoneToken>(reply.back()));

    // The server saw the statement and its parameters as sent.
    bool seen = false;
    for (const json& e : fake.log()) {
        if (e.value("event", "") == "rpc") {
            EXPECT_EQ(e.at("sql"), sql);
            EXPECT_EQ(e.at("params"), json(params));
            seen = true;
        }
    }
    // Without this flag the loop would pass on a log that holds no rpc event at all.
    EXPECT_TRUE(seen);

    // A batch the server has no answer for gives its error token.
    s.send(PacketType::SqlBatch, encode_sql_batch("SELECT nothing"));
    const auto refused = twf_tokens(s.message(), &errors);
    bool error = false;
    // A MessageToken can be a notice as well as an error, so the flag is looked at together with
    // the number. The refusal is an ordinary token and does not count as a decoding error.
    for (const Token& t : refused)
        if (const auto* m = std::get_if<MessageToken>(&t)) error = m->error && m->number == 50000;
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace orvella::data::sqlserver::tds
