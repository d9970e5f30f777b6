#include "exam/exam_gui.h"

#include <exception>

#include <QMessageBox>

#include "core/gui_thread.h"
#include "core/log.h"
#include "core/server_state.h"
#include "exam/exam_collect.h"
#include "exam/exam_fetch.h"
#include "exam/teacher_report.h"
#include "platform/desktop.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru {

void ExamGui::openExam(const QString& url, noru::ConnectionPtr sock, const QString& class_name) {
    assert_gui_thread("ExamGui::openExam");
    try {
        open_exam_from_url(url, std::move(sock), class_name);
    } catch (const std::exception& e) {
        out(std::string("[exam] open err: ") + e.what());
        QMessageBox::warning(nullptr, QStringLiteral("Bài thi"),
                             QStringLiteral("Lỗi mở đề thi:") + "\n" + QString::fromUtf8(e.what()));
    }
}

void ExamGui::open_exam_from_url(const QString& url, ConnectionPtr sock,
                                 const QString& class_name) {
    assert_gui_thread("ExamGui::open_exam_from_url");
    const std::string console = server_ip();
    exam::PreparedExam p;
    try {
        p = exam::prepare_exam(url.toStdString(), class_name.toStdString(), console);
    } catch (const exam::DownloadError& e) {
        out(std::string("[exam] tải/parse JSON lỗi: ") + e.what());
        const std::string shown = exam::normalise_exam_url(url.toStdString(), console);
        const std::string text =
            std::string("Không tải được đề thi:") + "\n" + shown + "\n\n" + e.what();
        // A system box on Windows; elsewhere the line above is all there is.
        if (download_failure_box)
            download_failure_box(QStringLiteral("Bài thi"), QString::fromStdString(text));
        else if (platform::native_message_boxes())
            platform::message_box("Bài thi", text, platform::MessageKind::warning);
        return;
    }
    exam::ExamDialogOptions o;
    const QString cls = QString::fromStdString(p.class_name);
    if (make_submit) o.submit = make_submit(sock, cls);
    o.open_report = open_report;
    o.widgets = widgets;
    o.collect = collect ? collect : exam::collect_record;
    if (!o.widgets.matching) {
        o.widgets.matching = [base = QString::fromStdString(p.local_base)](
                                 const exam::Question& q,
                                 std::function<void(const std::vector<int>&)> changed,
                                 QWidget* parent) {
            return exam::make_matching_board(q, std::move(changed), base, parent);
        };
    }
    exam::ExamStudentDialog dialog(p.doc, QString::fromStdString(p.local_base), std::move(o),
                                   nullptr, p.time_limit_sec, cls);
    dialog.run();
}

void ExamGui::showResult(const QString& b64) {
    assert_gui_thread("ExamGui::showResult");
    exam::show_teacher_result(b64.toStdString());
}

}  // namespace noru
