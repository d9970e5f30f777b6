#include "exam/exam_gui.h"

#include "core/command_args.h"
#include "core/gui_thread.h"
#include "exam/teacher_report.h"

namespace noru {

void ExamGui::openExam(const QString& url, noru::ConnectionPtr, const QString&) {
    assert_gui_thread("ExamGui::openExam");
    not_in_build("bài thi", "__exam_open__|" + url.toUtf8().toStdString());
}

void ExamGui::showResult(const QString& b64) {
    assert_gui_thread("ExamGui::showResult");
    exam::show_teacher_result(b64.toStdString());
}

}  // namespace noru
