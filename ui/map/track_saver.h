// Saving tracks back to their files, and under other names, on the store's threads: a file that is
// no longer what was read is never written over without the user's word, every original is kept,
// and the rows follow what was written.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/map/map_dialogs.h"

class QWidget;

namespace zelm::catalogue {
class DatumMemory;
}
namespace zelm::track {
class KeptOriginals;
}

namespace zelm::ui {

class TrackStore;
struct SaveDone;

class TrackSaver : public QObject {
    Q_OBJECT
public:
    TrackSaver(TrackStore* store, std::shared_ptr<catalogue::DatumMemory> datums,
               std::shared_ptr<track::KeptOriginals> kept, QObject* parent);

    // What becomes of a track whose file is not what was read (上書き / 別名で保存 / 中止), and
    // where it goes under another name (empty: cancelled).
    using ConflictChooser = std::function<SaveConflictChoice(const QString& file, const QString& why)>;
    using PathChooser = std::function<QString()>;
    void SetConflictChooser(ConflictChooser chooser) { conflictChooser_ = std::move(chooser); }
    void SetSaveAsChooser(PathChooser chooser) { saveAsChooser_ = std::move(chooser); }
    // A track's heights to write with it in another format (null: none).
    using HeightsFinder = std::function<std::shared_ptr<const std::vector<double>>(std::uint64_t id)>;
    void SetHeightsFinder(HeightsFinder finder) { heightsOf_ = std::move(finder); }

    // Writes the edited tracks among `ids` (every one when none is given) back to their files;
    // those in `replace` over whatever their files hold now.
    void Save(std::vector<std::uint64_t> ids, std::vector<std::uint64_t> replace = {});
    // Writes one track to `path`: a track file when it ends in .trc (the row then stands for that
    // file), else the export format of its suffix.
    void SaveAs(std::uint64_t id, const QString& path);
    // Writes `tracks` as chosen, here and now; what the status bar says of it.
    // `baseMaps`: a web page's base maps (null: none).
    QString Export(const std::vector<ExportItem>& tracks, ExportChoice choice, ExportBaseMaps baseMaps = nullptr);
    // The same on the store's threads: Exported tells the outcome.
    void ExportInBackground(std::vector<ExportItem> tracks, ExportChoice choice, ExportBaseMaps baseMaps = nullptr);
    // Whether saves are under way.
    bool Busy() const { return saving_ > 0; }
    // Finds the originals saves kept of these tracks (on the store's threads) and hands those
    // still there to `open`; says when none is (Failed).
    void FindOriginals(const std::vector<std::uint64_t>& ids, std::function<void(std::vector<std::string>)> open);
    // Whether any track of the store has edits not saved.
    bool Unsaved() const;
    // Asks whether edits not saved may be lost (the program ending), over `parent`: true when
    // there are none, or the user lets them go, or saves them all here and now without a failure.
    bool ConfirmDiscard(QWidget* parent);

signals:
    // For the status bar.
    void Said(const QString& text, int milliseconds);
    // A failure, said where the user looks.
    void Failed(const QString& title, const QString& text);
    // These rows' datums follow them to their new content.
    void DatumsToRemember(const std::vector<std::uint64_t>& ids);
    // A save asked for ended: what the status bar says of it, and whether anything was not written.
    void Finished(const QString& text, bool failed);
    // An export in the background ended.
    void Exported(const QString& text, bool failed);

private:
    void Landed(const std::vector<SaveDone>& done, bool savedAs);

    TrackStore* store_;
    std::shared_ptr<catalogue::DatumMemory> datums_;
    std::shared_ptr<track::KeptOriginals> kept_;
    ConflictChooser conflictChooser_;
    PathChooser saveAsChooser_;
    HeightsFinder heightsOf_;
    int saving_ = 0;
};

}  // namespace zelm::ui
