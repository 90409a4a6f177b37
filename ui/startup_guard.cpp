#include "ui/startup_guard.h"

#include <cstdio>
#include <cstdlib>

namespace zelm::ui {

std::vector<StartupGuard::Held>* StartupGuard::held_ = nullptr;

StartupGuard::StartupGuard()
{
    held_ = new std::vector<Held>;
    previous_ = qInstallMessageHandler(&StartupGuard::Handle);
}

StartupGuard::~StartupGuard() { Release(); }

void StartupGuard::Release()
{
    if (released_)
        return;
    released_ = true;
    qInstallMessageHandler(previous_);
    std::vector<Held>* held = held_;
    held_ = nullptr;
    for (const Held& message : *held) {
        const QByteArray category = message.category.toUtf8();
        const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        qt_message_output(message.type, context, message.text);
    }
    delete held;
}

void StartupGuard::Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        held_->push_back({type, QString::fromUtf8(context.category ? context.category : "default"), text});
        return;
    }
    // The first thing said is the cause ("could not connect to display :9"); the fatal message
    // only adds that no plugin was left to try.
    QString cause = held_->empty() ? text : held_->front().text;
    cause.replace(u'\n', u' ');
    std::fprintf(stderr, "zelm: cannot open the window: %s\n", cause.trimmed().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace zelm::ui
