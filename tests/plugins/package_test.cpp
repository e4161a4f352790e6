// Plugin packages and plugin folders read into one record: the limits, where
// plugin.json stands, the texts of every refusal, and the digests.
#include "plugins/package.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "data/zip/archive.hpp"
#include "data/zip/zip_patch.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins::package_test {

namespace fs = std::filesystem;
using namespace tests::zip_patch;
using data::zip::ZipMember;
using tests::TempDir;

// Builds small zip archives and temporary plugin folders and checks what package::read and
// read_folder make of them. Both give a record with the manifest, module bytes, skill texts and a
// digest, or else an error whose exact text is compared. Limits are tried at the largest accepted
// size and one step beyond. The two sources differ on purpose in the tests: a package is hashed as
// a whole and its module is read before its skills, while a folder is hashed by its named parts
// and its skills are read first.
const std::string kWasm = R"({"id": "demo", "name": "Demo", "version": "1.0.0"})";
// This manifest needs neither a module nor skills, so an archive holding just this one member
// reads successfully. That makes it the base for tests about limits and placement.
const std::string kProcess =
    R"({"id": "proc", "name": "Proc", "version": "1.0.0", "runtime": "process", "run": ["bin/tool"]})";
// The order of the two names matters: skills are read, recorded and hashed in manifest order.
const std::string kSkills =
    R"({"id": "sk", "name": "Sk", "version": "1.0.0", "runtime": "skills", "skills": ["one", "two"]})";

// Success turns into the text "<read>", so one string comparison covers both outcomes and a
// package that was wrongly accepted shows up plainly in the failure output.
std::string error_of(const Bytes& bytes) {
    auto r = package::read(bytes);
    return r ? std::string("<read>") : r.error();
}

// The fixed seed repeats the same bytes on each run. Data this irregular hardly compresses, unlike
// a run of one character.
std::string noise(std::size_t n) {
    std::mt19937 gen(11);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// A manifest text of exactly `size` bytes: the object, then spaces.
std::string padded(const std::string& json, std::size_t size) {
    // `size` must be at least the length of `json`, or the unsigned subtraction wraps round. JSON
    // allows whitespace after the value, so the padding changes the size but not the meaning.
    return json + std::string(size - json.size(), ' ');
}

TEST(PluginPackage, ReadsAWasmPackage) {
    const Bytes zip = archive(
        {member("plugin.json", kWasm), member("plugin.wasm", "\0asm"), member("README", "hello")});
    auto r = package::read(zip);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->manifest.id, "demo");
    EXPECT_EQ(std::string(r->module.begin(), r->module.end()), std::string("\0asm"));
    // The digest is taken over the raw zip bytes, so README counts although the manifest does not
    // name it.
    EXPECT_EQ(r->sha256, base::sha256_hex(zip));
    EXPECT_FALSE(r->folder);
    EXPECT_TRUE(r->skills.empty());
}

TEST(PluginPackage, WholePackageLimitComesBeforeParsing) {
    const std::vector<ZipMember> probe = {member("plugin.json", kProcess), member("pad", "")};
    // With an empty `pad` member the archive's size is pure overhead: headers, names and the
    // manifest. Filling `pad` with the limit minus that overhead brings the total to exactly the
    // limit, which the assertion below confirms.
    const std::size_t overhead = archive(probe).size();
    const Bytes exact = archive(
        {member("plugin.json", kProcess), member("pad", noise(kMaxPackageBytes - overhead))});
    ASSERT_EQ(exact.size(), kMaxPackageBytes);
    auto r = package::read(exact);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->module.empty());
    Bytes over = exact;
    // One trailing byte is enough to cross the limit.
    over.push_back(0);
    EXPECT_EQ(error_of(over), "the plugin package is larger than 64 MB");
    // These bytes are no zip at all, yet the size message wins. Ten of the same bytes get the
    // parser's error instead, which proves the order of the two checks.
    EXPECT_EQ(error_of(Bytes(kMaxPackageBytes + 1, 'x')),
              "the plugin package is larger than 64 MB");
    EXPECT_EQ(error_of(Bytes(10, 'x')),
              "not a plugin package: invalid Zip archive: could not find the end of central "
              "directory");
}

TEST(PluginPackage, AtMost4096Entries) {
    for (std::size_t count : {kMaxPackageEntries, kMaxPackageEntries + 1}) {
        std::vector<ZipMember> members = {member("plugin.json", kProcess)};
        // The vector already holds plugin.json, so the limit counts that member too. Using the
        // current size in the name gives f1, f2 and so on without duplicates.
        while (members.size() < count)
            members.push_back(member("f" + std::to_string(members.size()), ""));
        const std::string e = error_of(archive(members));
        EXPECT_EQ(e,
                  count == kMaxPackageEntries ? "<read>" : "the plugin package has too many files");
    }
}

// A plugin.json at the root wins wherever it stands in the archive. Failing that, exactly one must
// lie a single folder deep; two such folders are ambiguous, and a/b/plugin.json is too deep to
// count. Names are case-sensitive, and a leading slash does not make a root entry.
TEST(PluginPackage, WherePluginJsonStands) {
    struct Case {
        std::vector<std::string> names;
        std::string prefix;  // or the error
        bool ok;
    };
    const Case cases[] = {
        {{"plugin.json", "tool/plugin.json"}, "", true},
        {{"tool/plugin.json", "plugin.json"}, "", true},
        {{"a/plugin.json"}, "a/", true},
        {{"a/", "a/plugin.json", "a/x/plugin.json", "other.txt"}, "a/", true},
        {{"a/plugin.json", "b/plugin.json"},
         "the plugin package has more than one plugin.json",
         false},
        {{"a/b/plugin.json"}, "the plugin package has no plugin.json", false},
        {{"/plugin.json"}, "the plugin package has no plugin.json", false},
        {{"Plugin.json"}, "the plugin package has no plugin.json", false},
        {{"a/Plugin.json"}, "the plugin package has no plugin.json", false},
        {{}, "the plugin package has no plugin.json", false},
    };
    for (const Case& c : cases) {
        std::vector<ZipMember> members;
        // A name ending in a slash is a folder entry and gets no content.
        for (const auto& n : c.names)
            members.push_back(member(n, n.ends_with("/") ? "" : kProcess));
        const Bytes zip = archive(members);
        auto a = data::zip::Archive::open(zip);
        ASSERT_TRUE(a) << a.error();
        auto p = package::manifest_prefix(*a);
        EXPECT_EQ(p.has_value(), c.ok) << c.prefix;
        // The `prefix` column holds the expected prefix or the expected error, so one comparison
        // serves both kinds of case.
        EXPECT_EQ(p ? *p : p.error(), c.prefix);
        if (!c.ok) {
            // The refusal must also reach the caller of package::read with its text unchanged.
            EXPECT_EQ(error_of(zip), c.prefix);
        }
    }
}

TEST(PluginPackage, ModuleAndSkillsAreLookedUpUnderTheTopFolder) {
    const std::string skills =
        R"({"id": "sk", "name": "Sk", "version": "1.0.0", "skills": ["one"]})";
    // The root copies marked "wrong" are decoys: a lookup that ignored the prefix `top/` would
    // pick them up. The recorded skill name stays "one", without the prefix.
    auto r = package::read(
        archive({member("top/plugin.json", skills), member("top/plugin.wasm", "module"),
                 member("top/skills/one/SKILL.md", "# One"), member("plugin.wasm", "wrong"),
                 member("skills/one/SKILL.md", "wrong")}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::string(r->module.begin(), r->module.end()), "module");
    ASSERT_EQ(r->skills.size(), 1u);
    EXPECT_EQ(r->skills[0], (std::pair<std::string, std::string>{"one", "# One"}));
}

// The limit is inclusive: a manifest of exactly kMaxManifestBytes reads, and one more space is
// refused.
TEST(PluginPackage, PluginJsonLimitAndText) {
    auto exact =
        package::read(archive({member("plugin.json", padded(kProcess, kMaxManifestBytes))}));
    EXPECT_TRUE(exact) << exact.error();
    EXPECT_EQ(error_of(archive({member("plugin.json", padded(kProcess, kMaxManifestBytes + 1))})),
              "plugin.json is larger than 512 KB");

    std::string utf16 = "\xFF\xFE";
    // Braces make a two-character string, the letter and a zero byte, which is how UTF-16LE stores
    // ASCII. Parentheses would mean `c` copies of the zero byte.
    for (char c : kProcess) utf16 += std::string{c, '\0'};
    // The byte E9 stands in its own ordinary literal because raw strings do not process escapes.
    // In UTF-8 it opens a three-byte sequence, and the quote after it cannot continue one.
    const std::string latin1 = R"({"id": "proc", "name": "Caf)"
                               "\xE9"
                               R"(", "version": "1.0.0", "runtime": "process", "run": ["x"]})";
    for (const std::string& text : {utf16, latin1})
        EXPECT_EQ(error_of(archive({member("plugin.json", text)})),
                  "plugin.json is not UTF-8 text");
    // The checks' own words come through unchanged.
    auto bad = Manifest::from_json(R"({"id": "demo"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(error_of(archive({member("plugin.json", R"({"id": "demo"})")})), bad.error());
}

TEST(PluginPackage, PluginJsonThatCannotBeOpened) {
    Bytes locked = archive({member("plugin.json", kProcess)});
    // The second argument is the member's position in the archive, counted from 0.
    make_encrypted(locked, 0);
    EXPECT_EQ(error_of(locked),
              "plugin.json: unsupported Zip archive: Password required to decrypt file");
    Bytes damaged = archive({member("plugin.json", kProcess)});
    flip_crc(damaged, 0);
    EXPECT_EQ(error_of(damaged), "plugin.json: i/o error: invalid checksum");
}

// An encrypted module is reported just like an absent one, while a module with a wrong checksum
// gets an error under its own path.
TEST(PluginPackage, ModuleErrors) {
    EXPECT_EQ(error_of(archive({member("plugin.json", kWasm)})), "the package has no plugin.wasm");
    Bytes locked = archive({member("plugin.json", kWasm), member("plugin.wasm", "m")});
    make_encrypted(locked, 1);
    EXPECT_EQ(error_of(locked), "the package has no plugin.wasm");
    Bytes damaged = archive({member("plugin.json", kWasm), member("plugin.wasm", "module")});
    flip_crc(damaged, 1);
    EXPECT_EQ(error_of(damaged), "plugin.wasm: i/o error: invalid checksum");

    // `entry` replaces the default plugin.wasm, and the size error then names that path. The
    // module limit is inclusive as well.
    const std::string entry =
        R"({"id": "demo", "name": "Demo", "version": "1.0.0", "entry": "bin/m.wasm"})";
    auto exact = package::read(archive(
        {member("plugin.json", entry), member("bin/m.wasm", std::string(kMaxModuleBytes, '\0'))}));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->module.size(), kMaxModuleBytes);
    EXPECT_EQ(error_of(archive({member("plugin.json", entry),
                                member("bin/m.wasm", std::string(kMaxModuleBytes + 1, '\0'))})),
              "bin/m.wasm is larger than 48 MB");
}

TEST(PluginPackage, SkillErrors) {
    Bytes damaged = archive({member("plugin.json", kSkills), member("skills/one/SKILL.md", "1"),
                             member("skills/two/SKILL.md", "2")});
    // Position 2 is skills/two/SKILL.md, so skill one still reads and the error must come from the
    // second.
    flip_crc(damaged, 2);
    Bytes locked = damaged;
    flip_crc(locked, 2);
    make_encrypted(locked, 2);
    // Failures to fetch a skill carry the prefix "the package's <path>: ", but the UTF-8 error
    // does not. The size and checksum errors already name the file, which is why the path appears
    // twice there. In the oversized and non-UTF-8 cases skill two is absent as well; the expected
    // text shows that reading stops at the first skill that fails.
    const std::pair<Bytes, std::string> cases[] = {
        {archive({member("plugin.json", kSkills), member("skills/one/SKILL.md", "1")}),
         "the package's skills/two/SKILL.md: specified file not found in archive"},
        {archive({member("plugin.json", kSkills),
                  member("skills/one/SKILL.md", std::string(kMaxSkillBytes + 1, 's'))}),
         "the package's skills/one/SKILL.md: skills/one/SKILL.md is larger than 64 KB"},
        {archive({member("plugin.json", kSkills), member("skills/one/SKILL.md", "caf\xE9")}),
         "skills/one/SKILL.md is not UTF-8 text"},
        {damaged,
         "the package's skills/two/SKILL.md: skills/two/SKILL.md: i/o error: invalid checksum"},
        {locked,
         "the package's skills/two/SKILL.md: unsupported Zip archive: Password required to decrypt "
         "file"},
    };
    for (const auto& [zip, text] : cases) EXPECT_EQ(error_of(zip), text);
    auto ok =
        package::read(archive({member("plugin.json", kSkills),
                               member("skills/one/SKILL.md", std::string(kMaxSkillBytes, 's')),
                               member("skills/two/SKILL.md", "two")}));
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->skills.size(), 2u);
    EXPECT_EQ(ok->skills[1].first, "two");
    EXPECT_EQ(ok->skills[0].second.size(), kMaxSkillBytes);
}

TEST(PluginPackage, ModuleIsReadBeforeSkills) {
    // Neither the module nor the skill is in the archive, so the error that appears tells which
    // one is looked for first.
    const std::string both =
        R"({"id": "demo", "name": "Demo", "version": "1.0.0", "skills": ["one"]})";
    EXPECT_EQ(error_of(archive({member("plugin.json", both)})), "the package has no plugin.wasm");
}

TEST(PluginPackage, EveryByteCountsInTheDigest) {
    const Bytes a = archive({member("plugin.json", kProcess), member("notes.txt", "one")});
    const Bytes b = archive({member("plugin.json", kProcess), member("notes.txt", "two")});
    auto ra = package::read(a);
    auto rb = package::read(b);
    ASSERT_TRUE(ra && rb);
    EXPECT_NE(ra->sha256, rb->sha256);
    // The manifests are equal, so the difference in digest can come from notes.txt alone.
    EXPECT_EQ(ra->manifest, rb->manifest);
    EXPECT_FALSE(ra->folder);
}

// Sizes below 1048576 are shown in KB and from there on in MB: 524288 / 1024 gives 512 KB, and
// 50331648 / 1048576 gives 48 MB.
TEST(PluginPackage, SizeMessagesAndDigests) {
    EXPECT_EQ(larger_than("x", 524288), "x is larger than 512 KB");
    EXPECT_EQ(larger_than("x", 65536), "x is larger than 64 KB");
    EXPECT_EQ(larger_than("x", 1048576), "x is larger than 1 MB");
    EXPECT_EQ(larger_than("x", 50331648), "x is larger than 48 MB");
    EXPECT_EQ(sha256_hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::span<const std::uint8_t>()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PluginPackage, BoundedFileReads) {
    TempDir t;
    t.put("five", "12345");
    for (std::uint64_t limit : {5u, 4u}) {
        auto file = base::ReadHandle::open(t.at("five"));
        ASSERT_TRUE(file);
        // The number is saved before the handle is moved away, so that fcntl can later show the
        // descriptor is closed. This holds as long as nothing opens another descriptor in between,
        // since the system would reuse the number.
        const int fd = file->fd();
        auto r = read_limited(std::move(*file), limit, "five");
        if (limit == 5) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->size(), 5u);
        } else {
            ASSERT_FALSE(r);
            // Whole-number division turns the limit of 4 bytes into 0 KB.
            EXPECT_EQ(r.error(), "five is larger than 0 KB");
        }
        // Closed in every case.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    }
    // Errors about the file itself give its full path, whereas the size message uses the short
    // name passed in.
    auto missing = read_folder_file(t.dir, "none/x", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (t.dir / "none/x").string() + ": No such file or directory");
    fs::create_directory(t.dir / "sub");
    auto folder = read_folder_file(t.dir, "sub", 10);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), (t.dir / "sub").string() + " is not a regular file");
    // The pipe has no writer. A plain blocking open for reading would wait for one forever, so the
    // reader has to refuse it without hanging.
    ASSERT_EQ(::mkfifo((t.dir / "pipe").c_str(), 0600), 0);
    auto pipe = read_folder_file(t.dir, "pipe", 10);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error(), (t.dir / "pipe").string() + " is not a regular file");
}

// For a process plugin the record keeps the folder path, and the digest is the plain hash of
// plugin.json, not a hash of hashes. The `bin/tool` named in the manifest is not in this folder,
// and reading succeeds all the same.
TEST(PluginPackage, ProcessFolderRecordsItselfAndHashesPluginJsonAlone) {
    TempDir t;
    t.put("plugin.json", kProcess);
    t.put("main.py", "print(1)");
    auto r = read_folder(t.dir);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->folder, t.dir);
    EXPECT_EQ(r->sha256, base::sha256_hex(kProcess));
    EXPECT_TRUE(r->module.empty());
}

// The digest is the hash of the parts' hex digests written one after another: plugin.json, the
// module, then the skills in manifest order. With 64 hex digits for each part, the first folder
// hashes 128 characters.
TEST(PluginPackage, FolderDigestJoinsTheDigestsOfTheNamedParts) {
    TempDir w;
    w.put("plugin.json", kWasm);
    w.put("plugin.wasm", "module");
    auto wasm = read_folder(w.dir);
    ASSERT_TRUE(wasm) << wasm.error();
    // Unlike a process plugin, this one is loaded into the record, so no folder is kept.
    EXPECT_FALSE(wasm->folder);
    EXPECT_EQ(std::string(wasm->module.begin(), wasm->module.end()), "module");
    EXPECT_EQ(wasm->sha256, base::sha256_hex(base::sha256_hex(kWasm) +
                                             base::sha256_hex(std::string_view("module"))));
    // Files the manifest does not name leave the digest alone.
    w.put("notes.txt", "anything");
    auto again = read_folder(w.dir);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sha256, wasm->sha256);

    TempDir s;
    s.put("plugin.json", kSkills);
    fs::create_directories(s.dir / "skills" / "one");
    fs::create_directories(s.dir / "skills" / "two");
    s.put("skills/one/SKILL.md", "1");
    s.put("skills/two/SKILL.md", "2");
    auto skills = read_folder(s.dir);
    ASSERT_TRUE(skills) << skills.error();
    // A skills plugin has no module, but the digest of empty input still holds the module's place,
    // giving four parts here.
    EXPECT_EQ(skills->sha256,
              base::sha256_hex(base::sha256_hex(kSkills) + base::sha256_hex(std::string_view()) +
                               base::sha256_hex(std::string_view("1")) +
                               base::sha256_hex(std::string_view("2"))));
}

// The steps share one folder and build on each other, so their order matters: each changes a file
// and expects the next error to surface.
TEST(PluginPackage, FolderErrors) {
    TempDir t;
    auto none = read_folder(t.dir);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), (t.dir / "plugin.json").string() + ": No such file or directory");

    t.put("plugin.json", kSkills);
    auto skill = read_folder(t.dir);
    ASSERT_FALSE(skill);
    EXPECT_EQ(skill.error(),
              "the package's skills/one/SKILL.md: " + (t.dir / "skills/one/SKILL.md").string() +
                  ": No such file or directory");
    fs::create_directories(t.dir / "skills" / "one");
    t.put("skills/one/SKILL.md", std::string(kMaxSkillBytes + 1, 'x'));
    auto big = read_folder(t.dir);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(),
              "the package's skills/one/SKILL.md: skills/one/SKILL.md is larger than 64 KB");

    // A folder's skills are read before its module.
    const std::string both =
        R"({"id": "demo", "name": "Demo", "version": "1.0.0", "skills": ["one"]})";
    // The oversized SKILL.md from the step before is still there and plugin.wasm is missing, so
    // both parts would fail and the message shows which is read first.
    t.put("plugin.json", both);
    auto first = read_folder(t.dir);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(),
              "the package's skills/one/SKILL.md: skills/one/SKILL.md is larger than 64 KB");
    // With the skill repaired, the missing module is what remains to be reported.
    t.put("skills/one/SKILL.md", "ok");
    auto module = read_folder(t.dir);
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error(), (t.dir / "plugin.wasm").string() + ": No such file or directory");

    // The module is still missing, so this message also shows that plugin.json is checked as text
    // before the module is looked for.
    t.put("plugin.json", "\xFF\xFE{");
    auto text = read_folder(t.dir);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "plugin.json is not UTF-8 text");
}

}  // namespace orvella::plugins::package_test
