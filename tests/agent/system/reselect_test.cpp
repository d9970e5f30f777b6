// Choosing another console from the main window, inside a network namespace of the test's own
// (its ctest entry makes it): two console simulators on 127.0.0.1 and 127.0.0.2 answer the real
// discovery broadcast, the agent's control loop runs on its own thread, and the server-choice
// dialog is answered through its widgets. The agent moves to the chosen console; "remember"
// unticked removes preferred_server.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_sim/line_process.h"
#include "core/agent_context.h"
#include "core/connection_registry.h"
#include "core/control_loop.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/stop.h"
#include "modal_script.h"
#include "platform/system_info.h"
#include "support/agent_fixtures.h"
#include "system/admin_gate.h"
#include "system/reselect.h"

namespace {

using namespace std::chrono_literals;
using noru::test::LineProcess;
using Balloons = std::vector<std::tuple<QString, QString, int>>;

uint16_t last_number(const std::string& line) {
    return static_cast<uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
}

struct Console {
    std::unique_ptr<LineProcess> proc;
    uint16_t port = 0;
    Console(const std::string& ip, const std::string& name, const std::string& prio,
            const std::string& uuid) {
        proc = std::make_unique<LineProcess>(std::vector<std::string>{
            noru::test::bin_dir() + "/console_sim", "--no-prompt", "--bind", ip, "--control-port",
            "0", "--discovery-bind", "0.0.0.0", "--name", name, "--prio", prio, "--uuid", uuid});
        if (auto l = proc->wait_prefix("LISTEN ", 10s)) port = last_number(*l);
        if (!proc->wait_prefix("DISCOVERY ", 5s)) port = 0;
    }
};

class Reselect : public testing::Test {
  protected:
    void SetUp() override {
        auto ns = noru::platform::env_get("NORU_TEST_NETNS");
        if (!ns || *ns != "1")
            GTEST_SKIP() << "runs inside the network namespace of its ctest entry";
        auto d = noru::platform::env_get("DISPLAY");
        if (!d || d->empty()) GTEST_SKIP() << "needs an X server (DISPLAY)";
        a_ = std::make_unique<Console>("127.0.0.1", "Phòng A", "1", "u-a");
        b_ = std::make_unique<Console>("127.0.0.2", "Phòng B", "5", "u-b");
        ASSERT_NE(0, a_->port) << a_->proc->dump();
        ASSERT_NE(0, b_->port) << b_->proc->dump();
        ASSERT_TRUE(noru::set_preferred_server("127.0.0.1", a_->port, "u-a", "Phòng A"));
        noru::ConnectionRegistry::instance().set_server("127.0.0.1", a_->port);
        noru::ControlLoopParams params;
        params.stop = &stop_;
        params.connect.retry_wait_ms = 300;
        loop_ = std::thread([params] { noru::control_loop({}, params); });
        ASSERT_TRUE(a_->proc->wait_prefix("CONNECTED 1 ", 15s)) << a_->proc->dump();
        ASSERT_TRUE(noru::test::pump_until(
            [] { return noru::ConnectionRegistry::instance().current() != nullptr; }, 5000));
        params_.balloon = [this](const QString& t, const QString& x, int ms) {
            balloons_.emplace_back(t, x, ms);
        };
    }
    void TearDown() override {
        stop_.request();
        if (auto c = noru::ConnectionRegistry::instance().current()) c->close();
        if (loop_.joinable()) loop_.join();
        noru::platform::env_unset("NORU_TEST_AUTOCHOOSE");
    }

    nlohmann::json profile() const {
        auto j = nlohmann::json::parse(noru::test::read_file(noru::profile_file()), nullptr, false);
        return j.is_discarded() ? nlohmann::json::object() : j;
    }
    // Waits (running the event loop) until the balloon of the new connection came.
    bool wait_connected_balloon() {
        return noru::test::pump_until([this] { return balloons_.size() >= 2; }, 20000);
    }

    noru::test::ScopedHome home_;
    std::unique_ptr<Console> a_, b_;
    noru::StopSignal stop_;
    std::thread loop_;
    noru::AgentContext agent_;
    noru::ReselectParams params_ = [this] {
        noru::ReselectParams p;
        p.connections = &agent_.connections;
        return p;
    }();
    Balloons balloons_;
};

TEST_F(Reselect, TheAgentMovesToTheChosenConsoleAndRemembersIt) {
    noru::platform::env_set("NORU_TEST_AUTOCHOOSE", "0");  // "Phòng B" sorts first (prio 5)
    noru::reselect_server_workflow(params_);
    EXPECT_TRUE(a_->proc->wait_prefix("CLOSED 1 ", 10s)) << a_->proc->dump();
    EXPECT_TRUE(b_->proc->wait_prefix("CONNECTED 1 ", 15s)) << b_->proc->dump();
    ASSERT_TRUE(wait_connected_balloon());
    const QString b = "127.0.0.2:" + QString::number(b_->port);
    EXPECT_EQ(std::make_tuple(QString("Kết nối lại"),
                              "Đang chuyển sang máy chủ: Phòng B (" + b + ")", 3000),
              balloons_[0]);
    EXPECT_EQ(std::make_tuple(QString("Kết nối"), "Đã kết nối " + b, 2500), balloons_[1]);
    EXPECT_EQ("127.0.0.2", noru::ConnectionRegistry::instance().server_ip());
    auto ps = profile()["preferred_server"];
    EXPECT_EQ("127.0.0.2", ps.value("ip", ""));
    EXPECT_EQ(b_->port, ps.value("port", 0));
    EXPECT_EQ("u-b", ps.value("uuid", ""));
    EXPECT_EQ("Phòng B", ps.value("name", ""));
    // The old console hears nothing more from this agent.
    EXPECT_FALSE(a_->proc->wait_prefix("CONNECTED 2 ", 1500ms));
}

TEST_F(Reselect, UntickedRememberRemovesPreferredServer) {
    noru::platform::env_set("NORU_TEST_AUTOCHOOSE", "0,forget");
    noru::reselect_server_workflow(params_);
    EXPECT_TRUE(b_->proc->wait_prefix("CONNECTED 1 ", 15s)) << b_->proc->dump();
    EXPECT_TRUE(wait_connected_balloon());
    EXPECT_FALSE(profile().contains("preferred_server")) << profile().dump();
    EXPECT_EQ("127.0.0.2", noru::ConnectionRegistry::instance().server_ip());
    EXPECT_EQ(b_->port, noru::ConnectionRegistry::instance().server_port());
}

TEST_F(Reselect, TheOtherEntryAndACancelledChoice) {
    // The second entry is the console the agent is on already: it reconnects there.
    noru::platform::env_set("NORU_TEST_AUTOCHOOSE", "1");
    noru::reselect_server_workflow(params_);
    EXPECT_TRUE(a_->proc->wait_prefix("CONNECTED 2 ", 15s)) << a_->proc->dump();
    EXPECT_TRUE(wait_connected_balloon());
    EXPECT_EQ("u-a", profile()["preferred_server"].value("uuid", ""));

    // Cancelled: nothing changes, the connection stays.
    auto before = noru::ConnectionRegistry::instance().current();
    const auto saved = profile();
    balloons_.clear();
    noru::platform::env_set("NORU_TEST_AUTOCHOOSE", "cancel");
    noru::reselect_server_workflow(params_);
    EXPECT_EQ(before, noru::ConnectionRegistry::instance().current());
    EXPECT_FALSE(before->closed());
    EXPECT_EQ(saved, profile());
    EXPECT_TRUE(balloons_.empty());
    EXPECT_FALSE(b_->proc->wait_prefix("CONNECTED 1 ", 1s));
}

TEST_F(Reselect, NoConsoleFoundSaysSoAndChangesNothing) {
    int discoveries = 0;
    params_.discover = [&](double timeout, int repeat) {
        ++discoveries;
        EXPECT_EQ(2.0, timeout);
        EXPECT_EQ(2, repeat);
        return std::vector<noru::DiscoveryEntry>{};
    };
    auto before = noru::ConnectionRegistry::instance().current();
    const auto saved = profile();
    noru::test::ModalScript s;
    s.answer_box("Chọn lại máy chủ", "Không tìm thấy máy chủ nào trong mạng.", QMessageBox::Ok);
    s.start();
    noru::reselect_server_workflow(params_);
    EXPECT_TRUE(s.done());
    EXPECT_EQ(1, discoveries);
    EXPECT_EQ(before, noru::ConnectionRegistry::instance().current());
    EXPECT_FALSE(before->closed());
    EXPECT_EQ(saved, profile());
    EXPECT_TRUE(balloons_.empty());
}

TEST_F(Reselect, TheGateComesFirst) {
    noru::test::TempDir settings;
    noru::test::write_file(settings.file("s.json"), R"({"admin_password": "quan-tri-1"})");
    noru::platform::env_set("NORU_SETTINGS_FILE", settings.file("s.json"));
    int discoveries = 0;
    params_.discover = [&](double, int) {
        ++discoveries;
        return std::vector<noru::DiscoveryEntry>{};
    };
    auto type_and_ok = [](const char* password) {
        return [password] {
            auto* d = noru::test::shown<noru::AdminGateDialog>();
            if (!d) return false;
            EXPECT_EQ("Xác thực đổi máy chủ", d->windowTitle());
            d->password()->setText(password);
            noru::test::click_later(d->ok_button());
            return true;
        };
    };
    noru::test::ModalScript refused;
    refused.then("wrong", type_and_ok("sai"))
        .answer_box("Sai mật khẩu", "Mật khẩu không đúng.", QMessageBox::Ok)
        .then("cancel", [] {
            auto* d = noru::test::shown<noru::AdminGateDialog>();
            if (d) noru::test::click_later(d->cancel_button());
            return d != nullptr;
        });
    refused.start();
    noru::guarded_reselect_server(params_);
    EXPECT_TRUE(refused.done());
    EXPECT_EQ(0, discoveries);

    noru::test::ModalScript passed;
    passed.then("right", type_and_ok("quan-tri-1"))
        .answer_box("Chọn lại máy chủ", "Không tìm thấy máy chủ nào trong mạng.", QMessageBox::Ok);
    passed.start();
    noru::guarded_reselect_server(params_);
    EXPECT_TRUE(passed.done());
    EXPECT_EQ(1, discoveries);
    noru::platform::env_unset("NORU_SETTINGS_FILE");
}

}  // namespace
