// The transfer folder against another user of the computer: a transfer folder (or an entry
// in it) that is a link to someone's documents must never be cleared, listed, written or
// collected through.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "messages/file_upload.h"
#include "messages/receive_files.h"
#include "messages/transfers.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "support/http_test_server.h"
#include "support/test_util.h"
#include "transfer_fixtures.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

// A link at `link` to the folder or file `target`; false where this system cannot make one
// (mingw's library has no symbolic links), and the test says so.
bool make_link(const std::string& target, const std::string& link) {
    std::error_code ec;
    if (fs::is_directory(fs::u8path(target)))
        fs::create_directory_symlink(fs::u8path(target), fs::u8path(link), ec);
    else
        fs::create_symlink(fs::u8path(target), fs::u8path(link), ec);
    return !ec;
}

// Another user's documents: a thesis and a sub-folder.
struct Documents {
    test::TempDir dir;
    Documents() {
        test::write_file(dir.file("thesis.docx"), "four years of work");
        fs::create_directories(fs::u8path(dir.file("chapters")));
        test::write_file(dir.file("chapters/1.docx"), "chapter one");
    }
    bool intact() const {
        return test::read_file(dir.file("thesis.docx")) == "four years of work" &&
               test::read_file(dir.file("chapters/1.docx")) == "chapter one";
    }
};

class TransferLinks : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.ok()); }
    void TearDown() override { transfers::stop(); }

    receive_files::DownloadOutcome offer(const std::string& folder, const std::string& xfer) {
        receive_files::DownloadRequest r;
        r.url = server_.url("/new.txt");
        r.suggested_name = "new.txt";
        r.xfer = xfer;
        r.clear = true;
        receive_files::DownloadSettings s;
        s.folder = folder;
        s.http.connect_timeout_ms = 5000;
        s.http.read_timeout_ms = 5000;
        s.open = [](const std::string&) {};
        return receive_files::download_file(r, s);
    }
    std::string collect(const std::string& folder, const std::string& file) {
        file_upload::CollectRequest r;
        r.xfer = "c";
        r.port = 9;  // refused before any connection
        r.file = file;
        file_upload::CollectSettings s;
        s.folder = folder;
        return file_upload::upload_collect(r, s);
    }

    test::HttpTestServer server_;
};

// The reproduction: someone made <temp>/NORU/transfer_files a link to another user's
// Documents before the agent started. The offer with clear=1 deleted the thesis and the
// sub-folder, the collect list showed the files and the download was written there.
TEST_F(TransferLinks, ATransferFolderThatIsALinkIsRefusedAndWhatItPointsAtKept) {
    test::ScopedTempFolder temp;
    Documents docs;
    fs::create_directories(fs::u8path(platform::path_join(temp.path(), "NORU")));
    if (!make_link(docs.dir.path(), transfer_dir()))
        GTEST_SKIP() << "this system's library cannot make a link";
    server_.route("/new.txt", {200, "new"});

    std::string err;
    EXPECT_FALSE(ensure_transfer_dir(&err));
    EXPECT_EQ(err, "refused " + transfer_dir() + ": it is a link");
    const auto o = offer("", "x1");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, err);
    EXPECT_NE(collect("", "thesis.docx"), "");
    EXPECT_TRUE(docs.intact());
    EXPECT_FALSE(platform::entry_exists(docs.dir.file("new.txt")));

    // The same for a link one level up (<temp>/NORU itself).
    platform::remove_file(transfer_dir());
    platform::remove_tree(platform::path_join(temp.path(), "NORU"));
    ASSERT_TRUE(make_link(docs.dir.path(), platform::path_join(temp.path(), "NORU")));
    EXPECT_FALSE(ensure_transfer_dir(&err));
    EXPECT_FALSE(offer("", "x2").ok);
    EXPECT_TRUE(docs.intact());
}

// Links inside a real transfer folder: clearing leaves them and what they point at, the list
// leaves them out, and a collect request for one is refused.
TEST_F(TransferLinks, LinksInsideTheFolderAreNeitherClearedListedNorCollected) {
    test::TempDir dir;
    const std::string folder = dir.file("transfer_files");
    ASSERT_TRUE(platform::make_dirs(folder));
    Documents docs;
    if (!make_link(docs.dir.path(), platform::path_join(folder, "docs")) ||
        !make_link(docs.dir.file("thesis.docx"), platform::path_join(folder, "thesis.docx")))
        GTEST_SKIP() << "this system's library cannot make a link";
    test::write_file(platform::path_join(folder, "old.txt"), "old");
    fs::create_directories(fs::u8path(platform::path_join(folder, "sub")));
    ASSERT_TRUE(make_link(docs.dir.path(), platform::path_join(folder, "sub/inner")));
    server_.route("/new.txt", {200, "new"});

    const auto o = offer(folder, test::unique_id("links"));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(docs.intact());
    EXPECT_EQ(test::folder_names(folder),
              (std::vector<std::string>{"docs", "new.txt", "thesis.docx"}));
    EXPECT_EQ(file_upload::list_transfer_files(folder), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(collect(folder, "thesis.docx"),
              "not a regular file: " + platform::path_join(folder, "thesis.docx"));
    EXPECT_TRUE(docs.intact());
}

}  // namespace
}  // namespace noru
