// Building the exam dialog once the downloads are done: 100 questions with 100 local
// pictures (half shown by worker-thread picture labels, half inside the prompt label),
// timed until every picture is on screen, against the same 100 questions without pictures
// measured in the same run.
//   exam_open [runs]   (QT_QPA_PLATFORM=offscreen works; a display is not needed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QUrl>

#include "exam/exam_dialog.h"

using noru::exam::ExamStudentDialog;
using noru::exam::Json;
using Clock = std::chrono::steady_clock;

namespace {

Json exam(int n, bool pictures) {
    Json items = Json::array();
    for (int i = 0; i < n; ++i) {
        const std::string pic = "p" + std::to_string(i) + ".png";
        Json q = i % 2 == 0
                     ? Json{{"type", "fill_blank"},
                            {"question", "Câu số " + std::to_string(i) + ": *đáp án|answer*"}}
                     : Json{{"type", "mcq_single"},
                            {"question_html", "<p>Câu <b>" + std::to_string(i) + "</b></p>"},
                            {"options", {"A", "B", "C", "D"}}};
        if (pictures) q["image"] = pic;
        items.push_back(q);
    }
    return {{"type", "exam"}, {"title", "Benchmark"}, {"time_limit_sec", 600}, {"items", items}};
}

bool all_pictures_shown(const ExamStudentDialog& d) {
    for (QGroupBox* b : d.question_boxes())
        if (auto* l = b->findChild<QLabel*>("picture"); l && l->pixmap(Qt::ReturnByValue).isNull())
            return false;
    return true;
}

double build_ms(const Json& doc, const QString& base) {
    const auto t0 = Clock::now();
    {
        ExamStudentDialog d(doc, base, {});
        d.resize(1280, 800);
        d.show();
        while (!all_pictures_shown(d)) QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    for (int i = 0; i < 100; ++i) {
        QImage img(640, 480, QImage::Format_RGB32);
        img.fill(QColor::fromHsv(i * 3, 200, 220));
        img.save(dir.filePath(QString("p%1.png").arg(i)));
    }
    const QString base = QUrl::fromLocalFile(dir.path() + "/").toString();
    const Json with = exam(100, true), without = exam(100, false);
    build_ms(with, base);  // warm-up: fonts, styles, image plug-ins
    std::vector<double> a, b;
    for (int r = 0; r < runs; ++r) {
        b.push_back(build_ms(without, base));
        a.push_back(build_ms(with, base));
    }
    const double ma = median(a), mb = median(b);
    std::printf("exam_open: 100 questions, no pictures:    %8.1f ms (median of %d)\n", mb, runs);
    std::printf("exam_open: 100 questions, 100 pictures:   %8.1f ms (median of %d)\n", ma, runs);
    std::printf("exam_open: ratio pictures/no pictures:    %8.2f\n", ma / mb);
    return ma < 1000.0 ? 0 : 1;
}
