// The source record of a layer read in place and how it is opened.
#include "map/source.hpp"

#include <filesystem>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/db/address.hpp"
#include "data/io/paths.hpp"
#include "data/io/registry.hpp"
#include "data/io/sources.hpp"
#include "data/io/vector_io.hpp"
#include "data/provider.hpp"
#include "data/remote/remote.hpp"
#include "map/layer.hpp"

namespace orvella::map {

namespace {

// A function-local static is built on first use, so openers can be installed even while other
// static objects are still being set up.
std::mutex& openers_mutex() {
    static std::mutex m;
    return m;
}
// Touch this slot only with openers_mutex held, as openers() and set_source_openers do.
SourceOpeners& openers_slot() {
    static SourceOpeners o;
    return o;
}
// Returns a copy, so the openers run without the lock: a slow connection does not hold up
// set_source_openers, and an opener may call it without a deadlock.
SourceOpeners openers() {
    std::lock_guard lock(openers_mutex());
    return openers_slot();
}

std::atomic<std::uint64_t> g_reads_finished{0};
std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
// Held through a shared pointer so that a hook which is running stays alive when another replaces
// it.
std::shared_ptr<std::function<void()>>& hook_slot() {
    static std::shared_ptr<std::function<void()>> h;
    return h;
}

using OpenResult = std::variant<std::shared_ptr<data::FeatureProvider>, std::string>;

// The error is reduced to its text and its kind is lost, so a result that came this way cannot say
// that a password is needed.
OpenResult shared_or_text(data::ProviderResult r) {
    if (auto* e = std::get_if<data::DataError>(&r)) return e->to_text();
    return std::shared_ptr<data::FeatureProvider>(
        std::get<std::unique_ptr<data::FeatureProvider>>(std::move(r)));
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// These two texts steer open_by_address, which looks for them inside error messages. If the
// wording of the errors and of these constants drifts apart, an address that could still be opened
// is reported as failed.
constexpr std::string_view kCannotReadInPlace = "can't be read in place";
constexpr std::string_view kWaitingForBytes = "waiting for the file's bytes";

// The wording of a fetch failure that carries no text of its own.
std::string failure_wording(const data::FetchFailure& f) {
    switch (f.kind) {
        case data::FetchFailure::Kind::Dropped:
            return "dropped: the view moved on";
        case data::FetchFailure::Kind::PastEnd:
            return "the last bytes asked for past the end of the file";
        case data::FetchFailure::Kind::NoRanges:
            return "the server doesn't answer byte-range requests";
        case data::FetchFailure::Kind::Other:
            return f.message;
    }
    return f.message;
}

// Downloads the whole file (its server refuses byte ranges) and opens it from
// memory into `pending`.
void download_whole(SourceLayer& source, const std::string& address,
                    std::shared_ptr<PendingOpen> pending) {
    // Recorded before the fetch begins, so the next call of open_source finds the request and
    // polls it instead of starting another.
    source.pending_open = pending;
    const std::string name = data::address_file_name(address);
    // The callback captures copies and the shared record, never `source`, because the layer may be
    // moved or destroyed before the reply arrives.
    data::remote::fetch_whole(
        address, [pending, address, name, table = source.table](data::FetchReply reply) mutable {
            PendingOpen::State state;
            // Whatever goes wrong must end as a state. An exception that got past this point would
            // leave the record waiting and the layer without an answer.
            try {
                if (auto* failure = std::get_if<data::FetchFailure>(&reply)) {
                    // Only this kind brings its own message; the others get a fixed wording in
                    // parentheses.
                    if (failure->kind == data::FetchFailure::Kind::Other) {
                        state = address + ": " + failure->message;
                    } else {
                        state = address + ": couldn't be downloaded (" + failure_wording(*failure) +
                                ")";
                    }
                } else {
                    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
                        std::get<std::vector<std::uint8_t>>(std::move(reply)));
                    auto opened = data::open_indexed_source(name, std::move(bytes), table);
                    if (auto* e = std::get_if<data::DataError>(&opened)) {
                        state = address + ": " + e->to_text();
                    } else {
                        state = PendingOpen::Ready(
                            std::get<std::unique_ptr<data::FeatureProvider>>(std::move(opened)));
                    }
                }
            } catch (...) {
                state = address + ": " + std::string(kReadFailedUnexpectedly);
            }
            // The state is set before the notification, so a hook that looks at once finds the
            // answer.
            pending->set(std::move(state));
            notify_read_finished();
        });
}

// Step of opening a web address; nothing when the address is not streamable.
std::optional<base::Result<void>> open_by_address(SourceLayer& source) {
    // None tells open_source to go on with the other kinds of source; a result ends the opening
    // there. Success may also mean that the answer is still awaited, so callers have to look at
    // `handle` and `pending_open` too.
    if (!source.path || !data::is_streamable_address(*source.path)) return std::nullopt;
    const std::string address = *source.path;
    // A request is already under way, so this call only polls it. The state is copied once, and
    // the branches below judge that copy.
    if (source.pending_open) {
        auto pending = source.pending_open;
        PendingOpen::State state = pending->get();
        if (auto* text = std::get_if<std::string>(&state);
            text && contains(*text, kCannotReadInPlace)) {
            // The same record is used again for the download. Left as it was, its old text would
            // make the next poll start a second download.
            pending->set(PendingOpen::Waiting{});
            download_whole(source, address, pending);
            return base::Result<void>{};
        }
        if (std::holds_alternative<PendingOpen::Waiting>(state)) return base::Result<void>{};
        // Cleared before the answer is applied, so a later call starts afresh instead of finding a
        // finished request.
        source.pending_open.reset();
        if (auto* ready = std::get_if<PendingOpen::Ready>(&state))
            return source.apply_open_result(*ready);
        return source.apply_open_result(std::get<std::string>(state));
    }
    // First call for this address: it either opens at once, needs the whole file, has to wait for
    // bytes, or fails for good.
    auto file = data::remote::file(address);
    auto opened = data::open_remote_source(file);
    if (std::holds_alternative<std::unique_ptr<data::FeatureProvider>>(opened))
        return source.apply_open_result(shared_or_text(std::move(opened)));
    const std::string text = std::get<data::DataError>(opened).to_text();
    if (contains(text, kCannotReadInPlace)) {
        download_whole(source, address, std::make_shared<PendingOpen>());
        return base::Result<void>{};
    }
    if (contains(text, kWaitingForBytes)) {
        auto pending = std::make_shared<PendingOpen>();
        source.pending_open = pending;
        // As with the download, only the shared record is captured, so the reply may arrive after
        // the layer is gone.
        data::start_address_source_open(
            address,
            [pending](std::variant<std::shared_ptr<data::FeatureProvider>, data::DataError> r) {
                if (auto* e = std::get_if<data::DataError>(&r))
                    pending->set(e->to_text());
                else
                    pending->set(std::get<std::shared_ptr<data::FeatureProvider>>(std::move(r)));
                notify_read_finished();
            });
        return base::Result<void>{};
    }
    return source.apply_open_result(text);
}

// With the error_code form a path that cannot be examined counts as missing and nothing is thrown.
bool path_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

// ---- shared records ----

void ReadSlot::store(Outcome outcome) {
    Outcome old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(outcome_, std::move(outcome));
    }
    // A replaced view is freed outside the lock.
}

// Leaves Pending behind, so each outcome is handed out once and a second call before the next
// store gets Pending.
ReadSlot::Outcome ReadSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcome_, Pending{});
}

// Returns a copy, which the caller can examine while another thread sets a new state. A ready
// provider is shared by the copy, not duplicated.
PendingOpen::State PendingOpen::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void PendingOpen::set(State state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

// ---- the record ----

bool SourceLayer::operator==(const SourceLayer& o) const {
    // Comparing the pointers first spares a byte comparison when both records share one buffer.
    // Separate buffers with equal bytes also count as the same, while one present and one absent
    // do not.
    const bool same_bytes =
        embedded == o.embedded || (embedded && o.embedded && *embedded == *o.embedded);
    // Run-time state such as `handle`, `pending_open` and `last_error` is left out, so an opened
    // and an unopened record of the same source are equal.
    return path == o.path && file_name == o.file_name && table == o.table &&
           shapefile_crs == o.shapefile_crs && same_bytes && gdal == o.gdal && duckdb == o.duckdb &&
           postgis == o.postgis && mysql == o.mysql && sqlserver == o.sqlserver;
}

// The provider is stored as the handle directly, without going through open_source; the origin is
// kept so that the layer can be opened again later.
SourceLayer SourceLayer::from_postgis(PostgisOrigin origin,
                                      std::shared_ptr<data::FeatureProvider> provider) {
    SourceLayer s;
    s.postgis = std::move(origin);
    s.handle = std::move(provider);
    return s;
}
SourceLayer SourceLayer::from_mysql(MysqlOrigin origin,
                                    std::shared_ptr<data::FeatureProvider> provider) {
    SourceLayer s;
    s.mysql = std::move(origin);
    s.handle = std::move(provider);
    return s;
}
// If more than one origin were set, the order here matches that of open_source. The pointer leads
// into this record, so it must not outlive it or a change of that origin.
const DatabaseOrigin* SourceLayer::database_origin() const {
    if (postgis) return &*postgis;
    if (mysql) return &*mysql;
    if (sqlserver) return &*sqlserver;
    return nullptr;
}

SourceLayer SourceLayer::from_sqlserver(SqlServerOrigin origin,
                                        std::shared_ptr<data::FeatureProvider> provider) {
    SourceLayer s;
    s.sqlserver = std::move(origin);
    s.handle = std::move(provider);
    return s;
}

// Success replaces the handle and clears the error and the view coverage, which belonged to the
// former provider. Failure records the text but leaves an existing handle in place, which is why
// reopen drops the handle first.
base::Result<void> SourceLayer::apply_open_result(OpenResult result) {
    if (auto* p = std::get_if<std::shared_ptr<data::FeatureProvider>>(&result)) {
        handle = std::move(*p);
        view_coverage = ViewCoverage::None;
        last_error.reset();
        return {};
    }
    last_error = std::get<std::string>(result);
    return base::fail(*last_error);
}

void SourceLayer::wait_open(std::chrono::nanoseconds span) {
    const auto start = std::chrono::steady_clock::now();
    // open_source serves as the poll here: once the answer is in, it clears `pending_open` and
    // sets either the handle or the error, and the loop ends.
    while (pending_open && !handle && !last_error) {
        // Checked before sleeping, so a span of zero returns at once. The wait can run over by one
        // sleep and one poll.
        if (std::chrono::steady_clock::now() - start >= span) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)Layer::open_source(*this);
    }
}

// Forgets what was read but not the way to read it: the handle stays, so the next read needs no
// new opening.
void SourceLayer::reset_view() {
    view_coverage = ViewCoverage::None;
    read_slot.reset();
    loaded_view.reset();
    bytes_per_feature = 0;
}

base::Result<void> SourceLayer::reopen() {
    handle.reset();
    // Without this an address would be answered from the earlier request. The callback of that
    // request still writes to its own record, which this layer no longer reads.
    pending_open.reset();
    last_error.reset();
    needs_password = false;
    cancel_read();
    return Layer::open_source(*this);
}

// The caller shares ownership, so the provider stays usable for it even if reopen drops the handle
// meanwhile.
std::shared_ptr<data::FeatureProvider> SourceLayer::chunked_provider() const {
    if (handle && handle->supports_chunks()) return handle;
    return nullptr;
}

base::Result<std::string> DuckdbOrigin::reexport() const {
    if (!table || !database)
        return base::fail(
            "the query's result is no longer in the cache: run the query again (Add Data From "
            "SQL)");
    // Which addresses are PostgreSQL connections, and making the result
    // again, belong to the DuckDB bridge that installs the opener.
    const SourceOpeners o = openers();
    // The function is empty until set_source_openers has installed one, and calling an empty
    // std::function would throw.
    if (!o.duckdb_reexport)
        return base::fail("DuckDB is not available to make the table's result again");
    return o.duckdb_reexport(*this);
}

std::pair<std::string, bool> connect_again_message(const std::string& error, bool missing_sign_in) {
    return {error + " (connect again with Add Data › Database…, giving its password)",
            missing_sign_in};
}

SourceOpenOutcome SourceOpenOutcome::from_error(const data::DataError& e) {
    SourceOpenOutcome out;
    out.error = e.to_text();
    // The kind is turned into a flag here because the text alone would not carry it. The provider
    // stays empty, which open_source takes as failure.
    out.needs_password = e.kind() == data::DataError::Kind::PasswordRequired;
    return out;
}

// Replaces the whole set and merges nothing: to add one opener, take source_openers(), fill it in
// and pass it back.
void set_source_openers(SourceOpeners o) {
    std::lock_guard lock(openers_mutex());
    openers_slot() = std::move(o);
}

SourceOpeners source_openers() {
    return openers();
}

void notify_read_finished() {
    // Counted before the hook runs, so a hook that calls reads_finished sees this read included.
    g_reads_finished.fetch_add(1, std::memory_order_relaxed);
    // Only the pointer is copied under the lock. The hook runs outside it, so it may call
    // set_read_finished_hook itself without a deadlock.
    std::shared_ptr<std::function<void()>> hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = hook_slot();
    }
    if (hook && *hook) {
        try {
            (*hook)();
        } catch (...) {
            // A host's redraw failing must not end a reader.
        }
    }
}

std::uint64_t reads_finished() {
    // Relaxed order is enough for a bare count; the results themselves pass through the mutexes of
    // PendingOpen and ReadSlot.
    return g_reads_finished.load(std::memory_order_relaxed);
}

void set_read_finished_hook(std::function<void()> hook) {
    // An empty function becomes a null pointer, which is how a hook is removed.
    auto shared = hook ? std::make_shared<std::function<void()>>(std::move(hook)) : nullptr;
    std::lock_guard lock(hook_mutex());
    hook_slot() = std::move(shared);
}

// ---- opening ----

base::Result<void> Layer::open_source(SourceLayer& source) {
    // A web address is settled here, before any other origin in the record is looked at.
    if (auto by_address = open_by_address(source)) return *by_address;

    // Starts as an empty text, which counts as a failure until a branch puts something else in.
    std::variant<std::shared_ptr<data::FeatureProvider>, std::string> result = std::string();
    bool needs_password = false;
    const SourceOpeners o = openers();
    // Generic because each origin has its own type and opener. It writes to `result` and
    // `needs_password` by reference.
    auto from_database = [&](const auto& origin, const auto& opener, const char* kind) {
        if (!opener) {
            result = data::db::live_database_refusal(
                data::db::connection::database_name(
                    data::db::connection::parse_address(origin.database)),
                kind);
            return;
        }
        SourceOpenOutcome out = opener(origin);
        needs_password = out.needs_password;
        // A provider wins over any error text; the error is used only when there is no provider.
        if (out.provider)
            result = std::move(out.provider);
        else
            result = std::move(out.error);
    };

    // The first source found decides: database origins, then embedded bytes, then the path.
    if (source.postgis) {
        from_database(*source.postgis, o.postgis, "PostgreSQL");
    } else if (source.mysql) {
        from_database(*source.mysql, o.mysql, "MySQL");
    } else if (source.sqlserver) {
        from_database(*source.sqlserver, o.sqlserver, "SQL Server");
    } else if (source.embedded) {
        result = shared_or_text(data::open_indexed_source(
            source.file_name.value_or("layer.parquet"), source.embedded, source.table));
    } else if (!source.path) {
        result = std::string("the layer has no source");
    } else {
        const std::string path = *source.path;
        // A shapefile whose coordinates were given a system of the user's
        // choosing keeps it over whatever its .prj says: a set of side files
        // read in place that takes an override opens through its format.
        const data::FormatDescriptor* format =
            source.shapefile_crs ? data::io::registry().by_name(path) : nullptr;
        // All four conditions must hold, since the override is passed only through source_path;
        // otherwise the file opens the general way.
        if (format && format->caps.side_files && format->caps.reads_in_place &&
            format->caps.crs_override && format->source_path) {
            data::format::OpenOptions options;
            // Points into `source` and is not copied here, so the override must stay unchanged
            // during the call.
            options.crs = &*source.shapefile_crs;
            options.name = data::file_stem(path).value_or("layer");
            result = shared_or_text(format->source_path(path, options));
        } else
            result = shared_or_text(data::open_chunked_source(path, source.table));
        const bool failed = std::holds_alternative<std::string>(result);
        // The file is made again only when it is gone. One that exists but does not open keeps its
        // own error, which a new conversion would hide.
        if (failed && source.gdal && !path_exists(path)) {
            if (!o.gdal_convert) {
                result = source.gdal->path + ": GDAL is not available to convert the file again";
            } else if (auto made = o.gdal_convert(*source.gdal); !made) {
                // A conversion can end in three ways: an error, success without a file because
                // there are no features, or the path of the new file.
                result = made.error();
            } else if (!*made) {
                result = source.gdal->path + ": the layer has no features";
            } else {
                result = shared_or_text(data::open_chunked_source(**made, std::nullopt));
                // The path changes only once the new file has opened. Otherwise the old path
                // stays, and a later call that still finds it missing converts again.
                if (std::holds_alternative<std::shared_ptr<data::FeatureProvider>>(result))
                    source.path = **made;
            }
        } else if (failed && source.duckdb && !path_exists(path)) {
            // The same steps as for GDAL, except that reexport gives either an error or a path,
            // with no case for an empty result.
            auto made = source.duckdb->reexport();
            if (!made) {
                result = made.error();
            } else {
                result = shared_or_text(data::open_chunked_source(*made, std::nullopt));
                if (std::holds_alternative<std::shared_ptr<data::FeatureProvider>>(result))
                    source.path = *made;
            }
        }
    }

    // The flag is kept only along with a failure, so a layer that opened never asks for a
    // password.
    source.needs_password = needs_password && std::holds_alternative<std::string>(result);
    return source.apply_open_result(std::move(result));
}

// The dataset gets the provider's name, geometry type and fields but no features. Without a
// handle, as while an address is still loading, it is a placeholder named "layer" with no fields.
Layer Layer::from_source(SourceLayer source, std::uint32_t id) {
    data::Dataset ds;
    if (source.handle) {
        const data::SourceInfo& info = source.handle->info();
        ds = data::Dataset(info.name, info.geometry_type, info.fields);
        // A system that does not parse is passed over, and the dataset keeps the one it was built
        // with.
        if (auto crs = data::Crs::parse(info.crs)) ds.crs = std::move(*crs);
    } else {
        ds = data::Dataset("layer", geom::GeometryType::None, {});
    }
    // The first origin present names the source, so a path comes before the file a conversion was
    // made from, and a database address comes last.
    if (source.path)
        ds.source = source.path;
    else if (source.gdal)
        ds.source = source.gdal->path;
    else if (source.duckdb && source.duckdb->database)
        ds.source = source.duckdb->database;
    else if (const DatabaseOrigin* origin = source.database_origin())
        ds.source = origin->database;
    ds.crs_incomplete = false;
    ds.features_from_source = true;
    Layer l = Layer::from_dataset(id, std::move(ds));
    // Moved last, because the lines above still read from `source`.
    l.source = std::move(source);
    return l;
}

}  // namespace orvella::map
