// The file capability on this system: exclusive creation, reads, listing and removal, the
// atomic replace, and which plain names a folder holds. Built for Linux and Windows (Wine).
#include "platform/file.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "support/test_util.h"

namespace pf = noru::platform;

namespace {

std::string read_all(const std::string& path) {
    pf::InFile f = pf::InFile::open(path);
    std::string out;
    char buf[7];  // small pieces: read() is called many times
    long n;
    while ((n = f.read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(File, CreateNewIsExclusiveAndWritesReachTheDisk) {
    noru::test::TempDir dir;
    const std::string p = dir.file("tệp mới.txt.part");
    std::string err;
    bool exists = true;
    pf::OutFile f = pf::OutFile::create_new(p, &err, &exists);
    ASSERT_TRUE(f.valid()) << err;
    EXPECT_FALSE(exists);
    const std::string body = "dòng 1\nline 2\n" + std::string(100000, 'x');
    EXPECT_TRUE(f.write_all(body.data(), body.size(), &err)) << err;
    EXPECT_TRUE(f.sync(&err)) << err;

    // While it is open, and after: nobody else creates that name.
    pf::OutFile again = pf::OutFile::create_new(p, &err, &exists);
    EXPECT_FALSE(again.valid());
    EXPECT_TRUE(exists);
    EXPECT_TRUE(f.close(&err)) << err;
    again = pf::OutFile::create_new(p, &err, &exists);
    EXPECT_FALSE(again.valid());
    EXPECT_TRUE(exists);
    EXPECT_EQ(read_all(p), body);

    pf::OutFile nowhere = pf::OutFile::create_new(dir.file("no/such/folder/x"), &err, &exists);
    EXPECT_FALSE(nowhere.valid());
    EXPECT_FALSE(exists);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(nowhere.write_all("a", 1, &err));
}

TEST(File, ReadsAndInfoOfFilesFoldersAndMissingEntries) {
    noru::test::TempDir dir;
    noru::test::write_file(dir.file("a.bin"), "12345");
    pf::make_dirs(dir.file("sub"));
    std::string err;
    EXPECT_FALSE(pf::InFile::open(dir.file("sub"), &err).valid());
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(pf::InFile::open(dir.file("missing"), &err).valid());

    struct Case {
        std::string path;
        pf::EntryType type;
        uint64_t size;
        bool exists;
    } cases[] = {
        {dir.file("a.bin"), pf::EntryType::file, 5, true},
        {dir.file("sub"), pf::EntryType::directory, 0, true},
        {dir.file("missing"), pf::EntryType::none, 0, false},
        {dir.file("missing/deeper"), pf::EntryType::none, 0, false},
        {std::string("a\0b", 3), pf::EntryType::none, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const pf::FileInfo info = pf::file_info(c.path);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(pf::entry_exists(c.path), c.exists);
    }
    // A NUL would make the system see a shorter name: refused everywhere.
    noru::test::write_file(dir.file("a"), "short");
    const std::string with_nul = dir.file("a") + std::string("\0.txt", 5);
    EXPECT_FALSE(pf::OutFile::create_new(with_nul, &err).valid());
    EXPECT_FALSE(pf::InFile::open(with_nul, &err).valid());
    EXPECT_FALSE(pf::remove_file(with_nul, &err));
    EXPECT_TRUE(pf::entry_exists(dir.file("a")));
}

TEST(File, ListingAndRemoval) {
    noru::test::TempDir dir;
    noru::test::write_file(dir.file("bài 1.docx"), "1");
    noru::test::write_file(dir.file("x.part"), "2");
    pf::make_dirs(dir.file("sub/deeper"));
    noru::test::write_file(dir.file("sub/deeper/f.txt"), "3");

    std::vector<pf::DirEntry> entries;
    std::string err;
    ASSERT_TRUE(pf::list_dir(dir.path(), &entries, &err)) << err;
    std::sort(entries.begin(), entries.end(),
              [](const pf::DirEntry& a, const pf::DirEntry& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "bài 1.docx");
    EXPECT_EQ(entries[0].type, pf::EntryType::file);
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_EQ(entries[1].type, pf::EntryType::directory);
    EXPECT_EQ(entries[2].name, "x.part");
    EXPECT_FALSE(pf::list_dir(dir.file("missing"), &entries, &err));
    EXPECT_TRUE(entries.empty());

    EXPECT_TRUE(pf::remove_tree(dir.file("sub"), &err)) << err;
    EXPECT_TRUE(pf::remove_file(dir.file("x.part"), &err)) << err;
    EXPECT_FALSE(pf::remove_file(dir.file("x.part"), &err));
    EXPECT_TRUE(pf::remove_tree(dir.file("bài 1.docx"), &err)) << err;
    ASSERT_TRUE(pf::list_dir(dir.path(), &entries, &err));
    EXPECT_TRUE(entries.empty());
}

// Another program deletes the same files meanwhile: the removal still ends, and the folder is
// gone. (The library's remove_all never returned here on Windows.)
TEST(File, RemovingATreeThatAnotherProgramEmptiesMeanwhileEnds) {
    noru::test::TempDir dir;
    const std::string root = dir.file("bài");
    std::vector<std::string> files;
    for (int d = 0; d < 4; ++d) {
        std::filesystem::create_directories(
            std::filesystem::u8path(dir.file("bài/" + std::to_string(d))));
        for (int i = 0; i < 300; ++i) {
            files.push_back(dir.file("bài/" + std::to_string(d) + "/f" + std::to_string(i)));
            noru::test::write_file(files.back(), "x");
        }
    }
    std::atomic<bool> go{false};
    std::thread other([&] {
        while (!go) std::this_thread::yield();
        for (auto it = files.rbegin(); it != files.rend(); ++it) pf::remove_file(*it);
    });
    go = true;
    std::string err;
    const bool ok = pf::remove_tree(root, &err);
    other.join();
    EXPECT_TRUE(ok) << err;
    EXPECT_FALSE(pf::entry_exists(root));
}

// A link where a folder should be; false where this system's library cannot make one.
bool make_link(const std::string& target, const std::string& link) {
    std::error_code ec;
    const auto t = std::filesystem::u8path(target), l = std::filesystem::u8path(link);
    if (std::filesystem::is_directory(t))
        std::filesystem::create_directory_symlink(t, l, ec);
    else
        std::filesystem::create_symlink(t, l, ec);
    return !ec;
}

// Removal walks into real folders only: a link inside, or the path itself being a link, is
// removed as a link, and what it points at stays.
TEST(File, RemovingATreeNeverFollowsALink) {
    noru::test::TempDir dir, outside;
    noru::test::write_file(outside.file("thesis.docx"), "keep");
    std::filesystem::create_directories(std::filesystem::u8path(outside.file("sub")));
    noru::test::write_file(outside.file("sub/a.txt"), "keep too");
    pf::make_dirs(dir.file("t/inner"));
    if (!make_link(outside.path(), dir.file("t/inner/docs")) ||
        !make_link(outside.file("thesis.docx"), dir.file("t/file-link")) ||
        !make_link(dir.file("missing"), dir.file("t/dangling")))
        GTEST_SKIP() << "this system's library cannot make links (mingw): junctions untested";
    EXPECT_TRUE(pf::is_link(dir.file("t/inner/docs")));
    EXPECT_TRUE(pf::is_link(dir.file("t/dangling")));
    EXPECT_FALSE(pf::is_link(dir.file("t/inner")));
    EXPECT_FALSE(pf::is_link(dir.file("nothing here")));
    std::vector<pf::DirEntry> entries;
    ASSERT_TRUE(pf::list_dir(dir.file("t"), &entries));
    for (const auto& e : entries) EXPECT_EQ(e.link, e.name != "inner") << e.name;

    std::string err;
    EXPECT_TRUE(pf::remove_tree(dir.file("t"), &err)) << err;
    EXPECT_FALSE(pf::entry_exists(dir.file("t")));
    ASSERT_TRUE(make_link(outside.path(), dir.file("top-link")));
    EXPECT_TRUE(pf::remove_tree(dir.file("top-link"), &err)) << err;
    EXPECT_FALSE(pf::entry_exists(dir.file("top-link")));
    EXPECT_EQ(noru::test::read_file(outside.file("thesis.docx")), "keep");
    EXPECT_EQ(noru::test::read_file(outside.file("sub/a.txt")), "keep too");
    // Already gone counts as removed.
    EXPECT_TRUE(pf::remove_tree(dir.file("t"), &err)) << err;
}

// Folders made for the agent's files: each level a real folder of this user.
TEST(File, OwnFoldersAreMadeLevelByLevelAndAnythingElseIsRefused) {
    noru::test::TempDir dir, outside;
    std::string err;
    EXPECT_TRUE(pf::make_own_dirs(dir.path(), "NORU/transfer_files", &err)) << err;
    EXPECT_EQ(pf::file_info(dir.file("NORU/transfer_files")).type, pf::EntryType::directory);
    EXPECT_TRUE(pf::make_own_dirs(dir.path(), "NORU/transfer_files", &err)) << err;  // again
    noru::test::write_file(dir.file("file"), "x");
    EXPECT_FALSE(pf::make_own_dirs(dir.path(), "file/x", &err));
    EXPECT_EQ(err, "refused " + pf::path_join(dir.path(), "file") + ": it is not a folder");
    EXPECT_FALSE(pf::make_own_dirs(dir.path(), "a/../b", &err));
    if (!make_link(outside.path(), dir.file("linked")))
        GTEST_SKIP() << "this system's library cannot make links (mingw): junctions untested";
    EXPECT_FALSE(pf::make_own_dirs(dir.path(), "linked/transfer_files", &err));
    EXPECT_EQ(err, "refused " + pf::path_join(dir.path(), "linked") + ": it is a link");
    EXPECT_FALSE(pf::entry_exists(outside.file("transfer_files")));
    EXPECT_FALSE(pf::make_private_dir(dir.file("linked"), &err));
}

TEST(File, AtomicReplaceTakesTheNameOverAnExistingFile) {
    noru::test::TempDir dir;
    const std::string part = dir.file("Đề thi.pdf.part"), final_path = dir.file("Đề thi.pdf");
    noru::test::write_file(part, "new content");
    std::string err;
    ASSERT_TRUE(pf::atomic_replace(part, final_path, &err)) << err;
    EXPECT_EQ(noru::test::read_file(final_path), "new content");
    EXPECT_FALSE(pf::entry_exists(part));

    noru::test::write_file(part, "newer");
    ASSERT_TRUE(pf::atomic_replace(part, final_path, &err)) << err;
    EXPECT_EQ(noru::test::read_file(final_path), "newer");
    EXPECT_FALSE(pf::atomic_replace(part, final_path, &err));  // gone now
}

TEST(File, PlainNamesThisSystemKeepsAsTheyAre) {
    struct Case {
        const char* name;
        bool linux_ok;
        bool windows_ok;
    } cases[] = {
        {"bài 1.docx", true, true},   {".bashrc", true, true},
        {". (1)", true, true},        {"", false, false},
        {".", false, false},          {"..", false, false},
        {"a/b", false, false},        {"a\\b", true, false},
        {"a:b", true, false},         {"a*b?c\"d<e>f|g", true, false},
        {"tab\tname", true, false},   {"trailing.", true, false},
        {"trailing ", true, false},   {"CON", true, false},
        {"con.txt", true, false},     {"Nul .tar.gz", true, false},
        {"COM1", true, false},        {"lpt9.doc", true, false},
        {"COM\xC2\xB9", true, false}, {"CONIN$", true, false},
        {"CON (1)", true, true},      {"COM10", true, true},
        {"_CON", true, true},         {"console.txt", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pf::plain_file_name_ok(c.name), pf::is_windows ? c.windows_ok : c.linux_ok);
    }
    EXPECT_FALSE(pf::plain_file_name_ok(std::string("a\0b", 3)));
}

TEST(File, FittedNamesAreKeptAsTheyAre) {
    struct Case {
        const char* name;
        const char* windows;  // Linux keeps every name unchanged
    } cases[] = {
        {"bài 1.docx", "bài 1.docx"},
        {"a.txt.", "a.txt"},
        {"a. . ", "a"},
        {"...", "..."},
        {".. ", ".."},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"x\ty", "x_y"},
        {"COM1.", "_COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fitted = pf::fit_file_name(c.name);
        EXPECT_EQ(fitted, pf::is_windows ? c.windows : c.name);
        if (fitted.find_first_not_of('.') != std::string::npos) {
            EXPECT_TRUE(pf::plain_file_name_ok(fitted)) << fitted;
        }
    }
    EXPECT_EQ(pf::fit_file_name(std::string("a\0b", 3)), "a_b");
}

}  // namespace
