#pragma once
// The exam windows as the bus opens them: the exam dialog and the result report. The exam is
// downloaded off the GUI thread (`fetch_exam_for_dialog`, on the exam worker); the dialog opens
// when the bus brings the result to `ExamGui::showExam`.

#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "core/connection.h"
#include "core/ui_bus.h"
#include "exam/exam_dialog.h"
#include "exam/exam_fetch.h"

namespace noru {

namespace exam {

// An exam ready for its dialog, or why there is none.
struct OpenedExam {
    enum class Failure {
        none,
        download,  // the document could not be fetched or read: the download-failure box
        open,      // a step after it failed: the open-error warning
    };
    ConnectionPtr sock;  // the connection the exam came on, for its submission
    std::optional<PreparedExam> prepared;
    Failure failure = Failure::none;
    std::string error;      // the failure's reason
    std::string shown_url;  // the normalised URL, for the download-failure box
};

// Downloads and prepares the exam at `url` (every media file too): waits on the network, so
// it runs on the exam worker, never on the GUI thread. Failures are printed here, as they
// happen, and come back in the result; nothing escapes.
OpenedExamPtr fetch_exam_for_dialog(const std::string& url, ConnectionPtr sock,
                                    const std::string& class_name, const std::string& console_ip);

}  // namespace exam

class ExamGui : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Binds the submission to the control connection and the class name of one exam;
    // unset, a dialog counts every submission as successful.
    std::function<exam::SubmitCallback(ConnectionPtr sock, const QString& class_name)> make_submit;
    // Opens the student's report after a submission; unset, none opens.
    std::function<void(const exam::Json& record)> open_report;
    // Unset: the matching board of this folder and a placeholder for a spoken answer.
    exam::AnswerWidgetFactories widgets;
    // Builds the result record; unset: the full record (exam_collect.h).
    std::function<exam::Json(const exam::ExamStudentDialog&)> collect;
    // Shows why a document could not be downloaded; unset: the system's message box
    // (MessageBoxW on Windows, a Qt box elsewhere).
    std::function<void(const QString& title, const QString& text)> download_failure_box;

  public slots:
    // Runs the dialog of a fetched exam (returns when it has closed), or shows why the exam
    // could not be opened. A dialog that cannot be built shows the open-error warning.
    void showExam(noru::OpenedExamPtr exam);
    void showResult(const QString& b64);

  private:
    void run_dialog(const exam::OpenedExam& e);
};

}  // namespace noru
