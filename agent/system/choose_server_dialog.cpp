#include "system/choose_server_dialog.h"

#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/system_info.h"

namespace noru {

namespace {

// Answers the dialog through its widgets, so tests of the whole agent go the student's way.
void arm_test_autochoose(QDialog* dlg, QComboBox* combo, QCheckBox* remember, QPushButton* ok,
                         QPushButton* quit) {
    auto choice = platform::env_get("NORU_TEST_AUTOCHOOSE");
    if (!choice || choice->empty()) return;
    int delay = 300;
    if (auto d = platform::env_get("NORU_TEST_AUTOCHOOSE_DELAY_MS")) {
        bool ok_num = false;
        int v = QString::fromStdString(*d).toInt(&ok_num);
        if (ok_num && v >= 0) delay = v;
    }
    QString what = QString::fromStdString(*choice).trimmed();
    QPointer<QDialog> guard(dlg);
    QTimer::singleShot(delay, dlg, [=] {
        if (!guard) return;
        if (what == QLatin1String("cancel")) {
            quit->click();
            return;
        }
        if (what == QLatin1String("close")) {
            dlg->close();
            return;
        }
        QStringList parts = what.split(',');
        bool ok_num = false;
        int index = parts.value(0).toInt(&ok_num);
        if (ok_num && index >= 0 && index < combo->count()) combo->setCurrentIndex(index);
        if (parts.value(1).trimmed() == QLatin1String("forget")) remember->setChecked(false);
        ok->click();
    });
}

}  // namespace

std::optional<ServerChoice> choose_server_dialog(const std::vector<DiscoveryEntry>& servers) {
    if (servers.empty()) return std::nullopt;

    QDialog dlg(nullptr);
    dlg.setWindowTitle(QStringLiteral("Chọn máy chủ"));
    dlg.setWindowFlags(dlg.windowFlags() | Qt::WindowStaysOnTopHint);
    dlg.setModal(true);

    auto* layout = new QVBoxLayout(&dlg);
    auto* label =
        new QLabel(QStringLiteral("Phát hiện máy chủ trong mạng. Vui lòng chọn đúng phòng:"), &dlg);
    auto* combo = new QComboBox(&dlg);
    for (const auto& s : servers) {
        combo->addItem(QString::fromStdString(s.name) + QStringLiteral(" (") +
                       QString::fromStdString(s.ip) + QStringLiteral(":") +
                       QString::number(s.port) + QStringLiteral(")"));
    }
    combo->setCurrentIndex(0);
    auto* remember = new QCheckBox(QStringLiteral("Nhớ lựa chọn này cho lần sau"), &dlg);
    remember->setChecked(true);
    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(QStringLiteral("Kết nối"), &dlg);
    auto* quit = new QPushButton(QStringLiteral("Thoát"), &dlg);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(quit);
    layout->addWidget(label);
    layout->addWidget(combo);
    layout->addWidget(remember);
    layout->addLayout(buttons);

    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(quit, &QPushButton::clicked, &dlg, &QDialog::reject);
    arm_test_autochoose(&dlg, combo, remember, ok, quit);

    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    int i = combo->currentIndex();
    if (i < 0 || static_cast<size_t>(i) >= servers.size()) return std::nullopt;
    const DiscoveryEntry& e = servers[static_cast<size_t>(i)];
    ServerChoice c;
    c.ip = e.ip;
    c.port = e.port;
    c.uuid = e.uuid;
    c.name = e.name;
    c.remember = remember->isChecked();
    return c;
}

StartupPick pick_server_startup_with_dialog(const StartupParams& params) {
    return pick_server_startup(choose_server_dialog, params);
}

}  // namespace noru
