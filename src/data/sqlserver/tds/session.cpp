// The blocking TDS session: the TCP connection, the prelogin exchange with
// TLS inside it, the login (a SQL Server login, NTLMv2 or Kerberos through
// SSPI tokens), then statements sent as packets and their replies read to
// the end. Every wait is bounded by the caller's deadline and the command
// time-out; a wait that gives up leaves the session unusable, because the
// rest of that reply would otherwise be read as the answer to the next one.
#include <openssl/crypto.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <limits>

#include "base/text.hpp"
#include "data/sqlserver/tds/client.hpp"
#include "data/sqlserver/tds/kerberos.hpp"
#include "data/sqlserver/tds/ntlm.hpp"
#include "data/sqlserver/tds/socket.hpp"
#include "data/sqlserver/tds/tls_channel.hpp"
#include "data/sqlserver/tds/wire.hpp"

namespace orvella::data::sqlserver::tds {

// The result is on the steady clock, so a change of the system time does not move a deadline. A
// number of seconds too large for the clock gives no limit at all, not an early deadline.
Deadline deadline_after(std::uint64_t seconds) {
    const auto now = Clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    // This test must come before the addition: it keeps the cast to the signed type and the sum
    // within range.
    if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return std::nullopt;
    return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

namespace {

// These four texts are what `Session` stores when it gives up its link. They are repeated by every
// later call, so each describes the cause of the loss and not the call that reports it.
constexpr std::string_view kOutOfSync =
    "connection was left out of sync with the server by a command timeout (the previous "
    "response is only partly read) and can no longer be used; open a new connection";
constexpr std::string_view kCancelledWrite =
    "connection was left in an inconsistent state by a cancelled write and can no longer be "
    "used; open a new connection";
constexpr std::string_view kNetworkFailed =
    "connection was closed by a network failure and can no longer be used; open a new connection";
constexpr std::string_view kReplyRefused =
    "connection was closed after a reply it could not accept and can no longer be used; open a "
    "new connection";
constexpr std::string_view kStrict =
    "encrypt 'strict' needs TDS 8.0, which this build's TDS client lacks";

// The prelogin reply and the TLS handshake records are small; more is not TDS.
constexpr std::size_t kMaxHandshakeMessage = std::size_t{1} << 20;
// The packet sizes a server may set by ENVCHANGE.
constexpr std::uint32_t kMinPacketSize = 512;
constexpr std::uint32_t kMaxPacketSize = 32767;
// The TDS version of this program as prelogin announces it.
constexpr std::uint32_t kProgramVersion = 0x01000000;

Error make_error(Error::Kind kind, std::string text) {
    Error e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

Error server_error(const MessageToken& m) {
    Error e;
    e.kind = Error::Kind::Server;
    e.number = m.number;
    e.text = m.message;
    return e;
}

// The size arrives as decimal text and is accepted only if the whole text is a number from 512 to
// 32767. "8000" is taken; "8000x", an empty text and "40000" leave the current size in force.
std::uint32_t packet_size_of(const EnvChangeToken& env, std::uint32_t current) {
    std::uint32_t v = 0;
    const std::string& s = env.new_value;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size() || v < kMinPacketSize || v > kMaxPacketSize)
        return current;
    return v;
}

// One packet as read from the link; the payload no longer includes the header, although the
// header's `length` still counts it.
struct Packet {
    PacketHeader header;
    std::vector<std::uint8_t> payload;
};

// "2 GiB", "64 KiB", or a count of bytes.
std::string size_text(std::size_t bytes) {
    // The largest unit that divides the count evenly is used, so no digits are lost: one and a
    // half GiB reads "1536 MiB". Zero divides by everything and is kept out of the units, so it
    // reads "0 bytes".
    if (bytes != 0 && bytes % (std::size_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (std::size_t{1} << 10) == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The memory a decoded row holds: its cells and their texts and bytes.
std::size_t row_bytes(const SqlServerRow& row) {
    // Every cell costs its fixed size, even a null or a number, so a row of many tiny values is
    // counted at what it occupies and not at what it took on the wire.
    std::size_t n = row.size() * sizeof(Cell);
    for (const Cell& cell : row) {
        if (const auto* text = std::get_if<std::string>(&cell)) n += text->size();
        if (const auto* bytes = std::get_if<BytesCell>(&cell)) n += bytes->bytes.size();
    }
    return n;
}

// The socket and, while the session is encrypted, its TLS channel.
class Link {
  public:
    explicit Link(net::Socket socket) : socket_(std::move(socket)) {}

    // To be called once the handshake is complete: from then on `send` and `fill` pass all bytes
    // through the channel.
    void encrypt_with(std::unique_ptr<TlsChannel> tls) { tls_ = std::move(tls); }
    void stop_encrypting() { tls_.reset(); }
    bool open() const { return socket_.open(); }
    void close() {
        tls_.reset();
        socket_.close();
    }
    const net::Socket& socket() const { return socket_; }

    base::Outcome<void, Error> send(std::span<const std::uint8_t> bytes,
                                    const net::WaitLimit& limit) {
        // Without a channel the bytes go out as they are. With one, `write` encrypts them into the
        // channel's own buffer, and the finished records must be taken from there and sent, or
        // nothing would reach the server.
        if (!tls_) return socket_.send_all(bytes, limit);
        auto written = tls_->write(bytes);
        if (!written) return written.error();
        const std::vector<std::uint8_t> records = tls_->take_outgoing();
        return socket_.send_all(records, limit);
    }

    // Sends without waiting, ignoring failures (the ATTENTION of a statement
    // given up on).
    void send_now(std::span<const std::uint8_t> bytes) {
        if (!tls_) {
            socket_.send_now(bytes);
            return;
        }
        // Nothing is sent if the channel cannot encrypt the bytes.
        if (tls_->write(bytes)) socket_.send_now(tls_->take_outgoing());
    }

    // Returns exactly one packet. A read from the socket may bring less than a packet or several
    // at once, so bytes are gathered in `in_` until the header and then the whole length are
    // there; what follows the packet stays for the next call.
    base::Outcome<Packet, Error> read_packet(const net::WaitLimit& limit) {
        while (available() < kHeaderSize) {
            auto more = fill(limit);
            if (!more) return more.error();
        }
        // The length is known only after the header has been decoded, which is why the wait is
        // split in two: first for the header, then for the number of bytes it announces.
        const auto header = read_header(std::span(in_).subspan(at_));
        if (!header)
            return make_error(Error::Kind::Protocol, "the server sent a damaged packet header");
        while (available() < header->length) {
            auto more = fill(limit);
            if (!more) return more.error();
        }
        Packet p;
        p.header = *header;
        const auto begin = in_.begin() + static_cast<std::ptrdiff_t>(at_);
        p.payload.assign(begin + kHeaderSize, begin + header->length);
        at_ += header->length;
        // Read bytes are not erased after each packet, since that would move the rest of the
        // buffer every time. An emptied buffer is simply cleared; otherwise the read part is cut
        // off once it exceeds 64 KiB, which keeps a long reply from piling up.
        if (at_ == in_.size()) {
            in_.clear();
            at_ = 0;
        } else if (at_ > (std::size_t{1} << 16)) {
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
        }
        return p;
    }

  private:
    std::size_t available() const { return in_.size() - at_; }

    // Adds bytes to `in_`. With TLS the channel is asked before the socket, because it may still
    // hold data from records received earlier, and waiting on the socket could then block for
    // bytes that have already arrived. A receive may also bring only part of a record, so the loop
    // goes on until the channel yields something.
    base::Outcome<void, Error> fill(const net::WaitLimit& limit) {
        if (!tls_) return socket_.receive(in_, limit);
        while (true) {
            auto got = tls_->read(in_);
            if (!got) return got.error();
            if (*got) return {};
            std::vector<std::uint8_t> records;
            auto r = socket_.receive(records, limit);
            if (!r) return r.error();
            tls_->put_incoming(records);
        }
    }

    net::Socket socket_;
    std::unique_ptr<TlsChannel> tls_;
    // Bytes before `at_` have been handed out, bytes from `at_` on are still to be read; `at_`
    // does not exceed the size of `in_`.
    std::vector<std::uint8_t> in_;
    std::size_t at_ = 0;
};

// Wraps one message in packets of at most the given size, ready to be sent in one go.
std::vector<std::uint8_t> packets(PacketType type, std::span<const std::uint8_t> payload,
                                  std::uint32_t packet_size) {
    std::vector<std::uint8_t> out;
    append_packets(out, type, payload, packet_size);
    return out;
}

// A whole message of the handshake (every packet up to end of message).
base::Outcome<std::vector<std::uint8_t>, Error> read_message(Link& link, Deadline deadline,
                                                             std::chrono::milliseconds cap) {
    std::vector<std::uint8_t> message;
    while (true) {
        // The limit is built anew for each packet, so `cap` bounds the wait for one packet while
        // `deadline` bounds the whole message.
        auto p = link.read_packet(net::wait_limit(deadline, cap));
        if (!p) return p.error();
        if (auto wrong = check_reply_type(p->header, true)) return *wrong;
        // Checked before the payload is kept, so the buffer does not grow past the limit even if
        // the server never marks an end of message.
        if (message.size() + p->payload.size() > kMaxHandshakeMessage)
            return make_error(Error::Kind::Protocol, "the server's prelogin answer is too large");
        message.insert(message.end(), p->payload.begin(), p->payload.end());
        if (p->header.end_of_message()) return message;
    }
}

// A signed-in session, created by `connect` once the login is accepted. Both kinds of statement
// are encoded and then go through `run`, which sends one request and reads its whole reply. The
// session stays usable as long as each reply has been read to its end; any other outcome goes
// through `drop`.
class Session final : public Connection {
  public:
    Session(Link link, std::chrono::milliseconds cap, std::uint32_t packet_size,
            const ConnectOptions& o)
        : link_(std::move(link)),
          cap_(cap),
          packet_size_(packet_size),
          max_rows_(o.max_rows),
          max_reply_bytes_(o.max_reply_bytes) {}

    base::Outcome<std::vector<SqlServerRow>, Error> batch(std::string_view sql,
                                                          Deadline deadline) override {
        return run(PacketType::SqlBatch, encode_sql_batch(sql), deadline);
    }
    base::Outcome<std::vector<SqlServerRow>, Error> execute(std::string_view sql,
                                                            std::span<const std::string> params,
                                                            Deadline deadline) override {
        return run(PacketType::Rpc, encode_execute_sql(sql, params), deadline);
    }
    bool usable() const override { return unusable_.empty(); }

  private:
    // The reason must not be empty, because an empty text is what marks a usable session. Closing
    // the link makes the loss final: there is no way back from here.
    void drop(std::string_view why) {
        unusable_ = std::string(why);
        link_.close();
    }

    // Sends one request and reads its reply packet by packet, feeding each payload to the decoder
    // and taking out the tokens it completes. An error reported by the server is only noted, and
    // reading goes on to the end of the message, so the session can take the next statement.
    // Errors that leave the position in the stream unknown, or a reply over its caps, drop the
    // session and return at once.
    base::Outcome<std::vector<SqlServerRow>, Error> run(PacketType type,
                                                        std::vector<std::uint8_t> payload,
                                                        Deadline deadline) {
        if (!unusable_.empty()) return make_error(Error::Kind::Unusable, unusable_);
        const std::vector<std::uint8_t> request = packets(type, payload, packet_size_);
        // After a failed send the server may hold half a request, so the session is dropped
        // whatever the cause; only the stored reason differs.
        if (auto sent = link_.send(request, net::wait_limit(deadline, cap_)); !sent) {
            drop(sent.error().kind == Error::Kind::TimedOut ? kCancelledWrite : kNetworkFailed);
            return sent.error();
        }

        TokenDecoder decoder;
        std::vector<SqlServerRow> rows;
        std::size_t reply_bytes = 0;  // the memory the kept rows hold
        int result_sets = 0;          // COLMETADATA tokens seen
        // The first error is kept, since later ones are often its consequences.
        std::optional<Error> failure;
        bool done_with_error = false;
        while (true) {
            auto packet = link_.read_packet(net::wait_limit(deadline, cap_));
            if (!packet) {
                if (packet.error().kind == Error::Kind::TimedOut) {
                    // Tell the server to stop the work (its answer is not
                    // waited for: the session is closed at once).
                    std::vector<std::uint8_t> attention;
                    append_packets(attention, PacketType::Attention, {}, packet_size_);
                    // The ATTENTION must go out before `drop`, which closes the link.
                    link_.send_now(attention);
                    drop(kOutOfSync);
                } else {
                    drop(packet.error().kind == Error::Kind::Io ? kNetworkFailed : kReplyRefused);
                }
                return packet.error();
            }
            if (auto wrong = check_reply_type(packet->header, false)) {
                drop(kReplyRefused);
                return *wrong;
            }
            // A token may be split between packets. The decoder keeps the unfinished part, and
            // `next` yields nothing until the following payload completes it.
            decoder.feed(packet->payload);
            while (true) {
                auto token = decoder.next();
                if (!token) {
                    // A value that cannot be a cell spoils its statement only:
                    // the decoder has read past its row.
                    if (token.error().kind == Error::Kind::Conversion) {
                        if (!failure) failure = token.error();
                        continue;
                    }
                    drop(kReplyRefused);
                    return token.error();
                }
                if (!*token) break;
                Token& t = **token;
                if (std::holds_alternative<ColumnsToken>(t)) {
                    ++result_sets;
                } else if (auto* row = std::get_if<RowToken>(&t)) {
                    // Rows of the second and later result sets are still decoded, to keep the
                    // stream in step, but are not kept and do not count towards the two caps
                    // below.
                    if (result_sets != 1) continue;
                    // Reaching the cap is allowed, passing it is not: with a cap of 3, the third
                    // row is kept and the fourth ends the session.
                    if (rows.size() >= max_rows_) {
                        drop(kReplyRefused);
                        return make_error(Error::Kind::Protocol,
                                          "the server sent more rows than were asked for");
                    }
                    // Small values decode to more memory than their bytes on
                    // the wire: the whole reply is held to a budget.
                    const std::size_t more = row_bytes(row->cells);
                    // Compares with what is left of the budget instead of adding, which could
                    // overflow; `min` keeps the subtraction from wrapping below zero. With a
                    // budget of 100 and 90 in use, a row of 10 still fits and a row of 11 is
                    // refused.
                    if (more > max_reply_bytes_ - std::min(reply_bytes, max_reply_bytes_)) {
                        drop(kReplyRefused);
                        return make_error(
                            Error::Kind::Protocol,
                            "the server's reply is larger than " + size_text(max_reply_bytes_));
                    }
                    reply_bytes += more;
                    rows.push_back(std::move(row->cells));
                } else if (auto* message = std::get_if<MessageToken>(&t)) {
                    if (message->error && !failure) failure = server_error(*message);
                } else if (auto* done = std::get_if<DoneToken>(&t)) {
                    // A DONE token can flag an error without an ERROR token having been sent, so
                    // it is remembered apart and used after the loop if there is no better
                    // description.
                    if ((done->status & DoneToken::Error) != 0) done_with_error = true;
                } else if (auto* env = std::get_if<EnvChangeToken>(&t)) {
                    // Type 4 announces a new packet size. The current request is already sent, so
                    // the size takes effect with the next one.
                    if (env->type == 4) packet_size_ = packet_size_of(*env, packet_size_);
                }
            }
            if (packet->header.end_of_message()) break;
        }
        // Bytes left in the decoder after the last packet belong to a token that was cut short, so
        // the rows gathered so far cannot be taken as the full answer.
        if (decoder.pending() != 0) {
            drop(kReplyRefused);
            return make_error(Error::Kind::Protocol, "the server's reply ended inside a token");
        }
        // From here on the reply has been read completely. These errors concern the statement
        // alone and leave the session usable, and the rows already gathered are given up in favour
        // of the error.
        if (failure) return *failure;
        if (done_with_error) {
            Error e = make_error(Error::Kind::Server, "the statement failed");
            e.number = 0;
            return e;
        }
        return rows;
    }

    Link link_;
    std::chrono::milliseconds cap_;
    std::uint32_t packet_size_;
    std::size_t max_rows_;
    std::size_t max_reply_bytes_;
    // Empty while the session is usable; otherwise the reason that every later call returns.
    std::string unusable_;
};

std::string local_host_name() {
    char name[256] = {};
    // One byte less than the array is offered, so the last byte stays zero and the name is
    // terminated even if it was cut.
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return std::string(base::text::first_chars(name, 128));
}

// The continuation of a Windows sign-in: the next token for the server's
// SSPI token.
class SspiExchange {
  public:
    // The calls come in a fixed order: `first` for the token inside LOGIN7, `answer` for each
    // token the server sends while the login is open, and `finish` for a token that arrives
    // together with the acceptance. If no such token came, `complete_without_server` decides
    // whether the login may stand.
    virtual ~SspiExchange() = default;
    virtual base::Outcome<std::vector<std::uint8_t>, Error> first() = 0;
    virtual base::Outcome<std::vector<std::uint8_t>, Error> answer(
        std::span<const std::uint8_t> server_token) = 0;
    // The server's last token, sent with its acceptance of the login.
    virtual base::Outcome<void, Error> finish(std::span<const std::uint8_t> /*server_token*/) {
        return {};
    }
    // Whether the sign-in may end without a last token of the server.
    virtual bool complete_without_server() const { return true; }
};

// NTLM needs exactly one answer: `first` gives the NEGOTIATE message and `answer` turns the
// server's challenge into the AUTHENTICATE message. It keeps the defaults for the end of the
// login, since NTLM has no closing token to check.
class NtlmExchange final : public SspiExchange {
  public:
    NtlmExchange(const ConnectOptions& o, std::string workstation)
        : account_(ntlm::split_account(o.user)),
          password_(o.password),
          workstation_(std::move(workstation)) {}
    base::Outcome<std::vector<std::uint8_t>, Error> first() override {
        return ntlm::negotiate_message();
    }
    base::Outcome<std::vector<std::uint8_t>, Error> answer(
        std::span<const std::uint8_t> server_token) override {
        // The flag is set before the challenge is parsed, so even a challenge that could not be
        // read uses up the one answer.
        if (answered_)
            return make_error(Error::Kind::Protocol, "the server asked for a second NTLM answer");
        answered_ = true;
        auto challenge = ntlm::parse_challenge(server_token);
        if (!challenge) return challenge.error();
        return ntlm::authenticate_message(*challenge, account_, password_, workstation_);
    }

  private:
    ntlm::Account account_;
    // A reference, so that no further copy of the password has to be wiped. The options must
    // therefore outlive the exchange; `connect` holds both, and the exchange ends with that call.
    const std::string& password_;
    std::string workstation_;
    bool answered_ = false;
};

// Passes each server token to one GSSAPI context and remembers whether the last step completed it.
// The end of the login depends on that state, because the client also wants proof of the server.
class KerberosExchange final : public SspiExchange {
  public:
    explicit KerberosExchange(std::string principal) : context_(std::move(principal)) {}
    // The empty token tells the context that nothing has been received from the server yet.
    base::Outcome<std::vector<std::uint8_t>, Error> first() override { return answer({}); }
    base::Outcome<std::vector<std::uint8_t>, Error> answer(
        std::span<const std::uint8_t> server_token) override {
        auto s = context_.step(server_token);
        if (!s) return s.error();
        complete_ = s->complete;
        return std::move(s->token);
    }
    // A server that accepts the login without its mutual-authentication
    // token has not proved who it is.
    bool complete_without_server() const override { return complete_; }
    // Mutual authentication: the server proves itself with its last token,
    // which must complete the context.
    base::Outcome<void, Error> finish(std::span<const std::uint8_t> server_token) override {
        auto s = context_.step(server_token);
        if (!s) return s.error();
        // The login has already been accepted, so there is no message left that could carry
        // another token: the step must complete the context and produce nothing to send.
        if (!s->complete || !s->token.empty())
            return make_error(Error::Kind::Protocol,
                              "the server's Kerberos answer does not complete the sign-in");
        return {};
    }

  private:
    kerberos::Context context_;
    bool complete_ = false;
};

// Tries the resolved addresses in order and returns the first connection made. If none succeeds,
// the error of the last attempt is returned; the Resolve error it starts with remains only for an
// empty list.
base::Outcome<net::Socket, Error> open_socket(const ConnectOptions& o, std::uint16_t port,
                                              Deadline deadline, std::chrono::milliseconds cap) {
    auto addresses = net::resolve(o.host, port, SOCK_STREAM);
    if (!addresses) return addresses.error();
    Error last = make_error(Error::Kind::Resolve, "could not resolve to any address");
    for (const net::Address& address : *addresses) {
        const net::WaitLimit limit = net::wait_limit(deadline, cap);
        auto s = net::Socket::connect_tcp(address, limit);
        if (s) return std::move(*s);
        last = s.error();
        // A timeout of the per-attempt cap still leaves time for the next address, for example
        // when a host has an unreachable IPv6 address before a working IPv4 one. Once the deadline
        // itself has passed, further attempts are pointless.
        if (last.kind == Error::Kind::TimedOut && limit.is_deadline) break;
    }
    return last;
}

// PRELOGIN, then the TLS handshake inside PRELOGIN packets. True when the
// whole session stays encrypted, false when only the login is.
base::Outcome<bool, Error> prelogin_and_tls(Link& link, const ConnectOptions& o, Deadline deadline,
                                            std::chrono::milliseconds cap) {
    Prelogin mine;
    mine.version = kProgramVersion;
    // Off asks for encryption of the login only; Strict does not get this far, because `connect`
    // refuses it first.
    mine.encryption =
        o.encryption == Encryption::Required ? PreloginEncryption::On : PreloginEncryption::Off;
    mine.instance = o.instance.value_or("");
    mine.thread_id = static_cast<std::uint32_t>(getpid());
    const auto hello = encode_prelogin(mine);
    if (auto sent = link.send(packets(PacketType::Prelogin, hello, kPacketSize),
                              net::wait_limit(deadline, cap));
        !sent)
        return sent.error();
    auto answer = read_message(link, deadline, cap);
    if (!answer) return answer.error();
    auto theirs = decode_prelogin(*answer);
    if (!theirs) return theirs.error();

    bool whole_session = false;
    // The server's answer decides. A client that asked for Off still gets a fully encrypted
    // session if the server answers On or Required.
    switch (theirs->encryption) {
        case PreloginEncryption::On:
        case PreloginEncryption::Required:
            whole_session = true;
            break;
        case PreloginEncryption::Off:
            // A server that does not encrypt by itself still encrypts the
            // login for a client that asked for no encryption; one that was
            // asked for encryption must give it.
            if (o.encryption == Encryption::Required)
                return make_error(Error::Kind::Tls, "the server does not offer encryption");
            whole_session = false;
            break;
        case PreloginEncryption::NotSupported:
            // Without TLS the login (and its password) would travel in the clear.
            return make_error(Error::Kind::Tls, "the server does not offer encryption");
    }

    TlsSettings settings;
    settings.trust_server_certificate = o.trust_server_certificate;
    settings.ca_file = o.ca_file;
    settings.expected_name =
        o.host_name_in_certificate.value_or(o.host == "." ? std::string("localhost") : o.host);
    auto tls = TlsChannel::create(settings);
    if (!tls) return tls.error();
    TlsChannel& channel = **tls;
    while (true) {
        auto done = channel.handshake();
        if (!done) return done.error();
        // Records are sent before `done` is looked at, because the round that completes the
        // handshake on this side may still have produced bytes that the server is waiting for.
        const std::vector<std::uint8_t> out = channel.take_outgoing();
        if (!out.empty()) {
            if (auto sent = link.send(packets(PacketType::Prelogin, out, kPacketSize),
                                      net::wait_limit(deadline, cap));
                !sent)
                return sent.error();
        }
        if (*done) break;
        auto records = read_message(link, deadline, cap);
        if (!records) return records.error();
        channel.put_incoming(*records);
    }
    // The channel is installed only now. During the handshake its records had to travel as the
    // payload of plain PRELOGIN packets, and an encrypted link would have passed them through TLS
    // again.
    link.encrypt_with(std::move(*tls));
    return whole_session;
}

}  // namespace

// Runs the whole sign-in in order: port, socket, prelogin with TLS, LOGIN7, then rounds of SSPI
// tokens until the server accepts or refuses. The link is a local until the end, so each early
// return lets go of the connection, and only an accepted login hands it to a `Session`.
base::Outcome<std::unique_ptr<Connection>, Error> connect(const ConnectOptions& o,
                                                          Deadline deadline) {
    if (o.encryption == Encryption::Strict)
        return make_error(Error::Kind::Unsupported, std::string(kStrict));
    const auto cap = std::chrono::duration_cast<std::chrono::milliseconds>(o.command_timeout);

    // An explicit port wins even if an instance is named, and the Browser is then not asked. With
    // neither, the default 1433 is used; an instance alone takes the port the Browser reports.
    std::uint16_t port = o.port.value_or(kDefaultPort);
    if (!o.port && o.instance) {
        auto found = instance_port(o.host, *o.instance, o.browser_port, deadline);
        if (!found) return found.error();
        port = *found;
    }
    auto socket = open_socket(o, port, deadline, cap);
    if (!socket) return socket.error();
    Link link(std::move(*socket));

    auto whole_session = prelogin_and_tls(link, o, deadline, cap);
    if (!whole_session) return whole_session.error();
    // NTLM's answer to the server's challenge travels after the LOGIN7, so
    // with login-only encryption it would go in the clear.
    if (o.sign_in == SignIn::WindowsLogin && !*whole_session)
        return make_error(Error::Kind::Tls,
                          "a Windows sign-in needs the whole session encrypted: connect without "
                          "encrypt=no");

    const std::string workstation = local_host_name();
    std::unique_ptr<SspiExchange> sspi;
    if (o.sign_in == SignIn::WindowsLogin) {
        sspi = std::make_unique<NtlmExchange>(o, workstation);
    } else if (o.sign_in == SignIn::Integrated) {
        // The principal is built from the port actually connected to, including one found through
        // the Browser, because the port is part of the service's name.
        sspi = std::make_unique<KerberosExchange>(kerberos::service_principal(o.host, port));
    }

    Login7 login;
    login.packet_size = kPacketSize;
    login.client_pid = static_cast<std::uint32_t>(getpid());
    login.host_name = workstation;
    login.app_name = o.application_name;
    login.server_name = o.host;
    login.database = o.database.value_or("");
    // With a Windows sign-in, LOGIN7 carries the first token and leaves the user and password
    // fields empty; `sspi` stays null for a SQL Server login.
    if (sspi) {
        auto first = sspi->first();
        if (!first) return first.error();
        login.sspi = std::move(*first);
    } else {
        login.user = o.user;
        login.password = o.password;
    }
    std::uint32_t packet_size = kPacketSize;
    {
        // Every copy of the password is wiped once sent.
        std::vector<std::uint8_t> body = encode_login7(login);
        OPENSSL_cleanse(login.password.data(), login.password.size());
        std::vector<std::uint8_t> wire = packets(PacketType::Login7, body, packet_size);
        OPENSSL_cleanse(body.data(), body.size());
        auto sent = link.send(wire, net::wait_limit(deadline, cap));
        // Wiped before the result is looked at, so that a failed send does not leave the packet in
        // memory.
        OPENSSL_cleanse(wire.data(), wire.size());
        if (!sent) return sent.error();
    }
    // Login-only encryption: TLS ends with the LOGIN7 packet.
    if (!*whole_session) link.stop_encrypting();

    // Each pass reads one whole message of the server. It ends the login by acceptance or error,
    // or else must bring an SSPI token, whose answer is sent before the next pass. The decoder and
    // the findings start fresh for each message.
    while (true) {
        TokenDecoder decoder;
        std::optional<Error> failure;
        std::optional<std::vector<std::uint8_t>> server_token;
        bool accepted = false;
        while (true) {
            auto packet = link.read_packet(net::wait_limit(deadline, cap));
            if (!packet) {
                // A refused login may be followed at once by the server's close.
                if (failure && packet.error().kind == Error::Kind::Io) return *failure;
                return packet.error();
            }
            if (auto wrong = check_reply_type(packet->header, false)) return *wrong;
            decoder.feed(packet->payload);
            while (true) {
                auto token = decoder.next();
                // An error the server has already reported explains more than the damaged token
                // after it, so it takes precedence.
                if (!token) return failure ? *failure : token.error();
                if (!*token) break;
                Token& t = **token;
                if (auto* ack = std::get_if<LoginAckToken>(&t)) {
                    if (auto old = check_login_ack(*ack)) return *old;
                    accepted = true;
                } else if (auto* message = std::get_if<MessageToken>(&t)) {
                    if (message->error && !failure) failure = server_error(*message);
                } else if (auto* env = std::get_if<EnvChangeToken>(&t)) {
                    // The size agreed here is used for the SSPI packets that follow and is then
                    // handed to the session.
                    if (env->type == 4) packet_size = packet_size_of(*env, packet_size);
                } else if (auto* s = std::get_if<SspiToken>(&t)) {
                    server_token = std::move(s->bytes);
                }
            }
            if (packet->header.end_of_message()) break;
        }
        // Decided only after the whole message has been read, and before the acceptance: an error
        // in the same message outweighs a login acknowledgement.
        if (failure) return *failure;
        if (accepted) {
            // The acceptance alone is not enough for Kerberos. A token that came with it must
            // complete the context; without one, the context must have been complete already.
            if (server_token && sspi) {
                if (auto finished = sspi->finish(*server_token); !finished) return finished.error();
            } else if (sspi && !sspi->complete_without_server()) {
                return make_error(
                    Error::Kind::Protocol,
                    "the server accepted the Kerberos sign-in without proving who it is");
            }
            return std::unique_ptr<Connection>(
                std::make_unique<Session>(std::move(link), cap, packet_size, o));
        }
        // Neither accepted nor refused: without a token there is nothing to answer, and a SQL
        // Server login has no exchange that could answer one.
        if (!server_token || !sspi)
            return make_error(Error::Kind::Protocol,
                              "the server ended the login without accepting it");
        auto next = sspi->answer(*server_token);
        if (!next) return next.error();
        // Nothing left to say while the server still waits: no reply would come.
        if (next->empty())
            return make_error(Error::Kind::Protocol,
                              "the server wants more of a sign-in that is complete");
        if (auto sent = link.send(packets(PacketType::Sspi, *next, packet_size),
                                  net::wait_limit(deadline, cap));
            !sent)
            return sent.error();
    }
}

}  // namespace orvella::data::sqlserver::tds
