// The yardstick of the window benchmark: a bare Qt program with a QPlainTextEdit, linked with Qt
// Widgets and the track lister only.
//
//   bare-edit start FILE       shows the listing of FILE; prints first_paint_ms, from the moment
//                              in BENCH_T0_NS (CLOCK_MONOTONIC) to the end of the view's first paint
//   bare-edit append FILE...   appends the listing of each file, one a turn of the event loop,
//                              paints and quits
//   bare-edit append-all FILE...  the same in one turn of the event loop: the most
//                              straightforward viewer of many files
#include <QApplication>
#include <QFile>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "track/cp932.h"
#include "track/track_listing.h"

namespace {

double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

QString ListingOf(const QString& path)
{
    const auto listing = zelm::track::ListTrackFile(QFile::encodeName(path).toStdString());
    QString text = QString::fromStdString(zelm::track::Cp932ToUtf8(listing.text));
    text.chop(1);
    return text;
}

// Prints the time of the end of the first paint, then quits.
class FirstPaint : public QPlainTextEdit {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPlainTextEdit::paintEvent(event);
        if (done_)
            return;
        done_ = true;
        const char* t0 = std::getenv("BENCH_T0_NS");
        std::printf("first_paint_ms=%.3f\n", MonotonicMs() - (t0 ? std::strtod(t0, nullptr) / 1e6 : 0.0));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    bool done_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    QFont font(QStringLiteral("Terminal"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(18);
    if (args[1] == QLatin1String("start")) {
        FirstPaint edit;
        edit.setFont(font);
        edit.resize(433, 337);
        edit.setPlainText(ListingOf(args[2]));
        edit.show();
        return app.exec();
    }
    QPlainTextEdit edit;
    edit.setFont(font);
    edit.resize(433, 337);
    edit.show();
    QStringList files = args.mid(2);
    if (args[1] == QLatin1String("append-all")) {
        // All in one command, as a viewer that loads what it was given before it returns.
        QTimer::singleShot(0, &app, [&] {
            for (const QString& file : files)
                edit.appendPlainText(ListingOf(file));
            edit.viewport()->repaint();
            QTimer::singleShot(0, &app, &QApplication::quit);
        });
        return app.exec();
    }
    std::function<void()> next = [&] {
        if (files.isEmpty()) {
            edit.viewport()->repaint();
            QTimer::singleShot(0, &app, &QApplication::quit);
            return;
        }
        edit.appendPlainText(ListingOf(files.takeFirst()));
        QTimer::singleShot(0, &app, next);
    };
    QTimer::singleShot(0, &app, next);
    return app.exec();
}
