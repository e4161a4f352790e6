// The skills store: installing skills from a file, a folder or a zip archive
// into the user's skills folder, removing a user skill, and switching skills
// on and off in skills.json. Archives are written by Python's zipfile.
#include "assistant/skills/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assistant/skills/catalogue.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::assistant::skills_store_tests {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using skills::SkillPaths;

constexpr const char* kPython = "/usr/bin/python3";

// Writes argv[1] from the JSON description argv[2]: "entries" of {name, text or hex,
// pad (bytes appended to text), stored, link}, and an optional "size" the
// whole file is padded to exactly with a stored "pad.bin" entry.
constexpr const char* kZipWriter = R"PY(
import json, os, sys, zipfile
out, wanted = sys.argv[1], json.loads(sys.argv[2])
def write(pad):
    with zipfile.ZipFile(out, 'w') as z:
        for e in wanted['entries']:
            info = zipfile.ZipInfo(e['name'])
            info.compress_type = zipfile.ZIP_STORED if e.get('stored') else zipfile.ZIP_DEFLATED
            if e.get('link'):
                info.create_system = 3
                info.external_attr = 0o120777 << 16
            data = bytes.fromhex(e['hex']) if 'hex' in e else e.get('text', '').encode('utf-8')
            z.writestr(info, data + b'x' * e.get('pad', 0))
        if pad is not None:
            info = zipfile.ZipInfo('pad.bin')
            info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, b'\0' * pad)
if 'size' in wanted:
    write(0)
    write(wanted['size'] - os.path.getsize(out))
else:
    write(None)
)PY";

// The values go in between the --- lines as they are, without quoting, so a name or description
// must be plain front matter text. doc("a") gives "---\nname: a\ndescription: Does one
// thing.\n---\n" followed by the body.
std::string doc(const std::string& name, const std::string& description = "Does one thing.",
                const std::string& body = "# Steps\n\nDo it.\n") {
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n" + body;
}

// Each inner list is a pair that starts with a string, which makes nlohmann build an object here
// and not an array.
json entry(const std::string& name, const std::string& text) {
    return {{"name", name}, {"text", text}};
}

// A temporary settings folder and home folder, and the store's paths in them.
struct Store {
    tests::TempDir tmp;
    SkillPaths paths;
    fs::path user;
    fs::path shared;
    fs::path state;

    // Only names are worked out here. The config and home folders appear once put() or the store
    // itself makes them, so a fresh Store also covers the case where the user's folder does not
    // exist yet.
    Store() {
        user = tmp.dir / "config" / "skills";
        shared = tmp.dir / "home" / ".agents" / "skills";
        state = tmp.dir / "config" / "skills.json";
        paths = SkillPaths{user, shared, state};
    }

    // A file below the temporary folder, its folders made first.
    fs::path put(const fs::path& relative, const std::string& content) const {
        const fs::path path = tmp.dir / relative;
        fs::create_directories(path.parent_path());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // it, so the file is complete before its path is returned. Binary mode keeps line ends as
        // given, and a second put() to the same path replaces the content.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The description travels as one command-line argument, so bulk is asked for through "pad" and
    // "size" and made by the script. Text that is not valid UTF-8 has to be given as "hex",
    // because dump() throws on it.
    fs::path zip(const std::string& file, const json& wanted) const {
        const fs::path path = tmp.dir / file;
        // With -c, Python sets sys.argv[0] to "-c", so the path is argv[1] and the JSON argv[2],
        // as the script expects.
        const auto run =
            tests::run_program(kPython, {"-c", kZipWriter, path.string(), wanted.dump()});
        // This is EXPECT because the ASSERT macros return without a value and cannot be used in a
        // function that returns a path. The path is returned even when the run failed, so later
        // checks may fail as well.
        EXPECT_TRUE(run.exited) << run.output;
        return path;
    }

    // Every file below the user's folder, relative to it, sorted.
    std::vector<std::string> user_files() const {
        // Folders are listed along with files: one installed skill "a" gives "a" and "a/SKILL.md".
        // With the error code form, a user's folder that does not exist gives an empty list and no
        // exception. The sort is needed because directory order is unspecified.
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(user, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            out.push_back(fs::relative(it->path(), user).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string read(const fs::path& path) {
    return tests::TempDir::read(path);
}

TEST(skills_store, reserved_device_names) {
    struct Case {
        const char* name;
        bool reserved;
    };
    // The name must match as a whole, and the number must be a single digit from 1 to 9: "com1"
    // and "com9" are reserved, while "com0", "lpt10" and bare "com" are not. A reserved word
    // inside a longer name, as in "xcon" or "con-1", does not count.
    const Case cases[] = {
        {"con", true},    {"prn", true},   {"aux", true},   {"nul", true},    {"com1", true},
        {"com9", true},   {"lpt1", true},  {"lpt9", true},  {"com0", false},  {"lpt0", false},
        {"lpt10", false}, {"com", false},  {"cons", false}, {"con-1", false}, {"lpt", false},
        {"xcon", false},  {"comx", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(skills::is_reserved_device_name(c.name), c.reserved) << c.name;
}

// One install from a source made by `make`; `expect` gives the names it
// installs, or `error` the whole message.
struct InstallCase {
    const char* label;
    // Called with the case's own Store, because the source has to be made below a temporary folder
    // that exists only while the case runs.
    std::function<fs::path(const Store&)> make;
    // Compared in order with what install_skill returns, so the order of installation is part of
    // the expectation. It is not looked at when `error` is set.
    std::vector<std::string> names;
    // An empty function, written {} in the tables, means the install must succeed. It takes the
    // store and the source because many messages contain a temporary path that is known only at
    // run time.
    std::function<std::string(const Store&, const fs::path&)> error;
};

// Every case gets a fresh Store, so no case sees what another installed. A failed ASSERT leaves
// this function and skips the cases after it, but the calling test goes on with whatever follows
// the table.
void run_install_cases(const std::vector<InstallCase>& cases) {
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.label);
        Store store;
        const fs::path source = c.make(store);
        auto got = skills::install_skill(store.paths, source);
        if (c.error) {
            ASSERT_FALSE(got) << c.label;
            EXPECT_EQ(got.error(), c.error(store, source));
            // Nothing was installed, and nothing was left behind.
            EXPECT_EQ(store.user_files(), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.names);
        std::vector<std::string> files;
        // The folder is named after the skill's front matter name, not after the folder it came
        // from. Each name therefore stands for two entries in user_files(), such as "notes" and
        // "notes/SKILL.md". They are sorted because c.names is in install order while user_files()
        // is in name order.
        for (const std::string& name : c.names) files.push_back(name + "/SKILL.md");
        for (const std::string& name : c.names) files.push_back(name);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(store.user_files(), files);
    }
}

// The text is captured by value, since the function is called only after the argument has gone.
// Use this for messages that do not depend on the temporary folder.
std::function<std::string(const Store&, const fs::path&)> message(const std::string& text) {
    return [text](const Store&, const fs::path&) { return text; };
}
// For messages that begin with the source's full path: the tail "no SKILL.md found" for the source
// <tmp>/src gives "<tmp>/src: no SKILL.md found".
std::function<std::string(const Store&, const fs::path&)> about_source(const std::string& tail) {
    return [tail](const Store&, const fs::path& source) { return source.string() + ": " + tail; };
}

TEST(skills_store_install, files_and_folders) {
    run_install_cases({
        {"a plain file of another name",
         [](const Store& s) { return s.put("src/notes.txt", doc("notes")); },
         {"notes"},
         {}},
        {"a file named only .zip is a plain file",
         [](const Store& s) { return s.put("src/.zip", doc("dot-zip")); },
         {"dot-zip"},
         {}},
        {"a folder with its own SKILL.md ignores its subfolders",
         [](const Store& s) {
             s.put("src/SKILL.md", doc("top"));
             s.put("src/inner/SKILL.md", doc("inner"));
             return s.tmp.dir / "src";
         },
         {"top"},
         {}},
        {"a folder without one installs its skill folders in name order",
         [](const Store& s) {
             // The skill names sort the opposite way to their folders, and b is also written
             // first. The expected order, second-by-name-a and then first-by-name-b, can therefore
             // come only from sorting the folder names a and b.
             s.put("src/b/SKILL.md", doc("first-by-name-b"));
             s.put("src/a/SKILL.md", doc("second-by-name-a"));
             s.put("src/c/notes.md", "not a skill");
             return s.tmp.dir / "src";
         },
         {"second-by-name-a", "first-by-name-b"},
         {}},
        {"a folder with neither",
         [](const Store& s) {
             s.put("src/c/notes.md", "not a skill");
             return s.tmp.dir / "src";
         },
         {},
         about_source("no SKILL.md found")},
        {"a skill folder whose SKILL.md lacks a description",
         [](const Store& s) {
             // A valid skill stands in a folder that sorts before the bad one. The case expects an
             // empty user's folder all the same, so one bad skill stops the whole install before
             // anything is placed.
             s.put("src/good/SKILL.md", doc("good"));
             s.put("src/x/SKILL.md", "---\nname: x\n---\nbody\n");
             return s.tmp.dir / "src";
         },
         {},
         [](const Store&, const fs::path& source) {
             // The message names the SKILL.md inside the source and not the source itself, so
             // about_source() does not fit here.
             return (source / "x" / "SKILL.md").string() + ": the front matter has no description";
         }},
        {"a folder of more than 200 skill folders is refused whole",
         [](const Store& s) {
             // 201 folders is one past the limit of 200. Counting from 1000 gives names of equal
             // width, s1000 to s1200, so name order and number order agree.
             for (int i = 0; i < 201; ++i) {
                 const std::string name = "s" + std::to_string(1000 + i);
                 s.put("src/" + name + "/SKILL.md", doc(name));
             }
             return s.tmp.dir / "src";
         },
         {},
         about_source("more than 200 skill folders; later folders are ignored")},
        {"a file that does not parse gives the parse message alone",
         [](const Store& s) { return s.put("src/bad.md", "no front matter"); },
         {},
         message("a skill starts with front matter between --- lines")},
        {"a missing source",
         [](const Store& s) { return s.tmp.dir / "missing.md"; },
         {},
         about_source("No such file or directory")},
        {"two skills of one name",
         [](const Store& s) {
             s.put("src/a/SKILL.md", doc("dup"));
             s.put("src/b/SKILL.md", doc("dup"));
             return s.tmp.dir / "src";
         },
         {},
         message("two of the skills are named 'dup'")},
        {"a reserved device name, the first of them reported",
         [](const Store& s) {
             // com0 is an ordinary name, so folder a passes. Of the two reserved names, lpt1 in
             // folder b comes before con in folder c, and the message is about lpt1 alone.
             s.put("src/a/SKILL.md", doc("com0"));
             s.put("src/b/SKILL.md", doc("lpt1"));
             s.put("src/c/SKILL.md", doc("con"));
             return s.tmp.dir / "src";
         },
         {},
         message("'lpt1': reserved Windows device name; rename the skill before installing")},
        {"names like reserved ones are accepted",
         [](const Store& s) {
             s.put("src/a/SKILL.md", doc("com0"));
             s.put("src/b/SKILL.md", doc("lpt10"));
             return s.tmp.dir / "src";
         },
         {"com0", "lpt10"},
         {}},
    });
}

TEST(skills_store_install, archives) {
    // The returned function runs later, inside run_install_cases, so it holds its own copy of the
    // entries. `file` is only a pointer and must point to a string literal or something else that
    // lives as long.
    const auto archive = [](json entries, const char* file = "src.zip") {
        return [entries, file](const Store& s) { return s.zip(file, {{"entries", entries}}); };
    };
    // Nested SKILL.md files below one skill belong to it: 800 recorded
    // entries are allowed, one more is not.
    json nested_800 = json::array({entry("a/SKILL.md", doc("outer"))});
    // i runs from 1 to 799, which with a/SKILL.md makes 800 entries. Their text "x" is not a valid
    // skill, so the install can succeed only if nested files are counted but not parsed as skills
    // of their own.
    for (int i = 1; i < 800; ++i)
        nested_800.push_back(entry("a/n" + std::to_string(i) + "/SKILL.md", "x"));
    json nested_801 = nested_800;
    // The archive now holds just two top-level skills, far below the limit of 200, but 801
    // SKILL.md entries. It is the entry count that refuses it.
    nested_801.push_back(entry("b/SKILL.md", doc("b")));
    // The opposite of the nested case: 201 entries are well within the 800 allowed, but each is a
    // top-level skill, one more than the 200 allowed.
    json skills_201 = json::array();
    for (int i = 0; i < 201; ++i)
        skills_201.push_back(
            entry("s" + std::to_string(i) + "/SKILL.md", doc("s" + std::to_string(i))));

    // Padded with 65536 - exact.size() bytes, this text comes to exactly 64 KB (64 * 1024), which
    // is still accepted; one byte more is refused. The text is ASCII, so its length in characters
    // is its length in bytes.
    const std::string exact = doc("exact");
    const std::string bom_crlf =
        "\xEF\xBB\xBF---\r\nname: crlf\r\ndescription: Kept.\r\n---\r\nBody\r\n";
    // Messages spell entry names in two ways. A refused path keeps its letter case and only has
    // backslashes turned into slashes, as in "../x/SKILL.md". The messages on duplicates, size and
    // UTF-8 use the lower-case form, as in "big/skill.md". The path rule applies to SKILL.md
    // entries only: "../outside.txt" is skipped without an error.
    run_install_cases({
        {"a SKILL.md in a folder and one in its subfolder",
         archive({entry("a/SKILL.md", doc("outer")), entry("a/sub/SKILL.md", doc("inner"))}),
         {"outer"},
         {}},
        {"a SKILL.md at the root makes the archive one skill",
         archive({entry("x/SKILL.md", doc("folder")), entry("SKILL.md", doc("root"))}),
         {"root"},
         {}},
        {"skills in archive order, the extension in capitals, other files skipped",
         archive({entry("z/Skill.MD", doc("zed")), entry("z/notes.txt", "notes"),
                  entry("b\\SKILL.md", doc("bee")), entry("../outside.txt", "skipped")},
                 "SKILLS.ZIP"),
         {"zed", "bee"},
         {}},
        {"a folder named in two letter cases",
         archive({entry("a/SKILL.md", doc("one")), entry("A/SKILL.md", doc("two"))}),
         {},
         about_source("a/skill.md is in it twice")},
        {"one entry named with both kinds of slash",
         archive({entry("a/SKILL.md", doc("one")), entry("a\\SKILL.md", doc("two"))}),
         {},
         about_source("a/skill.md is in it twice")},
        {"no SKILL.md",
         archive({entry("readme.txt", "hello")}),
         {},
         about_source("no SKILL.md found")},
        {"a parent part",
         archive({entry("../x/SKILL.md", doc("x"))}),
         {},
         message("../x/SKILL.md: parent path is not allowed")},
        {"a parent part written with backslashes",
         archive({entry("..\\x\\SKILL.md", doc("x"))}),
         {},
         message("../x/SKILL.md: parent path is not allowed")},
        {"800 SKILL.md entries", archive(nested_800), {"outer"}, {}},
        {"801 SKILL.md entries, most of them nested",
         archive(nested_801),
         {},
         about_source("more than 800 SKILL.md files")},
        {"201 top-level skills", archive(skills_201), {}, about_source("more than 200 skills")},
        {"a SKILL.md of 65,536 bytes",
         archive({{{"name", "e/SKILL.md"}, {"text", exact}, {"pad", 65536 - exact.size()}}}),
         {"exact"},
         {}},
        {"a SKILL.md of 65,537 bytes",
         archive({{{"name", "Big/SKILL.md"}, {"text", exact}, {"pad", 65537 - exact.size()}}}),
         {},
         message("big/skill.md: larger than 64 KB")},
        {"a SKILL.md declared far larger is refused before it is read",
         archive({{{"name", "Big/SKILL.md"}, {"text", exact}, {"pad", 1 << 20}}}),
         {},
         message("big/skill.md: larger than 64 KB")},
        {"an entry that is not UTF-8",
         archive({{{"name", "Bad/SKILL.md"}, {"hex", "2d2d2d0a6e616d653a20ff0a"}}}),
         {},
         message("bad/skill.md: stream did not contain valid UTF-8")},
        {"a skill that does not parse",
         archive({entry("a/SKILL.md", "---\nname: A\n")}),
         {},
         message("the front matter has no closing --- line")},
        {"a file named .zip that is not an archive",
         [](const Store& s) { return s.put("src/broken.zip", doc("not-zip")); },
         {},
         about_source("not a zip archive: not a zip archive (or a damaged one)")},
    });

    // The text goes in byte for byte: the byte-order mark and line ends stay.
    Store store;
    // Done outside the table because run_install_cases compares names and file lists, not what the
    // installed file contains.
    auto got = skills::install_skill(
        store.paths, store.zip("crlf.zip", {{"entries", {entry("SKILL.md", bom_crlf)}}}));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(read(store.user / "crlf" / "SKILL.md"), bom_crlf);
}

TEST(skills_store_install, entries_that_point_outside_are_refused) {
    // Names that would land outside any folder they were unpacked into, and
    // links, which carry a target path rather than a document.
    run_install_cases({
        {"an absolute name",
         [](const Store& s) {
             return s.zip("a.zip", {{"entries", {entry("/etc/skills/SKILL.md", doc("abs"))}}});
         },
         {},
         message("/etc/skills/SKILL.md: parent path is not allowed")},
        {"a backslashed absolute name",
         [](const Store& s) {
             return s.zip("a.zip", {{"entries", {entry("\\x\\SKILL.md", doc("abs"))}}});
         },
         {},
         message("/x/SKILL.md: parent path is not allowed")},
        {"a drive",
         [](const Store& s) {
             // The drive name has neither a leading slash nor a ".." part, so it needs a check of
             // its own, yet it gets the same message as the others.
             return s.zip("a.zip", {{"entries", {entry("C:\\skills\\SKILL.md", doc("drive"))}}});
         },
         {},
         message("C:/skills/SKILL.md: parent path is not allowed")},
        {"a link",
         [](const Store& s) {
             // For a link the entry's text is the target path, and the script marks it as a Unix
             // symbolic link in the entry's attributes. The valid skill before it must not be
             // installed either, since one refused SKILL.md refuses the archive.
             json link = {{"name", "l/SKILL.md"}, {"text", "/etc/passwd"}, {"link", true}};
             return s.zip("a.zip", {{"entries", {entry("ok/SKILL.md", doc("ok")), link}}});
         },
         {},
         message("l/SKILL.md: parent path is not allowed")},
        {"a long name is cut in the message",
         [](const Store& s) {
             // The name has 300 + 12 = 312 characters, as "/../SKILL.md" adds 12. The message
             // shows the first 200 and gives the full count, so the part that caused the refusal
             // is not in the text shown.
             return s.zip(
                 "a.zip",
                 {{"entries", {entry(std::string(300, 'd') + "/../SKILL.md", doc("long"))}}});
         },
         {},
         message(std::string(200, 'd') +
                 "\u2026 (cut: 312 characters in all): parent path is not allowed")},
        {"a link that is not a SKILL.md is skipped",
         [](const Store& s) {
             // Same kind of link, but its name is not SKILL.md, so it neither stops the install
             // nor appears in the user's folder.
             json link = {{"name", "ok/data"}, {"text", "/etc/passwd"}, {"link", true}};
             return s.zip("a.zip", {{"entries", {entry("ok/SKILL.md", doc("ok")), link}}});
         },
         {"ok"},
         {}},
    });
}

TEST(skills_store_install, archive_size_limit) {
    // The size is checked before the archive is read.
    struct Case {
        std::uint64_t size;
        bool installs;
    };
    // The limit is inclusive: an archive of exactly kMaxArchiveBytes installs, and one byte more
    // is refused.
    for (const Case c :
         {Case{skills::kMaxArchiveBytes, true}, Case{skills::kMaxArchiveBytes + 1, false}}) {
        Store store;
        // To reach the exact size the script first writes the archive with an empty pad.bin,
        // measures it, then writes it again with the difference as padding. This works because the
        // padding is stored uncompressed, so each byte of it adds exactly one byte to the file.
        const fs::path zip = store.zip(
            "big.zip", {{"entries", {entry("SKILL.md", doc("sized"))}}, {"size", c.size}});
        // Guards the setup: if the padding missed the size by even one byte, the checks below
        // would no longer test the edge of the limit.
        ASSERT_EQ(fs::file_size(zip), c.size);
        auto got = skills::install_skill(store.paths, zip);
        if (c.installs) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, std::vector<std::string>{"sized"});
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), zip.string() + ": larger than 16 MB");
        }
    }
}

TEST(skills_store_install, places_skills_beside_installed_ones) {
    Store store;
    // An installed skill in a folder of another name is replaced in place.
    store.put("config/skills/my-maps/SKILL.md", doc("maps", "Old."));
    // Only SKILL.md is rewritten in a folder that is reused, so the user's own files beside it
    // have to survive. The same goes for c/notes.txt below.
    store.put("config/skills/my-maps/style.qml", "kept");
    // A folder named like the new skill that holds another skill.
    store.put("config/skills/b/SKILL.md", doc("a"));
    // A folder named like the new skill without a valid skill is used.
    store.put("config/skills/c/notes.txt", "kept");
    store.put("config/skills/c/SKILL.md", "not a skill");

    const std::string maps = doc("maps", "New.");
    const std::string c = doc("c");
    // The archive's folder m plays no part in the placement. The skill is called maps, an
    // installed skill of that name lives in my-maps, and so the new text goes there and no folder
    // "maps" appears.
    auto got = skills::install_skill(
        store.paths,
        store.zip("two.zip", {{"entries", {entry("m/SKILL.md", maps), entry("c/SKILL.md", c)}}}));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (std::vector<std::string>{"maps", "c"}));
    EXPECT_EQ(read(store.user / "my-maps" / "SKILL.md"), maps);
    EXPECT_EQ(read(store.user / "c" / "SKILL.md"), c);
    EXPECT_EQ(store.user_files(),
              (std::vector<std::string>{"b", "b/SKILL.md", "c", "c/SKILL.md", "c/notes.txt",
                                        "my-maps", "my-maps/SKILL.md", "my-maps/style.qml"}));

    const auto before = store.user_files();
    // Folder b is taken by the skill 'a', and writing there would destroy it, so the install must
    // be refused. The source goes below src, outside the user's folder, and does not disturb the
    // list taken before.
    got = skills::install_skill(store.paths, store.put("src/b.md", doc("b")));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "'b': its folder " + (store.user / "b").string() + " holds your skill 'a'");
    EXPECT_EQ(store.user_files(), before);
    // The file list would look the same if b/SKILL.md had been overwritten, so the content is
    // checked too.
    EXPECT_EQ(read(store.user / "b" / "SKILL.md"), doc("a"));
}

TEST(skills_store_install, failures_while_writing_take_back_what_they_made) {
    Store store;
    // a comes before b in the archive, so a is always handled first and the failure at b shows
    // what happens to work already done. The second call writes ab.zip anew.
    const auto zip_ab = [&] {
        return store.zip(
            "ab.zip",
            {{"entries", {entry("a/SKILL.md", doc("a")), entry("b/SKILL.md", doc("b"))}}});
    };

    // Phase one: b's folder is a file, so its SKILL.md.new cannot be made; a's
    // new folder goes again.
    store.put("config/skills/b", "a file");
    // An install first writes a SKILL.md.new for every skill and only then renames them into
    // place. A failure in the first phase can thus be undone completely, while one in the second
    // leaves the skills already renamed.
    auto got = skills::install_skill(store.paths, zip_ab());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (store.user / "b" / "SKILL.md.new").string() + ": Not a directory");
    EXPECT_EQ(store.user_files(), std::vector<std::string>{"b"});

    // Phase two: b's SKILL.md is a folder, so the rename fails after a's;
    // a stays installed and no SKILL.md.new is left.
    fs::remove(store.user / "b");
    // A file cannot be renamed over a folder, yet SKILL.md.new can still be made beside it. This
    // lets the first phase pass for both skills and makes only b's rename fail.
    fs::create_directories(store.user / "b" / "SKILL.md");
    got = skills::install_skill(store.paths, zip_ab());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (store.user / "b" / "SKILL.md").string() +
                               ": Is a directory; already installed before this failure: [a]");
    EXPECT_EQ(store.user_files(), (std::vector<std::string>{"a", "a/SKILL.md", "b", "b/SKILL.md"}));
    EXPECT_EQ(read(store.user / "a" / "SKILL.md"), doc("a"));

    // A stale SKILL.md.new from an install cut short is replaced.
    store.put("config/skills/a/SKILL.md.new", "stale");
    // The list in the message covers this call only: a is installed from before, yet the brackets
    // are empty because b was the only skill in this source.
    got = skills::install_skill(store.paths, store.put("src/b.md", doc("b")));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (store.user / "b" / "SKILL.md").string() +
                               ": Is a directory; already installed before this failure: []");
    got = skills::install_skill(store.paths, store.put("src/a.md", doc("a", "Again.")));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(read(store.user / "a" / "SKILL.md"), doc("a", "Again."));
    // Shows that the stale a/SKILL.md.new is gone: the install wrote over it and the rename moved
    // it to SKILL.md.
    EXPECT_EQ(store.user_files(), (std::vector<std::string>{"a", "a/SKILL.md", "b", "b/SKILL.md"}));
}

TEST(skills_store, without_a_settings_folder) {
    Store store;
    // The user's folder and the state file are optional in SkillPaths, and both are left out here.
    // Each call must report that as an error and not fall back to the shared folder.
    const SkillPaths none{std::nullopt, store.shared, std::nullopt};
    auto installed = skills::install_skill(none, store.put("src/a.md", doc("a")));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "there is no settings folder");
    auto removed = skills::remove(none, "a");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "there is no settings folder");
    // A shared skill exists, but its switch has nowhere to be kept.
    store.put("home/.agents/skills/s/SKILL.md", doc("s"));
    auto switched = skills::set_enabled(none, "s", true);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error(), "there is no settings folder");
}

TEST(skills_store_remove, deletes_only_the_skill_file) {
    Store store;
    store.put("config/skills/alone/SKILL.md", doc("alone"));
    store.put("config/skills/with-files/SKILL.md", doc("kept-folder"));
    store.put("config/skills/with-files/notes.txt", "mine");
    store.put("home/.agents/skills/s/SKILL.md", doc("shared-one"));
    store.put("config/skills.json", R"({"disabled": ["alone"]})");

    // remove() goes by the skill's name, not its folder: "kept-folder" lives in with-files. The
    // folder "alone" goes with its SKILL.md because nothing else is in it, whereas with-files
    // stays for the sake of notes.txt.
    ASSERT_TRUE(skills::remove(store.paths, "alone"));
    ASSERT_TRUE(skills::remove(store.paths, "kept-folder"));
    EXPECT_EQ(store.user_files(), (std::vector<std::string>{"with-files", "with-files/notes.txt"}));
    // The state file keeps its names.
    EXPECT_EQ(read(store.state), R"({"disabled": ["alone"]})");

    // Among these are a skill in the shared folder, one already removed above and a name that was
    // never there. All get the same message, and the shared file must still exist afterwards.
    for (const char* name : {"shared-one", "alone", "nothing", "thematic-map"}) {
        auto got = skills::remove(store.paths, name);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), "'" + std::string(name) +
                                   "' isn't one of your skills (others can be switched off)");
    }
    EXPECT_TRUE(fs::exists(store.shared / "s" / "SKILL.md"));
}

TEST(skills_store_remove, removes_the_copy_the_catalogue_shows) {
    Store store;
    store.put("config/skills/first/SKILL.md", doc("twin"));
    store.put("config/skills/second/SKILL.md", doc("twin"));
    fs::path shown;
    // The test does not assume which twin wins; it asks the catalogue and expects remove() to
    // agree. The folder is copied out because the catalogue returned here lives only as long as
    // the loop.
    for (const auto& entry : skills::all(store.paths).entries)
        if (entry.skill.name == "twin") shown = entry.skill.source.folder;
    // Without this, an empty path would turn the check below into one for "SKILL.md" in the
    // working directory, which could pass without proving anything.
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(skills::remove(store.paths, "twin"));
    EXPECT_FALSE(fs::exists(shown / "SKILL.md"));
    // The other copy is what the catalogue shows now.
    std::vector<fs::path> left;
    // All matches are collected, unlike above, so that a catalogue showing the name twice would
    // fail the size check.
    for (const auto& entry : skills::all(store.paths).entries)
        if (entry.skill.name == "twin") left.push_back(entry.skill.source.folder);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left.front(), shown);
    EXPECT_TRUE(fs::exists(left.front() / "SKILL.md"));
}

TEST(skills_store_switch, rewrites_the_state_file) {
    struct Case {
        const char* label;
        const char* state;  // the file before, or none
        const char* name;
        bool on;
        const char* after;  // the whole file after
    };
    // Built-in and user skills are on unless listed under "disabled"; shared ones are off unless
    // listed under "enabled". The switch edits the list that fits the skill, first dropping every
    // copy of the name and then adding it at the end if needed: ["mine", 7, "other", "mine"]
    // becomes [7, "other", "mine"]. A list that ends up empty is still written. The files are
    // compared whole, so key order, indent and the final newline count too.
    const Case cases[] = {
        {"a built-in skill switched off", nullptr, "add-data", false,
         "{\n  \"disabled\": [\n    \"add-data\"\n  ]\n}\n"},
        {"and on again", R"({"disabled": ["add-data"]})", "add-data", true,
         "{\n  \"disabled\": []\n}\n"},
        {"a shared skill switched on", nullptr, "shared-one", true,
         "{\n  \"enabled\": [\n    \"shared-one\"\n  ]\n}\n"},
        {"a user skill switched off", R"({"enabled": ["shared-one"]})", "mine", false,
         "{\n  \"disabled\": [\n    \"mine\"\n  ],\n  \"enabled\": [\n    \"shared-one\"\n  "
         "]\n}\n"},
        {"invalid JSON is replaced by a fresh object", "{\"disabled\": [", "mine", false,
         "{\n  \"disabled\": [\n    \"mine\"\n  ]\n}\n"},
        {"so is a value that is not an object", "[1, 2]", "shared-one", false,
         "{\n  \"enabled\": []\n}\n"},
        {"other keys and elements kept, the name moved to the end",
         R"({"zeta": {"b": 1}, "disabled": ["mine", 7, "other", "mine"], "alpha": true})", "mine",
         false,
         "{\n  \"alpha\": true,\n  \"disabled\": [\n    7,\n    \"other\",\n    \"mine\"\n  ],\n"
         "  \"zeta\": {\n    \"b\": 1\n  }\n}\n"},
        {"a state already held still stores the key", R"({"disabled": 3})", "mine", true,
         "{\n  \"disabled\": []\n}\n"},
        // The built-in explore-data is on and the shared one of that name off:
        // switching on changes the shared one.
        {"a name with two entries switches the one that changes", nullptr, "explore-data", true,
         "{\n  \"enabled\": [\n    \"explore-data\"\n  ]\n}\n"},
        {"and off the built-in one", nullptr, "explore-data", false,
         "{\n  \"disabled\": [\n    \"explore-data\"\n  ]\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Store store;
        store.put("config/skills/m/SKILL.md", doc("mine"));
        store.put("home/.agents/skills/s/SKILL.md", doc("shared-one"));
        // Shares its name with a built-in skill, which the last two cases need.
        store.put("home/.agents/skills/e/SKILL.md", doc("explore-data"));
        if (c.state != nullptr) store.put("config/skills.json", c.state);
        auto got = skills::set_enabled(store.paths, c.name, c.on);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(read(store.state), c.after);
        // Only the state file is in the settings folder: no temporary file is left.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store.tmp.dir / "config"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"skills", "skills.json"}));
    }
}

TEST(skills_store_switch, unknown_name_leaves_the_file_untouched) {
    Store store;
    // The spacing differs from the store's own layout, so even a rewrite with the same values
    // would show up in the comparison below.
    const std::string before = "{ \"disabled\": [\"x-y\"], \"keep\": 1 }";
    store.put("config/skills.json", before);
    store.put("config/skills/m/SKILL.md", doc("mine"));
    // "x-y" is listed in the state file, but no skill has that name, so being listed is not
    // enough. "MINE" and " mine" show that names are matched exactly, without folding case or
    // trimming spaces.
    for (const char* name : {"x", "x-y", "MINE", " mine"}) {
        auto got = skills::set_enabled(store.paths, name, false);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), "no skill '" + std::string(name) + "'");
    }
    EXPECT_EQ(read(store.state), before);
}

TEST(skills_store_switch, a_state_file_too_large_to_read_is_left_as_it_is) {
    Store store;
    // This is valid JSON whose one string already has kMaxStateBytes characters, so the text
    // around it takes the file over the limit. Unlike invalid JSON, which is replaced by a fresh
    // object, a file this large must keep its content and the switch must fail.
    const std::string before =
        R"({"disabled": [], "other": ")" + std::string(skills::kMaxStateBytes, 'x') + R"("})";
    store.put("config/skills.json", before);
    auto got = skills::set_enabled(store.paths, "add-data", false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), store.state.string() + ": larger than 4 MB");
    EXPECT_EQ(read(store.state), before);
}

}  // namespace
}  // namespace orvella::assistant::skills_store_tests
