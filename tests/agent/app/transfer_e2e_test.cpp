// The transfers as the control thread meets them, against the console simulator: its offers
// go through the stream cutter to the downloads and back as reports, its collect commands
// through the command table to the transfer folder and its receiver. The agent's control
// hooks are the real ones (wire_control_hooks); only the GUI is absent.
#include "app/app_wiring.h"

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_sim/sim_console.h"
#include "core/agent_context.h"
#include "core/connection.h"
#include "core/control_loop.h"
#include "core/paths.h"
#include "core/stop.h"
#include "messages/transfers.h"
#include "platform/file.h"
#include "platform/net.h"
#include "support/http_test_server.h"
#include "support/test_util.h"
#include "../messages/transfer_fixtures.h"

namespace noru::app {
namespace {

using namespace std::chrono_literals;

class TransferThroughTheControlLoop : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ok()) << sim_.proc.dump();
        wire_control_hooks(hooks_, agent_);
        std::string err;
        auto s = platform::TcpSocket::connect("127.0.0.1", sim_.control, 3000, &err);
        ASSERT_TRUE(s.valid()) << err;
        conn_ = std::make_shared<Connection>(std::move(s), "127.0.0.1", sim_.control);
        set_current_sock(conn_);
        ASSERT_TRUE(sim_.wait("CONNECTED 1 "));
        reader_ = std::thread([this] { run_connection(conn_, hooks_, &stop_); });
    }
    void TearDown() override {
        stop_.request();
        if (reader_.joinable()) reader_.join();
        transfers::stop();
        set_current_sock(nullptr);
    }
    std::string in_folder(const std::string& name) {
        return platform::path_join(transfer_dir(), name);
    }

    test::ScopedTempFolder temp_;  // TRANSFER_DIR is the test's own
    test::SimConsole sim_;
    test::TempDir src_;
    AgentContext agent_;
    ControlHooks hooks_;
    ConnectionPtr conn_;
    StopSignal stop_;
    std::thread reader_;
};

TEST_F(TransferThroughTheControlLoop, OffersLandInTheTransferFolderAndAreReported) {
    const std::string body = test::filler_bytes(2500000, 8);
    test::write_file(src_.file("de_thi.pdf"), body);
    test::write_file(src_.file("old.txt"), "old");
    platform::make_dirs(transfer_dir());
    test::write_file(in_folder("stale.txt"), "stale");

    sim_.directive("offer " + src_.file("de_thi.pdf") + "|name=Đề thi: số 1?.pdf|xfer=5|clear=1");
    ASSERT_TRUE(sim_.wait("FILEOK 1 5|Đề thi_ số 1_.pdf", 20s)) << sim_.proc.dump();
    EXPECT_EQ(test::read_file(in_folder("Đề thi_ số 1_.pdf")), body);
    EXPECT_FALSE(platform::entry_exists(in_folder("stale.txt")));  // cleared first

    sim_.directive("offer " + src_.file("old.txt"));
    ASSERT_TRUE(sim_.wait("FILEOK 1 None|old.txt", 20s)) << sim_.proc.dump();
    sim_.directive("offer " + src_.file("missing.txt") + "|xfer=6");
    auto err = sim_.wait("FILEERR 1 6|missing.txt|", 20s);
    ASSERT_TRUE(err) << sim_.proc.dump();
    EXPECT_NE(err->find("404"), std::string::npos) << *err;
    EXPECT_EQ(test::folder_names(transfer_dir()),
              (std::vector<std::string>{"old.txt", "Đề thi_ số 1_.pdf"}));
}

TEST_F(TransferThroughTheControlLoop, ListAndCollectAnswerOnTheConnection) {
    platform::make_dirs(transfer_dir());
    const std::string body = test::filler_bytes(400000, 2);
    test::write_file(in_folder("bài nộp.docx"), body);
    test::write_file(in_folder("a.txt"), "a");
    platform::make_dirs(in_folder("sub"));

    sim_.directive("collect_list 5");
    auto list = sim_.wait("COLLECTLIST 1 xfer=5|files=", 10s);
    ASSERT_TRUE(list) << sim_.proc.dump();
    const std::string arr = list->substr(list->find("files=") + 6);
    EXPECT_NE(arr.find("\"b\\u00e0i n\\u1ed9p.docx\""), std::string::npos) << arr;
    const auto names = nlohmann::json::parse(arr).get<std::set<std::string>>();
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "bài nộp.docx"}));

    sim_.directive("collect 5 bài nộp.docx");
    ASSERT_TRUE(sim_.wait("COLLECTDONE 1 xfer=5|ok=1|err=", 20s)) << sim_.proc.dump();
    EXPECT_TRUE(
        sim_.wait("COLLECTED 1 name=bài nộp.docx size=400000 sha256=" + test::sha256_hex(body)))
        << sim_.proc.dump();

    sim_.directive("collect 6 ../../etc/passwd");
    auto refused = sim_.wait("COLLECTDONE 1 xfer=6|ok=0|err=file not found: ", 10s);
    ASSERT_TRUE(refused) << sim_.proc.dump();
    EXPECT_NE(refused->find(in_folder("passwd")), std::string::npos) << *refused;

    sim_.directive("cmd __collect_send__|xfer=7|file=a.txt");  // no port
    EXPECT_TRUE(sim_.wait("COLLECTDONE 1 xfer=7|ok=0|err=invalid port: 0", 10s))
        << sim_.proc.dump();
    // Only the one real upload reached the receiver.
    EXPECT_EQ(sim_.lines_with("COLLECTHDR").size(), 1u) << sim_.proc.dump();
}

}  // namespace
}  // namespace noru::app
