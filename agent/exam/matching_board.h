#pragma once
// The board of a matching question: left boxes in document order, right boxes in the order
// the question box chose, joined one to one by dragging from a left dot to a right box.

#include <functional>
#include <memory>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include "core/py_json.h"

class QTextDocument;

namespace noru::exam {

// Base URL of a board: http(s)/file URLs get a final "/", anything else is a local folder
// made absolute and turned into a file: URL ending in "/".
QString board_base_url(const QString& base);

// A column element as box HTML: a bare picture file name (optionally with a query part)
// becomes an <img> tag; everything else is kept (trimmed).
QString board_element_html(const QString& element);

// Reads the bytes of a resolved picture URL; false with *err when it cannot.
using PictureReader = std::function<bool(const QUrl& url, QByteArray* bytes, QString* err)>;
// HTTP(S) with the board's user agent and limit (classroom hosts direct, others through the
// environment's proxy); file: URLs from the disk.
bool read_board_picture(const QUrl& url, QByteArray* bytes, QString* err);

// Every quoted <img src> that is not inline, resolved against `base`, replaced by a data: URI;
// pictures wider than the text width lose their width/height and get width="360". A picture
// that cannot be read stays as it was. Text without </head> gets an empty head in front.
QString board_embed_pictures(const QString& html, const QString& base,
                             const PictureReader& read = read_board_picture);

class MatchingBoard : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMargin = 14;
    static constexpr int kColumnWidth = 380;
    static constexpr int kGap = 160;
    static constexpr int kPadding = 10;
    static constexpr int kRadius = 8;
    static constexpr int kDotRadius = 7;
    static constexpr int kTextWidth = kColumnWidth - 2 * kPadding;
    static constexpr int kRightX = kMargin + kColumnWidth + kGap;

    using ChangeCallback = std::function<void(const QVector<int>& answer)>;

    // `order[d]` is the document index of the right element shown at display position d;
    // `initial` is taken when it is a list of exactly n numbers.
    MatchingBoard(const QStringList& left, const QStringList& right, const QVector<int>& order,
                  const QString& base_url, const ordered_json& initial, ChangeCallback on_change,
                  QWidget* parent = nullptr, const PictureReader& read = read_board_picture);
    ~MatchingBoard() override;

    int pairs() const { return n_; }
    // Element k: the document index of the right element joined to left k, or -1.
    QVector<int> answers() const { return answer_; }

    // Geometry, for painting, hit testing and tests.
    int row_height(int row) const { return row_h_[row]; }
    QRect left_box(int i) const;
    QRect right_box(int d) const;
    QPoint left_dot(int i) const;
    QPoint right_dot(int d) const;
    // Left element under `p` (near its dot), or -1.
    int hit_left(const QPoint& p) const;
    // Document index of the right element under `p` (its box or near its dot), or -1.
    int hit_right(const QPoint& p) const;
    // The documents, for tests: left i and display position d.
    const QTextDocument* left_document(int i) const;
    const QTextDocument* right_document(int d) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void changed(const QVector<int>& answer);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    void report();
    int row_y(int row) const;
    int display_of(int right_index) const;

    int n_ = 0;
    QVector<int> order_;
    QVector<int> answer_;
    std::vector<std::unique_ptr<QTextDocument>> left_docs_, right_docs_;
    QVector<int> row_h_;
    int min_height_ = 0;
    ChangeCallback on_change_;
    bool dragging_ = false;
    int drag_from_ = -1;
    QPoint mouse_;
};

}  // namespace noru::exam
