#include "app/ui_wiring.h"

#include <QJsonObject>
#include <QJsonValue>

#include "core/agent_context.h"
#include "core/ui_bus.h"
#include "exam/exam_report.h"
#include "exam/exam_submit.h"
#include "recording/audio_record_answer_widget.h"
#include "window/client_window.h"

namespace noru::app {

FeatureWindows::FeatureWindows(AgentContext& agent)
    : notices(agent.main_window),
      chat(agent.connections),
      file_sender([w = agent.main_window] { return !w || w->send_file_allowed(); }, agent.bus,
                  agent.connections) {
    // The exam sends its record on the connection it came on, opens the student's report, and
    // takes spoken answers with the recorder's widget.
    exam.make_submit = [&c = agent.connections](ConnectionPtr sock, const QString& class_name) {
        exam::SubmitSettings s;
        s.connections = &c;
        return exam::bind_submit_callback(std::move(sock), class_name.toStdString(), s);
    };
    exam.open_report = [](const exam::Json& record) { exam::open_result_in_browser(record); };
    exam.widgets.audio_record = [](const exam::Question& q,
                                   std::function<void(const QString&, int64_t)> changed,
                                   QWidget* parent) -> QWidget* {
        auto* w = new AudioRecordAnswerWidget(q.max_seconds, parent);
        QObject::connect(w, &AudioRecordAnswerWidget::changed, w, [w, changed] {
            const QJsonObject v = w->value();
            changed(v.value("path").toString(),
                    static_cast<int64_t>(v.value("duration_ms").toDouble()));
        });
        return w;
    };
}

void connect_bus(AgentContext& agent, FeatureWindows& f) {
    UiBus& bus = agent.ui();
    constexpr auto Q = Qt::QueuedConnection;
    QObject::connect(&bus, &UiBus::askAttend, &f.attendance, &Attendance::ask, Q);
    QObject::connect(&bus, &UiBus::showNotice, &f.notices, &Notices::show, Q);
    QObject::connect(&bus, &UiBus::examReady, &f.exam, &ExamGui::showExam, Q);
    QObject::connect(&bus, &UiBus::showStream, &f.viewers, &Viewers::showStream, Q);
    QObject::connect(&bus, &UiBus::hideStream, &f.viewers, &Viewers::hideStream, Q);
    QObject::connect(&bus, &UiBus::showToast, &f.toast, &Toast::show, Q);
    QObject::connect(&bus, &UiBus::hideToast, &f.toast, &Toast::hide, Q);
    QObject::connect(&bus, &UiBus::lockScreen, &f.screen_lock, &ScreenLock::setLocked, Q);
    QObject::connect(&bus, &UiBus::sendFile, &f.file_sender, &FileSender::send, Q);
    QObject::connect(&bus, &UiBus::showProgress, &f.boxes, &Boxes::showProgress, Q);
    QObject::connect(&bus, &UiBus::closeProgress, &f.boxes, &Boxes::closeProgress, Q);
    QObject::connect(&bus, &UiBus::info, &f.boxes, &Boxes::info, Q);
    QObject::connect(&bus, &UiBus::chatOpen, &f.chat, &Chat::open, Q);
    QObject::connect(&bus, &UiBus::chatIncoming, &f.chat, &Chat::incoming, Q);
    QObject::connect(&bus, &UiBus::showResult, &f.exam, &ExamGui::showResult, Q);
    QObject::connect(&bus, &UiBus::uninstallClient, &f.uninstall, &UninstallRequest::request, Q);
    // The attendance dialog's name reaches the window the way a rename's does.
    QObject::connect(&f.attendance, &Attendance::displayNameChanged, &bus,
                     &UiBus::displayNameChanged);
    if (ClientWindow* w = agent.main_window) {
        QObject::connect(
            &bus, &UiBus::displayNameChanged, w,
            [w](const QString& name) { w->set_display_name(name); }, Q);
        QObject::connect(
            &bus, &UiBus::callTeacher, w, [w, &c = agent.connections] { w->raiseHand(c); }, Q);
        QObject::connect(&bus, &UiBus::setSendFileEnabled, w, &ClientWindow::setSendFileEnabled, Q);
    }
}

}  // namespace noru::app
