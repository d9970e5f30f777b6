// The main window's uninstall: the gate, then the question (No is the default), then the
// balloon and the uninstall on the next turn of the event loop; and the console's request,
// which asks nothing.
#include "system/uninstall.h"

#include <string>
#include <tuple>
#include <vector>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "modal_script.h"
#include "platform/system_info.h"
#include "support/agent_fixtures.h"
#include "system/admin_gate.h"

namespace {

using noru::test::click_later;
using noru::test::ModalScript;
using noru::test::shown;

class LocalUninstall : public testing::Test {
  protected:
    void SetUp() override {
        noru::test::write_file(home_.path() + "/s.json",
                               nlohmann::json{{"admin_password", "go-cai-dat"}}.dump());
        noru::platform::env_set("NORU_SETTINGS_FILE", home_.path() + "/s.json");
    }
    void TearDown() override { noru::platform::env_unset("NORU_SETTINGS_FILE"); }

    void run(ModalScript& s) {
        s.start();
        noru::guarded_uninstall_local([this](const QString& t, const QString& x,
                                             int ms) { balloons_.emplace_back(t, x, ms); },
                                      [this] { ++uninstalls_; });
        EXPECT_TRUE(s.done());
    }

    static std::function<bool()> type_and_ok(const char* password) {
        return [password] {
            auto* d = shown<noru::AdminGateDialog>();
            if (!d) return false;
            EXPECT_EQ("Xác thực gỡ cài đặt", d->windowTitle());
            d->password()->setText(password);
            click_later(d->ok_button());
            return true;
        };
    }

    noru::test::ScopedHome home_;
    std::vector<std::tuple<QString, QString, int>> balloons_;
    int uninstalls_ = 0;
};

TEST_F(LocalUninstall, AWrongPasswordOrCancelStopsBeforeTheQuestion) {
    ModalScript s;
    s.then("wrong", type_and_ok("sai"))
        .answer_box("Sai mật khẩu", "Mật khẩu không đúng.", QMessageBox::Ok)
        .then("cancel", [] {
            auto* d = shown<noru::AdminGateDialog>();
            if (d) click_later(d->cancel_button());
            return d != nullptr;
        });
    run(s);
    noru::test::pump(200);
    EXPECT_EQ(0, uninstalls_);
    EXPECT_TRUE(balloons_.empty());
}

TEST_F(LocalUninstall, NoToTheQuestionStopsAndNoIsTheDefault) {
    ModalScript s;
    s.then("right", type_and_ok("go-cai-dat"))
        .then("the question defaults to No",
              [] {
                  QMessageBox* box = noru::test::box_with_title("Gỡ cài đặt");
                  if (!box) return false;
                  EXPECT_EQ("Bạn chắc chắn muốn gỡ cài đặt phần mềm trên máy này?", box->text());
                  EXPECT_EQ(QMessageBox::Warning, box->icon());
                  EXPECT_EQ(box->button(QMessageBox::No), box->defaultButton());
                  EXPECT_EQ(QMessageBox::Yes | QMessageBox::No, int(box->standardButtons()));
                  return true;
              })
        .answer_box("Gỡ cài đặt", "Bạn chắc chắn muốn gỡ cài đặt phần mềm trên máy này?",
                    QMessageBox::No);
    run(s);
    noru::test::pump(200);
    EXPECT_EQ(0, uninstalls_);
    EXPECT_TRUE(balloons_.empty());
}

TEST_F(LocalUninstall, YesShowsTheBalloonAndUninstallsOnTheNextTurn) {
    ModalScript s;
    s.then("right", type_and_ok("go-cai-dat"))
        .answer_box("Gỡ cài đặt", "Bạn chắc chắn muốn gỡ cài đặt phần mềm trên máy này?",
                    QMessageBox::Yes);
    run(s);
    ASSERT_EQ(1u, balloons_.size());
    EXPECT_EQ(std::make_tuple(QString("Gỡ cài đặt"), QString("Đang gỡ cài đặt…"), 2000),
              balloons_[0]);
    EXPECT_EQ(0, uninstalls_);  // not yet: on the next turn of the event loop
    EXPECT_TRUE(noru::test::pump_until([this] { return uninstalls_ == 1; }));
}

TEST(ConsoleUninstall, RunsItsHandler100MsLaterWithoutAnyDialog) {
    noru::UninstallRequest r;
    int runs = 0;
    qint64 ran_after_ms = -1;
    QElapsedTimer since_request;
    r.set_handler([&] {
        ++runs;
        ran_after_ms = since_request.elapsed();
    });
    since_request.start();
    r.request();
    EXPECT_EQ(0, runs);  // not from within request()
    ASSERT_TRUE(noru::test::pump_until([&] { return runs == 1; }, 10000));
    // Measured from the request, not from a pump of fixed length: a loaded machine may
    // spend longer than the delay inside any pump. A little slack for the timer's tick.
    EXPECT_GE(ran_after_ms, 80);
    EXPECT_EQ(nullptr, shown<noru::AdminGateDialog>());
    EXPECT_EQ(nullptr, shown<QMessageBox>());
}

}  // namespace
