// Qt's messages while the application object is made, turned into one line and exit status 1
// when no window system can be reached.
#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace zelm::ui {

// While alive, holds back Qt's messages; a fatal one (no platform plugin could start: a DISPLAY
// that names no server, a broken Wayland socket) ends the process with one line on stderr and
// status 1, instead of Qt's several lines and an abort with a core dump. Once the application
// object is made, Release() hands what was held back to the usual output, in order.
class StartupGuard {
public:
    // Starts holding back Qt's messages.
    StartupGuard();
    // Releases the messages when Release() was not called.
    ~StartupGuard();
    StartupGuard(const StartupGuard&) = delete;
    StartupGuard& operator=(const StartupGuard&) = delete;

    // Stops holding back and writes the held messages through Qt's usual output.
    void Release();

private:
    struct Held {
        QtMsgType type;
        QString category;
        QString text;
    };

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QtMessageHandler previous_ = nullptr;
    bool released_ = false;
    static std::vector<Held>* held_;
};

}  // namespace zelm::ui
