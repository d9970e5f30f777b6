#include "exam/question_box.h"

#include <algorithm>
#include <memory>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTextCursor>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/text.h"
#include "exam/rich_text.h"

namespace noru::exam {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The wheel scrolls the exam, not the clip.
class WheelPassingSlider : public QSlider {
  public:
    using QSlider::QSlider;

  protected:
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

// Options are plain text: a button would take "&" for a shortcut mark ("Tom & Jerry" showed
// as "Tom _Jerry").
QString option_text(const QString& s) {
    return QString(s).replace('&', QStringLiteral("&&"));
}

// The lines `text` takes at `width` pixels in `font`, broken at word boundaries (anywhere in a
// word longer than the width).
QStringList wrapped_lines(const QString& text, const QFont& font, int width) {
    QStringList lines;
    QTextLayout layout(text, font);
    layout.setTextOption(QTextOption(Qt::AlignLeft));
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(o);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// A radio button or check box whose option wraps to the width it is given: a button draws
// its text on one line, and a 330-character option was cut off.
template <typename Button>
class WrappingButton : public Button {
  public:
    WrappingButton(const std::string& option, QWidget* parent)
        : Button(parent), option_(QString::fromStdString(option)) {
        Button::setText(option_text(option_));
        Button::setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        Button::resizeEvent(e);
        // The indicator and its spacing come before the text.
        const int room = Button::width() - Button::style()->pixelMetric(QStyle::PM_IndicatorWidth) -
                         Button::style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) - 12;
        if (room <= 0 || room == room_) return;
        room_ = room;
        QStringList lines;
        for (const QString& l : wrapped_lines(option_, Button::font(), room))
            lines << option_text(l);
        const QString text = lines.join('\n');
        if (text != Button::text()) {
            Button::setText(text);
            Button::updateGeometry();
        }
    }

  private:
    QString option_;
    int room_ = -1;
};

bool has_prompt(const Question& q) {
    return q.has_html_prompt() || !QString::fromStdString(q.question).trimmed().isEmpty();
}

QString prompt_markup(const Question& q) {
    if (q.has_html_prompt()) return sanitize_qrichtext_html(qs(q.question_html));
    QString plain = qs(q.question);
    plain.replace('\r', ' ').replace('\n', ' ');
    return "<div style=\"margin:0; font-weight:600\">" + plain + "</div>";
}

// A prompt whose picture is scaled to the label's width: a QLabel ignores max-width, and a
// 1600 px picture was cut off. `markup` holds kWidthMark where the picture's width goes.
constexpr char kWidthMark[] = "__noru_img_width__";
class FittingPromptLabel : public QLabel {
  public:
    FittingPromptLabel(QString markup, int natural_width, QWidget* parent)
        : QLabel(parent), markup_(std::move(markup)), natural_(natural_width) {
        fit(natural_);
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        // The 5 px padding on each side, and a little air for the frame.
        fit(std::max(16, std::min(natural_, contentsRect().width() - 12)));
    }

  private:
    void fit(int w) {
        if (w == shown_) return;
        shown_ = w;
        QString m = markup_;
        setText(m.replace(QLatin1String(kWidthMark), QString::number(w)));
    }
    QString markup_;
    int natural_;
    int shown_ = -1;
};

QLabel* prompt_label(const QString& markup, QWidget* parent, bool padded = true,
                     int picture_width = 0) {
    auto* l = picture_width > 0 ? new FittingPromptLabel(markup, picture_width, parent)
                                : new QLabel(parent);
    l->setObjectName("prompt");
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    l->setOpenExternalLinks(true);
    l->setStyleSheet(padded ? "font-size:16px; padding:5px;" : "font-size:16px; padding:0;");
    if (picture_width <= 0) l->setText(markup);
    // Its width follows the box, not the text's longest line.
    if (picture_width > 0) l->setMinimumWidth(0);
    return l;
}

QString image_url(const Question& q, const QString& base) {
    QString ref = qs(q.image).trimmed();
    ref.replace('\\', '/');
    return resolve_reference(ref, base);
}

void add_picture(const Question& q, QVBoxLayout* lay, QuestionHost& host, QWidget* parent) {
    if (trim(q.image).empty()) return;
    auto* pic = new QLabel(QStringLiteral("(Đang tải ảnh...)"), parent);
    pic->setObjectName("picture");
    pic->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pic->setMaximumHeight(260);
    lay->addWidget(pic, 0, Qt::AlignHCenter);
    host.load_picture(pic, image_url(q, host.local_base()));
}

void add_player(const Question& q, QVBoxLayout* lay, QuestionHost& host, QWidget* parent) {
    if (trim(q.audio).empty()) return;
    const QString url = resolve_reference(qs(q.audio), host.local_base());
    if (!is_playable_clip(url)) return;
    auto* p = new InlinePlayer(url, parent);
    lay->addWidget(p);
    host.add_player(p);
}

void add_choices(const Question& q, Answer& a, QVBoxLayout* lay, QuestionHost& host,
                 QWidget* parent) {
    if (q.type == QuestionType::mcq_multi) {
        for (size_t i = 0; i < q.options.size(); ++i) {
            auto* c = new WrappingButton<QCheckBox>(q.options[i], parent);
            lay->addWidget(c);
            QObject::connect(c, &QCheckBox::toggled, parent, [&a, &host, i](bool on) {
                auto& v = a.indices;
                v.erase(std::remove(v.begin(), v.end(), int(i)), v.end());
                if (on) v.insert(std::upper_bound(v.begin(), v.end(), int(i)), int(i));
                host.answer_changed();
            });
        }
        return;
    }
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    for (size_t i = 0; i < q.options.size(); ++i) {
        auto* r = new WrappingButton<QRadioButton>(q.options[i], parent);
        r->setStyleSheet(
            "QRadioButton { text-align: left; } "
            "QRadioButton::indicator { subcontrol-position: top left; }");
        group->addButton(r, int(i));
        lay->addWidget(r);
    }
    QObject::connect(group, &QButtonGroup::idClicked, parent, [&a, &host](int id) {
        a.index = id;
        host.answer_changed();
    });
}

void add_essay(const Question& q, Answer& a, QVBoxLayout* lay, QuestionHost& host,
               QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName("essay");
    edit->setPlaceholderText(qs(q.placeholder));
    if (q.hint_lines > 0)
        edit->setFixedHeight(edit->fontMetrics().lineSpacing() * std::min(q.hint_lines, 1000) + 24);
    auto* counter = new QLabel(parent);
    counter->setObjectName("wordCount");
    counter->setStyleSheet("color:#555;");
    counter->setAlignment(Qt::AlignRight);
    lay->addWidget(edit);
    lay->addWidget(counter);
    const int limit = q.max_words;
    auto update = [edit, counter, &a, &host, limit](bool notify) {
        const QString text = edit->toPlainText();
        const int words = count_words(text);
        if (limit > 0 && words > limit) {
            const QStringList kept =
                text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).mid(0, limit);
            const QSignalBlocker block(edit);
            edit->setPlainText(kept.join(' '));
            edit->moveCursor(QTextCursor::End);
            a.text = edit->toPlainText();
            counter->setText(QString("%1/%1 từ").arg(limit));
        } else {
            a.text = text;
            counter->setText(limit > 0 ? QString("%1/%2 từ").arg(words).arg(limit)
                                       : QString("%1 từ").arg(words));
        }
        if (notify) host.answer_changed();
    };
    QObject::connect(edit, &QPlainTextEdit::textChanged, parent, [update] { update(true); });
    update(false);
}

void add_blanks(const Question& q, Answer& a, QVBoxLayout* lay, QuestionHost& host,
                QWidget* parent) {
    const QString source = qs(q.blank_source());
    // Owned by the prompt's edits below; the pictures are read for the first render only.
    auto cache = std::make_shared<EmbedCache>();
    auto* prompt = prompt_label(numbered_prompt(source, a.blanks, host.local_base(), cache.get()),
                                parent, false);
    lay->addWidget(prompt);
    auto* form = new QFormLayout();
    lay->addLayout(form);
    for (size_t i = 0; i < a.blanks.size(); ++i) {
        auto* label = new QLabel(QString("(%1)").arg(i + 1), parent);
        label->setStyleSheet("color:#ff6a00; font-weight:700;");
        auto* edit = new QLineEdit(a.blanks[i], parent);
        edit->setObjectName("blank");
        edit->setPlaceholderText(QStringLiteral("Nhập đáp án…"));
        form->addRow(label, edit);
        QObject::connect(
            edit, &QLineEdit::textChanged, parent,
            [&a, &host, prompt, source, i, cache](const QString& t) {
                a.blanks[i] = t;
                prompt->setText(numbered_prompt(source, a.blanks, host.local_base(), cache.get()));
                host.answer_changed();
            });
    }
}

QWidget* placeholder_slot(const char* name, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    return w;
}

}  // namespace

Answer initial_answer(const Question& q) {
    Answer a;
    if (q.type == QuestionType::fill_blank) a.blanks.resize(std::max<size_t>(1, q.blanks().size()));
    if (q.type == QuestionType::matching) a.pairs.assign(q.pair_count(), -1);
    return a;
}

bool is_answered(const Question& q, const Answer& a) {
    switch (q.type) {
        case QuestionType::mcq_single:
        case QuestionType::true_false:
            return a.index != -1;
        case QuestionType::mcq_multi:
            return !a.indices.empty();
        case QuestionType::essay:
            return !a.text.trimmed().isEmpty();
        case QuestionType::fill_blank:
            return std::all_of(a.blanks.begin(), a.blanks.end(),
                               [](const QString& t) { return !t.trimmed().isEmpty(); });
        case QuestionType::matching:
            return std::all_of(a.pairs.begin(), a.pairs.end(), [](int v) { return v >= 0; });
        case QuestionType::audio_record:
            return !a.record_path.trimmed().isEmpty();
    }
    return false;
}

int count_words(const QString& text) {
    return text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).size();
}

QString clock_text(int64_t s) {
    if (s < 0) s = 0;
    const int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
    const QString ms = QString("%1:%2").arg(m, 2, 10, QChar('0')).arg(sec, 2, 10, QChar('0'));
    return h > 0 ? QString("%1:").arg(h, 2, 10, QChar('0')) + ms : ms;
}

bool is_playable_clip(const QString& url) {
    const QString l = url.toLower();
    for (const char* ext : {".mp3", ".wav", ".m4a", ".aac", ".ogg"})
        if (l.endsWith(QLatin1String(ext))) return true;
    return false;
}

QGroupBox* build_question_box(int number, const Question& q, Answer& a, QuestionHost& host,
                              QWidget* parent) {
    QString title = QString("Câu %1 %2 - %3 điểm")
                        .arg(number)
                        .arg(QString::fromUtf8(type_tag(q.type)))
                        .arg(qs(points_text(q.points)));
    if (q.type == QuestionType::audio_record) title += QString(" (tối đa %1s)").arg(q.max_seconds);
    auto* box = new QGroupBox(title, parent);
    box->setObjectName("questionBox");
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(12, 12, 12, 12);
    lay->setSpacing(16);
    const QString base = host.local_base();
    switch (q.type) {
        case QuestionType::audio_record: {
            if (has_prompt(q))
                lay->addWidget(prompt_label(embed_images_to_data_uri(prompt_markup(q), base), box));
            add_picture(q, lay, host, box);
            add_player(q, lay, host, box);
            auto changed = [&a, &host](const QString& path, int64_t ms) {
                a.record_path = path;
                a.record_ms = ms;
                host.answer_changed();
            };
            const auto& make = host.factories().audio_record;
            lay->addWidget(make ? make(q, changed, box) : placeholder_slot("audioRecordSlot", box));
            break;
        }
        case QuestionType::fill_blank:
            add_blanks(q, a, lay, host, box);
            add_picture(q, lay, host, box);
            add_player(q, lay, host, box);
            break;
        case QuestionType::matching: {
            if (has_prompt(q))
                lay->addWidget(prompt_label(embed_images_to_data_uri(prompt_markup(q), base), box));
            if (q.pair_count() == 0) {
                lay->addWidget(new QLabel(QStringLiteral("(Câu matching không có dữ liệu)"), box));
            } else {
                auto changed = [&a, &host](const std::vector<int>& pairs) {
                    a.pairs = pairs;
                    host.answer_changed();
                };
                const auto& make = host.factories().matching;
                lay->addWidget(make ? make(q, changed, box)
                                    : placeholder_slot("matchingBoardSlot", box));
            }
            add_picture(q, lay, host, box);
            add_player(q, lay, host, box);
            break;
        }
        default: {
            QString markup = embed_images_to_data_uri(prompt_markup(q), base);
            int picture_width = 0;
            if (!trim(q.image).empty()) {
                const QString url = image_url(q, base);
                const QUrl u(url);
                picture_width = u.isLocalFile() ? QImageReader(u.toLocalFile()).size().width() : 0;
                markup += "<div style=\"display:block; margin:8px 0;\"><img src=\"" +
                          url.toHtmlEscaped() + "\"" +
                          (picture_width > 0 ? QStringLiteral(" width=\"") + kWidthMark + "\""
                                             : QString()) +
                          " style=\"max-width:100%; height:auto;\"></div>";
            }
            lay->addWidget(prompt_label(markup, box, true, picture_width));
            add_player(q, lay, host, box);
            if (q.type == QuestionType::essay)
                add_essay(q, a, lay, host, box);
            else
                add_choices(q, a, lay, host, box);
            host.schedule_width_pass();
            break;
        }
    }
    lay->addStretch(1);
    return box;
}

InlinePlayer::InlinePlayer(const QString& url, QWidget* parent) : QWidget(parent) {
    setObjectName("inlinePlayer");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("🔊"), this));
    button_ = new QPushButton(QStringLiteral("▶"), this);
    button_->setFixedWidth(48);
    slider_ = new WheelPassingSlider(Qt::Horizontal, this);
    slider_->setRange(0, 1000);
    slider_->setSingleStep(5);
    slider_->setPageStep(50);
    time_ = new QLabel(QStringLiteral("00:00 / 00:00"), this);
    time_->setMinimumWidth(120);
    row->addWidget(button_);
    row->addWidget(slider_, 1);
    row->addWidget(time_);

    auto cannot_play = [this] {
        time_->setText(QStringLiteral("Không phát được (codec/định dạng)."));
        button_->setEnabled(false);
        slider_->setEnabled(false);
    };
    // The media back end is loaded here, at the first clip of the agent's life.
    player_ = make_clip_player(this);
    if (!player_) {
        cannot_play();
        return;
    }
    player_->set_source(QUrl(url));
    player_->set_volume(80);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (player_->state() == ClipPlayer::State::playing)
            player_->pause();
        else
            player_->play();
    });
    player_->on_state = [this](ClipPlayer::State s) {
        button_->setText(s == ClipPlayer::State::playing ? QStringLiteral("⏸")
                                                         : QStringLiteral("▶"));
    };
    player_->on_duration = [this](int64_t d) {
        duration_ = d;
        if (d <= 0) {
            slider_->setValue(0);
            time_->setText(QStringLiteral("00:00 / 00:00"));
        } else {
            show_position(player_->position());
        }
    };
    player_->on_position = [this](int64_t p) { show_position(p); };
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (slider_->isSliderDown() && duration_ > 0) player_->set_position(duration_ * v / 1000);
    });
    player_->on_cannot_play = cannot_play;
    // No media service on this system, or a local clip that is not there (its download
    // failed): nothing could ever play, and some back ends never say so.
    const QUrl clip(url);
    if (!player_->available() || (clip.isLocalFile() && !QFileInfo(clip.toLocalFile()).isFile()))
        cannot_play();
}

void InlinePlayer::show_position(int64_t pos) {
    if (!slider_->isSliderDown()) {
        const QSignalBlocker block(slider_);
        slider_->setValue(int(pos * 1000 / (duration_ > 0 ? duration_ : 1)));
    }
    time_->setText(clock_text(pos / 1000) + " / " + clock_text(duration_ / 1000));
}

void InlinePlayer::stop() {
    if (player_ && player_->state() != ClipPlayer::State::stopped) player_->stop();
}

bool InlinePlayer::playing() const {
    return player_ && player_->state() == ClipPlayer::State::playing;
}

}  // namespace noru::exam
