// The map window's dialogs, and the one folder they all start in: where the last of them was left,
// remembered in the settings (map/lastFolder).
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/html_writer.h"
#include "ui/tracks/track_export.h"

class QWidget;

namespace zelm::ui {

// What the export dialog asks: the format, one file per track or one for all, and where.
struct ExportChoice {
    ExportFormat format = ExportFormats().front();
    bool perTrack = false;
    QString path;  // the file, or the folder for one file per track
};

// A web page's base maps (the window's tile servers, its map shown first), handed to the writer.
using ExportBaseMaps = std::shared_ptr<const formats::WebBaseMaps>;

// What becomes of a track whose file another program changed (or removed) since it was read.
enum class SaveConflictChoice { Overwrite, SaveAs, Cancel };

class MapDialogs {
public:
    // Dialogs over `parent`, starting in the folder remembered.
    explicit MapDialogs(QWidget* parent);

    // Track files to open (our own dialog: Qt's passes over names in Shift-JIS), or a folder.
    std::vector<std::string> ChooseFiles();
    std::vector<std::string> ChooseFolder();
    // Where a picture of the map goes (PNG or SVG); empty: cancelled.
    QString ChoosePicture();
    // Where 名前を付けて保存 writes a track: a track file or any format the window exports.
    QString ChooseSaveAs();
    // The export dialog, for `count` tracks, `selected` or shown.
    // `format`: the format offered first (nullptr: the first of the list).
    std::optional<ExportChoice> AskExport(int count, bool selected, ExportFormat format = nullptr);
    // Asked when a track's file is not what was read: 上書き / 別名で保存 / 中止.
    SaveConflictChoice AskConflict(const QString& file, const QString& why);

    const QString& LastFolder() const { return lastFolder_; }

private:
    void Remember(const QString& folder);

    QWidget* parent_;
    QString lastFolder_;
};

// The path with the suffix added, unless it has it already (in any case).
QString WithSuffix(const QString& path, const QString& suffix);

}  // namespace zelm::ui
