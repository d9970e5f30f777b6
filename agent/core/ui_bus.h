#pragma once
// UiBus: the one way from other threads to the windows. Created on the GUI thread; its
// signals may be emitted from any thread. The composition root connects each signal to the
// feature object that owns the window, always queued, so the windows change on the GUI
// thread in the order of emission.

#include <memory>

#include <QObject>
#include <QString>

#include "core/connection.h"

namespace noru {
namespace exam {
struct OpenedExam;  // exam/exam_gui.h: an exam downloaded by the exam worker, for its dialog
}
using OpenedExamPtr = std::shared_ptr<const exam::OpenedExam>;
}  // namespace noru

Q_DECLARE_METATYPE(noru::ConnectionPtr)
Q_DECLARE_METATYPE(noru::OpenedExamPtr)

namespace noru {

class UiBus : public QObject {
    Q_OBJECT

  public:
    explicit UiBus(QObject* parent = nullptr);
    ~UiBus() override;

    // The bus of the process, or nullptr before it is created / after it is gone.
    static UiBus* instance();

  signals:
    void askAttend(const QString& default_name, noru::ConnectionPtr sock);
    void showNotice(const QString& title, const QString& message, int timeout_ms);
    void examReady(noru::OpenedExamPtr exam);
    void showStream();
    void hideStream();
    void showToast(const QString& title, const QString& body);
    void hideToast();
    void lockScreen(bool lock);
    void callTeacher();
    void sendFile(const QString& path);
    void setSendFileEnabled(bool enabled);
    void showProgress(const QString& key, const QString& title, const QString& message);
    void closeProgress(const QString& key);
    void info(const QString& title, const QString& message);
    void chatOpen();
    void chatIncoming(const QString& message);
    void showResult(const QString& b64);
    void uninstallClient();
    // A new display name (a rename from the console, the attendance dialog) for the main
    // window's label.
    void displayNameChanged(const QString& name);
};

}  // namespace noru
