// The yardstick of the window benchmark: a bare Qt program with a QPlainTextEdit, linked with Qt
// Widgets and the track lister only.
//
//   bare-edit start FILE       shows the listing of FILE; prints first_paint_ms, from the moment
//                              in BENCH_T0_NS (CLOCK_MONOTONIC) to the end of the view's first paint
//   bare-edit append FILE...   once the empty editor is on screen, appends the listing of each
//                              file, one a turn of the event loop, paints and quits
//   bare-edit append-all FILE...  the same in one turn of the event loop: the most
//                              straightforward viewer of many files
//
// The view's vertical scroll bar is always on. Left to come as needed, it appears once the text
// outgrows the view, and the narrower viewport that makes lays out every line the editor holds
// at that moment and keeps the layouts: the editor's memory then depended on how much text was in
// when its scroll bar came (twenty listings in one go: 835 MiB; one a turn: 440 MiB), not on the
// text. The appends also wait for the empty editor's first paint, so that no resize of the window
// (a window manager's, say) comes after the text. Both append modes print what stays once all is
// in (final_rss_kib, and the heap's share of it).
#include <QApplication>
#include <QFile>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>
#include <utility>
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

// What stays once all is in: the resident memory, and what of it the allocator holds for the
// program and keeps free.
void PrintFinalMemory()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            std::printf("final_rss_kib=%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
        // Of it, the pages of files (libraries, fonts) the process maps.
        if (line.starts_with("RssFile:"))
            std::printf("final_file_kib=%ld\n", std::strtol(line.c_str() + 8, nullptr, 10));
    }
    const struct mallinfo2 heap = mallinfo2();
    std::printf("heap_used_kib=%zu\nheap_free_kib=%zu\n", (heap.uordblks + heap.hblkhd) / 1024, heap.fordblks / 1024);
    std::fflush(stdout);
}

// Runs `then` once, on the turn of the event loop after the first paint of `widget`.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* widget, std::function<void()> then) : then_(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && then_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(then_, nullptr));
        }
        return false;
    }

private:
    std::function<void()> then_;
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
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.show();
    QStringList files = args.mid(2);
    if (args[1] == QLatin1String("append-all")) {
        // All in one command, as a viewer that loads what it was given before it returns.
        AfterFirstPaint shown(edit.viewport(), [&] {
            for (const QString& file : files)
                edit.appendPlainText(ListingOf(file));
            edit.viewport()->repaint();
            PrintFinalMemory();
            QTimer::singleShot(0, &app, &QApplication::quit);
        });
        return app.exec();
    }
    std::function<void()> next = [&] {
        if (files.isEmpty()) {
            edit.viewport()->repaint();
            PrintFinalMemory();
            QTimer::singleShot(0, &app, &QApplication::quit);
            return;
        }
        edit.appendPlainText(ListingOf(files.takeFirst()));
        QTimer::singleShot(0, &app, next);
    };
    AfterFirstPaint shown(edit.viewport(), next);
    return app.exec();
}
