// Unpacking process-plugin packages into the plugins folder: the marker,
// safe names, the size cap, file modes, and the swap of the folders.
#include "plugins/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "data/zip/zip_patch.hpp"
#include "plugins/folder.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins::unpack_test {

namespace fs = std::filesystem;
using namespace tests::zip_patch;
using data::zip::ZipMember;
using tests::ScopedEnv;
using tests::TempDir;

// The id "proc" names the folder that prepare_package unpacks into, and bin/tool, the first item
// of "run", is the file expected to come out executable there. The length of this text also enters
// the sums of the size-cap test.
const std::string kManifest =
    R"({"id": "proc", "name": "Proc", "version": "1.0.0", "runtime": "process", "run": ["bin/tool", "--serve"]})";

// The process's file-creation mask for the life of the value.
class ScopedUmask {
  public:
    // umask sets the new mask and returns the previous one, so a single call both applies and
    // saves. The mask belongs to the whole process, so it affects whatever is created until the
    // destructor puts the old one back.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    // A copy would restore the saved mask a second time, possibly over a mask set in the meantime.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

// Uses lstat, so a symbolic link reports itself and not what it points to. The 07777 mask drops
// the file type and keeps the permission bits with setuid, setgid and sticky. If lstat fails, the
// zeroed struct gives 0 and the test is marked as failed.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Every path under `dir`, relative, sorted.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    // A missing folder gives an empty list, so the checks against an empty tree accept both a
    // parent folder that was never made and one left empty.
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).generic_string());
    // Directory iteration has no fixed order, so without the sort the comparisons with literal
    // lists would depend on the file system. The order is by byte, which puts names starting with
    // a dot before those starting with a letter.
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the digest from the same bytes that are unpacked, so the marker matches the package.
// Success holds either AlreadyInPlace or the path of a staging folder, which the caller must then
// swap in or remove; the target itself is not replaced here.
base::Result<UnpackOutcome> unpack(const Bytes& zip, const fs::path& target,
                                   std::string_view program = {}) {
    return install_plugin_package(zip, base::sha256_hex(zip), target, program);
}

// Unpacks and swaps in; gives the error or "".
std::string unpack_in_place(const Bytes& zip, const fs::path& target,
                            std::string_view program = {}) {
    auto r = unpack(zip, target, program);
    if (!r) return r.error();
    // With AlreadyInPlace there is nothing to swap, and the result is "" as after a full install.
    // Tests that need to tell the two apart call unpack directly.
    if (const auto* staging = std::get_if<fs::path>(&*r)) {
        // The staging folder has to be a sibling of the target, so that the swap can be done by
        // renames within one folder. Its name starts with a dot and the target's name, as in
        // ".proc-" for "proc".
        EXPECT_EQ(staging->parent_path(), target.parent_path());
        EXPECT_TRUE(
            staging->filename().string().starts_with("." + target.filename().string() + "-"));
        auto swapped = replace_dir(*staging, target);
        if (!swapped) return swapped.error();
    }
    return "";
}

// The folder holding plugin.json, here top/, becomes the root. An entry such as
// top/./lib/../data.txt is resolved first and lands as data.txt without leaving a lib folder,
// while top/empty/ still makes an empty folder. An entry outside top/ is left out without an
// error.
TEST(PluginUnpack, TopFolderIsDroppedAndOutsideEntriesSkipped) {
    TempDir t;
    const fs::path target = t.dir / "unpacked" / "proc";
    const Bytes zip = archive({member("top/", ""), member("top/plugin.json", kManifest),
                               member("top/bin/tool", "#!/bin/sh\n"), member("top/empty/", ""),
                               member("top/./lib/../data.txt", "d"), member("outside.txt", "o")});
    ASSERT_EQ(unpack_in_place(zip, target), "");
    EXPECT_EQ(tree(target), (std::vector<std::string>{".orvella-package", "bin", "bin/tool",
                                                      "data.txt", "empty", "plugin.json"}));
    EXPECT_EQ(TempDir::read(target / ".orvella-package"), base::sha256_hex(zip));
    EXPECT_EQ(TempDir::read(target / "bin/tool"), "#!/bin/sh\n");
    // Nothing is left beside the target.
    EXPECT_EQ(tree(t.dir / "unpacked").size(), tree(target).size() + 1);
}

TEST(PluginUnpack, TheMarkerMakesASecondRunDoNothing) {
    TempDir t;
    const fs::path target = t.dir / "unpacked" / "proc";
    const Bytes zip = archive({member("plugin.json", kManifest), member("a.txt", "a")});
    ASSERT_EQ(unpack_in_place(zip, target), "");
    // Removing a file makes the skip visible: had the second run unpacked again, a.txt would be
    // back. It also shows that only the marker is compared, not the contents of the folder.
    fs::remove(target / "a.txt");
    auto again = unpack(zip, target);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(std::holds_alternative<AlreadyInPlace>(*again));
    EXPECT_FALSE(fs::exists(target / "a.txt"));

    // A line break after the digest still names it; other text does not.
    t.put("unpacked/proc/.orvella-package", base::sha256_hex(zip) + "\r\n");
    auto line = unpack(zip, target);
    ASSERT_TRUE(line);
    EXPECT_TRUE(std::holds_alternative<AlreadyInPlace>(*line));
    t.put("unpacked/proc/.orvella-package", base::sha256_hex(zip) + " old");
    auto other = unpack(zip, target);
    ASSERT_TRUE(other) << other.error();
    // Text after the digest makes the marker count as foreign, so the same package is unpacked
    // afresh into a staging folder. This test does not swap that folder in, so it has to remove
    // it.
    ASSERT_TRUE(std::holds_alternative<fs::path>(*other));
    fs::remove_all(std::get<fs::path>(*other));
}

TEST(PluginUnpack, UnsafeNamesFailAndLeaveNothing) {
    // Covers parent steps at the start and after a folder, absolute paths with either slash, drive
    // letters with and without a slash, and backslash parent steps. The last name needs its
    // explicit length of 3, because a plain literal would end at the NUL and become the harmless
    // name "a".
    const std::string cases[] = {"../x", "a/../../x", "/etc/x",       "\\x",
                                 "c:/x", "C:x",       "a\\..\\..\\x", std::string("a\0b", 3)};
    for (const std::string& name : cases) {
        TempDir t;
        const fs::path target = t.dir / "unpacked" / "proc";
        // The bad entry lies outside the plugin root: it is checked all the same.
        const Bytes plain = archive({member("top/plugin.json", kManifest), member("top/a.txt", "a"),
                                     member("placeholder", "x")});
        // Each pair gives the index of a member whose data is used and the name it is listed
        // under. This way the third entry carries the bad name while plugin.json still makes top/
        // the root.
        const Bytes zip = redirect(plain, {{0, "top/plugin.json"}, {1, "top/a.txt"}, {2, name}});
        auto r = unpack(zip, target);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(),
                  "the package has an unsafe path: " + base::text::quoted_prefix(name, 200));
        // Two good entries precede the bad one, so this also shows that no partly filled staging
        // folder stays behind.
        EXPECT_EQ(tree(t.dir / "unpacked"), std::vector<std::string>{}) << name;
    }
    // The name is quoted as written when short, cut when long, and a NUL
    // in it is shown rather than ending the message.
    const std::string long_name = "../" + std::string(5000, 'x');
    // The cut comes after 200 characters of the name: "../" takes 3, leaving 197 of the 5000 x's,
    // and an ellipsis marks that something was dropped.
    const std::pair<std::string, std::string> shown[] = {
        {"../x", "the package has an unsafe path: ../x"},
        {std::string("a\0b", 3), "the package has an unsafe path: a\\x00b"},
        {long_name, "the package has an unsafe path: ../" + std::string(197, 'x') + "\u2026"},
    };
    for (const auto& [name, text] : shown) {
        TempDir t;
        const Bytes zip = redirect(archive({member("plugin.json", kManifest), member("p", "x")}),
                                   {{0, "plugin.json"}, {1, name}});
        auto r = unpack(zip, t.dir / "unpacked" / "proc");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
    }
}

TEST(PluginUnpack, NamesAreNormalisedAndTheSecondOfTwoFails) {
    TempDir t;
    const fs::path target = t.dir / "unpacked" / "proc";
    // Names are resolved before use: a/../b becomes b, and c\d becomes file d in folder c because
    // a backslash counts as a separator. Three dots are an ordinary file name, not a parent step.
    ASSERT_EQ(unpack_in_place(archive({member("plugin.json", kManifest), member("a/../b", "b"),
                                       member("c\\d", "d"), member("...", "dots")}),
                              target),
              "");
    EXPECT_EQ(tree(target), (std::vector<std::string>{"...", ".orvella-package", "b", "c", "c/d",
                                                      "plugin.json"}));

    const Bytes twice =
        archive({member("plugin.json", kManifest), member("b", "1"), member("a/../b", "2")});
    // Duplicates are compared by their resolved names, so b and a/../b collide although the
    // archive spells them differently. The message gives the resolved name.
    auto r = unpack(twice, t.dir / "unpacked" / "other");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the package has two entries for b");
    // A folder entry and a file of one name are two entries too.
    const Bytes folder_then_file =
        archive({member("plugin.json", kManifest), member("c/d/", ""), member("c/./d", "2")});
    auto both = unpack(folder_then_file, t.dir / "unpacked" / "other");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), "the package has two entries for c/d");
    EXPECT_FALSE(fs::exists(t.dir / "unpacked" / "other"));
    // Two failed installs into "other" must leave neither a target nor a staging folder. The extra
    // one is the proc folder itself, which the outer listing counts along with its contents.
    EXPECT_EQ(tree(t.dir / "unpacked").size(), tree(target).size() + 1);
}

TEST(PluginUnpack, ManyEntriesDeepDown) {
    // 4096 files in folders up to 1000 levels deep, each folder made once
    // (a mkdir per level and entry took minutes).
    constexpr std::size_t kDepth = 1000;
    constexpr std::size_t kFiles = 4096;
    std::string chain;
    for (std::size_t i = 0; i < kDepth; ++i) chain += "d/";
    std::vector<ZipMember> members{member("plugin.json", kManifest)};
    for (std::size_t i = 0; i < kFiles; ++i) {
        // Depth runs from 1000 for i = 0 down to 100 for i = 9, then repeats. Each level is the
        // two characters "d/", so cutting the chain at depth * 2 ends on a whole folder. Every
        // path is a prefix of the same chain, which is why exactly 1000 folders are expected in
        // the end.
        const std::size_t depth = kDepth - (i % 10) * 100;
        members.push_back(
            member(chain.substr(0, depth * 2) + "f" + std::to_string(i), std::to_string(i)));
    }
    // Fixes the mask so that the expected folder mode of 0755 does not depend on the environment
    // the tests run in.
    const ScopedUmask mask(022);
    TempDir t;
    const fs::path target = t.dir / "unpacked" / "proc";
    ASSERT_EQ(unpack_in_place(archive(members), target), "");
    std::size_t files = 0;
    std::size_t folders = 0;
    for (const auto& e : fs::recursive_directory_iterator(target)) {
        if (e.is_directory()) {
            ++folders;
            EXPECT_EQ(mode_of(e.path()) & 0777, 0755u);
        } else {
            ++files;
        }
    }
    EXPECT_EQ(folders, kDepth);
    EXPECT_EQ(files, kFiles + 2);  // with plugin.json and the marker
    // members[0] is the manifest, so the file numbered i - 1 sits at index i. Its content is that
    // number, which would expose data written to the wrong path.
    for (std::size_t i = 1; i < members.size(); ++i)
        EXPECT_EQ(TempDir::read(target / members[i].name), std::to_string(i - 1));
}

TEST(PluginUnpack, ModesAndLinks) {
    // With an empty mask nothing is filtered out of the modes, so the values below are those the
    // unpacker chose itself. Under 022, a file created with 0666 would pass as 0644 by accident.
    ScopedUmask open_mask(0);
    TempDir t;
    const fs::path target = t.dir / "unpacked" / "proc";
    Bytes zip =
        archive({member("top/plugin.json", kManifest), member("top/bin/tool", "#!/bin/sh\n"),
                 member("top/lib/", ""), member("top/link", "/etc/passwd")});
    // Turns entry 3 into a symbolic link whose stored data is its destination. It must come out as
    // a regular file containing that text, with the plain mode 0644.
    make_link(zip, 3);
    // The program path is resolved like an entry name, so "./bin\tool" matches bin/tool and that
    // file alone gets 0755.
    ASSERT_EQ(unpack_in_place(zip, target, "./bin\\tool"), "");
    EXPECT_EQ(mode_of(target / "bin/tool"), 0755u);
    EXPECT_EQ(mode_of(target / "plugin.json"), 0644u);
    EXPECT_EQ(mode_of(target / "bin"), 0755u);
    EXPECT_EQ(mode_of(target / "lib"), 0755u);
    // symlink_status does not follow links. A check through the link would look at /etc/passwd,
    // also a regular file, and so pass even if a real link had been made.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "link")));
    EXPECT_EQ(TempDir::read(target / "link"), "/etc/passwd");
    EXPECT_EQ(mode_of(target / "link"), 0644u);
}

TEST(PluginUnpack, ProgramOutsideThePackageGetsNothing) {
    ScopedUmask open_mask(0);
    TempDir t;
    const fs::path target = t.dir / "unpacked" / "proc";
    const Bytes zip =
        archive({member("plugin.json", kManifest), member("python3", "x"), member("main.py", "y")});
    // The first path climbs out of the package, the second is absolute, and "main" only resembles
    // main.py. None of them names an entry, so installation succeeds but no file becomes
    // executable.
    for (const std::string_view program : {"../python3", "/python3", "main"}) {
        // Without this, the marker from the previous round would make unpack do nothing, and the
        // mode checks would look at files from the first round.
        fs::remove_all(target);
        ASSERT_EQ(unpack_in_place(zip, target, program), "");
        EXPECT_EQ(mode_of(target / "python3"), 0644u) << program;
        EXPECT_EQ(mode_of(target / "main.py"), 0644u) << program;
    }
}

TEST(PluginUnpack, NotAPackage) {
    TempDir t;
    auto r = unpack(Bytes(30, 'x'), t.dir / "unpacked" / "p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "not a plugin package: invalid Zip archive: could not find the end of central "
              "directory");
    // plugin.json may be at the root or inside one top folder; two folders down it is not found.
    auto none = unpack(archive({member("a/b/plugin.json", kManifest)}), t.dir / "unpacked" / "p");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the plugin package has no plugin.json");
    Bytes damaged = archive({member("plugin.json", kManifest), member("data", "payload")});
    // Spoils the checksum of member 1, so the error appears while data is being unpacked. The
    // message starts with the path in the staging folder, whose name is not known here, so only
    // its ending is compared.
    flip_crc(damaged, 1);
    auto crc = unpack(damaged, t.dir / "unpacked" / "p");
    ASSERT_FALSE(crc);
    EXPECT_TRUE(crc.error().ends_with("/data: i/o error: invalid checksum")) << crc.error();
    EXPECT_EQ(tree(t.dir / "unpacked"), std::vector<std::string>{});
}

TEST(PluginUnpack, AtMostOneGibibyteInAll) {
    // Sixteen entries copy two deflated members of zeros, so the package
    // stays small while its files add up to the cap exactly.
    constexpr std::size_t kSixteenth = kMaxUnpackedBytes / 16;
    // The sizes add up as json + 15 * kSixteenth + (kSixteenth - json) = 16 * kSixteenth, exactly
    // the cap. The manifest counts towards the cap, which is why the last entry is shorter by its
    // length.
    const std::size_t json = kManifest.size();
    const Bytes members =
        archive({member("plugin.json", kManifest), ZipMember{"d00", Bytes(kSixteenth, 0)},
                 ZipMember{"d15", Bytes(kSixteenth - json, 0)}, member("one", "1")});
    std::vector<std::pair<std::size_t, std::string>> exact = {{0, "plugin.json"}};
    for (int i = 0; i < 15; ++i)
        exact.push_back({1, "d" + std::string(i < 10 ? "0" : "") + std::to_string(i)});
    exact.push_back({2, "d15"});
    // One further entry of a single byte passes the cap, so the two packages test both sides of
    // the limit.
    auto over = exact;
    over.push_back({3, "one"});

    TempDir t;
    const fs::path target = t.dir / "unpacked" / "proc";
    ASSERT_EQ(unpack_in_place(redirect(members, exact), target), "");
    std::uint64_t total = 0;
    // The marker is written by the unpacker and is not part of the package, so it does not count
    // towards the total.
    for (const auto& e : fs::recursive_directory_iterator(target))
        if (e.path().filename() != kPackageMarker) total += fs::file_size(e.path());
    EXPECT_EQ(total, kMaxUnpackedBytes);
    // Clears the first install so that the final check can expect an empty folder and would notice
    // any leftover of the failed run.
    fs::remove_all(target);

    auto r = unpack(redirect(members, over), target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the package unpacks to more than 1024 MB");
    EXPECT_EQ(tree(t.dir / "unpacked"), std::vector<std::string>{});
}

TEST(PluginUnpack, PrepareUnpacksAProcessPackageAndReplacesTheOldFolder) {
    ScopedUmask open_mask(022);
    TempDir t;
    ScopedEnv dir("ORVELLA_PLUGINS_DIR", t.dir.string());
    const Bytes v1 = archive({member("p/plugin.json", kManifest), member("p/bin/tool", "v1"),
                              member("p/old.txt", "gone soon")});
    auto source = package::read(v1);
    ASSERT_TRUE(source) << source.error();
    // Besides unpacking and swapping, prepare_package records the resulting folder in source,
    // which must be the folder named by the manifest's id.
    ASSERT_TRUE(prepare_package(*source, v1));
    const fs::path target = t.dir / "unpacked" / "proc";
    EXPECT_EQ(source->folder, target);
    EXPECT_EQ(mode_of(target / "bin/tool"), 0755u);
    EXPECT_TRUE(fs::exists(target / "old.txt"));

    const Bytes v2 = archive({member("p/plugin.json", kManifest), member("p/bin/tool", "v2")});
    auto next = package::read(v2);
    ASSERT_TRUE(next);
    ASSERT_TRUE(prepare_package(*next, v2));
    EXPECT_EQ(TempDir::read(target / "bin/tool"), "v2");
    // The new version replaces the folder as a whole. Merging into it would leave old.txt behind.
    EXPECT_FALSE(fs::exists(target / "old.txt"));
    EXPECT_EQ(TempDir::read(target / ".orvella-package"), next->sha256);
    // Only the target is left in the unpacked folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.dir / "unpacked"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"proc"});
}

TEST(PluginUnpack, PrepareLeavesOtherRuntimesAlone) {
    TempDir t;
    ScopedEnv dir("ORVELLA_PLUGINS_DIR", t.dir.string());
    const Bytes zip = archive({member("plugin.json", R"({"id": "w", "name": "W", "version": "1"})"),
                               member("plugin.wasm", "m")});
    auto source = package::read(zip);
    ASSERT_TRUE(source) << source.error();
    ASSERT_TRUE(prepare_package(*source, zip));
    // The manifest names no runtime, and the package holds a plugin.wasm. Preparing it succeeds
    // without touching the disk, and the folder stays unset.
    EXPECT_FALSE(source->folder);
    EXPECT_FALSE(fs::exists(t.dir / "unpacked"));

    // Unsets the variable that dir set above. Destructors run in reverse order, so this one brings
    // back the value from dir before dir restores the original. The other three variables must go
    // too, as they could also lead to a plugins folder.
    ScopedEnv none("ORVELLA_PLUGINS_DIR", std::nullopt);
    ScopedEnv app("ORVELLA_APP_DATA_DIR", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const Bytes proc = archive({member("plugin.json", kManifest)});
    auto p = package::read(proc);
    ASSERT_TRUE(p);
    auto r = prepare_package(*p, proc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "there is no folder for plugins");
}

TEST(PluginUnpack, ReplaceDirPutsTheOldFolderBack) {
    TempDir t;
    const fs::path target = t.dir / "proc";
    fs::create_directory(target);
    t.put("proc/keep.txt", "keep");

    // The second rename fails: the staging folder is not there.
    auto missing = replace_dir(t.dir / ".proc-1", target);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), target.string() + ": No such file or directory");
    EXPECT_EQ(TempDir::read(target / "keep.txt"), "keep");
    EXPECT_EQ(t.names(), std::vector<std::string>{"proc"});

    // The first rename fails: the old name's folder does not exist.
    fs::create_directory(t.dir / ".proc-2");
    // The old folder is set aside next to the staging path. Its parent "gone" does not exist, so
    // the very first rename fails and the target has not moved.
    auto aside = replace_dir(t.dir / "gone" / ".proc-2", target);
    ASSERT_FALSE(aside);
    EXPECT_EQ(aside.error(), target.string() + ": No such file or directory");
    EXPECT_EQ(TempDir::read(target / "keep.txt"), "keep");

    // A target that is not there yet.
    fs::create_directory(t.dir / ".fresh-3");
    t.put(".fresh-3/x", "x");
    ASSERT_TRUE(replace_dir(t.dir / ".fresh-3", t.dir / "fresh"));
    EXPECT_EQ(TempDir::read(t.dir / "fresh" / "x"), "x");
    // .proc-2 is empty, so the loss of keep.txt proves the swap. The list of names below shows
    // that the set-aside old folder is deleted after success.
    ASSERT_TRUE(replace_dir(t.dir / ".proc-2", target));
    EXPECT_FALSE(fs::exists(target / "keep.txt"));
    EXPECT_EQ(t.names(), (std::vector<std::string>{"fresh", "proc"}));
}

// Packages written by another archiver (Python's zipfile; they seed the
// package fuzz target) read and unpack like ours.
TEST(PluginUnpack, PackagesOfAnotherArchiver) {
    const fs::path seeds =
        fs::path(ORVELLA_TEST_DATA) / ".." / ".." / "fuzz" / "corpus" / "plugin_package";
    const auto bytes_of_file = [&seeds](const char* name) {
        // TempDir::read returns a string, while package::read takes Bytes, so the content is
        // copied over byte for byte.
        const std::string text = TempDir::read(seeds / name);
        return Bytes(text.begin(), text.end());
    };
    const Bytes wasm = bytes_of_file("wasm_root.ovplugin");
    auto w = package::read(wasm);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->module, (Bytes{0, 'a', 's', 'm', 1, 0, 0, 0}));
    auto skills = package::read(bytes_of_file("skills.ovplugin"));
    ASSERT_TRUE(skills) << skills.error();
    ASSERT_EQ(skills->skills.size(), 1u);
    EXPECT_TRUE(skills->skills[0].second.starts_with("---\nname: one\n"));

    ScopedUmask open_mask(022);
    TempDir t;
    ScopedEnv dir("ORVELLA_PLUGINS_DIR", t.dir.string());
    const Bytes proc = bytes_of_file("process_top_folder.ovplugin");
    auto p = package::read(proc);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(prepare_package(*p, proc));
    EXPECT_EQ(tree(t.dir / "unpacked" / "proc"),
              (std::vector<std::string>{".orvella-package", "bin", "bin/tool", "plugin.json"}));
    EXPECT_EQ(mode_of(t.dir / "unpacked" / "proc" / "bin" / "tool"), 0755u);
}

}  // namespace orvella::plugins::unpack_test
