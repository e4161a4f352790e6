// The project file: reading it under a size limit, writing it atomically, and
// the secrets of its addresses. A saved file never holds the user
// information, passwords or tokens of its addresses; this process remembers
// what it took out of its last saves, so reopening the very text it wrote
// (same length, same keyed hash) gives the secrets back. Any other text, or
// the same text after an edit, is read exactly as written.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/codec.hpp"
#include "base/mapped_text.hpp"
#include "data/crs/crs.hpp"
#include "engine/project.hpp"
#include "engine/sources.hpp"

namespace orvella::engine {

namespace {

constexpr std::string_view kTooLarge = "the project file is too large";
// The newest document format this build reads.
constexpr std::uint32_t kCurrentFormat = 1;
constexpr std::size_t kMaxRememberedSaves = 32;

// One save that took secrets out: per address position the full text it
// replaced (none where the address was saved as it was), and the written
// text's length and hash.
struct RememberedSave {
    std::vector<std::optional<std::string>> full_addresses;
    std::uint64_t text_length = 0;
    std::uint64_t text_hash = 0;
};

// The hash key is drawn once per process, so a document made elsewhere cannot
// be crafted to match a remembered save.
struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

const HashKey& hash_key() {
    static const HashKey key = [] {
        std::random_device rd;
        auto draw = [&rd] { return (std::uint64_t{rd()} << 32) ^ std::uint64_t{rd()}; };
        HashKey k;
        k.k0 = draw();
        k.k1 = draw();
        return k;
    }();
    return key;
}

// The text hash taken piece by piece, so a streamed save and a whole read
// agree however the text was cut.
class TextHasher {
  public:
    TextHasher() : hash_(hash_key().k0, hash_key().k1) {}
    void update(std::string_view bytes) {
        hash_.update(bytes);
        length_ += bytes.size();
    }
    std::uint64_t length() const { return length_; }
    // The saves are matched on the length too, so the hash covers the bytes.
    std::uint64_t finish() const { return hash_.finish(); }

  private:
    base::SipHash13 hash_;
    std::uint64_t length_ = 0;
};

// The process-wide memory of the last saves, oldest first.
class SecretMemory {
  public:
    static SecretMemory& instance() {
        static SecretMemory memory;
        return memory;
    }

    void remember(RememberedSave save) {
        std::lock_guard lock(mutex_);
        std::erase_if(saves_, [&](const RememberedSave& s) {
            return s.text_length == save.text_length && s.text_hash == save.text_hash;
        });
        if (saves_.size() >= kMaxRememberedSaves) saves_.pop_front();
        saves_.push_back(std::move(save));
    }

    // The full addresses of the oldest save of exactly this text, if any.
    // The text is hashed only when some save had its length.
    std::optional<std::vector<std::optional<std::string>>> find(std::string_view text) {
        {
            std::lock_guard lock(mutex_);
            const bool any =
                std::any_of(saves_.begin(), saves_.end(),
                            [&](const RememberedSave& s) { return s.text_length == text.size(); });
            if (!any) return std::nullopt;
        }
        TextHasher hasher;
        hasher.update(text);
        const std::uint64_t hash = hasher.finish();
        std::lock_guard lock(mutex_);
        for (const RememberedSave& s : saves_) {
            if (s.text_length == text.size() && s.text_hash == hash) return s.full_addresses;
        }
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::deque<RememberedSave> saves_;
};

// Takes the secrets out of every address for as long as it lives; whatever
// happens while it lives, the project gets its full addresses back.
class StrippedSecrets {
  public:
    explicit StrippedSecrets(Project& project)
        : addresses_(project.source_addresses()), full_(sources::make_shareable(addresses_)) {
        count_ = static_cast<std::size_t>(
            std::count_if(full_.begin(), full_.end(), [](const auto& f) { return f.has_value(); }));
    }
    ~StrippedSecrets() {
        for (std::size_t i = 0; i < full_.size(); ++i) {
            if (full_[i]) *addresses_[i] = *full_[i];
        }
    }
    StrippedSecrets(const StrippedSecrets&) = delete;
    StrippedSecrets& operator=(const StrippedSecrets&) = delete;

    std::size_t count() const { return count_; }
    // Remembers the full addresses for the text written while stripped.
    void remember(const TextHasher& written) const {
        if (count_ == 0) return;
        SecretMemory::instance().remember(
            RememberedSave{full_, written.length(), written.finish()});
    }

  private:
    std::vector<std::string*> addresses_;
    std::vector<std::optional<std::string>> full_;
    std::size_t count_ = 0;
};

// Puts back the remembered full addresses where the project still holds
// exactly the form the save wrote in their place.
void restore_secrets(Project& project, const std::vector<std::optional<std::string>>& full) {
    const std::vector<std::string*> addresses = project.source_addresses();
    const std::size_t n = std::min(addresses.size(), full.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!full[i]) continue;
        const auto shared = sources::shareable_address(*full[i]);
        if (shared && *shared == *addresses[i]) *addresses[i] = *full[i];
    }
}

// The whole reading of a document text. `give_back`, when given, lets the
// owner of the text release what the parser has passed; the remembered save
// is therefore looked up before the parse.
base::Result<Project> parse_document(std::string_view text, bool restore,
                                     std::function<void(std::size_t)> give_back) {
    if (text.size() > kMaxProjectFileBytes) return base::fail(std::string(kTooLarge));
    std::optional<std::vector<std::optional<std::string>>> remembered;
    if (restore) remembered = SecretMemory::instance().find(text);

    // A document refused for its format takes back the coordinate systems
    // its reading registered, as a document that fails to read does.
    data::crs::RegistrationJournal journal;
    auto parsed = Project::from_text(text, std::move(give_back));
    if (!parsed) return base::fail("not an Orvella project: " + parsed.error());
    if (parsed->format > kCurrentFormat) {
        return base::fail("this project was saved by a newer Orvella (format " +
                          std::to_string(parsed->format) + ")");
    }
    journal.commit();
    if (remembered) restore_secrets(*parsed, *remembered);
    // Saved S3 addresses are read as written: no normalising form of them
    // exists yet.
    parsed->sanitize();
    return parsed;
}

std::string save_error(const std::string& path, std::string_view error) {
    return "could not save " + path + ": " + std::string(error);
}

}  // namespace

std::vector<std::string*> Project::source_addresses() {
    std::vector<std::string*> out;
    for (map::Map& m : maps) {
        auto part = m.collect_addresses();
        out.insert(out.end(), part.begin(), part.end());
    }
    for (OfflineArea& area : offline_areas) {
        auto part = area.data.collect_addresses();
        out.insert(out.end(), part.begin(), part.end());
    }
    for (StandaloneTable& table : tables) {
        if (table.dataset.source) out.push_back(&*table.dataset.source);
    }
    return out;
}

base::Result<Project> Project::read_file(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return base::fail(path + ": " + ec.message());
    if (size > kMaxProjectFileBytes) return base::fail(std::string(kTooLarge));
    auto mapped = base::MappedText::open(path);
    if (!mapped) return base::fail(path + ": " + mapped.error().message);
    // The file may have grown since its size was asked.
    if (mapped->text().size() > kMaxProjectFileBytes) return base::fail(std::string(kTooLarge));
    base::MappedText& file = *mapped;
    // The reader names the first byte it may still look at; everything in
    // front of it has been copied into the project.
    return parse_document(file.text(), true, [&file](std::size_t oldest) {
        file.release_before(file.text().substr(oldest));
    });
}

base::Result<Project> Project::parse_text(std::string_view text, bool restore) {
    return parse_document(text, restore, {});
}

base::Result<Project::SavedText> Project::to_saved_text() {
    SavedText saved;
    TextHasher hasher;
    {
        StrippedSecrets stripped(*this);
        if (auto r = serialize(saved.text); !r) return base::fail(std::move(r.error()));
        hasher.update(saved.text);
        stripped.remember(hasher);
        saved.stripped = stripped.count();
    }
    return saved;
}

base::Result<std::size_t> Project::write_file(const std::string& path) {
    auto writer = base::AtomicWriter::open(path);
    if (!writer) return base::fail(save_error(path, writer.error().message));
    TextHasher hasher;
    std::optional<base::IoError> write_error;
    StrippedSecrets stripped(*this);
    // The text goes to the file piece by piece: a large project is never
    // held whole.
    auto written = write_to([&](std::string_view bytes) -> base::Result<void> {
        hasher.update(bytes);
        if (auto r = writer->append(bytes); !r) {
            write_error = r.error();
            return base::fail(r.error().message);
        }
        return {};
    });
    if (!written) {
        if (write_error) return base::fail(save_error(path, write_error->message));
        return base::fail(std::move(written.error()));
    }
    if (auto r = writer->commit(); !r) return base::fail(save_error(path, r.error().message));
    stripped.remember(hasher);
    return stripped.count();
}

}  // namespace orvella::engine
