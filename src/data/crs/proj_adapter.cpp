/*
 * Wraps the PROJ library: it checks and parses definitions, converts coordinates, and turns EPSG
 * codes, WKT and PROJJSON into PROJ texts. Library objects belong to a Context, which is used by
 * one thread at a time. Parsing and database lookups use a context kept per thread, while a
 * Transformer lends out workers from a pool, each with its own context. Definition texts pass
 * through refused_parameter before they reach the library, and exported texts pass through it
 * before they are returned. Functions that use a shared context clear its last message so that it
 * can't show up in a later error.
 */
#include "data/crs/proj_adapter.hpp"

#include <proj.h>
#include <proj_experimental.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data::proj {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// stat follows links, so a link to a regular file counts, while a directory or device of that name
// doesn't.
bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string find_data_directory() {
    // Only the directories of an installed PROJ data package: never the user's
    // own data directory, never a directory named by the environment, so that
    // nothing outside the installation can be read as a grid or a database.
    for (const char* dir : {"/usr/share/proj", "/usr/local/share/proj"}) {
        // The first directory that holds a database wins, so the system-wide installation comes
        // before the local one.
        if (file_exists(std::string(dir) + "/proj.db")) return dir;
    }
    // An empty path means no installed data; the Context constructor then gives the library an
    // empty search path.
    return {};
}

// A library context with its last error message. Messages go to the holder,
// never to the standard error stream.
struct Context {
    // Stays null when the library can't create a context, so users of a Context test this before
    // any call.
    PJ_CONTEXT* ctx = nullptr;
    std::string last_error;

    Context() {
        ctx = proj_context_create();
        if (!ctx) return;
        proj_log_level(ctx, PJ_LOG_ERROR);
        proj_log_func(ctx, this, &Context::log);
        // The search path comes first: turning the network off reads the
        // library's settings file, which must come from the installed data,
        // never from a folder the environment names.
        const std::string& dir = data_directory();
        if (!dir.empty()) {
            const char* paths[] = {dir.c_str()};
            // Search path and database are both pinned to the same directory, so that grids and
            // proj.db come from one installation.
            proj_context_set_search_paths(ctx, 1, paths);
            const std::string db = dir + "/proj.db";
            proj_context_set_database_path(ctx, db.c_str(), nullptr, nullptr);
        } else {
            // No installed data: search nowhere rather than wherever the
            // environment points.
            proj_context_set_search_paths(ctx, 0, nullptr);
        }
        // With the network off, a conversion never tries to download grids; only files already
        // installed can take part.
        proj_context_set_enable_network(ctx, 0);
    }
    ~Context() {
        if (ctx) proj_context_destroy(ctx);
    }
    // The library holds the address of this object as the target of its messages, so a Context
    // must stay where it was built.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    static void log(void* app, int level, const char* msg) {
        // Higher levels are more verbose. The text is copied because the pointer is only good
        // during the call.
        if (level > PJ_LOG_ERROR || !msg) return;
        static_cast<Context*>(app)->last_error = msg;
    }

    // The last message in the library's words, without the name of the
    // function that logged it and without the error number:
    // "proj_create: Error 1027 (Invalid value for an argument): utm: Invalid
    // value for zone" becomes "utm: Invalid value for zone".
    std::string take_error(std::string_view fallback) {
        // Taking the message also empties the holder, so one failure can't be reported twice.
        std::string m = std::move(last_error);
        last_error.clear();
        // Some failures set only an error number; its general description is better than the
        // caller's fallback.
        if (m.empty() && ctx) {
            const int e = proj_context_errno(ctx);
            if (e != 0) {
                const char* s = proj_context_errno_string(ctx, e);
                if (s) m = s;
            }
        }
        if (m.empty()) return std::string(fallback);
        // The prefix goes only when no space comes before the colon, which marks it as a function
        // name and not the start of a sentence.
        if (auto colon = m.find(": ");
            colon != std::string::npos && m.compare(0, 5, "proj_") == 0 && m.find(' ') > colon) {
            m.erase(0, colon + 2);
        }
        if (m.compare(0, 6, "Error ") == 0) {
            if (auto close = m.find("): "); close != std::string::npos) m.erase(0, close + 3);
        }
        return m;
    }
};

// The context of the calling thread, for parsing and database lookups.
Context& thread_context() {
    // A library context mustn't be used by two threads at once. One per thread needs no lock and
    // saves opening the database on each call.
    thread_local Context ctx;
    return ctx;
}

struct PjDeleter {
    void operator()(PJ* p) const {
        if (p) proj_destroy(p);
    }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

// All three views point into the text that was split, so that text has to outlive the words.
struct Word {
    std::string_view key;
    std::string_view value;
    bool has_value = false;
    std::string_view text;  // the word as written, leading '+' removed
};

// Splits a PROJ text at white space; stops after `max_words` words (the caller
// refuses texts that have more).
std::vector<Word> split_words(std::string_view text, std::size_t max_words) {
    // Yields up to one word more than the limit, which is how the caller notices an excess: with a
    // limit of 2, "a b c d" gives three words.
    std::vector<Word> out;
    std::size_t i = 0;
    while (i < text.size() && out.size() <= max_words) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                                   text[i] == '\r' || text[i] == '\f' || text[i] == '\v'))
            ++i;
        std::size_t j = i;
        while (j < text.size() && !(text[j] == ' ' || text[j] == '\t' || text[j] == '\n' ||
                                    text[j] == '\r' || text[j] == '\f' || text[j] == '\v'))
            ++j;
        if (j > i) {
            std::string_view w = text.substr(i, j - i);
            while (!w.empty() && w.front() == '+') w.remove_prefix(1);
            // With the leading plus signs gone, "+proj=utm" and "proj=utm" are the same word. A
            // lone "+" leaves a word with an empty key.
            Word word;
            word.text = w;
            // Splits at the first equals sign, so a value may contain further ones.
            if (auto eq = w.find('='); eq != std::string_view::npos) {
                word.key = w.substr(0, eq);
                word.value = w.substr(eq + 1);
                word.has_value = true;
            } else {
                word.key = w;
            }
            out.push_back(word);
        }
        i = j;
    }
    return out;
}

const std::set<std::string, std::less<>>& method_names() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> s;
        // The library's list ends with an entry whose id is null. The names are copied into the
        // set once and shared by all threads afterwards.
        for (const PJ_OPERATIONS* op = proj_list_operations(); op && op->id; ++op)
            s.emplace(op->id);
        return s;
    }();
    return names;
}

// Reads decimal degrees or degrees, minutes and seconds and returns radians: "45d30'N" gives about
// 0.7941. The end of the number isn't checked, so trailing text doesn't make it fail.
std::optional<double> angle_of(std::string_view value) {
    if (value.empty() || value.size() > 64) return std::nullopt;
    // The library needs a text that ends in a NUL, which a view into a longer text doesn't have.
    std::string s(value);
    char* rest = nullptr;
    const double v = proj_dmstor(s.c_str(), &rest);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// The first word with the key wins when a key is repeated.
const Word* find_word(const std::vector<Word>& words, std::string_view key) {
    for (const auto& w : words)
        if (w.key == key) return &w;
    return nullptr;
}

bool is_type_word(const Word& w) {
    return w.key == "type" && w.value == "crs";
}

// The text handed to the library: the words as given, "+type=crs" once at the end.
std::string crs_text(std::string_view text) {
    // The result is rebuilt word by word, so "proj=utm zone=33" becomes "+proj=utm +zone=33
    // +type=crs" whatever the spacing or plus signs were.
    std::string out;
    out.reserve(text.size() + 10);
    for (const auto& w : split_words(text, kMaxDefinitionWords)) {
        if (is_type_word(w)) continue;
        if (!out.empty()) out += ' ';
        out += '+';
        out += w.text;
    }
    // Without this word the library reads a +proj text as a coordinate operation, not as a
    // coordinate system.
    out += " +type=crs";
    return out;
}

bool is_geographic_type(PJ_TYPE t) {
    return t == PJ_TYPE_GEOGRAPHIC_2D_CRS || t == PJ_TYPE_GEOGRAPHIC_3D_CRS ||
           t == PJ_TYPE_GEOGRAPHIC_CRS;
}

// PROJ.4 initialises the central meridian and origin latitude from lon_0 and
// lat_0, except where a method sets its own.
void origin_of(const std::vector<Word>& words, std::string_view method, double& lon_0,
               double& lat_0) {
    // Both results are in radians, and an absent or unreadable angle gives 0.
    lon_0 = 0;
    lat_0 = 0;
    if (const Word* w = find_word(words, "lon_0"); w && w->has_value)
        lon_0 = angle_of(w->value).value_or(0.0);
    if (const Word* w = find_word(words, "lat_0"); w && w->has_value)
        lat_0 = angle_of(w->value).value_or(0.0);
    if (method == "utm") {
        // The library refuses a UTM definition without a valid zone.
        long zone = 1;
        if (const Word* z = find_word(words, "zone"); z && z->has_value) {
            zone = std::strtol(std::string(z->value).c_str(), nullptr, 10);
        }
        // The middle of the zone: for zone 33, 32.5 * 6 - 180 = 15 degrees, here in radians. It
        // replaces a lon_0 given in the text.
        lon_0 = (double(zone) - 0.5) * M_PI / 30.0 - M_PI;
        lat_0 = 0;
    } else if (method == "krovak") {
        // Defaults used only for the words that are missing: 49.5 degrees for the latitude, and
        // 42.5 - 17.6667 = 24.8333 degrees for the longitude.
        if (!find_word(words, "lat_0")) lat_0 = 0.863937979737193;
        if (!find_word(words, "lon_0")) lon_0 = 0.7417649320975901 - 0.308341501185665;
    }
}

}  // namespace

const std::string& data_directory() {
    // Looked up once per process, so data installed later is seen only after a restart.
    static const std::string dir = find_data_directory();
    return dir;
}

// The returned view points into the argument. An empty result means that no proj word with a value
// was found.
std::string_view method_of(std::string_view proj_text) {
    for (const auto& w : split_words(proj_text, kMaxDefinitionWords)) {
        if (w.key == "proj" && w.has_value) return w.value;
    }
    return {};
}

// Method names are compared exactly, letter case included.
bool has_method(std::string_view method) {
    const auto& names = method_names();
    return names.find(method) != names.end();
}

std::optional<std::string> refused_parameter(std::string_view key, std::string_view value) {
    // Lower-casing the key means that "+NadGrids" is refused just like "+nadgrids".
    const std::string k = base::text::ascii_lowercase(key);
    // The test for "grid" anywhere in the key covers nadgrids, geoidgrids and grids alike. A
    // pipeline is refused because its steps could bring in operations that read files.
    const bool names_file = k.find("grid") != std::string::npos || k == "catalog" || k == "init" ||
                            k == "file" || k == "step" || k == "model" ||
                            (k == "proj" && base::text::eq_ignore_ascii_case(value, "pipeline"));
    if (names_file) {
        std::string word = "+" + std::string(key);
        if (!value.empty()) word += "=" + std::string(value);
        return "parameter '" + base::text::quoted_prefix(word) +
               "' is not allowed in coordinate system definition";
    }
    // A key never holds a path either: a bare path would otherwise reach the
    // library as a word of its own.
    auto is_path = [](std::string_view s) {
        return s.find("..") != std::string_view::npos || s.find('/') != std::string_view::npos ||
               s.find('\\') != std::string_view::npos;
    };
    // A word without an equals sign is all key, so a bare path is caught by testing the key as
    // well as the value.
    if (is_path(key) || is_path(value)) {
        return std::string("file path in parameter is not allowed in coordinate system definition");
    }
    return std::nullopt;
}

std::optional<double> parse_angle(std::string_view text) {
    return angle_of(text);
}

// ---------------------------------------------------------------------------
// Definition
// ---------------------------------------------------------------------------

base::Result<Definition> Definition::parse(std::string_view proj_text, ErrorKind* why) {
    // Sets the optional error kind together with the message, so that no refusal can leave the
    // kind behind.
    auto refuse = [&](ErrorKind kind, std::string message) -> base::Result<Definition> {
        if (why) *why = kind;
        return base::fail(std::move(message));
    };
    // Reset up front, so a caller that passes a variable it has used before reads None after a
    // success.
    if (why) *why = ErrorKind::None;
    const std::string_view text = base::text::trim(proj_text);
    // Size and word count are checked before anything reaches the library, which bounds the work a
    // text can cause.
    if (text.size() > kMaxDefinitionBytes) {
        return refuse(ErrorKind::Refused, "coordinate system definition is too long");
    }
    const auto words = split_words(text, kMaxDefinitionWords);
    if (words.size() > kMaxDefinitionWords) {
        return refuse(ErrorKind::Refused, "coordinate system definition has too many parameters");
    }
    for (const auto& w : words) {
        if (w.key.empty()) continue;
        // Every word with a key is tested before the library is called, since creating the object
        // could already open the files it names.
        if (auto r = refused_parameter(w.key, w.value))
            return refuse(ErrorKind::Refused, std::move(*r));
        // A NUL byte would cut the text short inside the library.
        if (w.text.find('\0') != std::string_view::npos) {
            return refuse(ErrorKind::Invalid, "coordinate system definition holds a NUL character");
        }
    }
    // The view points into proj_text and is used after the words have been checked, for the error
    // kind and for the origin.
    const std::string_view method = [&]() -> std::string_view {
        for (const auto& w : words)
            if (w.key == "proj" && w.has_value) return w.value;
        return {};
    }();

    Context& c = thread_context();
    if (!c.ctx) return refuse(ErrorKind::Invalid, "the projection library could not start");
    // The context is shared by all parsing on this thread; an old message would otherwise be taken
    // for this text's error.
    c.last_error.clear();
    const std::string full = crs_text(text);
    PjPtr pj(proj_create(c.ctx, full.c_str()));
    if (!pj) {
        std::string msg = c.take_error("unrecognised coordinate system definition");
        // An unlisted method gets its own kind, so callers can tell a projection the library lacks
        // from wrong parameters.
        const ErrorKind kind = (!method.empty() && !has_method(method)) ? ErrorKind::UnknownMethod
                                                                        : ErrorKind::Invalid;
        return refuse(kind, std::move(msg));
    }
    if (!proj_is_crs(pj.get())) {
        c.last_error.clear();
        return refuse(ErrorKind::Invalid, "the definition is not a coordinate system");
    }
    // A definition with +towgs84 is a bound system; its properties are those
    // of the system it binds.
    PjPtr base;
    // Points at either the parsed object or the system inside it. Both owners live to the end of
    // the function, so the raw pointer stays valid.
    PJ* crs = pj.get();
    if (proj_get_type(crs) == PJ_TYPE_BOUND_CRS) {
        base.reset(proj_get_source_crs(c.ctx, crs));
        if (base) crs = base.get();
    }
    const PJ_TYPE type = proj_get_type(crs);

    Definition d;
    // The stored text is normalised to single spaces and one plus per word, without +type=crs;
    // crs_text adds that word again when a worker is built.
    d.text_.reserve(text.size());
    for (const auto& w : words) {
        if (is_type_word(w)) continue;
        if (!d.text_.empty()) d.text_ += ' ';
        d.text_ += '+';
        d.text_ += w.text;
    }
    d.geographic_ = is_geographic_type(type);
    d.geocentric_ = type == PJ_TYPE_GEOCENTRIC_CRS;

    if (PjPtr ell{proj_get_ellipsoid(c.ctx, crs)}) {
        double a = 0, b = 0, rf = 0;
        int computed = 0;
        // When the library can't give the axes, the definition keeps the defaults of its members.
        if (proj_ellipsoid_get_parameters(c.ctx, ell.get(), &a, &b, &computed, &rf)) {
            d.a_ = a;
            d.b_ = b;
        }
    }
    if (PjPtr pm{proj_get_prime_meridian(c.ctx, crs)}) {
        double lon = 0, conv = 0;
        if (proj_prime_meridian_get_parameters(c.ctx, pm.get(), &lon, &conv, nullptr)) {
            // The longitude comes in the meridian's own unit along with that unit's factor to
            // radians, so 10 degrees gives 10 * 0.0174533 = 0.174533.
            const double r = lon * conv;
            d.pm_ = std::isfinite(r) ? r : 0.0;
        }
    }
    // The axes of a geographic system have an angular factor, which mustn't be taken for metres
    // per unit.
    if (!d.geographic_) {
        if (PjPtr cs{proj_crs_get_coordinate_system(c.ctx, crs)}) {
            double factor = 0;
            // Only the first axis is read, and its unit stands for the whole system.
            if (proj_cs_get_axis_info(c.ctx, cs.get(), 0, nullptr, nullptr, nullptr, &factor,
                                      nullptr, nullptr, nullptr) &&
                std::isfinite(factor) && factor > 0) {
                d.to_meter_ = factor;
            }
        }
    }
    // Read from the words as written, because the library object doesn't offer PROJ.4's starting
    // values in this form.
    origin_of(words, method, d.lon_0_, d.lat_0_);
    c.last_error.clear();
    return d;
}

// ---------------------------------------------------------------------------
// Transformer
// ---------------------------------------------------------------------------

namespace {

struct Worker {
    // Declared before the operation on purpose: members are destroyed in reverse order, so the
    // operation goes while its context still exists.
    Context context;
    PjPtr op;
};

}  // namespace

// Holds what the conversions of one Transformer share. The definitions and flags don't change
// after construction; only the slot and the spare list do, so threads may convert at once, each
// with a worker of its own.
struct Transformer::Pool {
    Definition from;
    Definition to;
    AngleUnit angles;
    // Angles are given and taken in degrees by the library's operations.
    bool from_angles_scaled = false;
    // Each flag describes one end of the conversion, so a longitude/latitude to metres conversion
    // with radians scales on the geographic side only. The inverse direction swaps their roles.
    bool to_angles_scaled = false;

    // One worker is kept for lock-free reuse; more wait in `spare` when
    // several threads convert at once.
    std::atomic<Worker*> ready{nullptr};
    std::mutex lock;
    std::vector<Worker*> spare;

    Pool(Definition f, Definition t, AngleUnit a)
        : from(std::move(f)), to(std::move(t)), angles(a) {
        from_angles_scaled = angles == AngleUnit::Radians && from.is_geographic();
        to_angles_scaled = angles == AngleUnit::Radians && to.is_geographic();
    }
    ~Pool() {
        // Deletes the workers that are in the pool, so every lease has to have ended by now.
        delete ready.load();
        for (Worker* w : spare) delete w;
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    base::Result<Worker*> build() const {
        // Every worker parses the definitions again in its own context, because library objects
        // can't be shared between contexts that run on different threads.
        auto w = std::make_unique<Worker>();
        PJ_CONTEXT* ctx = w->context.ctx;
        if (!ctx) return base::fail("the projection library could not start");
        const std::string a = crs_text(from.text()), b = crs_text(to.text());
        PjPtr src(proj_create(ctx, a.c_str()));
        if (!src)
            return base::fail(w->context.take_error("unrecognised coordinate system definition"));
        PjPtr dst(proj_create(ctx, b.c_str()));
        if (!dst)
            return base::fail(w->context.take_error("unrecognised coordinate system definition"));
        w->op.reset(proj_create_crs_to_crs_from_pj(ctx, src.get(), dst.get(), nullptr, nullptr));
        if (!w->op)
            return base::fail(
                w->context.take_error("no conversion between the coordinate systems"));
        w->context.last_error.clear();
        // Ownership passes to the caller as a raw pointer, which has to be handed to release so
        // that the pool deletes it in the end.
        return w.release();
    }

    Worker* acquire() {
        // The exchange empties the slot in one step, so two threads can't get the same worker.
        if (Worker* w = ready.exchange(nullptr, std::memory_order_acquire)) return w;
        {
            std::lock_guard g(lock);
            if (!spare.empty()) {
                Worker* w = spare.back();
                spare.pop_back();
                return w;
            }
        }
        // Built after the lock is dropped, so a slow database search doesn't hold up threads that
        // only return or take a worker. A failure shows as null.
        auto built = build();
        return built ? *built : nullptr;
    }

    void release(Worker* w) {
        Worker* expected = nullptr;
        // Fills the slot only if it is empty. The release order here pairs with the acquire in the
        // exchange, so the next thread sees everything this one did to the worker.
        if (ready.compare_exchange_strong(expected, w, std::memory_order_release)) return;
        std::lock_guard g(lock);
        // Workers aren't discarded, so the pool grows to the largest number of conversions that
        // ran at once.
        spare.push_back(w);
    }
};

namespace {

// Returns the worker when the scope ends, whichever way the function leaves. A null worker means
// that none could be built, and callers test for it first.
struct Lease {
    Transformer::Pool& pool;
    Worker* w;
    explicit Lease(Transformer::Pool& p) : pool(p), w(p.acquire()) {}
    ~Lease() {
        if (w) pool.release(w);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
};

}  // namespace

base::Result<Transformer> Transformer::create(const Definition& from, const Definition& to,
                                              AngleUnit angles) {
    auto pool = std::make_shared<Pool>(from, to, angles);
    // Building a worker right away turns an impossible conversion into an error at creation. The
    // worker then goes into the pool, so the first conversion doesn't build another.
    auto first = pool->build();
    if (!first) return base::fail(std::move(first.error()));
    pool->release(*first);
    return Transformer(std::move(pool));
}

const Definition& Transformer::from() const {
    return pool_->from;
}
const Definition& Transformer::to() const {
    return pool_->to;
}

bool Transformer::transform(double& x, double& y, double& z, Direction dir) const {
    // The arguments are changed only on success, so a caller still has its input after a false
    // result.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    Pool& p = *pool_;
    const bool fwd = dir == Direction::Forward;
    // Going backwards, the input belongs to the target system, so the two flags change places.
    const bool scale_in = fwd ? p.from_angles_scaled : p.to_angles_scaled;
    const bool scale_out = fwd ? p.to_angles_scaled : p.from_angles_scaled;
    Lease lease(p);
    if (!lease.w) return false;
    PJ_COORD c = proj_coord(scale_in ? x * kRadToDeg : x, scale_in ? y * kRadToDeg : y, z, 0);
    // An error number stays on the operation until reset. It is cleared before the call and again
    // after it, so the next user of the worker starts without one.
    proj_errno_reset(lease.w->op.get());
    PJ_COORD r = proj_trans(lease.w->op.get(), fwd ? PJ_FWD : PJ_INV, c);
    proj_errno_reset(lease.w->op.get());
    lease.w->context.last_error.clear();
    double ox = r.xyz.x, oy = r.xyz.y;
    if (scale_out) {
        ox *= kDegToRad;
        oy *= kDegToRad;
    }
    // The library marks a failed point with infinite coordinates, so a finite test is enough to
    // detect it.
    if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(r.xyz.z)) return false;
    x = ox;
    y = oy;
    z = r.xyz.z;
    return true;
}

bool Transformer::transform(double& x, double& y, Direction dir) const {
    // Converts at height 0 and drops the resulting height.
    double z = 0;
    return transform(x, y, z, dir);
}

namespace {

// Converts in place in three passes: prepare the input, run the library, then tidy the results and
// count them. Strides are in doubles, so one function serves both interleaved points and separate
// arrays. A failed point becomes NaN in both coordinates, and the return value is the number that
// succeeded.
std::size_t run_many(Transformer::Pool& p, double* xs, std::size_t x_stride, double* ys,
                     std::size_t y_stride, std::size_t n, Direction dir) {
    if (n == 0) return 0;
    const bool fwd = dir == Direction::Forward;
    const bool scale_in = fwd ? p.from_angles_scaled : p.to_angles_scaled;
    const bool scale_out = fwd ? p.to_angles_scaled : p.from_angles_scaled;
    auto X = [&](std::size_t i) -> double& { return xs[i * x_stride]; };
    auto Y = [&](std::size_t i) -> double& { return ys[i * y_stride]; };
    for (std::size_t i = 0; i < n; ++i) {
        double& x = X(i);
        double& y = Y(i);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            // The library would pass a NaN through or map an infinity to a
            // value; neither is a conversion.
            x = kNaN;
            y = kNaN;
        } else if (scale_in) {
            x *= kRadToDeg;
            y *= kRadToDeg;
        }
    }
    Lease lease(p);
    if (!lease.w) {
        // Without a worker every point is marked as failed, since the first pass may already have
        // scaled the values to degrees.
        for (std::size_t i = 0; i < n; ++i) X(i) = Y(i) = kNaN;
        return 0;
    }
    PJ* op = lease.w->op.get();
    // The library counts in size_t but takes int counts; convert in slices.
    constexpr std::size_t kSlice = std::size_t(1) << 28;
    // A slice is 2^28 = 268,435,456 points, below the int limit of 2,147,483,647; the last slice
    // takes what remains.
    for (std::size_t start = 0; start < n; start += kSlice) {
        const std::size_t m = std::min(kSlice, n - start);
        proj_errno_reset(op);
        // The library wants strides in bytes: a stride of 2 becomes 16. Height and time are passed
        // as null with a count of 0, so they are taken as zero.
        proj_trans_generic(op, fwd ? PJ_FWD : PJ_INV, &X(start), x_stride * sizeof(double), m,
                           &Y(start), y_stride * sizeof(double), m, nullptr, 0, 0, nullptr, 0, 0);
    }
    proj_errno_reset(op);
    lease.w->context.last_error.clear();
    std::size_t ok = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double& x = X(i);
        double& y = Y(i);
        if (scale_out) {
            x *= kDegToRad;
            y *= kDegToRad;
        }
        // If only one coordinate is finite the point still counts as failed and both are set to
        // NaN, so no half-converted point is left behind.
        if (std::isfinite(x) && std::isfinite(y)) {
            ++ok;
        } else {
            x = kNaN;
            y = kNaN;
        }
    }
    return ok;
}

}  // namespace

std::size_t Transformer::transform_many(std::span<geom::Coord> points, Direction dir) const {
    // The interleaved call depends on this: y must come one double after x, and the next point two
    // doubles on, with no padding.
    static_assert(sizeof(geom::Coord) == 2 * sizeof(double));
    if (points.empty()) return 0;
    double* base = &points.front().x;
    return run_many(*pool_, base, 2, base + 1, 2, points.size(), dir);
}

std::size_t Transformer::transform_many(std::span<double> xs, std::span<double> ys,
                                        Direction dir) const {
    // With spans of unequal length only the common part is converted; the rest is left untouched.
    const std::size_t n = std::min(xs.size(), ys.size());
    if (n == 0) return 0;
    return run_many(*pool_, xs.data(), 1, ys.data(), 1, n, dir);
}

// ---------------------------------------------------------------------------
// EPSG texts
// ---------------------------------------------------------------------------

namespace {

// The PROJ.4 text of a system, "+type=crs" and the words that only tell the
// library to keep a sphere's coordinates unshifted ("+nadgrids=@null",
// "+wktext") removed; none when a word remains that names a file.
std::optional<std::string> clean_export(std::string_view exported) {
    std::string out;
    for (const auto& w : split_words(exported, kMaxDefinitionWords)) {
        // Only this exact null grid word is dropped. Any other nadgrids value goes on to the next
        // line and is refused, as its key contains "grid".
        if (is_type_word(w) || w.text == "wktext" || w.text == "nadgrids=@null") continue;
        // The whole text is given up rather than the word dropped, because without its grid the
        // text would describe a different shift.
        if (refused_parameter(w.key, w.value)) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += '+';
        out += w.text;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Either word ties the text to WGS 84. system_proj_text looks for a shift when both are missing,
// and read_wkt_system rejects such a text.
bool names_datum(std::string_view text) {
    return text.find("+towgs84=") != std::string_view::npos ||
           text.find("+datum=") != std::string_view::npos;
}

// Binds a system to WGS 84 through the first transformation, in the library's
// order of preference, that is a Helmert transformation (3 or 7 parameters)
// and so can be written as +towgs84. The library's own binding does this only
// when a datum has a single such transformation.
PjPtr bind_through_helmert(PJ_CONTEXT* ctx, PJ* crs) {
    // Datum transformations join geodetic systems, so the search starts from the one beneath a
    // projected system.
    PjPtr geodetic(proj_crs_get_geodetic_crs(ctx, crs));
    if (!geodetic) return nullptr;
    PjPtr wgs84(proj_create_from_database(ctx, "EPSG", "4326", PJ_CATEGORY_CRS, 0, nullptr));
    if (!wgs84) return nullptr;
    PJ_OPERATION_FACTORY_CONTEXT* factory = proj_create_operation_factory_context(ctx, nullptr);
    if (!factory) return nullptr;
    // Operations whose grid isn't installed are left out of the candidates.
    proj_operation_factory_context_set_grid_availability_use(
        ctx, factory, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
    // Partial overlap keeps transformations whose area covers only some of the system's area; the
    // default asks for more.
    proj_operation_factory_context_set_spatial_criterion(
        ctx, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
    // Only direct transformations are wanted, since a route through a third system can't be
    // written as a single +towgs84.
    proj_operation_factory_context_set_allow_use_intermediate_crs(ctx, factory,
                                                                  PROJ_INTERMEDIATE_CRS_USE_NEVER);
    PJ_OBJ_LIST* ops = proj_create_operations(ctx, geodetic.get(), wgs84.get(), factory);
    proj_operation_factory_context_destroy(factory);
    if (!ops) return nullptr;
    PjPtr bound;
    const int count = proj_list_get_count(ops);
    for (int i = 0; i < count && !bound; ++i) {
        PjPtr op(proj_list_get(ctx, ops, i));
        // Skips chains of several steps and other kinds of operation.
        if (!op || proj_get_type(op.get()) != PJ_TYPE_TRANSFORMATION) continue;
        double values[7];
        // The final 0 asks the library not to report an error when the operation has no such
        // parameters; the loop then tries the next one.
        if (!proj_coordoperation_get_towgs84_values(ctx, op.get(), values, 7, 0)) continue;
        // Binds the system that was passed in, projected or not, even though the transformation
        // was found for its geodetic part.
        bound.reset(proj_crs_create_bound_crs(ctx, crs, wgs84.get(), op.get()));
    }
    proj_list_destroy(ops);
    return bound;
}

// The PROJ text of a geographic, projected or geocentric system, with its
// shift to WGS 84 written in where the library knows one that a PROJ text can
// carry; none for other kinds of object or a text that names a file.
std::optional<std::string> system_proj_text(PJ_CONTEXT* ctx, PJ* crs) {
    // Other kinds, such as vertical or compound systems, are refused here.
    const PJ_TYPE type = proj_get_type(crs);
    if (!is_geographic_type(type) && type != PJ_TYPE_PROJECTED_CRS &&
        type != PJ_TYPE_GEOCENTRIC_CRS)
        return std::nullopt;
    std::optional<std::string> result;
    PjPtr bound(proj_crs_create_bound_crs_to_WGS84(ctx, crs, nullptr));
    // The returned text belongs to the library object, so clean_export copies it while the object
    // is alive.
    const char* s = proj_as_proj_string(ctx, bound ? bound.get() : crs, PJ_PROJ_4, nullptr);
    if (s) result = clean_export(s);
    if (result && !names_datum(*result)) {
        if (PjPtr helmert = bind_through_helmert(ctx, crs)) {
            if (const char* h = proj_as_proj_string(ctx, helmert.get(), PJ_PROJ_4, nullptr)) {
                // A refused text leaves the earlier result in place, so a system without a usable
                // shift still gets its plain definition.
                if (auto t = clean_export(h)) result = std::move(t);
            }
        }
    }
    return result;
}

// A null pointer means that the database has no such coordinate system; callers test it before
// use.
PjPtr epsg_object(PJ_CONTEXT* ctx, std::uint32_t code) {
    const std::string code_text = std::to_string(code);
    return PjPtr(
        proj_create_from_database(ctx, "EPSG", code_text.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
}

}  // namespace

namespace {

bool usable_code(std::uint32_t code) {
    // The upper limit is the largest signed 32-bit number, and 0 is taken as no code.
    return code != 0 && code <= 0x7FFF'FFFFu;
}

}  // namespace

// Gives none for a code the database lacks and for a system that system_proj_text can't express.
std::optional<std::string> epsg_proj_text(std::uint32_t code) {
    if (!usable_code(code)) return std::nullopt;
    Context& c = thread_context();
    if (!c.ctx) return std::nullopt;
    std::optional<std::string> result;
    if (PjPtr crs = epsg_object(c.ctx, code)) result = system_proj_text(c.ctx, crs.get());
    c.last_error.clear();
    return result;
}

std::optional<std::string> epsg_esri_wkt(std::uint32_t code) {
    if (!usable_code(code)) return std::nullopt;
    Context& c = thread_context();
    if (!c.ctx) return std::nullopt;
    std::optional<std::string> result;
    if (PjPtr crs = epsg_object(c.ctx, code)) {
        const PJ_TYPE type = proj_get_type(crs.get());
        // Only geographic and projected systems are written; for other kinds the caller gets none
        // and has to use another form.
        if (is_geographic_type(type) || type == PJ_TYPE_PROJECTED_CRS) {
            // Keeps the WKT on a single line. The list of options has to end with a null.
            const char* options[] = {"MULTILINE=NO", nullptr};
            if (const char* s = proj_as_wkt(c.ctx, crs.get(), PJ_WKT1_ESRI, options))
                result = std::string(s);
        }
    }
    c.last_error.clear();
    return result;
}

std::optional<std::string> described_proj_text(std::string_view description) {
    const std::string_view text = base::text::trim(description);
    // Only the two description forms: a PROJ text or a name would reach the
    // library's other readers.
    const bool json = !text.empty() && text.front() == '{' && text.back() == '}';
    // Checks only the outer shape: a closing bracket at the end and an opening one somewhere. The
    // library does the real reading.
    const bool wkt =
        !text.empty() && text.back() == ']' && text.find('[') != std::string_view::npos;
    // The NUL test matters because the library reads up to the first NUL and would see a shortened
    // text.
    if ((!json && !wkt) || text.size() > kMaxDefinitionBytes ||
        text.find('\0') != std::string_view::npos)
        return std::nullopt;
    Context& c = thread_context();
    if (!c.ctx) return std::nullopt;
    const std::string full(text);
    PjPtr crs(proj_create(c.ctx, full.c_str()));
    std::optional<std::string> result;
    if (crs && proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) {
        // Bound to WGS 84 already: its own transformation is the one meant.
        if (const char* s = proj_as_proj_string(c.ctx, crs.get(), PJ_PROJ_4, nullptr))
            result = clean_export(s);
    } else if (crs && proj_is_crs(crs.get())) {
        // A system that isn't bound goes the same way as an EPSG code, so a shift is added where
        // one is known.
        result = system_proj_text(c.ctx, crs.get());
    }
    c.last_error.clear();
    return result;
}

// Joins a geographic system and a conversion into a projected system in metres, and returns its
// text and name. Codes 4326 and 16033 give the name "WGS 84 / UTM zone 33N".
std::optional<std::pair<std::string, std::string>> epsg_projected_proj_text(
    std::uint32_t geographic_code, std::uint32_t conversion_code) {
    if (!usable_code(geographic_code) || !usable_code(conversion_code)) return std::nullopt;
    Context& c = thread_context();
    if (!c.ctx) return std::nullopt;
    const std::string base_text = std::to_string(geographic_code);
    const std::string conversion_text = std::to_string(conversion_code);
    PjPtr base(
        proj_create_from_database(c.ctx, "EPSG", base_text.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
    PjPtr conversion(proj_create_from_database(c.ctx, "EPSG", conversion_text.c_str(),
                                               PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr));
    std::optional<std::pair<std::string, std::string>> result;
    // Checks the kinds because a valid code may name something else, such as a projected base or a
    // datum transformation.
    if (base && conversion && is_geographic_type(proj_get_type(base.get())) &&
        proj_get_type(conversion.get()) == PJ_TYPE_CONVERSION) {
        // The result is always in metres with easting first; a caller that needs another unit
        // replaces the unit words in the text.
        PjPtr cs(proj_create_cartesian_2D_cs(c.ctx, PJ_CART2D_EASTING_NORTHING, "metre", 1.0));
        const char* base_name = proj_get_name(base.get());
        const char* conversion_name = proj_get_name(conversion.get());
        std::string name = std::string(base_name ? base_name : "") + " / " +
                           (conversion_name ? conversion_name : "");
        PjPtr projected(cs ? proj_create_projected_crs(c.ctx, name.c_str(), base.get(),
                                                       conversion.get(), cs.get())
                           : nullptr);
        if (projected) {
            if (auto text = system_proj_text(c.ctx, projected.get()))
                result.emplace(std::move(*text), std::move(name));
        }
    }
    c.last_error.clear();
    return result;
}

namespace {

// The first EPSG system the library finds equivalent to `crs` with at least
// the given confidence (100: the same in every respect, names included; 70:
// the same definition under another name).
std::optional<std::uint32_t> epsg_match(PJ_CONTEXT* ctx, PJ* crs, int least_confidence) {
    std::optional<std::uint32_t> out;
    int* confidence = nullptr;
    // The confidence array runs parallel to the list, so index i refers to the same candidate in
    // both. It is a separate allocation and is freed separately.
    PJ_OBJ_LIST* found = proj_identify(ctx, crs, "EPSG", nullptr, &confidence);
    if (found) {
        const int count = proj_list_get_count(found);
        for (int i = 0; i < count && !out; ++i) {
            if (confidence[i] < least_confidence) continue;
            PjPtr candidate(proj_list_get(ctx, found, i));
            const char* code = candidate ? proj_get_id_code(candidate.get(), 0) : nullptr;
            // A code that isn't a plain number, or is out of range, doesn't end the search; the
            // next candidate is tried.
            const auto value = code ? base::parse_u64(code, false) : std::nullopt;
            if (value && *value != 0 && *value <= 0x7FFF'FFFFu) out = std::uint32_t(*value);
        }
        proj_list_destroy(found);
    }
    proj_int_list_destroy(confidence);
    return out;
}

}  // namespace

std::optional<WktSystem> read_wkt_system(std::string_view wkt) {
    // Refused before a copy is made, and a NUL would cut the text short inside the library.
    if (wkt.size() > kMaxWktTextBytes || wkt.find('\0') != std::string_view::npos)
        return std::nullopt;
    Context& c = thread_context();
    if (!c.ctx) return std::nullopt;
    const std::string text(wkt);
    PROJ_STRING_LIST warnings = nullptr;
    PROJ_STRING_LIST errors = nullptr;
    PjPtr crs(proj_create_from_wkt(c.ctx, text.c_str(), nullptr, &warnings, &errors));
    // The lists are requested but not used; whether an object came back is what decides.
    proj_string_list_destroy(warnings);
    proj_string_list_destroy(errors);
    std::optional<WktSystem> out;
    // A text that didn't parse gets the unknown type and so falls through to an empty result.
    const PJ_TYPE type = crs ? proj_get_type(crs.get()) : PJ_TYPE_UNKNOWN;
    if (is_geographic_type(type) || type == PJ_TYPE_PROJECTED_CRS) {
        WktSystem system;
        // Demands full confidence, so an EPSG code is given only when nothing in the text differs
        // from that system.
        system.epsg = epsg_match(c.ctx, crs.get(), 100);
        if (!system.epsg && type == PJ_TYPE_PROJECTED_CRS) {
            // A projection of its own over a datum the library knows by its
            // name and ellipsoid: that datum, with its shift, under the
            // projection as written.
            PjPtr geodetic(proj_crs_get_geodetic_crs(c.ctx, crs.get()));
            // A lower confidence will do for the datum, because WKT writers often name it
            // differently. The projection isn't matched here; it is kept as written.
            const auto base = geodetic ? epsg_match(c.ctx, geodetic.get(), 70) : std::nullopt;
            PjPtr known = base ? epsg_object(c.ctx, *base) : nullptr;
            PjPtr altered(known ? proj_crs_alter_geodetic_crs(c.ctx, crs.get(), known.get())
                                : nullptr);
            if (altered) system.proj_text = system_proj_text(c.ctx, altered.get());
            // A text without a shift would hide that the datum's relation to WGS 84 is unknown, so
            // it is dropped and the caller gets no text.
            if (system.proj_text && !names_datum(*system.proj_text)) system.proj_text.reset();
        }
        // With neither a code nor a text the result stays empty, so a returned system has at least
        // one of them.
        if (system.epsg || system.proj_text) out = std::move(system);
    }
    c.last_error.clear();
    return out;
}

}  // namespace orvella::data::proj
