#include "ui/zelm_application.h"

#include <QFont>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelm::ui {

namespace {

// The window's fonts are named as in its definition; these are what stands in for them on Linux.
void AddFontFallbacks()
{
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"),
                               {QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"),
                                QStringLiteral("IPAGothic")});
    // A fixed-pitch face whose double-byte characters take exactly two columns, so that the
    // listing's two rules line up.
    QFont::insertSubstitutions(QStringLiteral("Terminal"), {QStringLiteral("IPAGothic")});
}

}  // namespace

ZelmApplication::ZelmApplication(int& argc, char** argv) : QApplication(argc, argv)
{
#if defined(__GLIBC__)
    // Blocks of a megabyte or more (the map's layers, 7 MiB and up, drawn on a worker and dropped
    // on this thread) in mappings of their own, given back when freed. glibc otherwise raises
    // this limit as large blocks are freed, and keeps them on its heap: a window panned over a
    // long day grew by a layer or two of memory it no longer used.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    setApplicationName(QString::fromUtf8(kTitle));
    setDesktopFileName(QStringLiteral("io.github.zelm_viewer.zelm"));
    AddFontFallbacks();
    LoadQtTranslation();
}

ZelmApplication::~ZelmApplication() = default;

void ZelmApplication::LoadQtTranslation()
{
    // The whole program speaks Japanese, so Qt's own dialogs do too, whatever the locale says.
    auto* translator = new QTranslator(this);
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !installTranslator(translator)) {
        delete translator;
        return;
    }
    qtTranslation_ = translator;
}

bool ZelmApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

QString ZelmApplication::MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString::fromUtf8(kUnknownException);
    }
}

void ZelmApplication::ShowException(std::exception_ptr error) noexcept
{
    try {
        QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), MessageOf(error));
    } catch (...) {
        // Showing failed too (out of memory, most likely): stderr is all that is left.
        std::fputs("zelm: an exception could not be shown\n", stderr);
    }
}

}  // namespace zelm::ui
