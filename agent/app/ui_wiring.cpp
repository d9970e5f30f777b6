#include "app/ui_wiring.h"

#include "core/agent_context.h"
#include "core/ui_bus.h"
#include "window/client_window.h"

namespace noru::app {

FeatureWindows::FeatureWindows(AgentContext& agent)
    : notices(agent.main_window),
      chat(agent.connections),
      file_sender([w = agent.main_window] { return !w || w->send_file_allowed(); },
                  [bus = agent.bus](const QString& title, const QString& message) {
                      if (bus) emit bus->info(title, message);
                  }) {}

void connect_bus(AgentContext& agent, FeatureWindows& f) {
    UiBus& bus = agent.ui();
    constexpr auto Q = Qt::QueuedConnection;
    QObject::connect(&bus, &UiBus::askAttend, &f.attendance, &Attendance::ask, Q);
    QObject::connect(&bus, &UiBus::showNotice, &f.notices, &Notices::show, Q);
    QObject::connect(&bus, &UiBus::openExam, &f.exam, &ExamGui::openExam, Q);
    QObject::connect(&bus, &UiBus::showArea, &f.viewers, &Viewers::showArea, Q);
    QObject::connect(&bus, &UiBus::hideArea, &f.viewers, &Viewers::hideArea, Q);
    QObject::connect(&bus, &UiBus::showStream, &f.viewers, &Viewers::showStream, Q);
    QObject::connect(&bus, &UiBus::hideStream, &f.viewers, &Viewers::hideStream, Q);
    QObject::connect(&bus, &UiBus::showToast, &f.toast, &Toast::show, Q);
    QObject::connect(&bus, &UiBus::hideToast, &f.toast, &Toast::hide, Q);
    QObject::connect(&bus, &UiBus::lockScreen, &f.screen_lock, &ScreenLock::setLocked, Q);
    QObject::connect(&bus, &UiBus::sendFile, &f.file_sender, &FileSender::send, Q);
    QObject::connect(&bus, &UiBus::notify, &f.boxes, &Boxes::info, Q);
    QObject::connect(&bus, &UiBus::showProgress, &f.boxes, &Boxes::showProgress, Q);
    QObject::connect(&bus, &UiBus::closeProgress, &f.boxes, &Boxes::closeProgress, Q);
    QObject::connect(&bus, &UiBus::info, &f.boxes, &Boxes::info, Q);
    QObject::connect(&bus, &UiBus::chatOpen, &f.chat, &Chat::open, Q);
    QObject::connect(&bus, &UiBus::chatIncoming, &f.chat, &Chat::incoming, Q);
    QObject::connect(&bus, &UiBus::showResult, &f.exam, &ExamGui::showResult, Q);
    QObject::connect(&bus, &UiBus::uninstallClient, &f.uninstall, &UninstallRequest::request, Q);
    if (ClientWindow* w = agent.main_window) {
        QObject::connect(&bus, &UiBus::callTeacher, w, &ClientWindow::raiseHand, Q);
        QObject::connect(&bus, &UiBus::setSendFileEnabled, w, &ClientWindow::setSendFileEnabled, Q);
    }
}

}  // namespace noru::app
