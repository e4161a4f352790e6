/*
 * Checks on real files that a write replaces its target whole or leaves it alone. Bytes go to a
 * temporary file beside the target, named by temp_sibling_path from the process id and a counter;
 * AtomicWriter fills it through append and write_at, and commit puts it in the target's place.
 * write_atomic does this in one call, while write_file only creates new files. Most checks read
 * the target back and count the folder's entries, where a forgotten temporary file would show.
 */
#include "base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace base = orvella::base;

namespace {

// The process id and the object's address keep folders apart between test processes running side
// by side and between objects alive at the same time.
struct TempDir {
    fs::path dir;
    TempDir() {
        dir = fs::temp_directory_path() / ("orvella_atomic_" + std::to_string(::getpid()) + "_" +
                                           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(dir);
    }
    ~TempDir() {
        std::error_code ec;
        // The error code form reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the program.
        fs::remove_all(dir, ec);
    }
    std::size_t entries() const {
        std::size_t n = 0;
        // Names starting with a dot are counted too, so a leftover temporary file raises the
        // number.
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    }
};

// Binary mode keeps the bytes as they are. A missing file reads as an empty string, so tests of
// empty content must check existence separately.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(AtomicFile, TempSiblingNameHasDotNamePidCounter) {
    // Read before any name is made, as the lower bound for the counters below.
    const std::uint64_t before = base::peek_temp_counter();
    auto a = base::temp_sibling_path("/maps/city.png");
    auto b = base::temp_sibling_path("/maps/city.png");
    ASSERT_TRUE(a && b);
    std::string pid = std::to_string(::getpid());
    EXPECT_EQ(a->parent_path(), fs::path("/maps"));
    const std::string an = a->filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(an.rfind(".city.png." + pid + ".", 0), 0u) << an;
    EXPECT_EQ(an.substr(an.size() - 4), ".tmp");
    // Counters of two names differ by at least one.
    auto counter_of = [&](const std::string& n) {
        // Removes the known prefix and then the four characters of ".tmp"; from
        // ".city.png.<pid>.7.tmp" this leaves "7".
        std::string mid = n.substr(std::string(".city.png." + pid + ".").size());
        return std::stoull(mid.substr(0, mid.size() - 4));
    };
    EXPECT_GE(counter_of(an), before);
    EXPECT_GT(counter_of(b->filename().string()), counter_of(an));
    // A relative name stays relative.
    auto c = base::temp_sibling_path("out.json");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->parent_path().empty());
}

TEST(AtomicFile, PathsWithoutFileNameAreRefused) {
    // Either the path ends in a separator and has no last name, or its last part is "..", which
    // names a folder. Both functions refuse with the path as it was given.
    for (const char* p : {"/", "a/..", "..", "dir/"}) {
        auto r = base::temp_sibling_path(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message, std::string(p) + " is not a file path");
        EXPECT_EQ(r.error().code, std::make_error_code(std::errc::invalid_argument));
        auto w = base::write_atomic(p, "x");
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().message, std::string(p) + " is not a file path");
    }
}

TEST(AtomicFile, WriteAtomicCreatesReplacesAndLeavesNoTemp) {
    TempDir t;
    const fs::path target = t.dir / "result.json";
    ASSERT_TRUE(base::write_atomic(target, "old"));
    EXPECT_EQ(slurp(target), "old");
    ASSERT_TRUE(base::write_atomic(target, "new content"));
    EXPECT_EQ(slurp(target), "new content");
    // Empty content is a valid write and must leave an empty file, not remove the target.
    ASSERT_TRUE(base::write_atomic(target, ""));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(t.entries(), 1u);
}

TEST(AtomicFile, PiecesAppearWholeOnCommitOrNotAtAll) {
    TempDir t;
    const fs::path target = t.dir / "project.ovra";
    ASSERT_TRUE(base::write_atomic(target, "old"));
    {
        auto w = base::AtomicWriter::open(target);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->append("new "));
        ASSERT_TRUE(w->append("content"));
        // Nothing shows before the commit.
        EXPECT_EQ(slurp(target), "old");
        // The inner block ends the writer's life after the commit, so the count that follows also
        // shows that its destructor leaves nothing behind.
        ASSERT_TRUE(w->commit());
    }
    EXPECT_EQ(slurp(target), "new content");
    EXPECT_EQ(t.entries(), 1u);
    {
        // Given up half-way: the target stays, the temporary file goes.
        auto w = base::AtomicWriter::open(target);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->append("half"));
        // The old target and the writer's temporary file. Leaving the block without a commit
        // destroys the writer, which removes the latter.
        EXPECT_EQ(t.entries(), 2u);
    }
    EXPECT_EQ(slurp(target), "new content");
    EXPECT_EQ(t.entries(), 1u);
}

TEST(AtomicFile, WriteAtFillsInPlaceAndAppendCarriesOn) {
    TempDir t;
    const fs::path target = t.dir / "patched.bin";
    auto w = base::AtomicWriter::open(target);
    ASSERT_TRUE(w);
    // Traced through: the two appends give 12 bytes, and "1234" replaces the dots at 4 to 7. "!"
    // lands at 12, "Z" at 15 leaves zeros at 13 and 14, and "x" then goes to 13, where the appends
    // had stopped, not behind "Z".
    ASSERT_TRUE(w->append("HEAD...."));
    ASSERT_TRUE(w->append("body"));
    // Filled in afterwards: the next append still goes after "body".
    ASSERT_TRUE(w->write_at(4, "1234"));
    ASSERT_TRUE(w->append("!"));
    // Past the end: a gap of zero bytes, and appends keep their own place.
    ASSERT_TRUE(w->write_at(15, "Z"));
    ASSERT_TRUE(w->append("x"));
    ASSERT_TRUE(w->commit());
    // The explicit length of 16 is needed because the text holds a zero byte, at which a plain
    // literal would end.
    EXPECT_EQ(slurp(target), std::string("HEAD1234body!x\0Z", 16));
    EXPECT_EQ(t.entries(), 1u);
    // A finished writer refuses more bytes.
    auto again = w->write_at(0, "y");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, std::make_error_code(std::errc::bad_file_descriptor));
}

TEST(AtomicFile, ReplacedFileKeepsPermissionBits) {
    TempDir t;
    const fs::path target = t.dir / "private.txt";
    ASSERT_TRUE(base::write_atomic(target, "secret"));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(base::write_atomic(target, "secret 2"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A second, different mode shows that the bits come from the replaced file and are not a fixed
    // 0600.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(base::write_atomic(target, "secret 3"));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A mode the caller names wins over the replaced file's bits, through the
// writer and through write_atomic, and whether the old file is the target
// itself or a link's.
TEST(AtomicFile, CallersModeWinsOverReplacedFilesBits) {
    TempDir t;
    const fs::path plain = t.dir / "plain.json";
    ASSERT_TRUE(base::write_atomic(plain, "old"));
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    const fs::path wide = t.dir / "wide.json";
    ASSERT_TRUE(base::write_atomic(wide, "shared"));
    ASSERT_EQ(::chmod(wide.c_str(), 0644), 0);
    const fs::path linked = t.dir / "linked.json";
    fs::create_symlink(wide, linked);
    for (const fs::path& target : {plain, linked}) {
        SCOPED_TRACE(target.string());
        auto writer = base::AtomicWriter::open(target, 0600);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->append("tokens"));
        ASSERT_TRUE(writer->commit());
        struct stat st {};
        // lstat looks at the entry itself. Through stat, a link still in place would pass as the
        // regular file it leads to; here a regular file proves that the link was replaced.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(slurp(target), "tokens");
        ASSERT_TRUE(base::write_atomic(target, "tokens 2", 0600));
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // The file the link led to is left as it was.
    struct stat st {};
    ASSERT_EQ(::stat(wide.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(slurp(wide), "shared");
}

TEST(AtomicFile, MissingFolderFailsWithNotFoundAndCreatesNothing) {
    TempDir t;
    const fs::path target = t.dir / "nope" / "out.json";
    auto r = base::write_atomic(target, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::make_error_code(std::errc::no_such_file_or_directory));
    // Neither the missing folder nor a temporary file may appear.
    EXPECT_EQ(t.entries(), 0u);
}

TEST(AtomicFile, WriteFileRefusesExistingFile) {
    TempDir t;
    const fs::path p = t.dir / "a.bin";
    ASSERT_TRUE(base::write_file(p, "one"));
    // Unlike write_atomic, write_file does not replace: a name already taken is an error, and the
    // first content stays.
    auto r = base::write_file(p, "two");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(slurp(p), "one");
}

TEST(AtomicFile, FailedWriteRemovesTempAndKeepsOldTarget) {
    // A file-size limit stands in for a full disk: the write fails part way.
    TempDir t;
    const fs::path target = t.dir / "big.dat";
    ASSERT_TRUE(base::write_atomic(target, "previous"));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when the limit is passed. Ignored, it lets the write
    // return an error that write_atomic can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards without special
    // rights.
    lim.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    // 100000 bytes run past the limit of 4096. The result is only stored here, so the limit and
    // handler are put back before any check can leave the test and pass them on to later ones.
    auto r = base::write_atomic(target, std::string(100000, 'z'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    EXPECT_EQ(slurp(target), "previous");
    EXPECT_EQ(t.entries(), 1u);
}

TEST(AtomicFile, StrayTempFileIsNotOverwritten) {
    // A temporary left by a crashed run with the same process id and counter
    // refuses the write instead of being written over.
    TempDir t;
    const fs::path target = t.dir / "doc.json";
    ASSERT_TRUE(base::write_atomic(target, "kept"));
    // Takes the very name the next write will use, so no other temporary name may be made between
    // reading the counter here and the write below.
    const fs::path stray = t.dir / (".doc.json." + std::to_string(::getpid()) + "." +
                                    std::to_string(base::peek_temp_counter()) + ".tmp");
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the write starts.
    std::ofstream(stray, std::ios::binary) << "stray";
    auto r = base::write_atomic(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(slurp(target), "kept");
    EXPECT_EQ(slurp(stray), "stray");
    // The target and the stray file: the refused write must not remove a temporary file it did not
    // create.
    EXPECT_EQ(t.entries(), 2u);
}
