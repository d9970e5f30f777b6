#pragma once
// The student's main window: a small frameless panel with its own title bar, the logo, the
// version, the student's name, nine buttons, and a tray icon that keeps the program reachable
// while the window is hidden.

#include <functional>
#include <map>

#include <QList>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QToolButton;

namespace noru {
class RecordPlayback;
}

namespace noru {

// Feature key -> visible. A key missing from the table counts as visible.
using FeatureTable = std::map<QString, bool>;
// The shipped build shows everything.
extern const FeatureTable FEATURES_VISIBLE;

// The text shown after "Phiên bản: ".
QString app_version_text();
// The OS user name for the name label: USERNAME or USER, else the login name, else
// "Máy học viên".
QString os_user_name();

class ClientWindow;
class ConnectionRegistry;

// The window's panel with its background picture. The picture is decoded only while the
// panel is on screen: the agent spends most of the day hidden in the tray, and a decoded
// full-screen picture would be the largest thing it holds.
class BackgroundPanel : public QFrame {
  public:
    BackgroundPanel(const QString& picture, QWidget* parent);
    bool picture_loaded() const { return !pixmap_.isNull(); }
    qint64 picture_bytes() const { return qint64(pixmap_.width()) * pixmap_.height() * 4; }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    // The picture's top-left corner in the panel: centred, unscaled.
    QPoint picture_origin() const;
    // Decodes the part of the picture that the panel shows, unless the part held covers it.
    void load_visible_part();

    QString picture_;
    QSize picture_size_;  // read once from the file's header
    QPixmap pixmap_;
    QRect part_;  // the decoded part, in the picture's coordinates
};

// The student's name: a name longer than the window shows is cut with "…" (its tooltip has
// it whole) and never makes the window wider. text() stays the whole name.
class NameLabel : public QLabel {
  public:
    explicit NameLabel(QWidget* parent);
    // What is painted: the text, elided to the label's width.
    QString shown_text() const;

  protected:
    void paintEvent(QPaintEvent* e) override;
};

// The title bar: drags the window and toggles maximised on a double-click.
class TitleBar : public QWidget {
  public:
    explicit TitleBar(ClientWindow* win);

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

  private:
    ClientWindow* win_;
};

class ClientWindow : public QMainWindow {
    Q_OBJECT
  public:
    using Slot = std::function<void()>;
    using SendFileCallback = std::function<void(const QString& path)>;

    explicit ClientWindow(QWidget* parent = nullptr);
    ~ClientWindow() override;

    // The one window, or nullptr before it exists.
    static ClientWindow* instance() { return instance_; }

    // Trimmed name: "👤 " + name; empty: "🖥️ " + the OS user name.
    void set_display_name(const QString& name = QString());
    // Keeps the window inside its screen's available area (its width at most that area's).
    void fit_to_screen();

    void on_call_teacher(Slot slot);  // button and tray entry
    void on_chat(Slot slot);          // button only
    void on_send_file(SendFileCallback callback);
    void on_reselect_server(Slot slot);
    void on_uninstall(Slot slot);

    void set_call_teacher_enabled(bool flag);
    void set_chat_enabled(bool flag);
    void set_send_file_enabled(bool flag);
    bool send_file_allowed() const { return send_file_allowed_; }

    void show_normal();

    // The bus's callTeacher: "__raise_hand__" to the console on the registry's current
    // connection, or a box saying why not.
    void raiseHand(const ConnectionRegistry& connections);

  public slots:
    // The bus's setSendFileEnabled.
    void setSendFileEnabled(bool enabled);

  public:
    static void show_remote_window();
    static void hide_remote_window();

    void open_device_settings();
    void apply_visibility(const FeatureTable& table = FEATURES_VISIBLE);

    // Title-bar behaviour (also reached from TitleBar).
    void toggle_max_restore();
    bool is_maximized_flag() const { return maximized_; }

    // Widgets other code and tests reach.
    QToolButton* button(const QString& key) const;
    QLabel* name_label() const { return name_label_; }
    QLabel* version_label() const { return version_label_; }
    QToolButton* max_button() const { return btn_max_; }
    QMenu* tray_menu() const { return tray_menu_; }
    RecordPlayback* record_playback() const { return record_; }

    // Public: other features show tray balloon messages through it.
    QSystemTrayIcon* tray_icon = nullptr;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    friend class TitleBar;

    void build_ui();
    void build_tray();
    QToolButton* make_button(const QString& key, const QString& text, const QString& icon,
                             const QString& tooltip);
    void send_file_flow();
    void on_record_toggled(bool checked);
    void on_play_clicked();
    void on_save_clicked();

    static ClientWindow* instance_;

    bool send_file_allowed_ = true;
    SendFileCallback send_file_callback_;

    bool maximized_ = false;
    bool dragging_ = false;
    QPoint drag_offset_;

    std::map<QString, QToolButton*> buttons_;
    QLabel* name_label_ = nullptr;
    QLabel* version_label_ = nullptr;
    QToolButton* btn_min_ = nullptr;
    QToolButton* btn_max_ = nullptr;
    QToolButton* btn_close_ = nullptr;

    QMenu* tray_menu_ = nullptr;
    QAction* tray_call_teacher_ = nullptr;
    QAction* tray_devices_ = nullptr;
    QAction* tray_record_toggle_ = nullptr;
    RecordPlayback* record_ = nullptr;

    struct FeatureItems {
        QList<QWidget*> widgets;
        QList<QAction*> actions;
    };
    std::map<QString, FeatureItems> features_;
};

}  // namespace noru
