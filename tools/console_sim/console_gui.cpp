// The console window: the connected agents as live thumbnails, the teacher's everyday actions
// for one agent or for all, a chat and attendance pane, a remote view with the mouse and keys
// forwarded, and the simulator's event lines. It only drives the simulator through
// SimControl; every wire text is built where the prompt builds it.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "exam_scores.h"
#include "remote_view.h"
#include "sim_control.h"

namespace noru::sim {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s8(const QString& s) {
    return s.toStdString();
}

// One printable character without blanks (a surrogate pair counts as one): the agent types
// it as it is, also one that no key of its keyboard gives.
std::string char_name(const QString& t) {
    const QVector<uint> cps = t.toUcs4();
    if (cps.size() != 1) return "";
    const uint cp = cps[0];
    if (!QChar::isPrint(cp) || QChar::isSpace(cp)) return "";
    return s8(t);
}

// The key names the agent's remote control takes (it upper-cases and maps these itself).
std::string key_name(const QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return "ENTER";
        case Qt::Key_Space:
            return "SPACE";
        case Qt::Key_Tab:
            return "TAB";
        case Qt::Key_Escape:
            return "ESC";
        case Qt::Key_Backspace:
            return "BACKSPACE";
        case Qt::Key_Delete:
            return "DELETE";
        case Qt::Key_Control:
            return "CTRL";
        case Qt::Key_Alt:
            return "ALT";
        case Qt::Key_Shift:
            return "SHIFT";
        case Qt::Key_CapsLock:
            return "CAPSLOCK";
        case Qt::Key_Left:
            return "left";
        case Qt::Key_Right:
            return "right";
        case Qt::Key_Up:
            return "up";
        case Qt::Key_Down:
            return "down";
        default:
            break;
    }
    return char_name(e->text());
}

// One agent's screen at full size, from its image port, on a thread of its own; clicks, the
// wheel and keys go to its control port as remote-control lines.
class RemoteViewWindow : public QWidget {
  public:
    RemoteViewWindow(SimControl& sim, const AgentInfo& a)
        : sim_(sim), id_(a.id), ip_(a.peer.substr(0, a.peer.rfind(':'))), port_(a.image_port) {
        setWindowTitle(q("Remote view " + std::to_string(a.id) + " — " + a.name));
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::StrongFocus);
        // Letters composed by an input method (Vietnamese Telex, say) come as its commits.
        setAttribute(Qt::WA_InputMethodEnabled, true);
        setMouseTracking(false);
        resize(800, 500);
        // Scaled to fit the window (the default) or pixel for pixel.
        one_to_one_ = new QToolButton(this);
        one_to_one_->setText("1:1");
        one_to_one_->setToolTip("Show the student's screen pixel for pixel");
        one_to_one_->setCheckable(true);
        one_to_one_->setFocusPolicy(Qt::NoFocus);
        one_to_one_->move(4, 4);
        connect(one_to_one_, &QToolButton::toggled, this, [this] {
            fit_to_screen();
            update();
        });
        reader_ = std::thread([this] { read_loop(); });
    }
    ~RemoteViewWindow() override {
        stopping_ = true;
        stream_.shutdown();
        if (reader_.joinable()) reader_.join();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (frame_.isNull()) {
            p.setPen(Qt::white);
            p.drawText(rect(), Qt::AlignCenter, status_);
            return;
        }
        p.drawImage(target_rect(), frame_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        const auto pt = to_screen(e->pos());
        if (!pt) return;
        send("MOVE " + std::to_string(pt->x()) + " " + std::to_string(pt->y()));
        if (e->button() == Qt::RightButton)
            send("RIGHTCLICK");
        else if (e->button() == Qt::LeftButton)
            send("DOWN");
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const auto pt = to_screen(e->pos());
        if (!pt || e->button() != Qt::LeftButton) return;
        send("MOVE " + std::to_string(pt->x()) + " " + std::to_string(pt->y()));
        send("UP");
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && to_screen(e->pos())) send("DBLCLICK");
    }
    void wheelEvent(QWheelEvent* e) override {
        const int notches = e->angleDelta().y() / 120;
        if (notches) send("SCROLL " + std::to_string(notches));
    }
    // A release names the key as its press did: the text of a release can differ ("V" down
    // with Shift, "v" up after Shift went up) or be empty (a composed letter), and the agent
    // must let go of the key it pressed.
    void keyPressEvent(QKeyEvent* e) override {
        const quint64 id = key_id(e);
        auto held = held_.find(id);
        const std::string k = held != held_.end() ? held->second : key_name(e);
        if (k.empty()) return;
        held_[id] = k;
        send("KEYDOWN " + k);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (e->isAutoRepeat()) return;
        auto held = held_.find(key_id(e));
        if (held == held_.end()) return;
        send("KEYUP " + held->second);
        held_.erase(held);
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
        for (uint cp : e->commitString().toUcs4()) {
            const QString c = QString::fromUcs4(&cp, 1);
            const std::string k = c == " " ? std::string("SPACE") : char_name(c);
            if (!k.empty()) send("KEY " + k);
        }
        e->accept();
    }
    QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
        if (q == Qt::ImEnabled) return true;
        return QWidget::inputMethodQuery(q);
    }
    void focusOutEvent(QFocusEvent* e) override {
        // Keys still down when the view loses the keyboard would stay down on the student's
        // side: let go of them now.
        for (const auto& h : held_) send("KEYUP " + h.second);
        held_.clear();
        QWidget::focusOutEvent(e);
    }

  private:
    // The window as large as the student's screen at the chosen scale allows, inside the
    // available area of the screen it is on (scaled down to fit when the picture is larger).
    void fit_to_screen() {
        if (screen_w_ <= 0 || screen_h_ <= 0) return;
        QScreen* sc = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!sc) return;
        const QRect avail = sc->availableGeometry();
        const QSize frame_extra = frameGeometry().size() - geometry().size();
        const QSize room = avail.size() - frame_extra;
        QSize want(screen_w_, screen_h_);
        if (!one_to_one_->isChecked() &&
            (want.width() > room.width() || want.height() > room.height()))
            want.scale(room, Qt::KeepAspectRatio);
        want = want.boundedTo(room);
        resize(want);
        const QSize outer = want + frame_extra;
        move(avail.x() + (avail.width() - outer.width()) / 2,
             avail.y() + (avail.height() - outer.height()) / 2);
    }
    static quint64 key_id(const QKeyEvent* e) {
        // The physical key where the platform says which; else Qt's key code.
        return e->nativeScanCode() ? (quint64(1) << 32) | e->nativeScanCode()
                                   : quint64(uint(e->key()));
    }
    QRect target_rect() const {
        QSize s = frame_.size();
        if (one_to_one_->isChecked() && screen_w_ > 0) {
            // Pixel for pixel: the picture's own size is the student's screen size.
            s = QSize(screen_w_, screen_h_);
            return QRect(QPoint(std::max(0, (width() - s.width()) / 2),
                                std::max(0, (height() - s.height()) / 2)),
                         s);
        }
        s.scale(size(), Qt::KeepAspectRatio);
        return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    }
    std::optional<QPoint> to_screen(const QPoint& at) const {
        if (frame_.isNull() || screen_w_ <= 0) return std::nullopt;
        const QRect r = target_rect();
        if (!r.contains(at) || r.width() <= 0 || r.height() <= 0) return std::nullopt;
        return QPoint((at.x() - r.x()) * screen_w_ / r.width(),
                      (at.y() - r.y()) * screen_h_ / r.height());
    }
    void send(const std::string& line) { sim_.run_on(id_, "remote " + line); }

    void read_loop() {
        std::string err;
        if (!stream_.open(ip_, port_, &err)) {
            show_status("No remote view: " + err);
            return;
        }
        const int w = stream_.width(), h = stream_.height();
        bool first = true;
        std::string jpeg;
        while (!stopping_ && stream_.next(&jpeg, &err)) {
            QImage img = QImage::fromData(reinterpret_cast<const uchar*>(jpeg.data()),
                                          static_cast<int>(jpeg.size()), "JPEG");
            if (img.isNull()) continue;
            const bool announce = first;
            first = false;
            QMetaObject::invokeMethod(this, [this, img, w, h, announce] {
                frame_ = img;
                screen_w_ = w;
                screen_h_ = h;
                if (announce) fit_to_screen();
                update();
                if (announce)
                    sim_.print("GUI remote " + std::to_string(id_) + " " + std::to_string(w) + "x" +
                               std::to_string(h));
            });
        }
        if (!stopping_) show_status("Remote view ended: " + err);
    }
    void show_status(const std::string& text) {
        QMetaObject::invokeMethod(this, [this, text] {
            status_ = q(text);
            frame_ = QImage();
            update();
        });
    }

    SimControl& sim_;
    const int id_;
    const std::string ip_;
    const int port_;
    RemoteImageStream stream_;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    QImage frame_;
    int screen_w_ = 0, screen_h_ = 0;
    QString status_ = "Connecting…";
    QToolButton* one_to_one_ = nullptr;
    std::map<quint64, std::string> held_;  // key -> the name its KEYDOWN sent
};

class ConsoleWindow : public QMainWindow {
  public:
    explicit ConsoleWindow(SimControl& sim) : sim_(sim) {
        setWindowTitle("Norudesk console simulator");
        resize(1200, 800);

        grid_ = new QListWidget;
        grid_->setViewMode(QListView::IconMode);
        grid_->setIconSize(QSize(240, 150));
        grid_->setGridSize(QSize(260, 220));
        grid_->setResizeMode(QListView::Adjust);
        grid_->setMovement(QListView::Static);
        grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        grid_->setContextMenuPolicy(Qt::CustomContextMenu);
        grid_->setWordWrap(true);
        grid_->setUniformItemSizes(true);
        setCentralWidget(grid_);
        connect(grid_, &QListWidget::customContextMenuRequested, this,
                [this](const QPoint& at) { agent_menu(at); });
        connect(grid_, &QListWidget::itemDoubleClicked, this,
                [this](QListWidgetItem* it) { open_remote(it->data(Qt::UserRole).toInt()); });

        auto* bar = addToolBar("For all");
        bar->setObjectName("for_all");
        add_all_action(bar, "lock_all", "Lock all", "lock");
        add_all_action(bar, "unlock_all", "Unlock all", "unlock");
        add_all_action(bar, "lock_input_all", "Lock input (all)", "lock_input");
        add_all_action(bar, "unlock_input_all", "Unlock input (all)", "unlock_input");
        add_all_action(bar, "attendance_all", "Attendance (all)", "attendance");
        auto* notice = bar->addAction("Notice to all…");
        notice->setObjectName("notice_all");
        connect(notice, &QAction::triggered, this, [this] { ask_and_send(0, "notice"); });

        build_side_panes();

        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
        timer_->start(300);
        statusBar()->showMessage(
            "Right-click an agent for its actions; double-click for remote "
            "view. The toolbar acts on all agents.");
    }

    // The prompt's "gui ..." directives: the window's own actions, for scripts and tests.
    void gui_directive(const std::string& rest) {
        std::istringstream in(rest);
        std::string what;
        in >> what;
        if (what == "ping") {
            // Answered from the window's event loop: the delay shows how busy it is.
            std::string tag;
            in >> tag;
            sim_.print("GUI pong " + tag);
        } else if (what == "state") {
            refresh();
            int pictures = 0;
            for (int i = 0; i < grid_->count(); ++i)
                if (grid_->item(i)->data(Qt::UserRole + 1).toBool()) ++pictures;
            sim_.print("GUI agents=" + std::to_string(grid_->count()) + " pictures=" +
                       std::to_string(pictures) + " remote=" + std::to_string(remote_count()));
        } else if (what == "events") {
            // The Events pane's last lines, as the teacher reads them.
            const QStringList lines = log_->toPlainText().split('\n');
            for (int i = std::max(0, static_cast<int>(lines.size()) - 20); i < lines.size(); ++i)
                sim_.print("GUI event " + lines[i].toStdString());
            sim_.print("GUI events end");
        } else if (what == "grab") {
            std::string file;
            std::getline(in >> std::ws, file);
            refresh();
            // After the grid has laid out and painted the pictures just set.
            QTimer::singleShot(300, this, [this, file] {
                const bool ok = grab().save(q(file), "PNG");
                sim_.print(ok ? "GUI grabbed " + file : "ERROR gui grab cannot write " + file);
            });
        } else if (what == "action") {
            std::string name;
            int id = 0;
            in >> name >> id;
            if (auto* a = findChild<QAction*>(q(name)); a && id == 0) {
                a->trigger();
                sim_.print("GUI action " + name);
            } else if (name == "remote" && id > 0) {
                open_remote(id);
            } else if (id > 0 && per_agent_.count(name)) {
                act(id, per_agent_.at(name), name);
                sim_.print("GUI action " + name + " " + std::to_string(id));
            } else {
                sim_.print("ERROR gui action " + name + ": no such action");
            }
        } else if (what == "exams") {
            // The exam view: one line per row, then the questions of row N when asked.
            int row = -1;
            in >> row;
            for (int r = 0; r < exams_->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < exams_->columnCount(); ++c)
                    cells << (exams_->item(r, c) ? exams_->item(r, c)->text() : QString());
                sim_.print("GUI exam " + std::to_string(r + 1) + " " + s8(cells.join(" | ")));
            }
            if (row >= 1 && row <= int(exam_scores_.size()))
                for (const auto& qs : exam_scores_[size_t(row - 1)].questions)
                    sim_.print("GUI exam_question " + s8(qs.type) + " answer=" + s8(qs.answer) +
                               " key=" + s8(qs.key) + " score=" +
                               (qs.scored ? s8(points_form(qs.score)) : std::string("by hand")) +
                               "/" + s8(points_form(qs.max)));
            sim_.print("GUI exams rows=" + std::to_string(exams_->rowCount()));
        } else if (what == "attendance") {
            // The attendance pane's rows, the first one naming the round.
            for (int i = 0; i < attendance_->count(); ++i)
                sim_.print("GUI attendance " + s8(attendance_->item(i)->text()));
            sim_.print("GUI attendance rows=" + std::to_string(attendance_->count()));
        } else if (what == "chat") {
            int id = 0;
            std::string text;
            in >> id;
            std::getline(in >> std::ws, text);
            send_chat(id, text);
        } else {
            sim_.print(
                "ERROR gui: state | events | grab FILE | action NAME [ID] | attendance | chat ID "
                "TEXT | "
                "ping TAG");
        }
    }

    void event_line(const std::string& line) {
        if (line.rfind("SCREEN ", 0) == 0) return;
        std::istringstream in(line);
        std::string kind, id;
        in >> kind >> id;
        std::string payload;
        std::getline(in >> std::noskipws, payload);
        if (!payload.empty() && payload[0] == ' ') payload.erase(0, 1);
        // Wire detail (bytes sent, voice byte counts, each remote line) only when asked for:
        // the window's own actions are logged by name.
        static const std::set<std::string> wire = {"SENT",   "TALKBYTES", "LISTENBYTES",
                                                   "REMOTE", "FRAMES",    "EXAMHDR"};
        if (!verbose_->isChecked() && (kind == "FILEOK" || kind == "FILEERR")) {
            log_->appendPlainText(q(file_report_text(kind, id, payload)));
        } else if (verbose_->isChecked() || !wire.count(kind)) {
            log_->appendPlainText(q(line));
        }
        if (kind == "EXAMSUBMIT" || kind == "EXAMRECV") exam_line(kind, id, payload);
        if (kind == "ATTEND") {
            attend_line(std::atoi(id.c_str()), payload);
        } else if (kind == "CHAT") {
            chat_->append("<b>" + q(id + " " + name_of(std::atoi(id.c_str()))).toHtmlEscaped() +
                          ":</b> " + q(chat_unescape(payload)).toHtmlEscaped());
        }
    }

  protected:
    void closeEvent(QCloseEvent* e) override {
        for (auto& w : remotes_)
            if (w) w->close();
        e->accept();
    }

  private:
    // "FILEOK 1 None|bài.txt" in words: the agent writes "None" where the offer had no
    // transfer id, which a teacher should not have to read.
    static std::string file_report_text(const std::string& kind, const std::string& id,
                                        const std::string& payload) {
        const size_t bar = payload.find('|');
        const std::string xfer = payload.substr(0, bar);
        const std::string rest = bar == std::string::npos ? std::string() : payload.substr(bar + 1);
        const std::string which = xfer == "None" || xfer.empty() ? std::string() : " #" + xfer;
        if (kind == "FILEOK") return "✓ " + id + ": file" + which + " received: " + rest;
        const size_t bar2 = rest.find('|');
        return "✗ " + id + ": file" + which + " " + rest.substr(0, bar2) + " failed" +
               (bar2 == std::string::npos ? std::string() : ": " + rest.substr(bar2 + 1));
    }

    // A directive of the window's own, logged by what it does rather than by its wire bytes.
    void act(int id, const std::string& directive, const std::string& label) {
        const std::string who = id == 0 ? std::string("all") : std::to_string(id);
        log_->appendPlainText(q("→ " + who + ": " + label));
        if (directive == "attendance") attendance_asked(id);
        if (directive == "lock" || directive == "unlock" || directive == "lock_input" ||
            directive == "unlock_input") {
            const bool on = directive.rfind("lock", 0) == 0;
            const bool input = directive.find("input") != std::string::npos;
            for (const auto& a : sim_.agents())
                if (id == 0 || a.id == id) (input ? input_locked_ : screen_locked_)[a.id] = on;
            refresh();
        }
        sim_.run_on(id, directive);
    }

    // A received exam record (kept in --exam-dir): a row of the exam view.
    void exam_line(const std::string& kind, const std::string& id, const std::string& payload) {
        const size_t at = payload.find(" file=");
        ExamScore sc;
        QString err = "not kept (start with --exam-dir)";
        bool ok = false;
        if (at != std::string::npos) {
            QFile f(q(payload.substr(at + 6)));
            ok = f.open(QIODevice::ReadOnly) && score_exam_record(f.readAll(), &sc, &err);
        }
        std::string student = name_of(std::atoi(id.c_str()));
        for (const auto& a : sim_.agents())
            if (a.id == std::atoi(id.c_str())) student = a.name;  // also before the next refresh
        if (kind == "EXAMRECV") {
            const size_t c = payload.find("computer=");
            student = "upload from " + (c == std::string::npos
                                            ? std::string("?")
                                            : payload.substr(c + 9, payload.find(' ', c) - c - 9));
        } else {
            student = id + " · " + (student.empty() ? "?" : student);
        }
        const int r = exams_->rowCount();
        exams_->insertRow(r);
        const QString how = !ok ? QString() : sc.auto_submitted ? "auto (time up)" : "by hand";
        const QString score = !ok          ? err
                              : sc.by_hand ? "graded by the teacher (" + points_form(sc.total) +
                                                 "/" + points_form(sc.max_total) + " so far)"
                                           : points_form(sc.total) + "/" +
                                                 points_form(sc.max_total) + " " + sc.verdict;
        const QStringList cells = {q(student), sc.class_name, sc.submitted_at, how, score};
        for (int c = 0; c < cells.size(); ++c)
            exams_->setItem(r, c, new QTableWidgetItem(cells[c]));
        exam_scores_.push_back(sc);
    }

    // One submission against the key, as the student's report scores it.
    void open_exam(int row) {
        if (row < 0 || row >= int(exam_scores_.size())) return;
        const ExamScore& sc = exam_scores_[size_t(row)];
        QString html =
            "<h3>" + sc.title.toHtmlEscaped() + "</h3><p>" +
            exams_->item(row, 0)->text().toHtmlEscaped() + " · " + sc.class_name.toHtmlEscaped() +
            " · " + sc.submitted_at.toHtmlEscaped() + "</p><p><b>" + points_form(sc.total) + "/" +
            points_form(sc.max_total) + " " + sc.verdict.toHtmlEscaped() +
            "</b></p><table border=1 cellpadding=4>"
            "<tr><th>#</th><th>Question</th><th>Answer</th><th>Key</th><th>Score</th></tr>";
        int n = 0;
        for (const auto& qs : sc.questions) {
            const QString prompt = QTextDocumentFragment::fromHtml(qs.prompt).toPlainText();
            html += "<tr><td>" + QString::number(++n) + "</td><td>[" + qs.type + "] " +
                    prompt.toHtmlEscaped() + "</td><td>" + qs.answer.toHtmlEscaped() + "</td><td>" +
                    qs.key.toHtmlEscaped() + "</td><td>" +
                    (qs.scored ? points_form(qs.score) : QString("by hand")) + "/" +
                    points_form(qs.max) + "</td></tr>";
        }
        html += "</table>";
        auto* dlg = new QDialog(this);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setWindowTitle("Exam submission: " + exams_->item(row, 0)->text());
        auto* lay = new QVBoxLayout(dlg);
        auto* view = new QTextBrowser;
        view->setHtml(html);
        lay->addWidget(view);
        dlg->resize(900, 600);
        dlg->show();
    }

    // A new attendance round: the pane shows who answers from now on, with the time.
    void attendance_asked(int id) {
        attendance_->clear();
        asked_all_ = id == 0;
        asked_.clear();
        if (id != 0) asked_.insert(id);
        answered_.clear();
        attendance_->addItem(q("Asked " +
                               std::string(id == 0 ? "all" : "agent " + std::to_string(id)) +
                               " at " + s8(QTime::currentTime().toString("HH:mm:ss"))));
        attendance_round_ = true;
    }

    // An [ATTEND] line: an answer when this agent was asked in the current round; otherwise the
    // acknowledgement of a rename or the name sent on connecting, which goes to the events.
    void attend_line(int id, const std::string& name) {
        const bool asked = attendance_round_ && (asked_all_ || asked_.count(id));
        if (!asked) {
            log_->appendPlainText(q("name of " + std::to_string(id) + ": " + name));
            return;
        }
        const QString text =
            QTime::currentTime().toString("HH:mm:ss") + "  " + q(std::to_string(id) + "  " + name);
        auto it = answered_.find(id);
        if (it != answered_.end()) {
            it->second->setText(text);
        } else {
            auto* item = new QListWidgetItem(text);
            attendance_->addItem(item);
            answered_[id] = item;
        }
    }

    // The console's reading of the student's chat text: "\n" for line breaks, "\p" for "|".
    static std::string chat_unescape(std::string s) {
        auto replace_all = [&s](const std::string& from, const std::string& to) {
            for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
                s.replace(at, from.size(), to);
        };
        replace_all("\\n", "\n");
        replace_all("\\p", "|");
        replace_all("\\\\", "\\");
        return s;
    }

    void add_all_action(QToolBar* bar, const char* object, const char* text,
                        const std::string& directive) {
        auto* a = bar->addAction(text);
        a->setObjectName(object);
        connect(a, &QAction::triggered, this,
                [this, directive, label = std::string(text)] { act(0, directive, label); });
    }

    void build_side_panes() {
        auto* side = new QWidget;
        auto* v = new QVBoxLayout(side);
        v->addWidget(new QLabel("Chat (to the selected agent)"));
        chat_ = new QTextBrowser;
        v->addWidget(chat_, 2);
        auto* row = new QHBoxLayout;
        chat_input_ = new QLineEdit;
        chat_input_->setObjectName("chat_input");
        auto* send = new QPushButton("Send");
        row->addWidget(chat_input_);
        row->addWidget(send);
        v->addLayout(row);
        auto do_send = [this] {
            const auto sel = grid_->selectedItems();
            if (sel.isEmpty()) {
                statusBar()->showMessage("Select an agent to chat with.");
                return;
            }
            for (auto* it : sel) send_chat(it->data(Qt::UserRole).toInt(), s8(chat_input_->text()));
            chat_input_->clear();
        };
        connect(send, &QPushButton::clicked, this, do_send);
        connect(chat_input_, &QLineEdit::returnPressed, this, do_send);
        v->addWidget(new QLabel("Attendance: who answered since it was asked"));
        attendance_ = new QListWidget;
        v->addWidget(attendance_, 1);
        auto* dock = new QDockWidget("Chat and attendance");
        dock->setObjectName("side");
        dock->setWidget(side);
        addDockWidget(Qt::RightDockWidgetArea, dock);

        log_ = new QPlainTextEdit;
        log_->setReadOnly(true);
        log_->setMaximumBlockCount(5000);
        auto* events = new QWidget;
        auto* ev = new QVBoxLayout(events);
        ev->setContentsMargins(0, 0, 0, 0);
        verbose_ = new QCheckBox("Wire detail (bytes sent, remote-control lines, voice counts)");
        verbose_->setObjectName("verbose");
        ev->addWidget(verbose_);
        ev->addWidget(log_);
        exams_ = new QTableWidget(0, 5);
        exams_->setObjectName("exams");
        exams_->setHorizontalHeaderLabels(
            {"Student", "Class", "Submitted at", "Submitted", "Score"});
        exams_->horizontalHeader()->setStretchLastSection(true);
        exams_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        exams_->setSelectionBehavior(QAbstractItemView::SelectRows);
        connect(exams_, &QTableWidget::cellDoubleClicked, this,
                [this](int row, int) { open_exam(row); });
        auto* examdock = new QDockWidget("Exams (double-click a row for the answers)");
        examdock->setObjectName("exams_dock");
        examdock->setWidget(exams_);
        addDockWidget(Qt::RightDockWidgetArea, examdock);

        auto* logdock = new QDockWidget("Events");
        logdock->setObjectName("events");
        logdock->setWidget(events);
        addDockWidget(Qt::BottomDockWidgetArea, logdock);
    }

    void send_chat(int id, const std::string& text) {
        if (text.empty()) return;
        sim_.run_on(id, "chat " + text);
        chat_->append("<b>Teacher → " + q(std::to_string(id)).toHtmlEscaped() + ":</b> " +
                      q(text).toHtmlEscaped());
    }

    std::string name_of(int id) const {
        auto it = names_.find(id);
        return it == names_.end() ? std::string() : it->second;
    }

    void ask_and_send(int id, const std::string& directive) {
        bool ok = false;
        const bool rename = directive == "rename";
        const std::string who = id == 0 ? std::string("all agents") : "agent " + std::to_string(id);
        const QString title = q((rename ? "Rename " : "Notice to ") + who);
        const QString label = rename ? "New display name:" : "Text:";
        const QString text = QInputDialog::getText(this, title, label, QLineEdit::Normal,
                                                   rename ? q(name_of(id)) : QString(), &ok);
        if (ok && !text.trimmed().isEmpty())
            act(id, directive + " " + s8(text), (rename ? "rename to " : "notice: ") + s8(text));
    }

    void agent_menu(const QPoint& at) {
        auto* it = grid_->itemAt(at);
        if (!it) return;
        const int id = it->data(Qt::UserRole).toInt();
        QMenu menu(this);
        for (const auto& [label, directive] : per_agent_labels_)
            menu.addAction(q(label), this, [this, id, d = directive, l = label] { act(id, d, l); });
        menu.addSeparator();
        menu.addAction("Notice…", this, [this, id] { ask_and_send(id, "notice"); });
        menu.addAction("Chat…", this, [this, id] {
            bool ok = false;
            const QString text =
                QInputDialog::getText(this, q("Chat with agent " + std::to_string(id)),
                                      "Message:", QLineEdit::Normal, {}, &ok);
            if (ok) send_chat(id, s8(text.trimmed()));
        });
        menu.addAction("Rename…", this, [this, id] { ask_and_send(id, "rename"); });
        menu.addAction("Remote view", this, [this, id] { open_remote(id); });
        menu.exec(grid_->viewport()->mapToGlobal(at));
    }

    void open_remote(int id) {
        for (const auto& a : sim_.agents()) {
            if (a.id != id) continue;
            if (a.image_port <= 0) {
                sim_.print("ERROR gui remote " + std::to_string(id) + ": no ports reported yet");
                return;
            }
            auto* w = new RemoteViewWindow(sim_, a);
            w->setParent(this, Qt::Window);
            remotes_.emplace_back(w);
            w->show();
            sim_.print("GUI remote_open " + std::to_string(id));
            return;
        }
        sim_.print("ERROR gui remote " + std::to_string(id) + ": no such agent");
    }

    int remote_count() {
        int n = 0;
        for (auto& w : remotes_) n += w ? 1 : 0;
        return n;
    }

    void refresh() {
        const auto agents = sim_.agents();
        std::map<int, QListWidgetItem*> items;
        for (int i = 0; i < grid_->count(); ++i)
            items[grid_->item(i)->data(Qt::UserRole).toInt()] = grid_->item(i);
        for (const auto& a : agents) {
            names_[a.id] = a.name;
            QListWidgetItem*& it = items[a.id];
            if (!it) {
                it = new QListWidgetItem;
                it->setData(Qt::UserRole, a.id);
                // A tile of the icon's size from the start, so the grid's layout has room for
                // the picture when it comes.
                QPixmap empty(grid_->iconSize());
                empty.fill(QColor(0x33, 0x33, 0x33));
                it->setIcon(QIcon(empty));
                grid_->addItem(it);
            }
            char age[32] = "no picture yet";
            if (a.last_frame_age_s >= 0)
                std::snprintf(age, sizeof age, "%.1f s ago", a.last_frame_age_s);
            // Short lines that fit the tile (the address is in the tooltip), and the locks the
            // window has set.
            std::string marks;
            if (screen_locked_[a.id]) marks += " 🔒";
            if (input_locked_[a.id]) marks += " ⌨✖";
            it->setText(q(std::to_string(a.id) + " · " + (a.name.empty() ? "?" : a.name) + marks +
                          "\n" + std::to_string(a.frames) + " frames · " + age));
            it->setToolTip(q(a.peer + (screen_locked_[a.id] ? "\nscreen locked" : "") +
                             (input_locked_[a.id] ? "\ninput locked" : "")));
            const long seen = it->data(Qt::UserRole + 2).toLongLong();
            if (!a.jpeg.empty() && a.frames != seen) {
                QImage img = QImage::fromData(reinterpret_cast<const uchar*>(a.jpeg.data()),
                                              static_cast<int>(a.jpeg.size()), "JPEG");
                if (!img.isNull()) {
                    // The same picture when selected: the selection shows in the tile's frame,
                    // not as a dark tint over the student's screen.
                    const QPixmap pm = QPixmap::fromImage(img.scaled(
                        grid_->iconSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
                    QIcon icon(pm);
                    icon.addPixmap(pm, QIcon::Selected);
                    it->setIcon(icon);
                    it->setData(Qt::UserRole + 1, true);
                    it->setData(Qt::UserRole + 2, static_cast<qlonglong>(a.frames));
                }
            }
        }
        // Agents that left.
        for (int i = grid_->count() - 1; i >= 0; --i) {
            const int id = grid_->item(i)->data(Qt::UserRole).toInt();
            bool open = false;
            for (const auto& a : agents) open = open || a.id == id;
            if (!open) delete grid_->takeItem(i);
        }
    }

    SimControl& sim_;
    QListWidget* grid_ = nullptr;
    QListWidget* attendance_ = nullptr;
    QTextBrowser* chat_ = nullptr;
    QLineEdit* chat_input_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QCheckBox* verbose_ = nullptr;
    QTableWidget* exams_ = nullptr;
    std::vector<ExamScore> exam_scores_;
    QTimer* timer_ = nullptr;
    std::map<int, bool> screen_locked_, input_locked_;  // as the window's actions set them
    bool attendance_round_ = false, asked_all_ = false;
    std::set<int> asked_;
    std::map<int, QListWidgetItem*> answered_;
    std::map<int, std::string> names_;
    std::vector<QPointer<QWidget>> remotes_;
    const std::vector<std::pair<std::string, std::string>> per_agent_labels_ = {
        {"Lock screen", "lock"},      {"Unlock screen", "unlock"},
        {"Lock input", "lock_input"}, {"Unlock input", "unlock_input"},
        {"Attendance", "attendance"},
    };
    const std::map<std::string, std::string> per_agent_ = {
        {"lock", "lock"},
        {"unlock", "unlock"},
        {"lock_input", "lock_input"},
        {"unlock_input", "unlock_input"},
        {"attendance", "attendance"},
    };
};

}  // namespace

int run_gui(SimControl& sim, bool prompt, int argc, char** argv) {
    QApplication app(argc, argv);
    ConsoleWindow win(sim);
    QPointer<ConsoleWindow> guard(&win);
    for (const auto& l : sim.subscribe([guard](const std::string& line) {
             QMetaObject::invokeMethod(qApp, [guard, line] {
                 if (guard) guard->event_line(line);
             });
         }))
        win.event_line(l);
    win.show();

    // The prompt keeps working beside the window; "gui ..." lines drive the window itself.
    // The reader is left blocked in getline at the end: standard input cannot be woken.
    if (prompt) {
        std::thread([&sim, guard] {
            for (std::string l; std::getline(std::cin, l);) {
                const std::string t = l.substr(0, l.find_last_not_of(" \r\t") + 1);
                if (t.rfind("gui ", 0) == 0) {
                    QMetaObject::invokeMethod(qApp, [guard, rest = t.substr(4)] {
                        if (guard) guard->gui_directive(rest);
                    });
                    continue;
                }
                if (!sim.run(t)) break;
            }
            QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); });
        }).detach();
    }
    const int rc = app.exec();
    sim.subscribe(nullptr);
    return rc;
}

}  // namespace noru::sim
