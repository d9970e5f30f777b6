#include "exam/exam_dialog.h"

#include <algorithm>
#include <random>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/gui_thread.h"
#include "core/paths.h"
#include "exam/rich_text.h"
#include "platform/image_codec.h"

namespace noru::exam {

namespace {

// The list's title stands 15 px higher against its frame than a 26 px top margin puts it:
// the margin grows by those 15 px, since a title moved up out of its box ("top: -15px") is
// cut off at the box's edge.
const char kStyle[] = R"(
QLabel, QRadioButton, QCheckBox, QPushButton, QPlainTextEdit, QTextEdit, QLineEdit { font-size: 16px; }
QGroupBox#questionBox { background: #fafafa; border: 1px solid #0b5cab; border-radius: 6px;
    margin-top: 10px; font-size: 18px; }
QGroupBox#questionBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px;
    padding: 1px 6px; font-weight: 300; color: white; background: #0b5cab; border-radius: 4px;
    font-size: 14px; }
QWidget#TopBar { background: #0b5cab; border-bottom: 1px solid #094c8c; }
QWidget#TopBar QLabel { color: white; }
QWidget#TopBar QPushButton { color: white; background: transparent; border: none; font-size: 18px;
    padding: 0; }
QWidget#TopBar QPushButton#minBtn:hover { background: rgba(255, 255, 255, 31); border-radius: 6px; }
QWidget#TopBar QPushButton#closeBtn:hover { background: rgba(255, 0, 0, 56); border-radius: 6px; }
QWidget#BottomBar { background: rgba(255, 255, 255, 191); border-top: 1px solid #e9eef5; }
QPushButton#submitBtn { font-weight: 700; text-transform: uppercase; padding: 14px 22px;
    min-width: 150px; border-radius: 12px; border: 1px solid #0b5cab; color: white;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1783ff, stop:1 #0b5cab); }
QPushButton#submitBtn:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2a8fff, stop:1 #0d63bf); }
QPushButton#submitBtn:pressed {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #0d63bf, stop:1 #0a4e99); }
QPushButton#submitBtn:disabled { background: #9fbbe0; border-color: #9fbbe0; color: #e8eef7; }
QGroupBox#SidebarBox { background: rgba(250, 250, 250, 200); border: 1px solid #d6e0f0;
    border-radius: 8px; margin-top: 41px; margin-right: 6px; font-size: 16px; padding-top: 20px; }
QGroupBox#SidebarBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 15px;
    padding: 8px 6px; font-weight: 600; color: white; background: #0b5cab;
    border-radius: 4px; }
QPushButton#qbtn { border-radius: 8px; border: 2px solid #c8d2e5; background: white; color: #123;
    font-weight: bold; padding: 0; }
QPushButton#qbtn[state="answered"] { border-color: #0b5cab; background: white; }
QPushButton#qbtn[state="current"] { border-color: #1783ff; background: #eaf2ff; }
QPushButton#qbtn:hover { border-color: #1783ff; }
QWidget#examInner { background: transparent; }
QScrollArea#examScroll, QWidget#qt_scrollarea_viewport { background: transparent; }
)";

QString now_stamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

Json pass_json(const PassRule& p) {
    if (p.kind == PassRule::Kind::none) return nullptr;
    return Json{{"type", p.kind == PassRule::Kind::points ? "points" : "percent"},
                {"value", p.value}};
}

Json answer_json(const Question& q, const Answer& a) {
    switch (q.type) {
        case QuestionType::mcq_single:
        case QuestionType::true_false:
            return a.index;
        case QuestionType::mcq_multi:
            return a.indices;
        case QuestionType::essay:
            return a.text.toStdString();
        case QuestionType::fill_blank: {
            Json v = Json::array();
            for (const auto& b : a.blanks) v.push_back(b.toStdString());
            return v;
        }
        case QuestionType::matching:
            return a.pairs;
        case QuestionType::audio_record:
            break;
    }
    Json r = {{"type", "audio_record"}};
    if (a.record_path.trimmed().isEmpty() || !QFileInfo::exists(a.record_path)) {
        r["error"] = "no_file";
        return r;
    }
    QByteArray data;
    QString err;
    if (!read_media(QUrl::fromLocalFile(a.record_path).toString(), 10000, &data, &err)) {
        r["error"] = "read_failed";
        return r;
    }
    r["filename"] = QFileInfo(a.record_path).fileName().toStdString();
    r["mime"] = "audio/wav";
    r["data_b64"] = data.toBase64().toStdString();
    r["duration_ms"] = a.record_ms;
    return r;
}

// The width pass sets the viewport's margin, which QScrollArea keeps protected.
class ExamScroll : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;
    using QScrollArea::setViewportMargins;
};

void repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
}

}  // namespace

ExamStudentDialog::ExamStudentDialog(const Json& doc, const QString& local_base,
                                     ExamDialogOptions options, QWidget* parent,
                                     int64_t time_limit_sec, const QString& class_name)
    : QDialog(parent), options_(std::move(options)), class_name_(class_name) {
    assert_gui_thread("ExamStudentDialog");
    // The base is always a URL of a folder, so bare names resolve inside it.
    QString base = local_base;
    const QString lower = base.toLower();
    if (!lower.startsWith("http:") && !lower.startsWith("https:") && !lower.startsWith("file:")) {
        base = base.isEmpty() ? QString()
                              : QUrl::fromLocalFile(QDir(base).absolutePath() + "/").toString();
    } else if (!base.endsWith('/')) {
        base += '/';
    }
    local_base_ = base;

    ExamDocument exam = read_exam(doc);
    pass_ = exam.pass;
    manual_ = exam.manual_grading;
    time_limit_ = time_limit_sec > 0 ? time_limit_sec : exam.time_limit_sec;

    // Before any question box starts a picture fetch.
    connect(this, &ExamStudentDialog::pictureFetched, this, &ExamStudentDialog::show_picture,
            Qt::QueuedConnection);
    setWindowTitle(QStringLiteral("Bài làm"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(740);

    questions_ = std::move(exam.questions);
    title_ = QString::fromStdString(exam.title);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    build_top_bar(this);
    setStyleSheet(QString::fromUtf8(kStyle));
    const QString bg = options_.background.isEmpty()
                           ? QString::fromStdString(resource_dir()) + "/img/bg_exam.png"
                           : options_.background;
    background_.load(bg);

    if (exam.shuffle_questions) {
        std::mt19937 rng{std::random_device{}()};
        std::shuffle(questions_.begin(), questions_.end(), rng);
    }
    if (questions_.empty()) return;

    answers_.reserve(questions_.size());
    for (const auto& q : questions_) answers_.push_back(initial_answer(q));

    auto* middle = new QHBoxLayout();
    middle->setSpacing(12);
    root->addLayout(middle, 1);
    scroll_ = new ExamScroll(this);
    scroll_->setObjectName("examScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setWidgetResizable(true);
    // Painted by the dialog (white at 30 % over the background picture): a style sheet
    // overrides a palette set here, and the viewport came out opaque grey.
    scroll_->viewport()->setAutoFillBackground(false);
    inner_ = new QWidget();
    inner_->setObjectName("examInner");
    auto* list = new QVBoxLayout(inner_);
    list->setSpacing(12);
    for (size_t i = 0; i < questions_.size(); ++i) {
        QGroupBox* box = build_question_box(int(i) + 1, questions_[i], answers_[i], *this, inner_);
        boxes_.push_back(box);
        list->addWidget(box);
    }
    list->addStretch(1);
    scroll_->setWidget(inner_);
    scroll_->viewport()->installEventFilter(this);
    middle->addWidget(scroll_, 1);
    middle->addWidget(build_sidebar(), 0, Qt::AlignTop);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { follow_scroll(); });

    root->addWidget(build_bottom_bar());
    qApp->installEventFilter(this);

    refresh_states();
    if (time_limit_ > 0) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_);
        timer_ = new QTimer(this);
        timer_->setInterval(1000);
        connect(timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_->start();
        tick();
    } else {
        time_label_->setText(QStringLiteral("⏱️ Không giới hạn"));
    }
}

ExamStudentDialog::~ExamStudentDialog() {
    cancelled_->store(true);
    for (auto& t : fetchers_)
        if (t.joinable()) t.join();
}

void ExamStudentDialog::build_top_bar(QWidget* into) {
    auto* bar = new QWidget(into);
    bar->setObjectName("TopBar");
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setFixedHeight(52);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    title_label_ = new QLabel(title_, bar);
    title_label_->setObjectName("examTitle");
    title_label_->setStyleSheet("font-weight:700; font-size:18px; color:white;");
    auto* min_btn = new QPushButton(QStringLiteral("—"), bar);
    min_btn->setObjectName("minBtn");
    auto* close_btn = new QPushButton(QStringLiteral("×"), bar);
    close_btn->setObjectName("closeBtn");
    for (QPushButton* b : {min_btn, close_btn}) {
        b->setFixedSize(36, 28);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(min_btn, &QPushButton::clicked, this, [this] { showMinimized(); });
    connect(close_btn, &QPushButton::clicked, this, [this] { close(); });
    row->addWidget(title_label_);
    row->addStretch(1);
    row->addWidget(min_btn);
    row->addWidget(close_btn);
    static_cast<QVBoxLayout*>(layout())->addWidget(bar);
}

QWidget* ExamStudentDialog::build_sidebar() {
    auto* box = new QGroupBox(QStringLiteral("Danh sách câu hỏi"), this);
    box->setObjectName("SidebarBox");
    auto* grid = new QGridLayout(box);
    grid->setSpacing(8);
    grid->setContentsMargins(15, 15, 15, 15);
    for (size_t i = 0; i < questions_.size(); ++i) {
        auto* b = new QPushButton(QString::number(i + 1), box);
        b->setObjectName("qbtn");
        b->setFixedSize(40, 40);
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        grid->addWidget(b, int(i / 6), int(i % 6));
        connect(b, &QPushButton::clicked, this, [this, i] { scrollToQuestion(int(i)); });
        qbtns_.push_back(b);
    }
    // The style sheet draws the title, which then does not widen the box: with few questions
    // it was cut off. Its room: 15 px to the left, 6 px of padding on each side, the box's 6 px
    // right margin, and a little air.
    box->ensurePolished();
    QFont f = box->font();
    f.setWeight(QFont::DemiBold);
    constexpr int kTitleRoom = 15 + 2 * 6 + 6 + 8;
    box->setMinimumWidth(QFontMetrics(f).horizontalAdvance(box->title()) + kTitleRoom);
    return box;
}

QWidget* ExamStudentDialog::build_bottom_bar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("BottomBar");
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    time_label_ = new QLabel(QStringLiteral("⏱️ "), bar);
    time_label_->setObjectName("timeLabel");
    submit_btn_ = new QPushButton(QStringLiteral("🚀  NỘP BÀI"), bar);
    submit_btn_->setObjectName("submitBtn");
    submit_btn_->setMinimumHeight(46);
    submit_btn_->setDefault(true);
    auto* shadow = new QGraphicsDropShadowEffect(submit_btn_);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(11, 92, 171, 160));
    submit_btn_->setGraphicsEffect(shadow);
    connect(submit_btn_, &QPushButton::clicked, this, &ExamStudentDialog::submitByButton);
    row->addWidget(time_label_);
    row->addStretch(1);
    row->addWidget(submit_btn_);
    return bar;
}

int ExamStudentDialog::run() {
    assert_gui_thread("ExamStudentDialog::run");
    if (empty()) {
        QMessageBox::warning(nullptr, QStringLiteral("Bài thi"),
                             QStringLiteral("Đề rỗng hoặc không hợp lệ."));
        return QDialog::Rejected;
    }
    // The normal geometry is the screen's working area too: where nothing carries out the
    // maximise (a session without a window manager), the exam still covers the screen.
    if (const QScreen* sc = screen()) setGeometry(sc->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
    return exec();
}

QString ExamStudentDialog::time_text(int64_t remaining_sec) {
    return QStringLiteral("⏱️ ") + clock_text(remaining_sec);
}

void ExamStudentDialog::tick() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    const int64_t secs = left.count() / 1000;  // toward zero
    time_label_->setText(time_text(secs));
    time_label_->setStyleSheet(secs <= 60 ? "color:#b00020; font-weight:700;"
                                          : "color:#44556e; font-weight:600;");
    if (secs <= 0) {
        timer_->stop();
        // From the event loop: the first tick runs inside the constructor.
        QTimer::singleShot(0, this, &ExamStudentDialog::submitAtTimeUp);
    }
}

void ExamStudentDialog::answer_changed() {
    refresh_states();
}

void ExamStudentDialog::add_player(InlinePlayer* p) {
    players_.push_back(p);
}

void ExamStudentDialog::refresh_states() {
    for (size_t i = 0; i < qbtns_.size(); ++i) {
        const char* state = int(i) == current_                        ? "current"
                            : is_answered(questions_[i], answers_[i]) ? "answered"
                                                                      : "";
        if (qbtns_[i]->property("state").toString() != QLatin1String(state)) {
            qbtns_[i]->setProperty("state", QString::fromLatin1(state));
            repolish(qbtns_[i]);
        }
    }
}

void ExamStudentDialog::scrollToQuestion(int index) {
    if (index < 0 || size_t(index) >= boxes_.size()) return;
    scroll_->ensureWidgetVisible(boxes_[size_t(index)], 0, 20);
    current_ = index;
    refresh_states();
}

void ExamStudentDialog::follow_scroll() {
    const int mid = scroll_->verticalScrollBar()->value() + scroll_->viewport()->height() / 2;
    int best = current_;
    long best_d = -1;
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const long d = std::labs(long(boxes_[i]->y() + boxes_[i]->height() / 2) - mid);
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = int(i);
        }
    }
    if (best != current_) {
        current_ = best;
        refresh_states();
    }
}

void ExamStudentDialog::schedule_width_pass() {
    if (width_pass_pending_) return;
    width_pass_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        width_pass_pending_ = false;
        width_pass();
    });
}

void ExamStudentDialog::width_pass() {
    if (!scroll_) return;
    const QScrollBar* bar = scroll_->verticalScrollBar();
    const int margin = bar ? bar->sizeHint().width() + 1 : 13;
    static_cast<ExamScroll*>(scroll_)->setViewportMargins(0, 0, margin, 0);
    const int w = scroll_->viewport()->width();
    inner_->setMinimumWidth(w);
    const QMargins m = inner_->layout()->contentsMargins();
    for (QGroupBox* b : boxes_) b->setMinimumWidth(std::max(0, w - m.left() - m.right() - 2));
}

void ExamStudentDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    schedule_width_pass();
}

void ExamStudentDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (!background_.isNull())
        scaled_background_ =
            background_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ExamStudentDialog::paintEvent(QPaintEvent* e) {
    if (!scaled_background_.isNull()) {
        QPainter p(this);
        p.drawPixmap(0, 0, scaled_background_);
    }
    QDialog::paintEvent(e);
    if (scroll_) {
        QPainter p(this);
        const QWidget* vp = scroll_->viewport();
        p.fillRect(QRect(vp->mapTo(this, QPoint(0, 0)), vp->size()), QColor(255, 255, 255, 77));
    }
}

bool ExamStudentDialog::key_swallowed(const QKeyEvent* e) const {
    const auto mods = e->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier);
    return e->key() == Qt::Key_Escape || (e->key() == Qt::Key_F4 && mods == Qt::AltModifier) ||
           (e->key() == Qt::Key_W && mods == Qt::ControlModifier);
}

void ExamStudentDialog::keyPressEvent(QKeyEvent* e) {
    if (key_swallowed(e)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool ExamStudentDialog::eventFilter(QObject* o, QEvent* e) {
    if (scroll_ && o == scroll_->viewport() && e->type() == QEvent::Resize) schedule_width_pass();
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->window() == this && key_swallowed(static_cast<QKeyEvent*>(e))) {
            e->accept();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

void ExamStudentDialog::closeEvent(QCloseEvent* e) {
    if (!closable_) {
        e->ignore();
        QMessageBox::information(this, QStringLiteral("Bài thi"),
                                 QStringLiteral("Bạn chỉ có thể đóng cửa sổ sau khi NỘP BÀI."));
        return;
    }
    stop_players();
    QDialog::closeEvent(e);
}

void ExamStudentDialog::reject() {
    // Escape and the like: only once the exam is submitted.
    if (closable_) QDialog::reject();
}

void ExamStudentDialog::stop_players() {
    for (InlinePlayer* p : players_)
        if (p->playing()) p->stop();
}

Json ExamStudentDialog::collect_result() const {
    if (options_.collect) return options_.collect(*this);
    Json items = Json::array();
    Json answers = Json::array();
    for (size_t i = 0; i < questions_.size(); ++i) {
        Json q = questions_[i].raw;
        if (const auto h = q.find("question_html");
            h != q.end() && h->is_string() && !h->get<std::string>().empty())
            *h = embed_images_to_data_uri(
                     sanitize_qrichtext_html(QString::fromStdString(h->get<std::string>())),
                     local_base_)
                     .toStdString();
        items.push_back(std::move(q));
        answers.push_back(answer_json(questions_[i], answers_[i]));
    }
    const std::string title = title_.toStdString();
    Json r;
    r["type"] = "exam_result";
    r["submitted_at"] = now_stamp().toStdString();
    r["meta"] = {{"class_name", class_name_.toStdString()}};
    r["exam_meta"] = {
        {"title", title}, {"question_count", questions_.size()}, {"pass", pass_json(pass_)}};
    r["exam"] = {{"type", "exam"}, {"title", title}, {"items", items}, {"pass", pass_json(pass_)}};
    r["answers"] = answers;
    return r;
}

bool ExamStudentDialog::call_submit(const Json& record) {
    if (!options_.submit) return true;
    try {
        return options_.submit(record);
    } catch (...) {
        return false;
    }
}

void ExamStudentDialog::disable_inputs() {
    submit_btn_->setEnabled(false);
    for (QWidget* w : findChildren<QWidget*>())
        if (w != title_label_ && !w->isAncestorOf(title_label_)) w->setEnabled(false);
    stop_players();
}

void ExamStudentDialog::finish_after_submit(const Json& record) {
    if (options_.open_report) {
        // The report opens after the dialog has gone, from the event loop.
        QTimer::singleShot(0, qApp, [open = options_.open_report, record] { open(record); });
    }
    accept();
}

void ExamStudentDialog::submitByButton() {
    assert_gui_thread("ExamStudentDialog::submitByButton");
    if (submitted_ || submitting_) return;
    const bool all =
        std::equal(questions_.begin(), questions_.end(), answers_.begin(),
                   [](const Question& q, const Answer& a) { return is_answered(q, a); });
    if (!all) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Nộp bài"),
                        QStringLiteral("Vẫn còn câu chưa chọn. Bạn có chắc muốn nộp?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.setDefaultButton(QMessageBox::No);
        confirm_ = &ask;
        const int r = ask.exec();
        confirm_ = nullptr;
        // The time may have run out while the question was open.
        if (submitted_ || submitting_ || r != QMessageBox::Yes) return;
    }
    Json record = collect_result();
    record["meta"]["auto_submitted"] = false;
    record["meta"]["submitted_at"] = now_stamp().toStdString();
    submitting_ = true;
    // The button stays off while the record is on its way (the GUI goes on meanwhile).
    submit_btn_->setEnabled(false);
    const bool ok = call_submit(record);
    submitting_ = false;
    if (!ok) submit_btn_->setEnabled(true);
    if (!ok) {
        if (time_up_waiting_) {
            // The deadline passed meanwhile: the record goes out as the time-up's.
            time_up_waiting_ = false;
            submitAtTimeUp();
            return;
        }
        QMessageBox::warning(this, QStringLiteral("Nộp bài"),
                             QStringLiteral("Nộp bài thất bại, vui lòng thử lại."));
        return;
    }
    time_up_waiting_ = false;
    submitted_ = closable_ = true;
    if (timer_) timer_->stop();
    disable_inputs();
    if (manual_) {
        QMessageBox::information(this, QStringLiteral("Nộp bài"),
                                 QStringLiteral("Bạn đã nộp bài thành công! (Chờ GV chấm)"));
        accept();
        return;
    }
    finish_after_submit(record);
}

void ExamStudentDialog::submitAtTimeUp() {
    assert_gui_thread("ExamStudentDialog::submitAtTimeUp");
    if (submitted_) return;
    if (submitting_) {
        // One record per exam: a button submission is under way (its fallback box is open).
        time_up_waiting_ = true;
        if (timer_) timer_->stop();
        return;
    }
    if (timer_) timer_->stop();
    // The exam closes now: a question left open above it would answer nothing.
    if (confirm_) confirm_->done(QMessageBox::No);
    Json record = collect_result();
    record["meta"]["auto_submitted"] = true;
    // auto_reason stands before submitted_at, whatever the record builder wrote.
    record["meta"].erase("submitted_at");
    record["meta"]["auto_reason"] = "time_up";
    record["meta"]["submitted_at"] = now_stamp().toStdString();
    submitting_ = true;
    const bool ok = call_submit(record);
    submitting_ = false;
    submitted_ = closable_ = true;
    disable_inputs();
    if (!ok) {
        QMessageBox::warning(
            this, QStringLiteral("Thông báo"),
            QStringLiteral("Hết giờ. Thử nộp tự động thất bại. Vui lòng báo giáo viên."));
        accept();
    } else if (manual_) {
        QMessageBox::information(
            this, QStringLiteral("Thông báo"),
            QStringLiteral("Hết giờ. Bài đã được nộp tự động! (Chờ GV chấm điểm)"));
        accept();
    } else {
        finish_after_submit(record);
    }
}

void ExamStudentDialog::load_picture(QLabel* label, const QString& url) {
    const quint64 id = next_picture_++;
    picture_labels_[id] = label;
    auto cancelled = cancelled_;
    fetchers_.emplace_back([this, id, url, cancelled] {
        QByteArray bytes;
        QString err;
        const bool ok =
            read_media(url, 12000, &bytes, &err, [cancelled] { return cancelled->load(); });
        if (!ok && err.isEmpty()) err = QStringLiteral("unknown error");
        // Decoding and scaling here keeps a large exam from stalling the GUI thread.
        QImage img;
        if (ok) {
            img = QImage::fromData(bytes);
            // A format Qt's readers lack (TIFF on Windows): the system's codec, into RGBA.
            if (img.isNull())
                if (auto sys = platform::decode_image(bytes.toStdString()))
                    img = QImage(sys->pixels.data(), sys->width, sys->height, sys->width * 4,
                                 QImage::Format_RGBA8888)
                              .copy();
            if (!img.isNull() && img.height() > 260)
                img = img.scaledToHeight(260, Qt::SmoothTransformation);
        }
        emit pictureFetched(id, img, ok ? QString() : err);
    });
}

void ExamStudentDialog::show_picture(quint64 id, const QImage& img, const QString& error) {
    const auto it = picture_labels_.find(id);
    if (it == picture_labels_.end() || !it->second) return;
    QLabel* label = it->second;
    picture_labels_.erase(it);
    if (!error.isEmpty()) {
        label->setText(QStringLiteral("(Không tải được ảnh: ") + error + ")");
        return;
    }
    if (img.isNull()) {
        label->setText(QStringLiteral("(Không hiển thị được ảnh)"));
        return;
    }
    label->setPixmap(QPixmap::fromImage(img));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

}  // namespace noru::exam
