/*
 * Turns byte requests into blocking libcurl transfers and hands the bytes or a failure to a reply
 * callback. The hook starts a thread that runs the static fetch, which collects body and
 * Content-Range in a local Answer through two curl callbacks, then judges the status and, for a
 * 206, the range. Transfers share no curl handle or buffer; only the set of threads is common to
 * them. The fetcher object must outlive every use of the hook it hands out.
 */
#pragma once
// A small libcurl fetch hook for the tests of reads by web address: each
// request runs on a thread of its own, joined by `join`.
//
// Answers: a 206 must carry the bytes its Content-Range names, and those must
// be the bytes asked for, cut short only at the end of the file (the
// Content-Range total tells); anything else is an error, never an end of file.
// 200 to a range or tail request: NoRanges. 416: PastEnd.
#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/remote/remote.hpp"
#include "data/remote/remote_testing.hpp"

namespace orvella::tests {

class CurlFetcher {
  public:
    // Global setup has to come before the first easy handle and may not be thread safe, so it runs
    // once however many fetchers are built.
    CurlFetcher() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }
    // Waits for running transfers, so replies can still be called during destruction.
    ~CurlFetcher() { join(); }
    CurlFetcher(const CurlFetcher&) = delete;
    CurlFetcher& operator=(const CurlFetcher&) = delete;

    // The hook captures this, so it must not be called after the fetcher is gone. Address and
    // request are copied and the reply is moved into the thread, so the caller's arguments need
    // not outlive the call. The reply runs on that thread, and whatever it touches needs its own
    // synchronization.
    data::Fetcher fetcher() {
        return [this](const std::string& address, const data::ByteRequest& request,
                      data::FetchReplyFn reply) {
            threads_.start([address, request, reply = std::move(reply)]() mutable {
                reply(fetch(address, request));
            });
        };
    }

    // Joins every thread, those started by replies of joined ones included.
    void join() { threads_.join(); }

    static data::FetchReply fetch(const std::string& address, const data::ByteRequest& request) {
        using data::ByteRequest;
        using data::FetchFailure;
        CURL* curl = curl_easy_init();
        if (!curl) return FetchFailure::other("curl could not start");
        Answer answer;
        std::string range;
        // The request's end is exclusive but HTTP's is inclusive: first 0 and second 100 give
        // "0-99". This needs second above first. For a tail, first holds the count of bytes wanted
        // from the end, so 8 gives "-8".
        if (request.kind == ByteRequest::Kind::Range) {
            range = std::to_string(request.first) + "-" + std::to_string(request.second - 1);
        } else if (request.kind == ByteRequest::Kind::Tail) {
            range = "-" + std::to_string(request.first);
        }
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        // Keeps libcurl from using signals, which would affect the whole process while several
        // threads are transferring.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        // A Whole request leaves the range empty and sends no Range header.
        if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlFetcher::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlFetcher::on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        // The status must be read before cleanup, which destroys the handle.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        // Checked before the status, because a transfer that breaks midway can already have a 200
        // or 206 and only part of its body.
        if (rc != CURLE_OK) return FetchFailure::other(address + ": " + curl_easy_strerror(rc));
        if (status == 416) return FetchFailure::past_end();
        if (status == 200) {
            if (request.kind != ByteRequest::Kind::Whole) return FetchFailure::no_ranges();
            // The body is a member converted to another return type, so without the explicit move
            // it would be copied.
            return std::move(answer.body);
        }
        if (status != 206 || request.kind == ByteRequest::Kind::Whole) {
            return FetchFailure::other(address + ": HTTP status " + std::to_string(status));
        }
        if (auto wrong = check_partial(request, answer))
            return FetchFailure::other(address + ": " + *wrong);
        return std::move(answer.body);
    }

  private:
    struct Answer {
        std::vector<std::uint8_t> body;
        std::string content_range;
    };

    // curl delivers the body in pieces, so each call appends. Returning any count other than the
    // one received would make curl abort the transfer.
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
        auto* a = static_cast<Answer*>(user);
        a->body.insert(a->body.end(), data, data + size * n);
        return size * n;
    }

    // Called with one header line at a time, not null-terminated. Header names ignore case, so the
    // name is lowered before comparing. If the header occurs again, the last value stays.
    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
        auto* a = static_cast<Answer*>(user);
        std::string line(data, size * n);
        const std::string name = "content-range:";
        if (line.size() > name.size()) {
            std::string lead = line.substr(0, name.size());
            for (char& c : lead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lead == name) {
                std::string value = line.substr(name.size());
                while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
                    value.erase(0, 1);
                // Removes the line ending too, without which the total would fail to parse to the
                // end of the string.
                while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
                    value.pop_back();
                a->content_range = value;
            }
        }
        return size * n;
    }

    // "bytes a-b/total" (total may be "*").
    struct ContentRange {
        // Both ends are inclusive, and total is empty when the server gives "*".
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::optional<std::uint64_t> total;
    };
    // "bytes 0-99/1234" gives 0, 99 and 1234. Missing digits, numbers too large for 64 bits, a
    // last below first, or characters after the total all give no result.
    static std::optional<ContentRange> parse_content_range(const std::string& s) {
        if (s.rfind("bytes ", 0) != 0) return std::nullopt;
        const char* p = s.data() + 6;
        const char* end = s.data() + s.size();
        ContentRange cr;
        auto r = std::from_chars(p, end, cr.first);
        // The end test has to come before the dereference, as the number may be the last thing in
        // the string.
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-') return std::nullopt;
        r = std::from_chars(r.ptr + 1, end, cr.last);
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != '/' || cr.last < cr.first)
            return std::nullopt;
        if (std::string_view(r.ptr + 1, end) != "*") {
            std::uint64_t total = 0;
            auto t = std::from_chars(r.ptr + 1, end, total);
            if (t.ec != std::errc() || t.ptr != end) return std::nullopt;
            cr.total = total;
        }
        return cr;
    }

    // Why a 206 answer is not the bytes asked for, or none.
    static std::optional<std::string> check_partial(const data::ByteRequest& request,
                                                    const Answer& a) {
        const auto cr = parse_content_range(a.content_range);
        if (!cr)
            return "a partial answer without a readable Content-Range (\"" + a.content_range +
                   "\")";
        std::uint64_t want_first = request.first;
        std::uint64_t want_last = request.second - 1;
        if (request.kind == data::ByteRequest::Kind::Tail) {
            if (!cr->total) return std::string("a tail answer without the file's length");
            // A tail longer than the file is clamped to its start: 100 bytes of a 40-byte file
            // means 0-39.
            want_first = *cr->total - std::min(request.first, *cr->total);
            want_last = *cr->total - 1;
        }
        const std::string named = "the server answered " + a.content_range + " for bytes " +
                                  std::to_string(want_first) + "-" + std::to_string(want_last);
        if (cr->first != want_first || cr->last > want_last) return named;
        // Fewer bytes than asked only where the file ends.
        if (cr->last < want_last && (!cr->total || cr->last + 1 != *cr->total)) return named;
        if (cr->total && cr->last >= *cr->total) return named;
        // The header is only a claim, so the body is counted as well. With inclusive ends, 0-59
        // needs 60 bytes.
        if (a.body.size() != cr->last - cr->first + 1) {
            return "the server sent " + std::to_string(a.body.size()) + " bytes for " +
                   a.content_range;
        }
        return std::nullopt;
    }

    FetchThreads threads_;
};

}  // namespace orvella::tests
