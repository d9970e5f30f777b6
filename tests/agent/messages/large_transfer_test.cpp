// A 1 GiB file sent to the teacher and collected from the transfer folder, both checked by
// the SHA-256 the console simulator computes of what it received. The file is sparse (a
// distinct block every MiB and at the end), so the test costs little disk and runs in CI.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "console_sim/sim_console.h"
#include "messages/file_upload.h"
#include "platform/file.h"
#include "support/http_test_server.h"
#include "support/test_util.h"
#include "transfer_fixtures.h"

namespace noru::file_upload {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSize = 1ull << 30;

bool make_sparse_file(const std::string& path) {
    namespace fs = std::filesystem;
    test::write_file(path, "");
    std::error_code ec;
    fs::resize_file(fs::u8path(path), kSize, ec);
    if (ec) return false;
    std::fstream f(fs::u8path(path), std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t off = 0; off < kSize; off += 1 << 20) {
        const std::string block = test::filler_bytes(4096, static_cast<unsigned>(off >> 20));
        f.seekp(static_cast<std::streamoff>(off));
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    f.seekp(static_cast<std::streamoff>(kSize - 7));
    f.write("THE END", 7);
    return static_cast<bool>(f);
}

TEST(LargeTransfer, OneGibSentAndCollectedWithItsChecksumIntact) {
    test::SimConsole sim;
    ASSERT_TRUE(sim.ok()) << sim.proc.dump();
    test::TempDir dir;
    const std::string folder = dir.file("transfer_files");
    platform::make_dirs(folder);
    const std::string path = platform::path_join(folder, "bản ghi lớn.bin");
    ASSERT_TRUE(make_sparse_file(path));
    ASSERT_EQ(platform::file_info(path).size, kSize);
    const std::string sha = test::sha256_file(path);

    std::string told;
    UploadUi ui;
    ui.info = [&](const std::string&, const std::string& text) { told = text; };
    SendSettings s;
    s.port = sim.file;
    upload_file_to_teacher(path, "127.0.0.1", ui, s);
    EXPECT_EQ(told, "✅ Đã gửi: bản ghi lớn.bin");
    auto sent = sim.wait("FILERECV 1 ", 120s);
    ASSERT_TRUE(sent) << sim.proc.dump();
    EXPECT_NE(sent->find(" size=1073741824 sha256=" + sha + " "), std::string::npos) << *sent;

    CollectRequest r;
    r.xfer = "big";
    r.port = sim.collect;
    r.file = "bản ghi lớn.bin";
    CollectSettings cs;
    cs.folder = folder;
    EXPECT_EQ(upload_collect(r, cs), "");
    auto got = sim.wait("COLLECTED 1 ", 120s);
    ASSERT_TRUE(got) << sim.proc.dump();
    EXPECT_EQ(*got, "COLLECTED 1 name=bản ghi lớn.bin size=1073741824 sha256=" + sha);
}

}  // namespace
}  // namespace noru::file_upload
