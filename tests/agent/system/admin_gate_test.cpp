// The admin gate under a real X server, driven through its widgets: the default password on a
// fresh profile, the change of password with its five refusals in order, the clear password of
// an earlier installation, and what the profile holds afterwards.
#include "system/admin_gate.h"

#include <filesystem>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/profile.h"
#include "modal_script.h"
#include "platform/system_info.h"
#include "support/agent_fixtures.h"
#include "system/admin_password.h"

namespace {

using noru::AdminGateDialog;
using noru::AdminPassword;
using noru::GateKind;
using noru::test::click_later;
using noru::test::ModalScript;
using noru::test::shown;

constexpr int Ok = QMessageBox::Ok;
const char kDefault[] = "macdinh-2026";

class Gate : public testing::Test {
  protected:
    void SetUp() override {
        settings_ = home_.path() + "/norudesk_settings.json";
        set_default(kDefault);
        noru::platform::env_set("NORU_SETTINGS_FILE", settings_);
    }
    void TearDown() override { noru::platform::env_unset("NORU_SETTINGS_FILE"); }

    void set_default(const std::string& value) {
        noru::test::write_file(settings_, nlohmann::json{{"admin_password", value}}.dump());
    }
    std::string profile_text() const { return noru::test::read_file(noru::profile_file()); }
    nlohmann::json profile() const {
        auto j = nlohmann::json::parse(profile_text(), nullptr, false);
        return j.is_discarded() ? nlohmann::json::object() : j;
    }

    // Runs the gate with `script`; its result.
    bool run_gate(ModalScript& script, GateKind kind = GateKind::reselect) {
        script.start();
        const bool passed = noru::admin_gate_dialog(kind);
        EXPECT_TRUE(script.done());
        return passed;
    }

    noru::test::ScopedHome home_;
    std::string settings_;
};

// Types into the gate's password field and presses OK.
std::function<bool()> type_and_ok(const std::string& password) {
    return [password] {
        auto* d = shown<AdminGateDialog>();
        if (!d || d->in_change_mode()) return false;
        d->password()->setText(QString::fromStdString(password));
        click_later(d->ok_button());
        return true;
    };
}

// Fills the change area and presses "Lưu" (switching to change mode first).
std::function<bool()> change_to(const std::string& current, const std::string& fresh,
                                const std::string& again) {
    return [=] {
        auto* d = shown<AdminGateDialog>();
        if (!d) return false;
        if (!d->in_change_mode()) d->change_button()->click();
        d->current_password()->setText(QString::fromStdString(current));
        d->new_password()->setText(QString::fromStdString(fresh));
        d->repeat_password()->setText(QString::fromStdString(again));
        click_later(d->save_button());
        return true;
    };
}

std::function<bool()> cancel_gate() {
    return [] {
        auto* d = shown<AdminGateDialog>();
        if (!d) return false;
        click_later(d->cancel_button());
        return true;
    };
}

TEST_F(Gate, TheTwoGatesDifferOnlyInTheirTexts) {
    struct Case {
        GateKind kind;
        QString title, prompt;
    };
    const Case cases[] = {
        {GateKind::reselect, "Xác thực đổi máy chủ", "Nhập mật khẩu quản trị để đổi máy chủ:"},
        {GateKind::uninstall, "Xác thực gỡ cài đặt", "Nhập mật khẩu quản trị để gỡ cài đặt:"},
    };
    for (const auto& c : cases) {
        AdminGateDialog d(c.kind);
        EXPECT_EQ(c.title, d.windowTitle());
        EXPECT_EQ(c.prompt, d.prompt()->text());
        EXPECT_EQ(nullptr, d.parentWidget());
        EXPECT_TRUE(d.isModal());
        EXPECT_EQ(QLineEdit::Password, d.password()->echoMode());
        EXPECT_EQ("OK", d.ok_button()->text());
        EXPECT_EQ("Đổi mật khẩu", d.change_button()->text());
        EXPECT_EQ("Hủy", d.cancel_button()->text());
        EXPECT_EQ("Lưu", d.save_button()->text());
        EXPECT_EQ("Quay lại", d.back_button()->text());
        EXPECT_EQ("Mật khẩu hiện tại", d.current_password()->placeholderText());
        EXPECT_EQ("Mật khẩu mới", d.new_password()->placeholderText());
        EXPECT_EQ("Nhập lại mật khẩu mới", d.repeat_password()->placeholderText());
        for (QLineEdit* e : {d.current_password(), d.new_password(), d.repeat_password()})
            EXPECT_EQ(QLineEdit::Password, e->echoMode());
        bool label = false;
        for (auto* l : d.change_area()->findChildren<QLabel*>())
            label = label || l->text() == "Đổi mật khẩu quản trị:";
        EXPECT_TRUE(label);
    }
}

TEST_F(Gate, SwitchingModesShowsOnePartAndMovesTheFocus) {
    AdminGateDialog d(GateKind::reselect);
    d.show();
    ASSERT_TRUE(noru::test::pump_until([&] { return d.isVisible(); }));
    EXPECT_FALSE(d.in_change_mode());
    EXPECT_TRUE(d.change_area()->isHidden());
    d.change_button()->click();
    EXPECT_TRUE(d.in_change_mode());
    for (QWidget* w : std::initializer_list<QWidget*>{d.prompt(), d.password(), d.ok_button(),
                                                      d.change_button(), d.cancel_button()})
        EXPECT_TRUE(w->isHidden());
    EXPECT_EQ(d.current_password(), d.focusWidget());
    d.back_button()->click();
    EXPECT_FALSE(d.in_change_mode());
    EXPECT_FALSE(d.password()->isHidden());
    EXPECT_EQ(d.password(), d.focusWidget());
    d.reject();
}

TEST_F(Gate, TheDefaultOpensAFreshProfileAndAWrongPasswordKeepsItOpen) {
    ModalScript s;
    s.then("wrong", type_and_ok("sai-mat-khau"))
        .answer_box("Sai mật khẩu", "Mật khẩu không đúng.", Ok)
        .then("blank-padded default", type_and_ok(std::string(" ") + kDefault))
        .answer_box("Sai mật khẩu", "Mật khẩu không đúng.", Ok)
        .then("default", type_and_ok(kDefault));
    EXPECT_TRUE(run_gate(s));
    // Passing the gate with the default writes nothing.
    EXPECT_FALSE(profile().contains("admin_pass_hash"));
}

TEST_F(Gate, CancelAndClosingTheWindowDoNotPass) {
    ModalScript cancel;
    cancel.then("cancel", cancel_gate());
    EXPECT_FALSE(run_gate(cancel));

    ModalScript close;
    close.then("close", [] {
        auto* d = shown<AdminGateDialog>();
        if (d) d->close();
        return d != nullptr;
    });
    EXPECT_FALSE(run_gate(close, GateKind::uninstall));
}

TEST_F(Gate, TheFiveRefusalsComeInOrderAndKeepTheChangeMode) {
    ModalScript s;
    std::vector<QString> seen;
    const std::string cur = kDefault;
    s.then("1 wrong current", change_to("khong-phai", "moi-123456", "moi-123456"))
        .answer_box("Sai mật khẩu", "Mật khẩu hiện tại không đúng.", Ok, &seen)
        // A wrong current password comes first even when everything else is wrong too.
        .then("1 before 2", change_to("khong-phai", "", ""))
        .answer_box("Sai mật khẩu", "Mật khẩu hiện tại không đúng.", Ok, &seen)
        .then("2 empty new", change_to(cur, "", "moi-123456"))
        .answer_box("Thiếu thông tin", "Vui lòng nhập đầy đủ mật khẩu mới.", Ok, &seen)
        .then("2 empty repeat", change_to(cur, "moi-123456", ""))
        .answer_box("Thiếu thông tin", "Vui lòng nhập đầy đủ mật khẩu mới.", Ok, &seen)
        .then("3 differ", change_to(cur, "moi-123456", "moi-654321"))
        .answer_box("Không khớp", "Hai lần nhập mật khẩu mới không khớp.", Ok, &seen)
        .then("3 before 4", change_to(cur, "abc", "abd"))
        .answer_box("Không khớp", "Hai lần nhập mật khẩu mới không khớp.", Ok, &seen)
        .then("4 five characters", change_to(cur, "12345", "12345"))
        .answer_box("Yếu", "Mật khẩu mới phải từ 6 ký tự trở lên.", Ok, &seen)
        .then("4 counts characters", change_to(cur, "ạạạạạ", "ạạạạạ"))
        .answer_box("Yếu", "Mật khẩu mới phải từ 6 ký tự trở lên.", Ok, &seen)
        .then("5 same as current", change_to(cur, cur, cur))
        .answer_box("Không thay đổi", "Mật khẩu mới trùng mật khẩu cũ.", Ok, &seen)
        .then("still in change mode",
              [] {
                  auto* d = shown<AdminGateDialog>();
                  EXPECT_TRUE(d && d->in_change_mode());
                  return true;
              })
        .then("cancel", [] {
            auto* d = shown<AdminGateDialog>();
            if (!d) return false;
            d->back_button()->click();
            click_later(d->cancel_button());
            return true;
        });
    EXPECT_FALSE(run_gate(s));
    EXPECT_EQ(9u, seen.size());
    // Nothing was changed by any of them.
    EXPECT_FALSE(profile().contains("admin_pass_hash"));
    EXPECT_TRUE(AdminPassword::verify(kDefault));
}

TEST_F(Gate, AChangedPasswordIsTheOnlyOneAndIsStoredAsAHash) {
    const std::string fresh = "Mật-khẩu-mới 9";
    ModalScript s;
    s.then("change", change_to(kDefault, "  " + fresh + "  ", "  " + fresh + "  "))
        .answer_box("Thành công", "Đã đổi mật khẩu quản trị.", Ok)
        .then("back in verify mode, fields cleared, not passed",
              [] {
                  // The box can be gone a turn of the event loop before the dialog has
                  // cleared its fields and left the change mode (the mode goes last).
                  auto* d = shown<AdminGateDialog>();
                  if (!d || QApplication::activeModalWidget() != d || d->in_change_mode())
                      return false;
                  for (QLineEdit* e : {d->password(), d->current_password(), d->new_password(),
                                       d->repeat_password()})
                      EXPECT_TRUE(e->text().isEmpty());
                  return true;
              })
        .then("the default no longer opens", type_and_ok(kDefault))
        .answer_box("Sai mật khẩu", "Mật khẩu không đúng.", Ok)
        // The new password was stored trimmed.
        .then("the new one does", type_and_ok(fresh));
    EXPECT_TRUE(run_gate(s));

    const std::string text = profile_text();
    auto p = profile();
    ASSERT_TRUE(p.contains("admin_pass_hash"));
    EXPECT_EQ(0u, p["admin_pass_hash"].get<std::string>().rfind("$argon2id$", 0));
    EXPECT_FALSE(p.contains("admin_pass"));
    EXPECT_EQ(std::string::npos, text.find("Mật-khẩu-mới")) << text;
    EXPECT_TRUE(AdminPassword::verify(fresh));
    EXPECT_FALSE(AdminPassword::verify("  " + fresh + "  "));
}

TEST_F(Gate, ANewPasswordOfBlanksOnlyBringsTheDefaultBack) {
    ASSERT_TRUE(AdminPassword::change("rieng-123"));
    ModalScript s;
    s.then("blanks", change_to("rieng-123", "      ", "      "))
        .answer_box("Thành công", "Đã đổi mật khẩu quản trị.", Ok)
        .then("default", type_and_ok(kDefault));
    EXPECT_TRUE(run_gate(s));
    EXPECT_FALSE(profile().contains("admin_pass_hash"));
    EXPECT_FALSE(AdminPassword::verify("rieng-123"));
}

TEST_F(Gate, TheClearPasswordOfAnEarlierInstallationIsHashedOnFirstUse) {
    ASSERT_TRUE(noru::save_profile({{"display_name", "An"}, {"admin_pass", "  cu-123  "}}));
    ModalScript s;
    s.then("default no longer", type_and_ok(kDefault))
        .answer_box("Sai mật khẩu", "Mật khẩu không đúng.", Ok)
        .then("untrimmed", type_and_ok("  cu-123  "))
        .answer_box("Sai mật khẩu", "Mật khẩu không đúng.", Ok)
        .then("the earlier one", type_and_ok("cu-123"));
    EXPECT_TRUE(run_gate(s, GateKind::uninstall));
    const std::string text = profile_text();
    auto p = profile();
    EXPECT_FALSE(p.contains("admin_pass"));
    ASSERT_TRUE(p.contains("admin_pass_hash"));
    EXPECT_EQ("An", p.value("display_name", ""));
    EXPECT_EQ(std::string::npos, text.find("cu-123")) << text;
    // The hash stands for it from now on.
    EXPECT_TRUE(AdminPassword::verify("cu-123"));
    EXPECT_FALSE(AdminPassword::verify(kDefault));
}

TEST_F(Gate, TheClearPasswordCanBeTheCurrentOneOfAChange) {
    ASSERT_TRUE(noru::save_profile({{"admin_pass", "cu-123"}}));
    ModalScript s;
    s.then("change", change_to("cu-123", "moi-654321", "moi-654321"))
        .answer_box("Thành công", "Đã đổi mật khẩu quản trị.", Ok)
        .then("cancel", cancel_gate());
    EXPECT_FALSE(run_gate(s));
    EXPECT_FALSE(profile().contains("admin_pass"));
    EXPECT_TRUE(AdminPassword::verify("moi-654321"));
    EXPECT_FALSE(AdminPassword::verify("cu-123"));
    EXPECT_EQ(std::string::npos, profile_text().find("cu-123"));
}

TEST_F(Gate, AProfileThatCannotBeWrittenReportsTheFailureAndKeepsTheOldPassword) {
    ASSERT_TRUE(AdminPassword::change("rieng-123"));
    // The store writes through "<profile>.tmp": a folder in its place makes every write fail.
    std::filesystem::create_directories(noru::profile_file() + ".tmp/x");
    ModalScript s;
    std::vector<QString> seen;
    s.then("change", change_to("rieng-123", "moi-654321", "moi-654321"))
        .answer_box("Lỗi", "Không lưu được mật khẩu quản trị vào hồ sơ; mật khẩu chưa được đổi.",
                    Ok, &seen)
        .then("still in change mode",
              [] {
                  auto* d = shown<AdminGateDialog>();
                  if (!d || QApplication::activeModalWidget() != d) return false;
                  EXPECT_TRUE(d->in_change_mode());
                  return true;
              })
        .then("back and cancel", [] {
            auto* d = shown<AdminGateDialog>();
            d->back_button()->click();
            click_later(d->cancel_button());
            return true;
        });
    EXPECT_FALSE(run_gate(s));
    EXPECT_EQ(1u, seen.size());
    EXPECT_TRUE(AdminPassword::verify("rieng-123"));
    EXPECT_FALSE(AdminPassword::verify("moi-654321"));
    // No success box was shown.
    EXPECT_EQ(nullptr, noru::test::box_with_title("Thành công"));
}

TEST_F(Gate, TheDeploymentMayGiveTheDefaultAsAHash) {
    const std::string h = AdminPassword::hash("trien-khai-1");
    ASSERT_EQ(0u, h.rfind("$argon2id$", 0)) << h;
    set_default(h);
    EXPECT_TRUE(AdminPassword::verify("trien-khai-1"));
    EXPECT_FALSE(AdminPassword::verify(h));
    EXPECT_FALSE(AdminPassword::verify("trien-khai-2"));
    // Two hashes of one password differ (a new salt each time) and both verify.
    const std::string h2 = AdminPassword::hash("trien-khai-1");
    EXPECT_NE(h, h2);
    EXPECT_TRUE(AdminPassword::matches_hash("trien-khai-1", h2));
}

TEST_F(Gate, WithoutAnyDefaultNothingOpensAFreshProfile) {
    noru::test::write_file(settings_, "{}");
    for (const char* typed : {"", " ", "admin", "123456"})
        EXPECT_FALSE(AdminPassword::verify(typed));
    set_default("   ");
    EXPECT_FALSE(AdminPassword::verify(""));
    EXPECT_FALSE(AdminPassword::verify("   "));
    // A stored hash that is no hash opens nothing either.
    ASSERT_TRUE(noru::save_profile({{"admin_pass_hash", "not-a-hash"}, {"admin_pass", "x"}}));
    set_default(kDefault);
    EXPECT_FALSE(AdminPassword::verify(kDefault));
    EXPECT_FALSE(AdminPassword::verify("x"));
}

}  // namespace
