#include "system/reselect.h"

#include <memory>
#include <stdexcept>

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "core/connection_registry.h"
#include "core/discovery.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/profile.h"
#include "system/admin_gate.h"
#include "system/choose_server_dialog.h"

namespace noru {

namespace {

constexpr int kWatchStepMs = 200;

// Waits on the GUI thread for the control loop's next connection after a reselection and
// announces it. One at a time: a newer reselection replaces the watch of an older one.
class ConnectedWatch : public QObject {
  public:
    ConnectedWatch(ConnectionRegistry& connections, ConnectionPtr old, Balloon balloon,
                   int limit_ms)
        : connections_(connections),
          old_(std::move(old)),
          balloon_(std::move(balloon)),
          left_ms_(limit_ms) {
        connect(&timer_, &QTimer::timeout, this, &ConnectedWatch::step);
        timer_.start(kWatchStepMs);
    }

  private:
    void step() {
        assert_gui_thread("ConnectedWatch::step");
        ConnectionPtr now = connections_.current();
        if (now && now != old_ && !now->closed()) {
            timer_.stop();
            if (balloon_)
                balloon_(QStringLiteral("Kết nối"),
                         QStringLiteral("Đã kết nối ") + QString::fromStdString(now->peer_ip()) +
                             QStringLiteral(":") + QString::number(now->peer_port()),
                         2500);
            deleteLater();
            return;
        }
        left_ms_ -= kWatchStepMs;
        // The control loop keeps trying and says so itself; the watch only gives up.
        if (left_ms_ <= 0) {
            timer_.stop();
            deleteLater();
        }
    }

    ConnectionRegistry& connections_;
    ConnectionPtr old_;
    Balloon balloon_;
    int left_ms_;
    QTimer timer_;
};

QPointer<ConnectedWatch> g_watch;

}  // namespace

void reselect_server_workflow(const ReselectParams& params) {
    assert_gui_thread("reselect_server_workflow");
    if (!params.connections) throw std::logic_error("reselection without the connection registry");
    // 1. Discovery; nothing found leaves everything as it was.
    std::vector<DiscoveryEntry> servers =
        params.discover ? params.discover(2.0, 2) : discover_servers(2.0, 2);
    if (servers.empty()) {
        QMessageBox::information(nullptr, QStringLiteral("Chọn lại máy chủ"),
                                 QStringLiteral("Không tìm thấy máy chủ nào trong mạng."));
        return;
    }
    // 2. The choice.
    std::optional<ServerChoice> choice =
        params.choose ? params.choose(servers) : choose_server_dialog(servers);
    if (!choice || choice->ip.empty() || choice->port == 0) return;
    // 3. Remembered for the next start, or forgotten so that it discovers again.
    const bool saved = choice->remember ? set_preferred_server(choice->ip, choice->port,
                                                               choice->uuid, choice->name)
                                        : clear_preferred_server();
    if (!saved) out("[reselect] không ghi được preferred_server vào " + profile_file());
    // 4. The new target, then 5. the current connection closed: the control loop cleans up
    //    and connects to the new target.
    ConnectionRegistry& reg = *params.connections;
    reg.set_server(choice->ip, choice->port);
    ConnectionPtr old;
    {
        std::lock_guard<std::recursive_mutex> lk(reg.lock());
        old = reg.current();
        if (old) old->close();
        reg.set_current(nullptr);
    }
    // 6. Tell the student where the agent goes.
    const QString where =
        QString::fromStdString(choice->ip) + QStringLiteral(":") + QString::number(choice->port);
    if (params.balloon)
        params.balloon(QStringLiteral("Kết nối lại"),
                       QStringLiteral("Đang chuyển sang máy chủ: ") +
                           QString::fromStdString(choice->name) + QStringLiteral(" (") + where +
                           QStringLiteral(")"),
                       3000);
    // 7. The control loop reconnects; its new connection is announced when it comes.
    if (g_watch) g_watch->deleteLater();
    g_watch = new ConnectedWatch(reg, old, params.balloon, params.connected_watch_ms);
}

void guarded_reselect_server(const ReselectParams& params) {
    assert_gui_thread("guarded_reselect_server");
    if (!admin_gate_dialog_for_reselect()) return;
    reselect_server_workflow(params);
}

}  // namespace noru
