#include "exam/exam_gui.h"

#include <exception>
#include <memory>

#include <QMessageBox>

#include "core/gui_thread.h"
#include "core/log.h"
#include "exam/exam_collect.h"
#include "exam/teacher_report.h"
#include "platform/desktop.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru {

namespace exam {

OpenedExamPtr fetch_exam_for_dialog(const std::string& url, ConnectionPtr sock,
                                    const std::string& class_name, const std::string& console_ip) {
    auto e = std::make_shared<OpenedExam>();
    e->sock = std::move(sock);
    try {
        e->prepared = prepare_exam(url, class_name, console_ip);
    } catch (const DownloadError& err) {
        out(std::string("[exam] tải/parse JSON lỗi: ") + err.what());
        e->failure = OpenedExam::Failure::download;
        e->error = err.what();
        e->shown_url = normalise_exam_url(url, console_ip);
    } catch (const std::exception& err) {
        out(std::string("[exam] open err: ") + err.what());
        e->failure = OpenedExam::Failure::open;
        e->error = err.what();
    }
    return e;
}

}  // namespace exam

namespace {

void open_error_box(const std::string& error) {
    QMessageBox::warning(nullptr, QStringLiteral("Bài thi"),
                         QStringLiteral("Lỗi mở đề thi:") + "\n" + QString::fromStdString(error));
}

}  // namespace

void ExamGui::showExam(noru::OpenedExamPtr exam) {
    assert_gui_thread("ExamGui::showExam");
    if (!exam) return;
    using Failure = exam::OpenedExam::Failure;
    if (exam->failure == Failure::download) {
        const std::string text =
            std::string("Không tải được đề thi:") + "\n" + exam->shown_url + "\n\n" + exam->error;
        // A system box on Windows; elsewhere the printed line is all there is.
        if (download_failure_box)
            download_failure_box(QStringLiteral("Bài thi"), QString::fromStdString(text));
        else if (platform::native_message_boxes())
            platform::message_box("Bài thi", text, platform::MessageKind::warning);
        return;
    }
    if (exam->failure == Failure::open || !exam->prepared) {
        open_error_box(exam->error);
        return;
    }
    try {
        run_dialog(*exam);
    } catch (const std::exception& e) {
        out(std::string("[exam] open err: ") + e.what());
        open_error_box(e.what());
    }
}

void ExamGui::run_dialog(const exam::OpenedExam& e) {
    const exam::PreparedExam& p = *e.prepared;
    exam::ExamDialogOptions o;
    const QString cls = QString::fromStdString(p.class_name);
    if (make_submit) o.submit = make_submit(e.sock, cls);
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
