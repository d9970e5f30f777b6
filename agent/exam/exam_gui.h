#pragma once
// The exam windows as the bus opens them: the exam dialog and the result report.

#include <functional>

#include <QObject>
#include <QString>

#include "core/connection.h"
#include "exam/exam_dialog.h"

namespace noru {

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

    // Downloads the exam and runs its dialog; returns when the dialog has closed, or at once
    // after a download failure (printed and shown). Other failures escape.
    void open_exam_from_url(const QString& url, ConnectionPtr sock, const QString& class_name);

  public slots:
    void openExam(const QString& url, noru::ConnectionPtr sock, const QString& class_name);
    void showResult(const QString& b64);
};

}  // namespace noru
