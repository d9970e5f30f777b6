// The server-choice dialog driven through its widgets on a real X server.
#include "system/choose_server_dialog.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/system_info.h"

namespace {

using noru::DiscoveryEntry;
using noru::ServerChoice;

const std::vector<DiscoveryEntry> kServers = {
    {"192.168.1.10", 5000, "Phòng 1", 10, "u-1"},
    {"10.0.0.7", 9999, "Server @10.0.0.7", 0, ""},
    {"10.0.0.9", 6000, "Phòng 3", 0, "u-3"},
};

QDialog* visible_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->isVisible()) return d;
    }
    return nullptr;
}

QPushButton* button(QDialog* d, const QString& text) {
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Runs the dialog; `act` gets it once it is on screen. A dialog still open after 10 s is
// closed so that a fault fails the test instead of hanging it.
std::optional<ServerChoice> run_dialog(const std::vector<DiscoveryEntry>& servers,
                                       std::function<void(QDialog*)> act, bool* shown = nullptr) {
    if (shown) *shown = false;
    auto* poll = new QTimer();
    int ticks = 0;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        QDialog* d = visible_dialog();
        if (d) {
            poll->stop();
            if (shown) *shown = true;
            act(d);
        } else if (++ticks > 1000) {
            poll->stop();
        }
    });
    poll->start(10);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QDialog* d = visible_dialog()) d->reject();
    });
    guard.start(10000);
    auto r = noru::choose_server_dialog(servers);
    delete poll;
    return r;
}

TEST(ChooseServerDialog, ShowsTheEntriesAndReturnsTheSecondWithoutRemember) {
    auto r = run_dialog(kServers, [](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Chọn máy chủ"));
        EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(d->isModal());
        EXPECT_EQ(d->parentWidget(), nullptr);
        auto labels = d->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0]->text(),
                  QStringLiteral("Phát hiện máy chủ trong mạng. Vui lòng chọn đúng phòng:"));
        auto* combo = d->findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        EXPECT_EQ(items, (QStringList{QStringLiteral("Phòng 1 (192.168.1.10:5000)"),
                                      QStringLiteral("Server @10.0.0.7 (10.0.0.7:9999)"),
                                      QStringLiteral("Phòng 3 (10.0.0.9:6000)")}));
        EXPECT_EQ(combo->currentIndex(), 0);
        auto* box = d->findChild<QCheckBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Nhớ lựa chọn này cho lần sau"));
        EXPECT_TRUE(box->isChecked());
        QPushButton* quit = button(d, QStringLiteral("Thoát"));
        QPushButton* ok = button(d, QStringLiteral("Kết nối"));
        ASSERT_NE(quit, nullptr);
        ASSERT_NE(ok, nullptr);
        // Top to bottom: label, list, box, then the button row.
        EXPECT_LT(labels[0]->y(), combo->y());
        EXPECT_LT(combo->y(), box->y());
        EXPECT_LT(box->y(), ok->y());
        EXPECT_LT(ok->x(), quit->x());

        combo->setCurrentIndex(1);
        box->setChecked(false);
        ok->click();
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ip, "10.0.0.7");
    EXPECT_EQ(r->port, 9999);
    EXPECT_EQ(r->uuid, "");
    EXPECT_EQ(r->name, "Server @10.0.0.7");
    EXPECT_FALSE(r->remember);
}

TEST(ChooseServerDialog, ConnectAtOnceTakesTheFirstEntryAndRemembers) {
    auto r =
        run_dialog(kServers, [](QDialog* d) { button(d, QStringLiteral("Kết nối"))->click(); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ip, "192.168.1.10");
    EXPECT_EQ(r->port, 5000);
    EXPECT_EQ(r->uuid, "u-1");
    EXPECT_EQ(r->name, "Phòng 1");
    EXPECT_TRUE(r->remember);
}

TEST(ChooseServerDialog, QuitOrClosingReturnsNothing) {
    bool shown = false;
    EXPECT_FALSE(run_dialog(
        kServers, [](QDialog* d) { button(d, QStringLiteral("Thoát"))->click(); }, &shown));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(run_dialog(
        kServers, [](QDialog* d) { d->close(); }, &shown));
    EXPECT_TRUE(shown);
}

TEST(ChooseServerDialog, EmptyListShowsNothing) {
    bool shown = true;
    EXPECT_FALSE(run_dialog(
        {}, [](QDialog* d) { d->reject(); }, &shown));
    EXPECT_FALSE(shown);
}

// The hook that whole-agent tests use answers through the same widgets.
TEST(ChooseServerDialog, TestHookAnswersThroughTheWidgets) {
    struct Case {
        const char* hook;
        int index;  // -1: nothing returned
        bool remember;
    } cases[] = {
        {"2", 2, true}, {"1,forget", 1, false}, {"cancel", -1, false}, {"close", -1, false}};
    noru::platform::env_set("NORU_TEST_AUTOCHOOSE_DELAY_MS", "0");
    for (const auto& c : cases) {
        noru::platform::env_set("NORU_TEST_AUTOCHOOSE", c.hook);
        bool shown = false;
        // The test itself does nothing with the dialog but watch it appear.
        auto r = run_dialog(
            kServers, [](QDialog*) {}, &shown);
        if (c.index < 0) {
            EXPECT_FALSE(r) << c.hook;
        } else {
            ASSERT_TRUE(r) << c.hook;
            EXPECT_EQ(r->ip, kServers[static_cast<size_t>(c.index)].ip) << c.hook;
            EXPECT_EQ(r->remember, c.remember) << c.hook;
        }
    }
    noru::platform::env_unset("NORU_TEST_AUTOCHOOSE");
    noru::platform::env_unset("NORU_TEST_AUTOCHOOSE_DELAY_MS");
}

}  // namespace
