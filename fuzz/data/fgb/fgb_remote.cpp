// FlatGeobuf bytes served as a file read by web address, in process: every
// attempt runs against the bytes fetched so far, and what it wanted is stored
// from the input before the next one, as the fetch machinery would. Whatever
// the bytes, opening and querying end within a bounded number of rounds with
// a result or a clear error, never a crash or an outsized allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/fgb/source.hpp"
#include "data/remote/remote.hpp"

namespace od = orvella::data;
using orvella::data::fgb::FlatGeobufSource;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool acceptable(const od::DataError& e) {
    if (e.kind() == od::DataError::Kind::UnsupportedFileType) return true;
    return e.kind() == od::DataError::Kind::Message &&
           (e.text().rfind("FlatGeobuf: ", 0) == 0 || od::remote_read::is_pending(e));
}

// Stores what the attempt wanted from `data`; false when it wanted nothing.
bool serve(od::RemoteFile& file, std::uint64_t read_id, const std::uint8_t* data,
           std::size_t size) {
    const auto wanted = file.take_wanted(read_id);
    for (const od::ByteRequest& r : wanted) {
        if (r.kind == od::ByteRequest::Kind::Range) {
            // Past the end a server refuses the range; the file's end is
            // what that tells.
            if (r.first >= size) {
                file.store(size, 1, {});
                continue;
            }
            const std::uint64_t end = std::min<std::uint64_t>(std::max(r.second, r.first), size);
            file.store(r.first, r.second - r.first,
                       std::vector<std::uint8_t>(data + r.first, data + end));
        } else {
            const std::uint64_t n = r.kind == od::ByteRequest::Kind::Tail
                                        ? std::min<std::uint64_t>(r.first, size)
                                        : size;
            file.store_tail(r.kind == od::ByteRequest::Kind::Tail ? r.first : size + 1,
                            std::vector<std::uint8_t>(data + size - n, data + size));
        }
    }
    return !wanted.empty();
}

// Runs `op` until an attempt wants nothing more (at most 64 rounds).
template <class F>
auto drive(od::RemoteFile& file, const std::uint8_t* data, std::size_t size, F op) {
    const std::uint64_t id = od::remote::next_read_id();
    od::remote::ReadIdScope scope(id);
    auto result = op();
    for (int round = 0; round < 64 && serve(file, id, data, size); ++round) result = op();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto file = std::make_shared<od::RemoteFile>("https://fuzz.example/f.fgb");
    auto opened =
        drive(*file, data, size, [&] { return FlatGeobufSource::open_remote(file, "fuzz"); });
    if (const auto* e = std::get_if<od::DataError>(&opened)) {
        check(acceptable(*e));
        return 0;
    }
    const FlatGeobufSource& s = std::get<FlatGeobufSource>(opened);
    check(s.info().has_index);
    check(s.remote_file() == file);
    const orvella::geom::Extent world{-180, -90, 180, 90};
    const od::FeatureQuery queries[] = {{std::nullopt, 1000},
                                        {std::nullopt, 0},
                                        {world, 3},
                                        {orvella::geom::Extent{0, 0, 5, 5}, 100}};
    for (const od::FeatureQuery& q : queries) {
        auto r = drive(*file, data, size, [&] { return s.query(q); });
        if (const auto* e = std::get_if<od::DataError>(&r)) {
            check(acceptable(*e));
            continue;
        }
        const auto& result = std::get<od::FeatureQueryResult>(r);
        check(result.features.size() <= std::max<std::uint64_t>(q.limit, 1));
        for (const od::Feature& f : result.features) {
            check(f.id >= 1);
            check(f.attrs.size() == s.info().fields.size());
            if (q.extent) check(od::FeatureQuery::matches(*f.geometry, q));
        }
    }
    return 0;
}
