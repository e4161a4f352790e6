// A fake of OpenAI's sign-in and of the plan's API on 127.0.0.1 for the
// sign-in tests: the OpenID configuration, the published keys, the authorize
// page (answered with a redirect, as a browser would be sent back), the
// token endpoint with the code and refresh grants, revocation, and the API's
// /models and /responses, which check the bearer token. It signs id tokens
// with an RSA-2048 key made once per test program and shared by every fake
// (making keys is slow), and has switches for what the sign-in must refuse.
// A renewal retires the access token issued with the refresh token it spends. A random port and its
// own thread; stopped and joined when the value goes.
//
//   tests::FakeAuthServer fake;
//   auto here = fake.point_here();             // this process's issuer and API base
//   fake.id_token.alg = "HS256";                // a token the sign-in must refuse
//   auto visit = fake.browse(handle.first_url); // the browser's round trip
//   fake.count("/api/accounts/oauth/token", "refresh_token");
//   fake.wait_for("/.well-known/jwks.json");  // false when none came in 30 s
#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/test_jwt.hpp"
#include "base/codec.hpp"
#include "scoped_env.hpp"

namespace orvella::tests {

class FakeAuthServer {
  public:
    struct IdToken {
        std::string alg = "RS256";              // "": no "alg" member
        std::optional<std::string> kid = "k1";  // none: no "kid" member
        bool weak_key = false;                  // signed with a 1024-bit key published as "k1"
        std::int64_t exp_offset = 3600;         // "exp" is now plus this
        std::optional<std::string> aud;         // default: the exchange's client id
        std::optional<std::string> iss;         // default: issuer()
        std::optional<std::string> nonce;       // default: the authorize request's nonce
        std::string sub = "user-1";
        std::string email = "ada@example.com";  // "": no "email" claim
    };

    // Both variables of the sign-in's addresses, set for the life of the value.
    struct EnvGuard {
        ScopedEnv issuer;
        ScopedEnv api_base;
    };

    struct Visit {
        int status = 0;
        std::string body;
        std::string redirect;  // where the authorize page sent the browser
    };

    struct Seen {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> params;  // query or form fields
        std::multimap<std::string, std::string> headers;
        std::string body;
        std::chrono::steady_clock::time_point at;
    };

    // Knobs: set them before the flow they change.
    IdToken id_token;
    std::string registered_client_id = "app_fake1";
    std::string scope =
        "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
    std::int64_t expires_in = 3600;
    bool refresh_invalid_grant = false;
    std::chrono::milliseconds refresh_delay{0};
    std::chrono::milliseconds keys_delay{0};  // the key set answers after this wait
    std::vector<int> revoke_statuses = {200};
    std::string jwks_uri;                 // "": issuer() + "/.well-known/jwks.json"
    std::string revocation_endpoint;      // "": issuer() + "/oauth/revoke"
    bool no_revocation_endpoint = false;  // the configuration names none
    std::string authorize_extra;
    bool authorize_wrong_state = false;
    int api_401 = 0;
    nlohmann::json models = {
        {"models", {{{"slug", "gpt-fake"}, {"display_name", "GPT Fake"}, {"visibility", "list"}}}}};

    FakeAuthServer() {
        routes();
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (port_ > 0 && !server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeAuthServer() {
        {
            std::lock_guard hold(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    FakeAuthServer(const FakeAuthServer&) = delete;
    FakeAuthServer& operator=(const FakeAuthServer&) = delete;

    int port() const { return port_; }
    std::string issuer() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string api_base() const { return issuer() + "/v1"; }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{std::string(assistant::chatgpt::kIssuerVar), issuer()},
                {std::string(assistant::chatgpt::kApiBaseVar), api_base()}};
    }
    std::unique_ptr<EnvGuard> point_here() const {
        return std::unique_ptr<EnvGuard>(
            new EnvGuard{ScopedEnv(assistant::chatgpt::kIssuerVar.data(), issuer()),
                         ScopedEnv(assistant::chatgpt::kApiBaseVar.data(), api_base())});
    }
    const TestKey& key() const { return strong_key(); }

    // The browser's part: the authorize address at the fake, then the
    // redirect it answers with, at the loopback server.
    Visit browse(const std::string& authorize_url) {
        Visit visit;
        const std::string prefix = issuer();
        if (authorize_url.rfind(prefix, 0) != 0) return visit;
        httplib::Client to_fake(prefix);
        to_fake.set_follow_location(false);
        auto first = to_fake.Get(authorize_url.substr(prefix.size()));
        if (!first || first->status != 302) {
            if (first) visit.status = first->status, visit.body = first->body;
            return visit;
        }
        visit.redirect = first->get_header_value("Location");
        const std::size_t host_end = visit.redirect.find('/', std::string_view("http://").size());
        if (host_end == std::string::npos) return visit;
        httplib::Client to_loopback(visit.redirect.substr(0, host_end));
        to_loopback.set_read_timeout(std::chrono::seconds(60));
        auto second = to_loopback.Get(visit.redirect.substr(host_end));
        if (second) {
            visit.status = second->status;
            visit.body = second->body;
        }
        return visit;
    }

    std::vector<Seen> seen() const {
        std::lock_guard hold(mutex_);
        return seen_;
    }
    // Requests to `path` (with that "grant_type" when one is given).
    std::size_t count(std::string_view path, std::string_view grant_type = "") const {
        std::lock_guard hold(mutex_);
        std::size_t n = 0;
        for (const Seen& s : seen_) {
            if (s.path != path) continue;
            if (!grant_type.empty()) {
                auto it = s.params.find("grant_type");
                if (it == s.params.end() || it->second != grant_type) continue;
            }
            ++n;
        }
        return n;
    }
    // Whether a request to `path` came within `limit` (polled).
    bool wait_for(std::string_view path,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (count(path) == 0) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The Authorization headers of the requests whose path starts with
    // `prefix` (the API's by default), in order; "" for a request without one.
    std::vector<std::string> bearers(std::string_view prefix = "/v1/") const {
        std::lock_guard hold(mutex_);
        std::vector<std::string> out;
        for (const Seen& s : seen_) {
            if (!s.path.starts_with(prefix)) continue;
            auto it = s.headers.find("Authorization");
            out.push_back(it == s.headers.end() ? "" : it->second);
        }
        return out;
    }
    // The access tokens it still honours.
    bool honours(const std::string& access_token) const {
        std::lock_guard hold(mutex_);
        return access_.count(access_token) != 0;
    }
    // A new pair of tokens it honours, for a store a test writes itself.
    std::pair<std::string, std::string> issue_tokens() {
        std::lock_guard hold(mutex_);
        return new_tokens();
    }

  private:
    struct Grant {
        std::string client_id;
        std::string redirect_uri;
        std::string challenge;
        std::string nonce;
    };

    // The keys are immutable and sign with a context of each call's own, so
    // every fake, on any thread, may share them.
    static const TestKey& strong_key() {
        static const TestKey key("k1", 2048);
        return key;
    }
    static const TestKey& weak_key() {
        static const TestKey key("k1", 1024);
        return key;
    }

    static std::int64_t now_seconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    void record(const httplib::Request& q) {
        Seen s;
        s.method = q.method;
        s.path = q.path;
        for (const auto& [name, value] : q.params) s.params.emplace(name, value);
        for (const auto& [name, value] : q.headers) s.headers.emplace(name, value);
        s.body = q.body;
        s.at = std::chrono::steady_clock::now();
        std::lock_guard hold(mutex_);
        seen_.push_back(std::move(s));
    }

    static void send_json(httplib::Response& r, const nlohmann::json& body, int status = 200) {
        r.status = status;
        r.set_content(body.dump(), "application/json");
    }

    // Waits `wait` unless the server is stopping; the lock is held by the caller.
    void pause(std::unique_lock<std::mutex>& hold, std::chrono::milliseconds wait) {
        if (wait.count() > 0) wake_.wait_for(hold, wait, [this] { return stopping_; });
    }

    std::pair<std::string, std::string> new_tokens() {
        ++serial_;
        std::string access = "at-" + std::to_string(serial_);
        std::string refresh = "rt-" + std::to_string(serial_);
        access_.insert(access);
        refresh_.insert(refresh);
        issued_with_[refresh] = access;
        return {access, refresh};
    }

    std::string make_id_token(const std::string& client_id, const std::string& nonce) const {
        nlohmann::json claims = {
            {"iss", id_token.iss.value_or(issuer())},     {"aud", id_token.aud.value_or(client_id)},
            {"exp", now_seconds() + id_token.exp_offset}, {"iat", now_seconds()},
            {"nonce", id_token.nonce.value_or(nonce)},    {"sub", id_token.sub}};
        if (!id_token.email.empty()) claims["email"] = id_token.email;
        nlohmann::json header = {{"typ", "JWT"}};
        if (!id_token.alg.empty()) header["alg"] = id_token.alg;
        if (id_token.kid) header["kid"] = *id_token.kid;
        return (id_token.weak_key ? weak_key() : strong_key()).sign(header, claims);
    }

    // A token reply; the caller holds the lock.
    nlohmann::json token_reply(const std::string& client_id, const std::string& nonce) {
        auto [access, refresh] = new_tokens();
        nlohmann::json reply = {{"access_token", access},
                                {"refresh_token", refresh},
                                {"expires_in", expires_in},
                                {"token_type", "Bearer"}};
        if (!nonce.empty()) reply["id_token"] = make_id_token(client_id, nonce);
        if (!scope.empty()) reply["scope"] = scope;
        return reply;
    }

    bool bearer_ok(const httplib::Request& q) {
        const std::string header = q.get_header_value("Authorization");
        std::lock_guard hold(mutex_);
        if (api_401 > 0) {
            --api_401;
            return false;
        }
        return header.rfind("Bearer ", 0) == 0 && access_.count(header.substr(7)) != 0;
    }

    void routes() {
        server_.Get("/.well-known/openid-configuration", [this](const httplib::Request& q,
                                                                httplib::Response& r) {
            record(q);
            const std::string base = issuer();
            std::string keys;
            std::string revoke;
            bool revoke_named = true;
            {
                std::lock_guard hold(mutex_);
                keys = jwks_uri.empty() ? base + "/.well-known/jwks.json" : jwks_uri;
                revoke = revocation_endpoint.empty() ? base + "/oauth/revoke" : revocation_endpoint;
                revoke_named = !no_revocation_endpoint;
            }
            nlohmann::json config = {{"issuer", base},
                                     {"authorization_endpoint", base + "/api/accounts/authorize"},
                                     {"token_endpoint", base + "/api/accounts/oauth/token"},
                                     {"jwks_uri", keys}};
            if (revoke_named) config["revocation_endpoint"] = revoke;
            send_json(r, config);
        });
        server_.Get("/.well-known/jwks.json",
                    [this](const httplib::Request& q, httplib::Response& r) {
                        record(q);
                        bool weak = false;
                        {
                            std::unique_lock hold(mutex_);
                            pause(hold, keys_delay);
                            weak = id_token.weak_key;
                        }
                        send_json(r, {{"keys", {(weak ? weak_key() : strong_key()).jwk()}}});
                    });
        server_.Get("/api/accounts/authorize",
                    [this](const httplib::Request& q, httplib::Response& r) {
                        record(q);
                        authorize(q, r);
                    });
        server_.Post("/api/accounts/oauth/token",
                     [this](const httplib::Request& q, httplib::Response& r) {
                         record(q);
                         token(q, r);
                     });
        server_.Post("/oauth/revoke", [this](const httplib::Request& q, httplib::Response& r) {
            record(q);
            std::lock_guard hold(mutex_);
            const int status =
                revoke_statuses.empty()
                    ? 200
                    : revoke_statuses[std::min(revokes_, revoke_statuses.size() - 1)];
            ++revokes_;
            if (status / 100 == 2) refresh_.erase(q.get_param_value("token"));
            r.status = status;
            r.set_content(status / 100 == 2 ? "" : "{\"error\":\"temporarily_unavailable\"}",
                          "application/json");
        });
        server_.Get("/v1/models", [this](const httplib::Request& q, httplib::Response& r) {
            record(q);
            if (!bearer_ok(q)) return unauthorised(r);
            std::lock_guard hold(mutex_);
            send_json(r, models);
        });
        server_.Post("/v1/responses", [this](const httplib::Request& q, httplib::Response& r) {
            record(q);
            if (!bearer_ok(q)) return unauthorised(r);
            r.set_content(responses_stream(), "text/event-stream");
        });
    }

    static void unauthorised(httplib::Response& r) {
        send_json(r, {{"error", {{"message", "bad token"}, {"code", "invalid_token"}}}}, 401);
    }

    static std::string responses_stream() {
        const nlohmann::json message = {
            {"type", "message"},
            {"role", "assistant"},
            {"content", {{{"type", "output_text"}, {"text", "Hello from the plan."}}}}};
        const nlohmann::json events[] = {
            {{"type", "response.output_text.delta"}, {"delta", "Hello from the plan."}},
            {{"type", "response.output_item.done"}, {"item", message}, {"output_index", 0}},
            {{"type", "response.completed"},
             {"response", {{"status", "completed"}, {"output", nlohmann::json::array()}}}}};
        std::string out;
        for (const nlohmann::json& e : events)
            out += "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n";
        return out;
    }

    void authorize(const httplib::Request& q, httplib::Response& r) {
        const std::string redirect_uri = q.get_param_value("redirect_uri");
        const std::string sent_client = q.get_param_value("client_id");
        std::lock_guard hold(mutex_);
        Grant grant{sent_client == "dynamic_agent_client" ? registered_client_id : sent_client,
                    redirect_uri, q.get_param_value("code_challenge"), q.get_param_value("nonce")};
        const std::string code = "code-" + std::to_string(++serial_);
        codes_[code] = grant;
        std::string state = q.get_param_value("state");
        if (authorize_wrong_state) state = "not-" + state;
        std::string location = redirect_uri + "?code=" + code + "&state=" + state +
                               "&client_id=" + grant.client_id + authorize_extra;
        r.status = 302;
        r.set_header("Location", location);
    }

    void token(const httplib::Request& q, httplib::Response& r) {
        const std::string grant_type = q.get_param_value("grant_type");
        std::unique_lock hold(mutex_);
        if (grant_type == "authorization_code") {
            auto found = codes_.find(q.get_param_value("code"));
            if (found == codes_.end() ||
                found->second.client_id != q.get_param_value("client_id") ||
                found->second.redirect_uri != q.get_param_value("redirect_uri") ||
                found->second.challenge !=
                    base::base64url_encode(base::sha256(q.get_param_value("code_verifier")))) {
                hold.unlock();
                return send_json(r, {{"error", "invalid_grant"}}, 400);
            }
            const Grant grant = found->second;
            codes_.erase(found);
            const nlohmann::json reply = token_reply(grant.client_id, grant.nonce);
            hold.unlock();
            return send_json(r, reply);
        }
        if (grant_type == "refresh_token") {
            pause(hold, refresh_delay);
            const std::string refresh = q.get_param_value("refresh_token");
            if (refresh_invalid_grant || refresh_.count(refresh) == 0) {
                hold.unlock();
                return send_json(r, {{"error", "invalid_grant"}}, 400);
            }
            refresh_.erase(refresh);
            // The renewal replaces the pair: the old access token stops working.
            if (auto issued = issued_with_.find(refresh); issued != issued_with_.end()) {
                access_.erase(issued->second);
                issued_with_.erase(issued);
            }
            const nlohmann::json reply = token_reply(q.get_param_value("client_id"), "");
            hold.unlock();
            return send_json(r, reply);
        }
        hold.unlock();
        send_json(r, {{"error", "unsupported_grant_type"}}, 400);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<Seen> seen_;
    std::map<std::string, Grant> codes_;
    std::set<std::string> access_;
    std::set<std::string> refresh_;
    std::map<std::string, std::string> issued_with_;  // refresh token -> its access token
    std::size_t revokes_ = 0;
    std::uint64_t serial_ = 0;
};

}  // namespace orvella::tests
