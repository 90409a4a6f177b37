/*
 * Polls a condition while turning Qt's event loop until a deadline passes, and gives a path's
 * bytes in the system's encoding.
 */
#include "tests/support/qt_wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace zelm::test {

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A short sleep between polls keeps the loop from spinning when nothing is pending.
        QThread::msleep(1);
    }
    return true;
}

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace zelm::test
