// tds_fake: a loopback TDS 7.4 server answering from a JSON script, for the
// SQL Server tests and benchmark.
//   tds_fake --script FILE --dir DIR [--host 127.0.0.1] [--port 0] [--browser-port P]
// Writes DIR/ca.pem, other-ca.pem, server.pem, server.key, then listens and
// writes DIR/ready.json {"port","browser_port","pid"}; every event is a JSON
// line of DIR/log.jsonl. Ends on SIGTERM or when its parent ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <poll.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "fake.hpp"

namespace tdsfake {
namespace {

// Answers TDS clients on a loopback address with replies built from a JSON script. Start-up loads
// the script, checks and pre-encodes its rows, writes the certificates, binds the sockets and then
// announces the ports; after that each accepted socket gets its own thread. A connection goes
// through PRELOGIN, an optional TLS handshake and the login, then loops: read a message, match it
// to a script entry, build the reply, send it in packets. The script and the pre-encoded rows are
// globals filled before the first thread starts and read without locks; the use counts and the log
// change later, each under a mutex.
enum PacketType : unsigned {
    kBatch = 1,
    kReply = 4,
    kRpc = 3,
    kAttention = 6,
    kTransaction = 14,
    kLogin7 = 16,
    kSspi = 17,
    kPrelogin = 18,
};
// Caps what a client can make read_message buffer: 64 << 20 is 67108864 bytes, checked before the
// buffer grows.
constexpr std::size_t kMaxMessage = 64u << 20;
// auto_reply compares this with the whole trimmed request text, so it must stay byte for byte what
// the client sends; a changed blank would turn the probe into the "no answer scripted" error.
const std::string kProbe =
    "SELECT CAST(SERVERPROPERTY('ProductMajorVersion') AS INT), SCHEMA_NAME(), (SELECT "
    "CAST(compatibility_level AS INT) FROM sys.databases WHERE database_id = DB_ID())";

// Parsed once in run() before any thread exists and not changed afterwards, which is why the
// threads may keep references and pointers into it without a lock.
json g_script;
std::string g_dir;
std::mutex g_log_mutex;
FILE* g_log = nullptr;
SSL_CTX* g_ctx = nullptr;
std::mutex g_uses_mutex;
std::vector<int> g_uses;  // remaining uses of each statement entry (-1: unlimited)
// Pre-encoded COLMETADATA + rows of "generate" entries, by entry index.
std::vector<std::shared_ptr<const Bytes>> g_generated;
// Row count of each generated entry, for the DONE that follows the rows; like the vectors beside
// it, it is indexed by position in "statements" and has unused slots for ordinary entries.
std::vector<std::uint64_t> g_generated_rows;
std::vector<std::shared_ptr<const std::vector<std::size_t>>> g_generated_bounds;

// A list member of the script, by reference (an empty list when absent).
const json& list_of(const char* key) {
    // Static, so that the returned reference stays valid after the call when the key is absent.
    static const json empty = json::array();
    const auto it = g_script.find(key);
    return it == g_script.end() ? empty : *it;
}

void log_event(json e) {
    // Client text may hold invalid UTF-8, on which a default dump() would throw; the replace
    // handler keeps the event loggable. The line is built before the lock is taken, to hold it
    // briefly.
    const std::string line = e.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(g_log_mutex);
    std::fwrite(line.data(), 1, line.size(), g_log);
    // Flushed line by line, so that a reader of the log sees an event as soon as it is logged.
    // Logins and requests are logged before their replies go out, so a client that has its answer
    // can already find the line.
    std::fflush(g_log);
}

// The peer went away, or sent what cannot be served (the connection ends).
struct Closed {
    // Holds a bare pointer, so give it string literals: serve_thread reads it after the throwing
    // frames are gone. The type does not derive from std::exception and needs a handler of its
    // own.
    const char* why = "peer closed";
};

// A client connection: plain socket, or TLS over memory BIOs (handshake
// records carried in PRELOGIN packets, then records straight on the socket).
class Conn {
  public:
    // Takes over the descriptor, which the destructor closes. Pass a Conn by reference, since a
    // copy would close the socket and free the TLS session a second time.
    explicit Conn(int fd) : fd_(fd) {}
    ~Conn() {
        end_tls();
        ::close(fd_);
    }
    // Whole packet length, header included, for what is sent; do_login replaces it with the size
    // the client asked for. Incoming packets are read by the length in their own header.
    unsigned packet_size = 4096;
    // Incremented before use, so the first packet sent carries 1; being 8 bits wide, it wraps from
    // 255 to 0.
    std::uint8_t packet_id = 0;

    // --- raw bytes
    void fill() {
        // Blocks until at least one byte has been added to raw_, or throws. Callers rely on this:
        // after fill() returns, raw_ is not empty.
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                raw_.append(buf, static_cast<std::size_t>(n));
                return;
            }
            // A signal is no reason to drop the connection. A result of 0, the peer's orderly
            // close, and the other errors end in Closed.
            if (n < 0 && errno == EINTR) continue;
            throw Closed{};
        }
    }
    void discard() {
        fill();
        raw_.clear();
    }
    void send_raw(std::string_view data) {
        // send() may take just a part of the data, so the rest is offered again until nothing is
        // left. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Closed{"send failed"};
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // --- the session layer (TLS or not)
    void read(char* out, std::size_t n) {
        // Returns once exactly n bytes are delivered, however the peer split them. Without TLS
        // they come straight from raw_; with TLS, raw_ holds encrypted records that must pass
        // through rbio_ first.
        while (n > 0) {
            if (!ssl_) {
                if (raw_.empty()) fill();
                const std::size_t k = std::min(n, raw_.size());
                std::memcpy(out, raw_.data(), k);
                raw_.erase(0, k);
                out += k;
                n -= k;
                continue;
            }
            const int r = SSL_read(ssl_, out, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
            if (r > 0) {
                out += r;
                n -= static_cast<std::size_t>(r);
                continue;
            }
            // WANT_READ means that OpenSSL has used up rbio_ without completing a record, so more
            // bytes are fed and the read is tried again. Another result, such as the peer's TLS
            // shutdown, ends the connection.
            if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) throw Closed{"TLS read failed"};
            // Bytes that arrived along with the last handshake packet may still be in raw_; they
            // go in first, as waiting on the socket for them could block for good.
            if (raw_.empty()) fill();
            BIO_write(rbio_, raw_.data(), static_cast<int>(raw_.size()));
            raw_.clear();
        }
    }
    void write(std::string_view data) {
        if (!ssl_) return send_raw(data);
        while (!data.empty()) {
            // SSL_write puts records in the memory BIO wbio_, not on the socket; nothing reaches
            // the client until flush_tls drains it. Pieces of at most 1 MiB keep that buffer
            // small.
            const int r = SSL_write(ssl_, data.data(),
                                    static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            if (r <= 0) throw Closed{"TLS write failed"};
            data.remove_prefix(static_cast<std::size_t>(r));
            flush_tls(false);
        }
    }
    // Whether the client has sent something (waits up to `ms`).
    bool readable(int ms) {
        // Input may already have left the socket and wait in raw_, inside OpenSSL or in rbio_,
        // where poll() would not see it. The ssl_ test comes first because rbio_ is no longer
        // valid once end_tls has run.
        if (!raw_.empty() || (ssl_ && (SSL_pending(ssl_) > 0 || BIO_ctrl_pending(rbio_) > 0)))
            return true;
        // With ms at 0 this is a mere look. A hang-up counts as readable too, and the read that
        // follows then throws Closed.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    // --- packets
    struct Message {
        // Type of the message's packets and their bodies joined, without the 8-byte headers.
        unsigned type = 0;
        Bytes data;
    };
    Message read_message() {
        Message m;
        for (;;) {
            char h[8];
            read(h, 8);
            const std::string_view hv(h, 8);
            // The length is big-endian and includes the header: bytes 02 00 mean 512, so 504 bytes
            // of body follow. Less than 8 would make the subtraction below wrap around.
            const unsigned len = (get_u8(hv, 2) << 8) | get_u8(hv, 3);
            if (len < 8) throw Closed{"bad packet header"};
            // The type comes from the first packet that brings data; later packets just extend the
            // body.
            if (m.data.empty()) m.type = get_u8(hv, 0);
            const std::size_t at = m.data.size();
            if (at + len > kMaxMessage) throw Closed{"message too large"};
            m.data.resize(at + len - 8);
            read(m.data.data() + at, len - 8);
            // Bit 0 of the status byte marks the last packet of a message; until it is set, the
            // loop goes on collecting.
            if (get_u8(hv, 1) & 1) return m;
        }
    }
    // Sends `parts` as one message in packets of the packet size; EOM on the
    // last one unless `eom` is false. With `bounds` (the offsets where tokens
    // end, ascending), an ATTENTION from the client stops the message: the
    // token under way is finished, a DONE ends the message, and true is
    // returned (the caller then sends the acknowledgement as a message of its
    // own, which is what clients such as tedious wait for).
    bool send_message(unsigned type, const std::vector<std::string_view>& parts, bool eom = true,
                      const std::vector<std::size_t>* bounds = nullptr) {
        // Payload room per packet. With a packet size of 4096 it is 4088, so a message of 10000
        // bytes goes out as 4088, 4088 and 1824.
        const std::size_t body = packet_size - 8;
        std::size_t total = 0;
        for (auto p : parts) total += p.size();
        // part and off locate the next byte to copy, sent counts bytes put in packets, and written
        // counts those that have gone to the socket. The last two differ while packets wait in
        // batch.
        std::size_t part = 0, off = 0, sent = 0, written = 0;
        Bytes batch;
        // A do loop, so that an empty message still sends one packet, a header with EOM.
        do {
            const std::size_t n = std::min(body, total - sent);
            const bool last = sent + n == total;
            put_u8(batch, type);
            put_u8(batch, last && eom ? 1 : 0);
            put_u16be(batch, n + 8);
            put_u16be(batch, 0x33);
            put_u8(batch, ++packet_id);
            put_u8(batch, 0);
            // A packet may take its bytes from several parts, and a part may span several packets;
            // off keeps the place inside the current part between rounds.
            for (std::size_t left = n; left > 0;) {
                const std::size_t k = std::min(left, parts[part].size() - off);
                batch.append(parts[part].substr(off, k));
                off += k;
                left -= k;
                if (off == parts[part].size()) ++part, off = 0;
            }
            while (part < parts.size() && parts[part].empty()) ++part;
            sent += n;
            // Packets are gathered and written together: at 4096 bytes each, 16 of them reach
            // 65536. This also sets how often an ATTENTION is looked for.
            if (batch.size() >= 65536 || last) {
                // Looked at before the write, so the packets in batch can still be held back.
                // Messages sent without bounds, such as login replies, skip the check and leave
                // early input unread.
                if (bounds && readable(0) && attention_arrived()) {
                    // The waiting batch is dropped, and the ending starts from written, the bytes
                    // the client really gets, not from sent.
                    finish_after_attention(type, parts, written, *bounds);
                    return true;
                }
                write(batch);
                written = sent;
                batch.clear();
            }
        } while (sent < total);
        return false;
    }
    bool send_message(unsigned type, std::string_view data) {
        return send_message(type, std::vector{data});
    }

    // Ends a reply cut by an ATTENTION after `written` bytes: the rest of the
    // token under way, then a DONE, then EOM.
    void finish_after_attention(unsigned type, const std::vector<std::string_view>& parts,
                                std::size_t written, const std::vector<std::size_t>& bounds) {
        std::vector<std::string_view> rest;
        // If nothing has gone out, no token is under way and the DONE alone makes the reply.
        if (written > 0) {
            // Finds the first token end at or after what was written. With bounds 40, 100, 160 and
            // 90 bytes written, to is 100 and bytes 90 to 99 still go out; with exactly 100
            // written, nothing is added.
            const auto it = std::lower_bound(bounds.begin(), bounds.end(), written);
            // Past the last bound, SIZE_MAX lets the whole remainder through, such as the closing
            // tokens in a reply's tail.
            std::size_t to = it == bounds.end() ? SIZE_MAX : *it, at = 0;
            for (std::string_view p : parts) {
                // at is the offset of part p in the whole message, and a to b is its overlap with
                // the range still owed; parts without overlap are skipped.
                const std::size_t a = std::max(written, at), b = std::min(to, at + p.size());
                if (a < b) rest.push_back(p.substr(a - at, b - a));
                at += p.size();
            }
        }
        Bytes done;
        put_done(done, 0xFD, 0, 0);
        rest.push_back(done);
        // Sent without bounds, so this ending cannot itself be cut.
        send_message(type, rest);
    }

    // Reads what the client sent while a reply was going; true for ATTENTION.
    bool attention_arrived() {
        // Reads one whole message, blocking if just a part of it has arrived. A message of another
        // type is consumed and dropped, and the reply goes on.
        const Message m = read_message();
        if (m.type == kAttention) {
            log_event({{"event", "attention"}});
            return true;
        }
        return false;
    }

    // --- TLS
    // The handshake, starting with the client's first PRELOGIN packet of it.
    void tls_handshake(Message first) {
        ssl_ = SSL_new(g_ctx);
        rbio_ = BIO_new(BIO_s_mem());
        wbio_ = BIO_new(BIO_s_mem());
        // From here ssl_ owns both BIOs and SSL_free releases them; rbio_ and wbio_ are borrowed
        // pointers for moving bytes in and out.
        SSL_set_bio(ssl_, rbio_, wbio_);
        SSL_set_accept_state(ssl_);
        SSL* ssl = ssl_;
        ssl_ = nullptr;  // packets of the handshake travel in the clear
        // The first round uses the packet serve() has already read; later rounds read the next one
        // themselves.
        for (bool started = false;; started = true) {
            const Message m = started ? read_message() : std::move(first);
            if (m.type != kPrelogin) throw Closed{"not a TLS handshake packet"};
            BIO_write(rbio_, m.data.data(), static_cast<int>(m.data.size()));
            // Returns 1 when the handshake is complete. WANT_READ means that the client's next
            // flight is needed, so what OpenSSL has produced is sent and the loop goes round.
            const int r = SSL_do_handshake(ssl);
            const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
            if (r != 1 && err != SSL_ERROR_WANT_READ) {
                flush_handshake();  // the alert, if any
                log_event({{"event", "tls_failed"},
                           {"reason", ERR_reason_error_string(ERR_get_error()) ?: "?"}});
                // ssl_ is null during the handshake, so the destructor would not free this
                // session.
                SSL_free(ssl);
                throw Closed{"TLS handshake failed"};
            }
            flush_handshake();
            if (r == 1) break;
        }
        // From now on read() and write() go through TLS. This comes after the last
        // flush_handshake, whose packets must still travel in the clear.
        ssl_ = ssl;
    }
    // Drops TLS after the login packet of a login-only session.
    void end_tls() {
        if (ssl_) SSL_free(ssl_);
        // Null makes read() and write() use the plain socket again, and makes a second call, from
        // the destructor, harmless.
        ssl_ = nullptr;
    }
    bool tls() const { return ssl_ != nullptr; }

  private:
    void flush_handshake() {
        Bytes out;
        char buf[16384];
        int n;
        while ((n = BIO_read(wbio_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        // Handshake bytes go inside PRELOGIN packets, unlike those of flush_tls. Nothing is sent
        // when OpenSSL has no output, since send_message would emit an empty packet.
        if (!out.empty()) send_message(kPrelogin, out);
    }
    void flush_tls(bool) {
        char buf[65536];
        int n;
        while ((n = BIO_read(wbio_, buf, sizeof buf)) > 0)
            send_raw(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    int fd_;
    // Bytes received but not yet consumed; they are still encrypted while TLS is on.
    std::string raw_;
    SSL* ssl_ = nullptr;
    BIO* rbio_ = nullptr;
    BIO* wbio_ = nullptr;
};

// --- PRELOGIN -------------------------------------------------------------------

unsigned server_encryption() {
    // "tls": "none" wins over "encryption": without TLS to offer, the script's encryption level
    // has no effect.
    if (g_script.value("tls", "ca") == "none") return 2;  // NOT_SUP
    const std::string e = g_script.value("encryption", "on");
    return e == "off" ? 0 : e == "required" ? 3 : 1;
}

std::vector<unsigned> version_parts() {
    // The defaults remain for the pieces the script leaves out: "15.0" gives 15, 0, 1000, 6.
    std::vector<unsigned> v{16, 0, 1000, 6};
    const std::string text = g_script.value("version", "16.0.1000.6");
    std::size_t at = 0;
    for (int i = 0; i < 4 && at <= text.size(); ++i) {
        const std::size_t dot = text.find('.', at);
        v[i] = static_cast<unsigned>(std::stoul(text.substr(at, dot - at)));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    return v;
}

unsigned client_encryption(std::string_view data) {
    // The option table has 5-byte entries, a token, a big-endian offset and a length, and ends at
    // 0xFF. Offsets count from the start of the message, so the value is read from the same view.
    for (std::size_t at = 0; at < data.size() && get_u8(data, at) != 0xFF; at += 5) {
        const unsigned token = get_u8(data, at);
        const unsigned off = (get_u8(data, at + 1) << 8) | get_u8(data, at + 2);
        if (token == 1) return get_u8(data, off);
    }
    // A client that does not name the option is treated as one that does not support encryption.
    return 2;
}

Bytes prelogin_answer(unsigned enc) {
    const auto v = version_parts();
    Bytes version;
    put_u8(version, v[0]);
    put_u8(version, v[1]);
    put_u16be(version, v[2]);
    put_u16be(version, v[3]);
    const std::vector<std::pair<unsigned, Bytes>> options{{0, version},
                                                          {1, Bytes(1, static_cast<char>(enc))},
                                                          {2, Bytes(1, '\0')},
                                                          {3, ""},
                                                          {4, Bytes(1, '\0')}};
    Bytes head, body;
    // Values start after the table and its 0xFF: five options of 5 bytes plus 1 make 26. So the
    // 6-byte version sits at 26 and the encryption byte at 32.
    const std::size_t base = options.size() * 5 + 1;
    for (const auto& [token, value] : options) {
        put_u8(head, token);
        // base + body.size() is where the value about to be appended will land, so the offset has
        // to be written before the body grows.
        put_u16be(head, base + body.size());
        put_u16be(head, value.size());
        body += value;
    }
    put_u8(head, 0xFF);
    return head + body;
}

// --- LOGIN7 ---------------------------------------------------------------------

struct Login {
    std::string user, password, app, database;
    unsigned packet_size = 4096;
    bool integrated = false;
    Bytes sspi;
};

Login parse_login(std::string_view d) {
    // The fixed part of LOGIN7 is 94 bytes long; this check makes the fixed offsets used below
    // readable.
    if (d.size() < 94) throw Closed{"short LOGIN7"};
    Login l;
    auto text = [&](std::size_t at) {
        // Text fields are given as an offset and a count of UTF-16 characters, not bytes, hence
        // the doubling.
        const std::size_t off = get_u16(d, at), chars = get_u16(d, at + 2);
        if (off + chars * 2 > d.size()) throw Closed{"bad LOGIN7 field"};
        return Bytes(d.substr(off, chars * 2));
    };
    l.packet_size = get_u32(d, 8);
    l.integrated = (get_u8(d, 25) & 0x80) != 0;
    l.user = utf8(text(40));
    Bytes pw = text(44);
    for (char& c : pw) {
        // Undoes the LOGIN7 password scrambling in reverse order: first the XOR, then the swap of
        // the two nibbles. 'a' (0x61) arrives as 0xB3; 0xB3 ^ 0xA5 is 0x16, and swapped that is
        // 0x61 again.
        const auto x = static_cast<unsigned char>(c) ^ 0xA5;
        c = static_cast<char>(((x << 4) | (x >> 4)) & 0xFF);
    }
    l.password = utf8(pw);
    l.app = utf8(text(48));
    l.database = utf8(text(68));
    const std::size_t sspi_off = get_u16(d, 78);
    std::size_t sspi_len = get_u16(d, 80);
    // 0xFFFF says that the length did not fit in 16 bits and stands in the 32-bit field at 90.
    if (sspi_len == 0xFFFF) sspi_len = get_u32(d, 90);
    if (sspi_off + sspi_len > d.size()) throw Closed{"bad LOGIN7 SSPI field"};
    l.sspi = Bytes(d.substr(sspi_off, sspi_len));
    return l;
}

void login_failed(Conn& c, const std::string& user, unsigned number = 18456) {
    Bytes b;
    // Any number other than the default 18456 gets the untrusted domain text, in which user is not
    // used; do_login passes 18452 for that.
    const std::string text = number == 18456
                                 ? "Login failed for user '" + user + "'."
                                 : "Login failed. The login is from an untrusted domain "
                                   "and cannot be used with Integrated authentication.";
    put_message(b, 0xAA, number, 1, 14, text);
    put_done(b, 0xFD, kDoneError, 0);
    c.send_message(kReply, b);
}

void login_ok(Conn& c, const Login& l) {
    // The database the client asked for is granted without a check; the script's "database" is
    // used when it asked for none.
    const std::string db = l.database.empty() ? g_script.value("database", "gis") : l.database;
    Bytes b;
    put_env_text(b, 1, db, "master");
    put_message(b, 0xAB, 5701, 2, 0, "Changed database context to '" + db + "'.");
    {  // SQL collation
        Bytes body;
        // An ENVCHANGE of type 7: a 5-byte new value, then an old value of length 0.
        put_u8(body, 7);
        put_u8(body, 5);
        body.append(reinterpret_cast<const char*>(kCollation), 5);
        put_u8(body, 0);
        put_u8(b, 0xE3);
        put_u16(b, body.size());
        b += body;
    }
    {  // LOGINACK
        const auto v = version_parts();
        Bytes body;
        put_u8(body, 1);
        // The explicit length keeps the two NUL bytes, at which a plain C string would stop.
        body += std::string("\x74\x00\x00\x04", 4);
        const Bytes name = utf16("Microsoft SQL Server");
        // The name's length is counted in characters, half of its UTF-16 bytes.
        put_u8(body, name.size() / 2);
        body += name;
        put_u8(body, v[0]);
        put_u8(body, v[1]);
        // The build number is sent as two bytes, high one first: 1000 becomes 0x03 and 0xE8. The
        // fourth version part has no place here and appears in the PRELOGIN answer.
        put_u8(body, v[2] >> 8);
        put_u8(body, v[2] & 0xFF);
        put_u8(b, 0xAD);
        put_u16(b, body.size());
        b += body;
    }
    const std::string size = std::to_string(c.packet_size);
    // Tells the client the size that do_login settled on, which may differ from the one it
    // requested.
    put_env_text(b, 4, size, "4096");
    put_done(b, 0xFD, 0, 0);
    c.send_message(kReply, b);
}

const json* find_login(const std::string& user, bool ntlm) {
    for (const json& l : list_of("logins")) {
        if (l.value("ntlm", false) != ntlm) continue;
        const std::string u = l.value("user", "");
        // Windows accounts match regardless of case, SQL logins exactly. The pointer returned
        // points into the script and stays valid while the server runs.
        if (ntlm ? strcasecmp(u.c_str(), user.c_str()) == 0 : u == user) return &l;
    }
    return nullptr;
}

// Runs the login; false when it failed (the connection is then closed).
bool do_login(Conn& c, const Login& l, const std::string& encryption) {
    // A request of 0 means the default of 4096; other values are forced into range, so 100 becomes
    // 512. The lower limit also keeps packet_size - 8 positive in send_message.
    c.packet_size = std::clamp(l.packet_size == 0 ? 4096u : l.packet_size, 512u, 32767u);
    json event{
        {"event", "login"}, {"app", l.app}, {"database", l.database}, {"encryption", encryption}};
    if (l.integrated) {
        // Serves NTLM alone: the token must begin with the signature and carry message type 1. The
        // size test comes first because the type is read from bytes 8 to 11.
        if (l.sspi.size() < 12 || l.sspi.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0 ||
            get_u32(l.sspi, 8) != 1) {
            event.update({{"user", ""}, {"sign_in", "sspi"}, {"ok", false}});
            log_event(event);
            login_failed(c, "", 18452);
            return false;
        }
        unsigned char challenge[8];
        // A new challenge for this login; ntlmv2_valid must get the same 8 bytes, as the client's
        // response is computed over them.
        RAND_bytes(challenge, 8);
        Bytes b;
        const Bytes msg = ntlm_challenge(challenge, "CORP");
        put_u8(b, 0xED);
        put_u16(b, msg.size());
        b += msg;
        c.send_message(kReply, b);
        const Conn::Message m = c.read_message();
        if (m.type != kSspi) throw Closed{"expected an SSPI packet"};
        const NtlmAuth auth = parse_ntlm_authenticate(m.data);
        const std::string user = auth.domain + "\\" + auth.user;
        const json* known = find_login(user, true);
        // The lookup is tested first because an unknown user has no password to check; both cases
        // give the client the same failure.
        const bool ok = known && ntlmv2_valid(auth, known->value("password", ""), challenge);
        event.update({{"user", user}, {"sign_in", "ntlm"}, {"ok", ok}});
        log_event(event);
        if (!ok) {
            login_failed(c, user);
            return false;
        }
    } else {
        const json* known = find_login(l.user, false);
        const bool ok = known && known->value("password", "") == l.password;
        event.update({{"user", l.user}, {"sign_in", "sql"}, {"ok", ok}});
        log_event(event);
        if (!ok) {
            login_failed(c, l.user);
            return false;
        }
    }
    login_ok(c, l);
    return true;
}

// --- Requests --------------------------------------------------------------------

std::size_t skip_all_headers(std::string_view d) {
    if (d.size() < 4) return 0;
    // The headers begin with their total length, which includes these 4 bytes. If it cannot be
    // right, the text is taken to start at once: "SE" in UTF-16 reads as 4522067, more than a
    // short batch holds.
    const std::uint32_t total = get_u32(d, 0);
    return total >= 4 && total <= d.size() ? total : 0;
}

// A number, bit or GUID parameter from its bytes.
json fixed_value(unsigned type, std::string_view v) {
    if (type == 0x24) return json{{"hex", hex(v)}};
    // Bits become JSON booleans, so a script must list them as true or false; 1 does not compare
    // equal to true.
    if (type == 0x68 || type == 0x32) return get_u8(v, 0) != 0;
    // Guards the copies into 8-byte variables below.
    if (v.size() > 8) throw Closed{"bad parameter length"};
    if (type == 0x6D || type == 0x3B || type == 0x3E) {
        if (v.size() == 4) {
            float f;
            std::memcpy(&f, v.data(), 4);
            // The 4-byte value is widened to double, so a script's 0.5 matches but 0.1 does not,
            // as 0.1 rounded to a float is another number.
            return f;
        }
        double x = 0;
        std::memcpy(&x, v.data(), std::min<std::size_t>(8, v.size()));
        return x;
    }
    std::int64_t n = 0;
    std::memcpy(&n, v.data(), v.size());
    // Sign-extend all but tinyint (which is unsigned).
    if (v.size() > 1 && v.size() < 8 && ((n >> (8 * v.size() - 1)) & 1))
        n -= std::int64_t{1} << (8 * v.size());
    return n;
}

// One RPC parameter value (the types clients send for sp_executesql).
json read_param(std::string_view d, std::size_t& at) {
    // at moves past everything consumed, so on return it stands at the next parameter; parse_rpc's
    // loop depends on that.
    const unsigned type = get_u8(d, at++);
    auto take = [&](std::size_t n) {
        if (at + n > d.size()) throw Closed{"short parameter"};
        std::string_view v = d.substr(at, n);
        at += n;
        return v;
    };
    auto as_json = [&](std::string_view raw) -> json {
        // Wide strings are decoded from UTF-16 and narrow ones from code page 1252. Binary values
        // become {"hex": ...}, the form in which a script has to list them.
        switch (type) {
            case 0xE7:
            case 0xEF:
                return utf8(raw);
            case 0xA7:
            case 0xAF:
                return from_cp1252(raw);
            default:
                return json{{"hex", hex(raw)}};
        }
    };
    switch (type) {
        case 0xE7:
        case 0xEF:
        case 0xA7:
        case 0xAF:
        case 0xA5:
        case 0xAD: {
            const unsigned maxlen = get_u16(d, at);
            at += 2;
            if (type != 0xA5 && type != 0xAD) at += 5;  // collation
            // A maximum length of 0xFFFF marks a (max) type, whose value comes as a 64-bit total
            // and then chunks, each with a 32-bit length, up to a chunk of length 0.
            if (maxlen == 0xFFFF) {
                const std::uint64_t total = get_u64(d, at);
                at += 8;
                // All ones means NULL. Otherwise the total is not used, so a client that announces
                // an unknown length is served as well, by following the chunks.
                if (total == ~0ULL) return nullptr;
                Bytes v;
                for (;;) {
                    const std::uint32_t n = get_u32(d, at);
                    at += 4;
                    if (n == 0) break;
                    v += take(n);
                }
                return as_json(v);
            }
            const unsigned len = get_u16(d, at);
            at += 2;
            // NULL for the ordinary types; a length of 0 is an empty string instead, and gives "".
            if (len == 0xFFFF) return nullptr;
            return as_json(take(len));
        }
        case 0x26:  // INTN, FLTN, BITN, GUID: a size, then a length and the value
        case 0x6D:
        case 0x68:
        case 0x24: {
            at += 1;
            const unsigned len = get_u8(d, at++);
            // In these nullable types a length of 0 is how NULL is sent, so fixed_value does not
            // see an empty view from here.
            if (len == 0) return nullptr;
            return fixed_value(type, take(len));
        }
        default: {  // the fixed-length types
            // These types carry neither size nor length on the wire, so the number of bytes
            // follows from the type alone.
            static const std::pair<unsigned, unsigned> sizes[] = {
                {0x30, 1}, {0x32, 1}, {0x34, 2}, {0x38, 4}, {0x7F, 8}, {0x3B, 4}, {0x3E, 8}};
            for (const auto& [t, n] : sizes)
                if (t == type) return fixed_value(type, take(n));
            throw Closed{"parameter type not served"};
        }
    }
}

struct Request {
    bool rpc = false;
    std::string sql;
    // Stays an empty list for a batch, so an entry with a non-empty "params" can match just an
    // RPC.
    json params = json::array();
};

Request parse_rpc(std::string_view d) {
    std::size_t at = skip_all_headers(d);
    Request r;
    r.rpc = true;
    const unsigned name_len = get_u16(d, at);
    at += 2;
    std::string proc;
    // 0xFFFF in place of a name length means that a numeric procedure id follows. Id 10 is
    // sp_executesql; others get a name such as "#11", which a script can match as its "sql".
    if (name_len == 0xFFFF) {
        const unsigned id = get_u16(d, at);
        at += 2;
        proc = id == 10 ? "sp_executesql" : "#" + std::to_string(id);
    } else {
        if (at + name_len * 2 > d.size()) throw Closed{"bad procedure name"};
        proc = utf8(d.substr(at, name_len * 2));
        at += name_len * 2;
    }
    at += 2;  // option flags
    json values = json::array();
    while (at < d.size()) {
        const unsigned name = get_u8(d, at);
        // Skips the length byte, the UTF-16 name and the status byte: for "@P1" that is 1 + 6 + 1
        // = 8. The type byte comes next.
        at += 1 + name * 2 + 1;  // name, status flags
        values.push_back(read_param(d, at));
    }
    if (strcasecmp(proc.c_str(), "sp_executesql") == 0 && !values.empty() &&
        values[0].is_string()) {
        r.sql = values[0].get<std::string>();
        // Value 0 is the statement and value 1 the declaration of its parameters, so the actual
        // arguments start at 2.
        for (std::size_t i = 2; i < values.size(); ++i) r.params.push_back(values[i]);
    } else {
        // Other calls are matched by procedure name, with all their values as parameters.
        r.sql = proc;
        r.params = values;
    }
    return r;
}

bool starts_with_set(const std::string& sql) {
    std::size_t i = sql.find_first_not_of(" \t\r\n");
    // The blank is part of the comparison: "SET NOCOUNT ON" matches in any case, "settle" does
    // not.
    return i != std::string::npos && sql.size() >= i + 4 &&
           strncasecmp(sql.c_str() + i, "set ", 4) == 0;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
    // A view into the caller's string, which has to outlive it; a temporary lasts just to the end
    // of the full expression.
    return s;
}

int find_entry(const Request& r) {
    const std::string_view sql = trimmed(r.sql);
    const json& list = list_of("statements");
    // Held over the test and the decrement, so that two connections cannot both take the last use
    // of an entry.
    std::lock_guard lock(g_uses_mutex);
    // The first entry that fits and has uses left wins. Two entries with the same SQL, the first
    // with "times": 1, therefore give one answer once and the other from then on.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& e = list[i];
        // Trailing blanks do not count (tsql sends the line's newline).
        if (e.contains("sql") ? trimmed(e["sql"].get<std::string>()) != sql
                              : sql.rfind(e.value("sql_prefix", std::string("\x01")), 0) != 0)
            continue;
        // Compared before the count is touched, so a request with other parameters does not use up
        // the entry. An entry without "params" accepts any.
        if (e.contains("params") && e["params"] != r.params) continue;
        if (g_uses[i] == 0) continue;
        if (g_uses[i] > 0) --g_uses[i];
        return static_cast<int>(i);
    }
    return -1;
}

void put_error(Bytes& b, const json& e, unsigned token = 0xAA) {
    // Token 0xAA is an error and 0xAB an informational message; the default severity follows from
    // it, 16 or 0.
    put_message(b, token, e.value("number", 50000u), e.value("state", 1u),
                e.value("severity", token == 0xAA ? 16u : 0u), e.value("message", std::string()));
}

std::vector<json> as_list(const json& v) {
    // Lets a script give one object or a list of them, for example under "error"; null, the
    // default callers pass for a missing key, gives no items.
    if (v.is_null()) return {};
    if (v.is_array()) return std::vector<json>(v.begin(), v.end());
    return {v};
}

// The end of a reply: DONE for a batch; RETURNSTATUS and DONEPROC for an RPC.
void put_end(Bytes& b, bool rpc, unsigned status, std::uint64_t count) {
    // count reaches the client just for a batch. For an RPC the rows were already counted by a
    // DONEINPROC, so the count bit is cleared here.
    if (!rpc) return put_done(b, 0xFD, status, count);
    put_u8(b, 0x79);
    put_u32(b, 0);
    put_done(b, 0xFE, status & ~kDoneCount, 0);
}

struct Reply {
    std::vector<Bytes> own;               // encoded here
    // Shared by the connections that ask for the same generated entry, so a large result is not
    // copied for each reply.
    std::shared_ptr<const Bytes> shared;  // pre-encoded rows
    Bytes tail;
    bool drop_after = false;  // close without EOM after sending
    // Where the tokens of own + shared end (an ATTENTION cuts the reply there).
    std::shared_ptr<const std::vector<std::size_t>> bounds;
};

Reply build_reply(const Request& r, const json& e, std::size_t index) {
    Reply out;
    Bytes b;
    const unsigned set_done = r.rpc ? 0xFF : 0xFD;
    if (e.contains("generate")) {  // (without "info": the bounds start at the rows)
        // own stays empty here, so shared begins at offset 0 of the message and the offsets
        // recorded by generate() hold unchanged.
        out.shared = g_generated[index];
        out.bounds = g_generated_bounds[index];
        // After an RPC's rows the status says that more follows, because the RETURNSTATUS and
        // DONEPROC of the next line still have to come.
        put_done(out.tail, set_done, kDoneCount | (r.rpc ? unsigned{kDoneMore} : 0u),
                 g_generated_rows[index]);
        if (r.rpc) put_end(out.tail, true, 0, 0);
        return out;
    }
    std::vector<json> sets;
    if (e.contains("result_sets"))
        sets = as_list(e["result_sets"]);
    else if (e.contains("columns"))
        sets.push_back({{"columns", e["columns"]}, {"rows", e.value("rows", json::array())}});
    const std::vector<json> errors = as_list(e.value("error", json()));
    const bool after = e.value("after_rows", false);
    // An error replaces the result sets unless "after_rows" asks for the rows first and the error
    // behind them.
    if (!errors.empty() && !after) sets.clear();
    for (const json& info : as_list(e.value("info", json()))) put_error(b, info, 0xAB);
    const bool mid = e.value("drop", "") == "mid_reply";
    auto bounds = std::make_shared<std::vector<std::size_t>>();
    out.bounds = bounds;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const auto cols = parse_columns(sets[s].at("columns"));
        b += encode_metadata(cols);
        // Offsets count from the start of b, so messages put in front of the first set are
        // included. They must be added in ascending order, as finish_after_attention does a binary
        // search.
        bounds->push_back(b.size());
        const json rows = sets[s].value("rows", json::array());
        // A reply to be dropped midway sends half the rows, rounded down: 2 of 5.
        const std::size_t n = mid ? rows.size() / 2 : rows.size();
        for (std::size_t i = 0; i < n; ++i) {
            encode_row(b, cols, rows[i]);
            bounds->push_back(b.size());
        }
        if (mid) {
            // Leaves without a DONE; answer() then sends the message without EOM and closes, so
            // the client sees its reply break off in the first result set.
            out.drop_after = true;
            out.own.push_back(b);
            return out;
        }
        // The last set's DONE may end the reply only if no error follows; otherwise the "more" bit
        // must be set, or the client would stop reading too early.
        const bool last = s + 1 == sets.size() && errors.empty();
        if (last && !r.rpc)
            put_done(b, 0xFD, kDoneCount, rows.size());
        else
            // DONEINPROC always says more (the DONEPROC follows).
            put_done(b, set_done, kDoneCount | (last && !r.rpc ? 0u : unsigned{kDoneMore}),
                     rows.size());
        bounds->push_back(b.size());
    }
    for (const json& err : errors) put_error(b, err);
    // A batch with rows and no error was already ended by its last DONE, and a further one would
    // look like an extra result. An empty reply and an RPC still need their end.
    if (!errors.empty())
        put_end(b, r.rpc, kDoneError, 0);
    else if (sets.empty() || r.rpc)
        put_end(b, r.rpc, 0, 0);
    out.own.push_back(b);
    return out;
}

Reply auto_reply(const Request& r) {
    Reply out;
    Bytes b;
    // Reached when no script entry matched, so a script can override the probe with an entry of
    // its own. The values come from the script's top-level keys, and "probe_rows" changes how many
    // rows are returned.
    if (trimmed(r.sql) == kProbe) {
        const std::vector<Column> cols =
            parse_columns(json::array({{{"name", ""}, {"type", "int"}},
                                       {{"name", ""}, {"type", "nvarchar(128)"}},
                                       {{"name", ""}, {"type", "int"}}}));
        b += encode_metadata(cols);
        const int n = g_script.value("probe_rows", 1);
        for (int i = 0; i < n; ++i)
            encode_row(b, cols,
                       json::array({version_parts()[0], g_script.value("default_schema", "dbo"),
                                    g_script.value("compatibility_level", 160)}));
        if (r.rpc) put_done(b, 0xFF, kDoneCount | kDoneMore, n);
        put_end(b, r.rpc, kDoneCount, n);
    } else if (starts_with_set(r.sql)) {
        put_end(b, r.rpc, 0, 0);
    } else {
        // Names the unmatched SQL in the error itself, so that a failing test shows which entry
        // its script lacks.
        const std::string text = "tds_fake: no answer scripted for: " + first_chars(r.sql, 60);
        put_message(b, 0xAA, 50000, 1, 16, text);
        put_end(b, r.rpc, kDoneError, 0);
    }
    out.own.push_back(b);
    return out;
}

void attention_ack(Conn& c) {
    Bytes b;
    put_done(b, 0xFD, kDoneAttention, 0);
    c.send_message(kReply, b);
}

// Answers one request; false when the connection is to be closed.
bool answer(Conn& c, const Request& r) {
    json event{{"event", r.rpc ? "rpc" : "batch"}, {"sql", r.sql}};
    if (r.rpc) event["params"] = r.params;
    log_event(event);
    const int index = find_entry(r);
    if (index < 0) {
        const Reply rep = auto_reply(r);
        // auto_reply puts its whole reply in own[0], with no tail or bounds.
        c.send_message(kReply, rep.own[0]);
        return true;
    }
    const json& e = list_of("statements")[static_cast<std::size_t>(index)];
    if (const int delay = e.value("delay_ms", 0); delay > 0) {
        // The wait doubles as a watch for cancellation: it ends early when the client sends
        // something. An ATTENTION here is answered with two messages, as in the case of a reply
        // cut while sending.
        if (c.readable(delay) && c.attention_arrived()) {
            // The reply ends before it began (a DONE), then the acknowledgement.
            Bytes done;
            put_done(done, 0xFD, 0, 0);
            c.send_message(kReply, done);
            attention_ack(c);
            return true;
        }
    }
    const std::string drop = e.value("drop", "");
    if (drop == "before_reply") return false;
    const Reply rep = build_reply(r, e, static_cast<std::size_t>(index));
    // These are views into rep, which therefore has to live until send_message returns.
    std::vector<std::string_view> parts;
    for (const Bytes& b : rep.own) parts.push_back(b);
    if (rep.shared) parts.push_back(*rep.shared);
    parts.push_back(rep.tail);
    // True means an ATTENTION cut the reply, and the acknowledgement must follow as a separate
    // message.
    if (c.send_message(kReply, parts, !rep.drop_after, rep.bounds.get())) {
        attention_ack(c);
        return true;
    }
    return !rep.drop_after;
}

void serve(Conn& c) {
    log_event({{"event", "connection"}});
    if (g_script.value("silent", false)) {
        // Never answers; the loop ends when the peer leaves and fill() throws Closed.
        for (;;) c.discard();
    }
    Conn::Message m = c.read_message();
    if (m.type != kPrelogin) return;
    const unsigned client = client_encryption(m.data);
    const unsigned server = server_encryption();
    c.send_message(kReply, prelogin_answer(server));
    // What the client does decides: a TLS handshake or a login in the clear.
    // Server OFF and a client that did not ask for encryption (OFF, or
    // NOT_SUP as FreeTDS sends for "encryption = off") is login-only.
    std::string mode = "none";
    m = c.read_message();
    // Encrypted clients send their TLS hello inside a PRELOGIN packet, while the others go
    // straight to LOGIN7. If the server announced no support, a second PRELOGIN ends the
    // connection at the next check.
    if (server != 2 && m.type == kPrelogin) {
        c.tls_handshake(std::move(m));
        mode = server == 0 && (client == 0 || client == 2) ? "login-only" : "full";
        m = c.read_message();
    }
    if (m.type != kLogin7) return;
    // The login message has been read in full through TLS by now; its reply and all that follows
    // go in the clear, so this must come before do_login.
    if (mode == "login-only") c.end_tls();
    if (!do_login(c, parse_login(m.data), mode)) return;
    for (;;) {
        m = c.read_message();
        if (m.type == kAttention) {
            log_event({{"event", "attention"}});
            attention_ack(c);
            continue;
        }
        Request r;
        if (m.type == kBatch) {
            r.sql = utf8(std::string_view(m.data).substr(skip_all_headers(m.data)));
        } else if (m.type == kRpc) {
            r = parse_rpc(m.data);
        } else if (m.type == kTransaction) {
            Bytes b;
            // Transaction requests are acknowledged with a bare DONE and leave no line in the log.
            put_done(b, 0xFD, 0, 0);
            c.send_message(kReply, b);
            continue;
        } else {
            return;
        }
        if (!answer(c, r)) return;
    }
}

void serve_thread(int fd) {
    // Declared outside the try block, so the socket is closed after the "closed" event is logged:
    // a client that sees the connection end can already find the line.
    Conn c(fd);
    try {
        serve(c);
    } catch (const Closed& e) {
        // Covers the ways a connection ends by Closed, with the reason; other exceptions log an
        // "error" and then a plain "closed". Neither may escape, since that would end the whole
        // process.
        log_event({{"event", "closed"}, {"why", e.why}});
        return;
    } catch (const std::exception& e) {
        log_event({{"event", "error"}, {"what", e.what()}});
    }
    log_event({{"event", "closed"}});
}

// --- The SQL Server Browser ---------------------------------------------------------

void browser_thread(int fd, unsigned tcp_port) {
    const json instances = g_script.value("browser", json::object());
    for (;;) {
        char buf[1024];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 1) continue;
        if (buf[0] != 0x04) continue;  // CLNT_UCAST_INST only
        std::string name(buf + 1, static_cast<std::size_t>(n - 1));
        // Clients end the name with a NUL, which must go before the comparison.
        name = name.substr(0, name.find('\0'));
        log_event({{"event", "browser"}, {"instance", name}});
        bool known = false;
        for (const auto& [k, v] : instances.items())
            if (strcasecmp(k.c_str(), name.c_str()) == 0 && v == true) known = true;
        // An instance that is missing or not set to true gets no reply, so the client runs into
        // its own timeout; the request is logged all the same.
        if (!known) continue;
        const std::string text =
            "ServerName;TDSFAKE;InstanceName;" + name + ";IsClustered;No;Version;" +
            g_script.value("version", "16.0.1000.6") + ";tcp;" + std::to_string(tcp_port) + ";;";
        Bytes reply;
        // The answer is the byte 0x05, a 16-bit length and the text, in which the client looks for
        // the number after "tcp;".
        put_u8(reply, 0x05);
        put_u16(reply, text.size());
        reply += text;
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// --- Start-up -----------------------------------------------------------------------

// Binds a socket of `type` on the loopback address `host`.
int bind_loopback(const std::string& host, int type, unsigned port, unsigned* bound) {
    sockaddr_storage ss{};
    socklen_t len;
    int family;
    if (in_addr a4; inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        // Any 127.x.x.x address is accepted, and for IPv6 just ::1. Other hosts throw, so the
        // server cannot be opened to the network by an option.
        if ((ntohl(a4.s_addr) >> 24) != 127)
            throw std::runtime_error("not a loopback address: " + host);
        auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
        sa->sin_family = family = AF_INET;
        sa->sin_addr = a4;
        sa->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof(sockaddr_in);
    } else if (in6_addr a6;
               inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6)) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
        sa->sin6_family = family = AF_INET6;
        sa->sin6_addr = a6;
        sa->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("not a loopback address: " + host);
    }
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    // A failing socket or bind returns -1 instead of throwing, which lets run() try another port
    // for the Browser.
    if (fd < 0) return -1;
    const int one = 1;
    // Lets a restarted server take a fixed TCP port while old connections on it are still in
    // TIME_WAIT.
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    *bound = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return fd;
}

void write_file(const std::string& name, const std::string& content) {
    const std::string tmp = g_dir + "/." + name + ".tmp";
    // The temporary stream is closed at the end of this statement, so the content is complete
    // before the rename. The rename then replaces the target in one step, and someone polling for
    // it cannot read half a file.
    std::ofstream(tmp, std::ios::binary) << content;
    std::filesystem::rename(tmp, g_dir + "/" + name);
}

// Rows of the benchmark: squares of a 1000-wide grid, 0.01 units a side.
void generate(std::size_t index, const json& g) {
    // Encodes the whole result at start-up, so that answering the statement costs no more than
    // sending it.
    const std::uint64_t n = g.value("rows", 1000u);
    if (g.value("kind", "polygon_grid") != "polygon_grid")
        throw std::runtime_error("unknown generate kind");
    const std::vector<Column> cols =
        parse_columns(json::array({{{"name", "id"}, {"type", "bigint"}},
                                   {{"name", "wkb"}, {"type", "varbinary(max)"}},
                                   {{"name", "name"}, {"type", "nvarchar(max)"}}}));
    auto b = std::make_shared<Bytes>(encode_metadata(cols));
    // The first bound is the end of the metadata; one more is added for each row.
    auto bounds = std::make_shared<std::vector<std::size_t>>(1, b->size());
    b->reserve(n * 170);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Cell i lies in column i % 1000 of row i / 1000: for i = 2345, x is 3.45 and y is 0.02.
        const double x = static_cast<double>(i % 1000) * 0.01,
                     y = static_cast<double>(i / 1000) * 0.01;
        Bytes wkb("\x01\x03\x00\x00\x00\x01\x00\x00\x00\x05\x00\x00\x00", 13);
        // The fifth point repeats the first, as a polygon ring has to be closed. With the 13 bytes
        // above, the 5 points of 16 bytes make 93 bytes.
        const double pts[5][2] = {
            {x, y}, {x + 0.01, y}, {x + 0.01, y + 0.01}, {x, y + 0.01}, {x, y}};
        for (const auto& p : pts) {
            std::uint64_t u;
            // Copies the bits of the double unchanged into an integer, for put_u64 to write.
            std::memcpy(&u, &p[0], 8);
            put_u64(wkb, u);
            std::memcpy(&u, &p[1], 8);
            put_u64(wkb, u);
        }
        encode_row(*b, cols,
                   json::array({i + 1, json{{"hex", hex(wkb)}}, "cell " + std::to_string(i + 1)}));
        bounds->push_back(b->size());
    }
    g_generated[index] = b;
    g_generated_bounds[index] = bounds;
    g_generated_rows[index] = n;
}

// A bad type or row fails at start, not in the middle of a test.
void check_set(const json& set) {
    if (!set.contains("columns")) return;
    const std::vector<Column> cols = parse_columns(set["columns"]);
    const json& rows = set.contains("rows") ? set["rows"] : json::array();
    if (!rows.is_array())
        throw std::runtime_error("\"rows\" must be a list of lists (in C++ write json::array)");
    Bytes scratch;
    // The encoded bytes are thrown away; what counts is that encode_row can throw here, which
    // main() reports before the server is ready.
    for (const json& row : rows) encode_row(scratch, cols, row);
}

int run(int argc, char** argv) {
    std::string script_path, host = "127.0.0.1";
    unsigned port = 0;
    int browser_port = -1;
    // Options are read as pairs of a name and a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--script")
            script_path = v;
        else if (a == "--dir")
            g_dir = v;
        else if (a == "--host")
            host = v;
        else if (a == "--port")
            port = static_cast<unsigned>(std::stoul(v));
        else if (a == "--browser-port")
            browser_port = std::stoi(v);
        else
            throw std::runtime_error("unknown option " + a);
    }
    if (script_path.empty() || g_dir.empty())
        throw std::runtime_error(
            "usage: tds_fake --script FILE --dir DIR [--host H] [--port P] [--browser-port P]");
    std::ifstream in(script_path);
    g_script = json::parse(in);
    // Opened for appending, so the events of an earlier run in the same directory are kept.
    g_log = std::fopen((g_dir + "/log.jsonl").c_str(), "a");
    if (!g_log) throw std::runtime_error("cannot write the log");

    const json& list = list_of("statements");
    // Sized before the loop below, because generate() writes to its own index; entries without
    // "generate" leave their slots empty.
    g_uses.resize(list.size());
    g_generated.resize(list.size());
    g_generated_rows.resize(list.size());
    g_generated_bounds.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // "times" limits how often an entry answers; without it, -1 stays untouched by find_entry.
        g_uses[i] = list[i].value("times", -1);
        if (list[i].contains("generate")) generate(i, list[i]["generate"]);
        // An entry without "result_sets" is checked as a set itself, since its "columns" and
        // "rows" stand directly in it.
        for (const json& set : list[i].contains("result_sets") ? as_list(list[i]["result_sets"])
                                                               : std::vector<json>{list[i]})
            check_set(set);
    }

    const std::string tls = g_script.value("tls", "ca");
    // Made anew at each start, for the host the server listens on.
    const Certs certs = make_certs(host, tls == "self-signed");
    write_file("ca.pem", certs.ca_pem);
    write_file("other-ca.pem", certs.other_ca_pem);
    write_file("server.pem", certs.cert_pem);
    write_file("server.key", certs.key_pem);
    // One context for all connections; tls_handshake makes a session of its own from it for each.
    g_ctx = SSL_CTX_new(TLS_server_method());
    // TLS 1.2 only, as SQL Server speaks it under TDS 7.x (clients such as
    // FreeTDS leave a TLS 1.3 client Finished unsent inside PRELOGIN).
    SSL_CTX_set_min_proto_version(g_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(g_ctx, TLS1_2_VERSION);
    SSL_CTX_set_num_tickets(g_ctx, 0);  // nothing may follow the handshake's last flight
    if (SSL_CTX_use_certificate(g_ctx, certs.cert) != 1 ||
        SSL_CTX_use_PrivateKey(g_ctx, certs.key) != 1)
        throw std::runtime_error("TLS set-up failed");

    unsigned tcp_port = 0;
    const int listener = bind_loopback(host, SOCK_STREAM, port, &tcp_port);
    if (listener < 0 || ::listen(listener, 64) != 0)
        throw std::runtime_error("cannot listen on " + host);
    json browser = nullptr;
    if (browser_port >= 0) {
        unsigned bound = 0;
        int udp = bind_loopback(host, SOCK_DGRAM, static_cast<unsigned>(browser_port), &bound);
        // A requested port that is taken falls back to one chosen by the system; ready.json
        // reports the port really bound, so readers should use that value.
        if (udp < 0 && browser_port != 0) udp = bind_loopback(host, SOCK_DGRAM, 0, &bound);
        if (udp < 0) throw std::runtime_error("cannot bind the Browser port");
        browser = bound;
        std::thread(browser_thread, udp, tcp_port).detach();
    }
    // Comes last: whoever sees this file can connect at once, as the certificates are written and
    // the listener accepts connections. "browser_port" is null when no Browser was asked for.
    write_file(
        "ready.json",
        json{{"port", tcp_port}, {"browser_port", browser}, {"pid", ::getpid()}}.dump() + "\n");
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, such as a client that gave up early, must not stop the server.
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Detached, as nothing waits for a connection to end; the thread owns fd from here on.
        std::thread(serve_thread, fd).detach();
    }
}

}  // namespace
}  // namespace tdsfake

int main(int argc, char** argv) {
    // Read before prctl, which reports just a parent's death that happens after it; comparing the
    // two values covers the time before.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 0;  // the parent ended before the line above
    // Leaves at once without running static destructors, which would tear down the script and the
    // log while detached threads still use them.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Does not return normally, as run() ends in the accept loop; an exception from start-up
        // gives a message and exit code 1.
        return tdsfake::run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tds_fake: " << e.what() << "\n";
        return 1;
    }
}
