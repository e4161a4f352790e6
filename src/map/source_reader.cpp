// Reading views of layer sources away from the map's thread, and whole-layer
// reads.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <thread>
#include <utility>

#include "data/io/sources.hpp"
#include "data/provider.hpp"
#include "data/remote/remote.hpp"
#include "map/layer.hpp"
#include "map/source.hpp"

namespace orvella::map {

namespace {

// Default caps on features per view read, used when the layer's own feature_limit is 0: the lower
// one for a source read by byte ranges, the higher one for the rest.
constexpr std::uint64_t kRemoteFeatureLimit = 60000;
constexpr std::uint64_t kLocalFeatureLimit = 250000;
// Longest time take_read_result blocks when asked to wait. Passing it ends the waiting, not the
// read.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// What a reader thread is handed; it owns all of it.
struct ReadJob {
    data::FeatureQuery query;
    std::optional<std::size_t> field_count;
    MapProjection projection;
    // Shared ownership keeps the provider alive until the read ends, even if the layer drops or
    // replaces its handle meanwhile.
    std::shared_ptr<data::FeatureProvider> provider;
    std::uint64_t budget = 0;
    std::uint64_t bytes_per_feature = 0;
    bool wait_mode = false;
    // Set only for a read on a reader thread. It stays null on the remote and wait paths, which
    // store the outcome themselves.
    std::shared_ptr<ReadSlot> slot;
};

// Turns each way a read can end into an outcome a slot can hold: a result, or a text for a failure
// or an exception. It never returns Pending, so a poller that sees Pending knows the read hasn't
// reported yet.
ReadSlot::Outcome run_read(const ReadJob& job) {
    try {
        auto r = read_view(*job.provider, job.query, job.budget, job.field_count, job.projection,
                           job.bytes_per_feature, job.wait_mode);
        if (auto* text = std::get_if<std::string>(&r)) return std::move(*text);
        return std::get<ReadResult>(std::move(r));
    } catch (...) {
        return std::string(kReadFailedUnexpectedly);
    }
}

// The reader threads. A thread is joined once it has finished (the next start
// reaps it) or at exit, so no reader is left running while the program's data
// is torn down.
class ReaderThreads {
  public:
    static ReaderThreads& instance() {
        static ReaderThreads threads;
        return threads;
    }

    // Starts `body` on a new thread; the error text when it can't be started.
    std::optional<std::string> start(std::function<void()> body) {
        // Must come before the lock below: reap takes the same mutex, which is not recursive.
        reap();
        std::lock_guard lock(mutex_);
        auto entry = std::make_shared<Entry>();
        try {
            // The thread holds its own share of the entry, so the done flag it sets at the end
            // exists however the list changes.
            entry->thread = std::thread([entry, body = std::move(body)]() mutable {
                pthread_setname_np(pthread_self(), "orvella-source");
                try {
                    body();
                } catch (...) {
                    // The body reports its own failures; nothing may end the process.
                }
                // Set last, after the body has returned or thrown, so a join made on seeing it
                // waits only for the thread to wind up.
                entry->done.store(true);
            });
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        // Listed only once the thread member is assigned, and under the mutex, so reap can't meet
        // an entry that is half set up.
        entries_.push_back(std::move(entry));
        return std::nullopt;
    }

    void join_all() {
        std::list<std::shared_ptr<Entry>> all;
        {
            std::lock_guard lock(mutex_);
            // The list is emptied under the lock and joined outside it, so a long read doesn't
            // hold the mutex. A thread started after the swap is not waited for by this call.
            all.swap(entries_);
        }
        for (auto& e : all)
            if (e->thread.joinable() && e->thread.get_id() != std::this_thread::get_id())
                e->thread.join();
    }

    // Destroying a std::thread that is still joinable ends the process, so the threads are joined
    // before the list goes.
    ~ReaderThreads() { join_all(); }

  private:
    struct Entry {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // Moves finished entries out under the lock and joins them after releasing it. Threads still
    // running are left alone, so a start never waits for another read to complete.
    void reap() {
        std::list<std::shared_ptr<Entry>> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                if ((*it)->done.load()) {
                    finished.push_back(std::move(*it));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& e : finished)
            if (e->thread.joinable()) e->thread.join();
    }

    // Guards entries_ only. The done flag is atomic because reader threads set it without this
    // lock.
    std::mutex mutex_;
    std::list<std::shared_ptr<Entry>> entries_;
};

// Clamps an extent to longitude -180..180 and latitude -90..90.
geom::Extent clamp_lonlat(geom::Extent e) {
    // Each edge is clamped on its own, so an extent wholly outside the range collapses onto the
    // border: longitudes 190..200 become 180..180.
    e.min_x = std::clamp(e.min_x, -180.0, 180.0);
    e.max_x = std::clamp(e.max_x, -180.0, 180.0);
    e.min_y = std::clamp(e.min_y, -90.0, 90.0);
    e.max_y = std::clamp(e.max_y, -90.0, 90.0);
    return e;
}

// Touching edges count as inside, so an extent holds itself.
bool holds(const geom::Extent& outer, const geom::Extent& inner) {
    return outer.min_x <= inner.min_x && outer.min_y <= inner.min_y && outer.max_x >= inner.max_x &&
           outer.max_y >= inner.max_y;
}

double area(const geom::Extent& e) {
    return (e.max_x - e.min_x) * (e.max_y - e.min_y);
}

// The body of a reader thread: the read, its outcome into the slot, then the
// signal that data arrived.
void run_view_read_job(ReadJob job) {
    ReadSlot::Outcome outcome = run_read(job);
    // Stored before the signal, so whoever reacts to the signal finds the outcome in the slot.
    job.slot->store(std::move(outcome));
    job.slot.reset();
    notify_read_finished();
}

}  // namespace

void join_layer_readers() {
    ReaderThreads::instance().join_all();
}

// Takes one of three paths: the remote driver, this thread, or a reader thread. Each read gets a
// new slot, so a late outcome of an earlier read lands in the old slot and can't be mistaken for
// this one's.
void start_layer_reader(SourceLayer& source, const geom::Extent& extent, bool wait) {
    source.loaded_view.reset();
    if (!source.handle) return;
    const bool remote = source.handle->remote_file() != nullptr;
    ReadJob job;
    job.query.extent = extent;
    // A limit set on the layer wins over both defaults: 5000 stays 5000, while 0 gives 60000 for a
    // remote source and 250000 for a local one.
    job.query.limit = source.feature_limit != 0 ? source.feature_limit
                      : remote                  ? kRemoteFeatureLimit
                                                : kLocalFeatureLimit;
    job.budget = source.budget != 0 ? source.budget : kMapViewBudget;
    job.field_count = source.field_count;
    job.projection = source.projection.value_or(MapProjection::web_mercator());
    job.provider = source.handle;
    job.bytes_per_feature = source.bytes_per_feature;
    job.wait_mode = source.wait_mode;
    auto slot = std::make_shared<ReadSlot>(extent);

    // Tested before `wait`, so a remote read goes through the driver even when the caller wants to
    // wait; the outcome is then picked up by polling the slot.
    if (remote) {
        auto file = source.handle->remote_file();
        // The attempt may run more than once, so the job is shared as const and each attempt
        // starts from the same query and settings.
        auto shared_job = std::make_shared<const ReadJob>(job);
        data::remote::read_with<ReadResult>(
            file,
            [shared_job]() -> data::remote::RemoteResult<ReadResult> {
                // The driver fetches what an attempt wanted and runs it again;
                // a failed attempt that wanted nothing is the answer.
                ReadSlot::Outcome r = run_read(*shared_job);
                if (auto* text = std::get_if<std::string>(&r))
                    return data::DataError::message(std::move(*text));
                return std::get<ReadResult>(std::move(r));
            },
            [slot](data::remote::RemoteResult<ReadResult> r) {
                if (auto* e = std::get_if<data::DataError>(&r))
                    slot->store(e->to_text());
                else
                    slot->store(std::get<ReadResult>(std::move(r)));
                notify_read_finished();
            },
            data::remote::next_read_id(), 0);
        // The callback has its own share of the slot, so an outcome stored before this line is not
        // lost.
        source.read_slot = std::move(slot);
        return;
    }
    if (wait) {
        // The slot is filled before the source gets it, so the next take_read_result finds the
        // outcome at its first poll.
        slot->store(run_read(job));
        source.read_slot = std::move(slot);
        return;
    }
    job.slot = slot;
    auto error = ReaderThreads::instance().start(
        [job = std::move(job)]() mutable { run_view_read_job(std::move(job)); });
    if (error) {
        // Recorded as a complete view with no features, so view_holds accepts this extent and the
        // map doesn't start the same failing read again for each view inside it.
        source.last_error = "couldn't start reading the layer: " + *error;
        source.view_extent = extent;
        source.view_total = 0;
        source.view_count = 0;
        source.view_coverage = ViewCoverage::Complete;
        source.selected_ids.clear();
        return;
    }
    source.read_slot = std::move(slot);
}

// Polls the slot and moves a finished outcome into the layer's view state. Without a slot it
// reports Nothing. A result or a failure releases the slot, so each outcome is handed out once.
SourceLayer::Taken SourceLayer::take_read_result(bool wait) {
    Taken out;
    if (!read_slot) return out;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        ReadSlot::Outcome got = read_slot->take();
        if (auto* text = std::get_if<std::string>(&got)) {
            // Copied, because request() returns a reference into the slot released on the next
            // line.
            const geom::Extent request = read_slot->request();
            read_slot.reset();
            loaded_view.reset();
            selected_ids.clear();
            last_error = *text;
            view_extent = request;
            view_total = 0;
            view_count = 0;
            // A failed read also counts as covering its extent, which keeps read_needed from
            // asking for it again at once.
            view_coverage = ViewCoverage::Complete;
            out.kind = TakeKind::Failed;
            out.error = std::move(*text);
            out.request = request;
            return out;
        }
        if (auto* result = std::get_if<ReadResult>(&got)) {
            const geom::Extent request = read_slot->request();
            read_slot.reset();
            // Kept for the next read, whose job takes it from the source.
            bytes_per_feature = result->view.bytes_per_feature;
            // The view and the feature count are taken here, before the result is moved into `out`
            // below.
            loaded_view = result->view;
            view_extent = request;
            view_total = result->total;
            view_count = result->features.size();
            view_coverage = result->complete ? ViewCoverage::Complete : ViewCoverage::Partial;
            last_error.reset();
            out.kind = TakeKind::Loaded;
            out.request = request;
            out.result = std::move(*result);
            return out;
        }
        if (!wait) {
            out.kind = TakeKind::Running;
            return out;
        }
        // Checked after a take, so an outcome that is ready is never reported as a timeout. The
        // slot and view state stay, so a later call can still pick up the read.
        if (std::chrono::steady_clock::now() - start >= kWaitLimit) {
            selected_ids.clear();
            last_error = "reading the layer took more than a minute";
            out.kind = TakeKind::Failed;
            out.error = *last_error;
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SourceLayer::cancel_read() {
    reset_view();
    selected_ids.clear();
}

bool SourceLayer::view_holds(const geom::Extent& view) const {
    if (read_slot || view_coverage != ViewCoverage::Complete || view_extent.is_empty())
        return false;
    if (handle) {
        const geom::Extent& whole = handle->info().extent;
        // A read covering the whole source answers views reaching beyond it: with data in 0..10
        // and a read of -5..15, a view of -50..50 is held.
        if (!whole.is_empty() && holds(view_extent, whole)) return true;
    }
    // Reads are requested in clamped extents, so the view is clamped too; otherwise a view of
    // -200..200 could not be held by a read of -180..180.
    const geom::Extent clamped = clamp_lonlat(view);
    return !clamped.is_empty() && holds(view_extent, clamped);
}

std::optional<geom::Extent> SourceLayer::read_needed(const geom::Extent& view) const {
    if (view.is_empty()) return std::nullopt;
    const geom::Extent clamped = clamp_lonlat(view);
    if (clamped.is_empty()) return std::nullopt;
    if (view_coverage != ViewCoverage::None) {
        if (view_holds(view)) return std::nullopt;
        // A thinned read is kept until the view shrinks to a sixth of its area. A 10 by 10 view is
        // read as 20 by 20, area 400: 100 * 6 = 600 keeps it, but zoomed to 8 by 8, 64 * 6 = 384
        // asks for a new read with more detail.
        if (view_coverage == ViewCoverage::Partial && !view_extent.is_empty() &&
            holds(view_extent, clamped) && area(clamped) * 6 > area(view_extent))
            return std::nullopt;
    }
    // One read at a time: a view that moved meanwhile is judged again after the outcome has been
    // taken.
    if (read_slot) return std::nullopt;
    // Half the view on each side, so that panning finds it read; in wait
    // mode the view does not move and the margin only catches what is drawn
    // beyond a feature's box (strokes, markers) at the frame's edges.
    const double pad = wait_mode ? kWaitViewMargin : 0.5;
    const double half_w = (clamped.max_x - clamped.min_x) * pad;
    const double half_h = (clamped.max_y - clamped.min_y) * pad;
    // Clamped again because the padding can pass the border: 170..180 padded by 5 gives 165..185,
    // cut to 165..180.
    geom::Extent padded =
        clamp_lonlat(geom::Extent{clamped.min_x - half_w, clamped.min_y - half_h,
                                  clamped.max_x + half_w, clamped.max_y + half_h});
    if (padded.is_empty()) padded = geom::Extent{};
    return padded;
}

// ---- whole-layer reads ----

base::Result<data::Dataset> SourceLayer::read_whole() const {
    if (!handle) return base::fail("the layer's source isn't open");
    auto shared = handle;
    // The variant needs a starting value; both branches below replace this empty error.
    std::variant<data::provider::LoadedDataset, data::DataError> loaded =
        data::DataError::message("");
    if (handle->remote_file()) {
        // The shared provider's query runs through the remote read driver.
        class Waiting final : public data::FeatureProvider {
          public:
            explicit Waiting(std::shared_ptr<data::FeatureProvider> inner)
                : inner_(std::move(inner)) {}
            const data::SourceInfo& info() const override { return inner_->info(); }
            std::variant<data::FeatureQueryResult, data::DataError> query(
                const data::FeatureQuery& q) const override {
                return data::provider::query_with_remote_wait(inner_, q);
            }
            std::shared_ptr<data::RemoteFile> remote_file() const override {
                return inner_->remote_file();
            }

          private:
            std::shared_ptr<data::FeatureProvider> inner_;
        };
        loaded = data::provider::load_dataset(Waiting(shared));
        if (auto* e = std::get_if<data::DataError>(&loaded)) return base::fail(e->to_text());
    } else {
        loaded = data::provider::load_dataset(*shared);
        if (auto* e = std::get_if<data::DataError>(&loaded)) {
            const std::string text = e->to_text();
            // The case is recognised by its words, so a change to that message where it is made
            // would let the raw text through instead.
            if (text.find("waiting for the file's bytes") != std::string::npos)
                return base::fail(
                    "the web app reads a file by its address a view at a time: download it to load "
                    "it whole");
            return base::fail(text);
        }
    }
    return std::get<data::provider::LoadedDataset>(std::move(loaded)).dataset;
}

base::Result<data::Dataset> Layer::read_all_features() const {
    if (!source) return dataset;
    // Opening and waiting change the source, so they work on a copy and the layer itself stays as
    // it was.
    SourceLayer copy = *source;
    if (!copy.handle) {
        if (auto opened = Layer::open_source(copy); !opened) return base::fail(opened.error());
        copy.wait_open(std::chrono::seconds(30));
        if (!copy.handle) {
            if (copy.last_error) return base::fail(*copy.last_error);
            return base::fail("the layer's source is still opening: try again once it has opened");
        }
    }
    auto read = copy.read_whole();
    if (!read) return read;
    const std::uint64_t limit = data::kMaxViewFeatures;
    const std::uint64_t got = read->feature_count();
    const auto known = copy.handle->info().feature_count;
    // Refused only when the read fell short and the known count is above the limit. A short read
    // of a source within the limit is accepted.
    if (known && got<*known&& * known> limit)
        return base::fail("the layer has " + std::to_string(*known) + " features, more than the " +
                          std::to_string(limit) + " read at once");
    // Without a known count, a read that reaches the limit exactly can't be told from one cut off
    // there, so it is refused too.
    if (!known && got >= limit)
        return base::fail("the layer has more features than the " + std::to_string(limit) +
                          " read at once");
    data::Dataset out = std::move(*read);
    out.name = dataset.name;
    // The layer's own field list replaces the one just read, unless it is empty; then the fields
    // from the source stay.
    if (!dataset.fields.empty()) out.fields = dataset.fields;
    out.source = dataset.source;
    return out;
}

}  // namespace orvella::map
