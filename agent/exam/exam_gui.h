#pragma once
// The exam windows as the bus opens them: the exam dialog and the result report.

#include <QObject>
#include <QString>

#include "core/connection.h"

namespace noru {

class ExamGui : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  public slots:
    void openExam(const QString& url, noru::ConnectionPtr sock, const QString& class_name);
    void showResult(const QString& b64);
};

}  // namespace noru
