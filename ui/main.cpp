// ZELM: a viewer for track files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <QMessageBox>

#include "text/printable.h"
#include "tiles/map_source.h"
#include "ui/command_line.h"
#include "ui/map/track_map_window.h"
#include "ui/startup_guard.h"
#include "ui/main/tform1.h"
#include "ui/zelm_application.h"

namespace {

// Writes text to stream; on failure says why on stderr. Returns whether it was written.
bool Print(std::FILE* stream, std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0)
        return true;
    const int error = errno;
    std::fprintf(stderr, "zelm: cannot write: %s\n", std::strerror(error));
    return false;
}

bool NamesQtPlatform(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == "-platform" || arg == "--platform")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Help and version need no display, so they are answered before Qt looks for one.
    const zelm::ui::CommandLine early = zelm::ui::CommandLine::Parse(argc, argv);
    if (early.action == zelm::ui::CommandLine::Action::Help)
        return Print(stdout, zelm::ui::HelpText()) ? 0 : 1;
    if (early.action == zelm::ui::CommandLine::Action::Version)
        return Print(stdout, zelm::ui::VersionText()) ? 0 : 1;
    if (const std::string reason = zelm::ui::NoDisplayReason(NamesQtPlatform(argc, argv)); !reason.empty()) {
        Print(stderr, "zelm: " + reason + "\n");
        return 1;
    }

    // Qt sees only what comes before `--`, and takes its own options out of that; the rest of it,
    // and all that follows `--`, is ours.
    int qtArgc = zelm::ui::QtArgumentCount(argc, argv);
    const std::vector<std::string_view> afterOptions(argv + qtArgc, argv + argc);
    zelm::ui::StartupGuard guard;
    zelm::ui::ZelmApplication app(qtArgc, argv);
    guard.Release();
    std::vector<std::string_view> args(argv + 1, argv + qtArgc);
    args.insert(args.end(), afterOptions.begin(), afterOptions.end());
    const zelm::ui::CommandLine line = zelm::ui::CommandLine::Parse(args);
    if (line.action == zelm::ui::CommandLine::Action::UsageError) {
        Print(stderr, "zelm: " + line.error + "\n" + std::string(zelm::ui::UsageText()));
        return 2;
    }
    zelm::ui::MapRunChoices choices;
    // A map that is not there is said, on standard error and in the window, rather than left for
    // the map window to find when it opens; the remembered map is shown instead.
    QString refused;
    if (line.map) {
        choices.map = QString::fromStdString(*line.map);
        if (zelm::tiles::FindMapSources().Find(*choices.map) == nullptr) {
            Print(stderr, "zelm: no map '" + zelm::text::Printable(*line.map) +
                              "' (zelm-list --list-maps lists them); the map shown is the one chosen before\n");
            refused = QStringLiteral("地図 '%1' はありません（zelm-list --list-maps で一覧できます）。前に選んだ地図を表示します。")
                          .arg(QString::fromStdString(zelm::text::Printable(*line.map)));
            choices.map.reset();
        }
    }
    choices.tokyoDatum = line.tokyoDatum;
    if (line.near) {
        zelm::ui::TrackSearch search;
        search.near = zelm::catalogue::NearPlace{{(*line.near)[0], (*line.near)[1]}, (*line.near)[2]};
        zelm::ui::TrackMapWindow::SetRunSearch(search);
    }
    zelm::ui::TrackMapWindow::SetRunChoices(choices);
    int status = 1;
    zelm::ui::ZelmApplication::RunGuarded([&] {
        zelm::ui::TForm1 Form1;
        Form1.show();
        if (!refused.isEmpty()) {
            auto* box = new QMessageBox(QMessageBox::Warning, Form1.windowTitle(), refused, QMessageBox::Ok, &Form1);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setObjectName(QStringLiteral("refusedArgument"));
            box->open();
        }
        Form1.OpenArgumentsLater(line.files);
        // A search asked for on the command line is the map's to show.
        if (line.near)
            Form1.MapWindow()->ShowAndRaise();
        status = app.exec();
    });
    return status;
}
