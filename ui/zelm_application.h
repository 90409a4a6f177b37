// The application object: its title, its fonts, Qt's own texts in Japanese, and the one place
// where exceptions are caught and shown.
#pragma once

#include <QApplication>

#include <exception>

class QTranslator;

namespace zelm::ui {

// The QApplication of ZELM.
class ZelmApplication : public QApplication {
    Q_OBJECT
public:
    // The program's name on the desktop; the window's caption differs from it.
    static constexpr const char* kTitle = "ZELM Ver0.1";

    // The message for an exception that is not a std::exception.
    static constexpr const char* kUnknownException = "unknown exception";

    // Sets up the application: title, desktop entry, font fallbacks, Qt's Japanese texts.
    ZelmApplication(int& argc, char** argv);
    ~ZelmApplication() override;

    // Delivers an event; an exception that escapes its handling is shown and the loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;

    // Whether Qt's Japanese translation was found and installed.
    bool HasQtTranslation() const { return qtTranslation_ != nullptr; }

    // Runs work; an exception it throws is shown in a standard message box and goes no further.
    // Returns whether work finished without one.
    //
    // Commands are run through here rather than left to notify(): Qt's own frames between a
    // handler and the event loop are not built to be unwound through.
    template <typename Work>
    static bool RunGuarded(Work&& work) noexcept
    {
        try {
            work();
            return true;
        } catch (...) {
            ShowException(std::current_exception());
            return false;
        }
    }

    // Runs a command of the window through RunGuarded.
    template <typename Command>
    static void RunCommand(Command&& command) noexcept
    {
        RunGuarded(std::forward<Command>(command));
    }

    // The message of a caught exception: its what(), or kUnknownException.
    static QString MessageOf(std::exception_ptr error);

    // Shows a caught exception's message in a standard message box.
    static void ShowException(std::exception_ptr error) noexcept;

private:
    void LoadQtTranslation();

    QTranslator* qtTranslation_ = nullptr;
};

}  // namespace zelm::ui
