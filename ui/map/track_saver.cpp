#include "ui/map/track_saver.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QMessageBox>
#include <QEventLoop>
#include <QStringList>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <optional>

#include "catalogue/content_key.h"
#include "catalogue/datum_memory.h"
#include "track/file_name.h"
#include "track/file_save.h"
#include "track/kept_originals.h"
#include "track/trc_writer.h"
#include "ui/tracks/track_export.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

// What a save of one track ended in, for the GUI thread.
struct SaveDone {
    std::uint64_t id = 0;
    std::shared_ptr<const track::Track> from;   // the row's track when the save was asked for
    std::shared_ptr<const track::Track> track;  // the track that was written (or was to be)
    QString shown;                              // its file as the user knows it
    QString error;                              // it failed: why
    track::SaveConflict conflict = track::SaveConflict::None;  // nothing written: the file is not what was read
    QString kept;                               // the original kept by this save
    QString notes;                              // owner or mode that could not be kept
    std::optional<track::FileIdentity> written;  // the file as the save left it
    std::string contentKey;                     // the new content's key
};

namespace {

// Writes a track to its file, or to `path`, on the store's threads: only over the bytes it was read
// from (`disk`), or a new file, or (`replace`) whatever is there.
SaveDone SaveOne(std::uint64_t id, std::shared_ptr<const track::Track> from, std::shared_ptr<const track::Track> track,
                 const std::optional<track::FileIdentity>& disk, bool replace, track::KeptOriginals* kept)
{
    const std::string& path = track->path;
    SaveDone done;
    done.id = id;
    done.from = std::move(from);
    done.track = track;
    done.shown = QString::fromStdString(track::PrintableFileName(path));
    const Result<std::string> bytes = track::TrcBytes(*track);
    if (!bytes) {
        done.error = QString::fromStdString(bytes.Failure().message);
        return done;
    }
    track::SaveRequest request;
    request.kept = kept;
    if (replace) {
        request.expects = track::SaveExpects::Any;
    } else if (disk) {
        request.expects = track::SaveExpects::Read;
        request.readFrom = *disk;
    } else {
        request.expects = track::SaveExpects::New;
    }
    const Result<track::SaveOutcome> saved = track::SaveTrackFile(path, *bytes, request);
    if (!saved) {
        done.error = QString::fromStdString(saved.Failure().message);
        return done;
    }
    done.conflict = saved->conflict;
    if (saved->conflict != track::SaveConflict::None)
        return done;
    done.written = saved->written;
    if (saved->keptOriginal)
        done.kept = QString::fromStdString(track::PrintableFileName(saved->originalPath));
    if (saved->ownerChanged)
        done.notes = saved->setIdCleared
                         ? QStringLiteral("%1 の所有者を保てず、setuid/setgid を外しました").arg(done.shown)
                         : QStringLiteral("%1 の所有者を保てませんでした").arg(done.shown);
    done.contentKey = catalogue::ContentKeyOfFile(saved->writtenPath);
    return done;
}

// Why a file was not written over, in the window's words.
QString ConflictReason(track::SaveConflict conflict)
{
    switch (conflict) {
    case track::SaveConflict::Changed: return QStringLiteral("読み込んだ後に、ほかのプログラムがファイルを変えました。");
    case track::SaveConflict::Vanished: return QStringLiteral("ファイルがなくなっています。");
    case track::SaveConflict::NotAFile: return QStringLiteral("ファイルがあった場所に、ファイルでないものがあります。");
    case track::SaveConflict::Exists: return QStringLiteral("同じ名前のファイルがあります。");
    case track::SaveConflict::HardLinks:
        return QStringLiteral("このファイルにはほかの名前（ハードリンク）があり、保存するとそちらは古いままになります。");
    case track::SaveConflict::None: break;
    }
    return {};
}

}  // namespace

void TrackSaver::Save(std::vector<std::uint64_t> ids, std::vector<std::uint64_t> replace)
{
    if (ids.empty()) {
        for (const TrackRow& row : store_->Rows())
            ids.push_back(row.id);
    }
    struct Job {
        std::uint64_t id;
        std::shared_ptr<const track::Track> track;
        std::optional<track::FileIdentity> disk;
        bool replace;
    };
    std::vector<Job> jobs;
    for (const std::uint64_t id : ids) {
        const TrackRow* row = store_->Find(id);
        if (row != nullptr && row->Edited() && row->track->Listed())
            jobs.push_back({id, row->track, row->disk, std::find(replace.begin(), replace.end(), id) != replace.end()});
    }
    if (jobs.empty()) {
        emit Said(QStringLiteral("保存する変更はありません"), 5000);
        emit Finished(QStringLiteral("保存する変更はありません"), false);
        return;
    }
    ++saving_;
    emit Said(QStringLiteral("保存中..."), 0);
    // Written on the store's threads: a save waits on the disk (and flushes it).
    store_->Pool()->start([this, jobs = std::move(jobs), kept = kept_] {
        std::vector<SaveDone> done;
        for (const Job& job : jobs)
            done.push_back(SaveOne(job.id, job.track, job.track, job.disk, job.replace, kept.get()));
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)] { Landed(done, false); }, Qt::QueuedConnection);
    });
}

void TrackSaver::Landed(const std::vector<SaveDone>& done, bool savedAs)
{
    --saving_;
    QStringList errors, kept, notes;
    std::vector<const SaveDone*> conflicts;
    int saved = 0;
    for (const SaveDone& d : done) {
        if (!d.error.isEmpty()) {
            errors << QStringLiteral("%1: %2").arg(d.shown, d.error);
            continue;
        }
        if (d.conflict != track::SaveConflict::None) {
            conflicts.push_back(&d);
            continue;
        }
        ++saved;
        if (!d.kept.isEmpty())
            kept << d.kept;
        if (!d.notes.isEmpty())
            notes << d.notes;
        const TrackRow* row = store_->Find(d.id);
        // Saved under another name while it was edited further: the row still stands for its own file.
        if (row == nullptr || (savedAs && row->track != d.from))
            continue;
        const bool rememberDatum = row->datum != geo::Datum::Wgs84 || datums_->Find(row->contentKey).has_value();
        // Edits made while it was written stay unsaved; the file is what the save left either way.
        store_->MarkWritten(d.id, *d.written, d.kept);
        if (row->track == d.from)
            store_->MarkSaved(d.id, savedAs ? d.track : nullptr);
        // The datum chosen for the track follows it to its new content.
        store_->SetContentKey(d.id, d.contentKey);
        if (rememberDatum)
            emit DatumsToRemember({d.id});
    }
    QString text = savedAs && saved == 1 ? QStringLiteral("%1 に保存しました").arg(done.front().shown)
                                         : QStringLiteral("%1 本を保存しました").arg(saved);
    if (!kept.isEmpty())
        text += QStringLiteral("（元のファイルを %1 として残しました）").arg(kept.join(QStringLiteral("、")));
    if (!notes.isEmpty())
        text += QStringLiteral("（%1）").arg(notes.join(QStringLiteral("、")));
    if (!errors.isEmpty()) {
        text = QStringLiteral("保存できませんでした: %1").arg(errors.join(QLatin1Char('\n')));
        emit Failed(savedAs ? QStringLiteral("名前を付けて保存") : QStringLiteral("保存"), text);
    } else if (conflicts.empty()) {
        emit Said(text, 10000);
    }
    // Never written over silently: the user says what becomes of each.
    std::vector<std::uint64_t> replace;
    for (const SaveDone* d : conflicts) {
        const QString why = ConflictReason(d->conflict);
        switch (conflictChooser_ ? conflictChooser_(d->shown, why) : SaveConflictChoice::Cancel) {
        case SaveConflictChoice::Overwrite:
            replace.push_back(d->id);
            break;
        case SaveConflictChoice::SaveAs:
            if (const QString path = saveAsChooser_ ? saveAsChooser_() : QString(); !path.isEmpty())
                SaveAs(d->id, path);
            break;
        case SaveConflictChoice::Cancel:
            break;
        }
    }
    if (!conflicts.empty()) {
        QStringList names;
        for (const SaveDone* d : conflicts)
            names << d->shown;
        const QString left = QStringLiteral("%1 は保存しませんでした: %2").arg(names.join(QStringLiteral("、")),
                                                                          ConflictReason(conflicts.front()->conflict));
        text = saved > 0 ? text + QStringLiteral("。") + left : left;
        emit Said(text, 15000);
    }
    if (!replace.empty()) {
        // The save goes on over what the files hold now; it tells when it ends, and a question
        // (closing the program) waits for that.
        Save(replace, replace);
        return;
    }
    emit Finished(text, !errors.isEmpty() || !conflicts.empty());
}

void TrackSaver::SaveAs(std::uint64_t id, const QString& path)
{
    const TrackRow* row = store_->Find(id);
    if (row == nullptr || !row->track->Listed())
        return emit Failed(QStringLiteral("名前を付けて保存"), QStringLiteral("保存する軌跡を一つ選んでください"));
    if (row->Summary()) {
        // Listed from the catalogue: its records are not in memory yet, and a copy must hold them all.
        store_->EnsureLoaded({id});
        return emit Failed(QStringLiteral("名前を付けて保存"),
                           QStringLiteral("軌跡ファイルを読み込んでいます。読み終えてから、もう一度どうぞ"));
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    const ExportFormat format = ExportFormatOfSuffix(suffix);
    ++saving_;
    std::shared_ptr<const track::Track> track = row->track;
    const geo::Datum datum = row->datum;
    if (format) {
        ExportItem item{track, datum, false, nullptr};
        if (heightsOf_)
            item.heights = heightsOf_(id);
        store_->Pool()->start([this, path, format, item = std::move(item)] {
            const QString error = ExportTracks({item}, format, path);
            QMetaObject::invokeMethod(
                this,
                [this, path, error] {
                    --saving_;
                    if (!error.isEmpty()) {
                        const QString text = QStringLiteral("%1 に保存できませんでした: %2").arg(path, error);
                        emit Failed(QStringLiteral("名前を付けて保存"), text);
                        emit Finished(text, true);
                        return;
                    }
                    const QString text = QStringLiteral("%1 に保存しました").arg(path);
                    emit Said(text, 10000);
                    emit Finished(text, false);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    // The row now stands for the new file: later saves go there. The dialog asked before a file
    // there is replaced, and that file's original is kept all the same.
    auto moved = std::make_shared<track::Track>(*track);
    moved->path = QFile::encodeName(path).toStdString();
    store_->Pool()->start([this, id, track, moved, kept = kept_] {
        std::vector<SaveDone> done{SaveOne(id, track, moved, std::nullopt, true, kept.get())};
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)] { Landed(done, true); }, Qt::QueuedConnection);
    });
}

TrackSaver::TrackSaver(TrackStore* store, std::shared_ptr<catalogue::DatumMemory> datums,
                       std::shared_ptr<track::KeptOriginals> kept, QObject* parent)
    : QObject(parent), store_(store), datums_(std::move(datums)), kept_(std::move(kept))
{
}

namespace {

struct ExportOutcome {
    QString text;
    bool failed = false;
};

ExportOutcome RunExport(const std::vector<ExportItem>& tracks, ExportChoice choice, const formats::WebBaseMaps* baseMaps)
{
    if (tracks.empty())
        return {QStringLiteral("書き出す軌跡がありません"), false};
    if (!choice.perTrack) {
        choice.path = WithSuffix(choice.path, ExportSuffix(choice.format));
        const QString error = ExportTracks(tracks, choice.format, choice.path, baseMaps);
        if (!error.isEmpty())
            return {error, true};
        return {QStringLiteral("%1 本を %2 に書き出しました").arg(tracks.size()).arg(choice.path), false};
    }
    QStringList errors;
    const QStringList written = ExportTracksToFolder(tracks, choice.format, choice.path, errors, baseMaps);
    QString text = QStringLiteral("%1 ファイルを %2 に書き出しました").arg(written.size()).arg(choice.path);
    if (!errors.isEmpty())
        text += QStringLiteral("　") + errors.join(QStringLiteral("　"));
    return {text, !errors.isEmpty()};
}

}  // namespace

QString TrackSaver::Export(const std::vector<ExportItem>& tracks, ExportChoice choice, ExportBaseMaps baseMaps)
{
    return RunExport(tracks, std::move(choice), baseMaps.get()).text;
}

void TrackSaver::ExportInBackground(std::vector<ExportItem> tracks, ExportChoice choice, ExportBaseMaps baseMaps)
{
    emit Said(QStringLiteral("書き出し中..."), 0);
    auto* watcher = new QFutureWatcher<ExportOutcome>(this);
    connect(watcher, &QFutureWatcher<ExportOutcome>::finished, this, [this, watcher] {
        const ExportOutcome outcome = watcher->result();
        watcher->deleteLater();
        if (outcome.failed)
            emit Failed(QStringLiteral("書き出し"), outcome.text);
        else
            emit Said(outcome.text, 10000);
        emit Exported(outcome.text, outcome.failed);
    });
    // The tracks are shared with the worker: a row removed meanwhile is still written whole.
    watcher->setFuture(QtConcurrent::run(store_->Pool(), [tracks = std::move(tracks), choice = std::move(choice),
                                                          baseMaps = std::move(baseMaps)] {
        return RunExport(tracks, choice, baseMaps.get());
    }));
}

bool TrackSaver::Unsaved() const
{
    for (const TrackRow& row : store_->Rows()) {
        if (row.Edited())
            return true;
    }
    return false;
}

bool TrackSaver::ConfirmDiscard(QWidget* parent)
{
    if (!Unsaved())
        return true;
    if (qEnvironmentVariableIsSet("ZELM_NO_MESSAGE_BOXES"))
        return false;
    QMessageBox box(QMessageBox::Warning, parent != nullptr ? parent->windowTitle().remove(QStringLiteral("[*]")) : QString(),
                    QStringLiteral("保存していない変更があります。閉じると失われます。"), QMessageBox::NoButton, parent);
    QPushButton* save = box.addButton(QStringLiteral("保存して閉じる"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("保存せずに閉じる"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == discard)
        return true;
    if (box.clickedButton() != save)
        return false;
    // Saved here and now: the program is about to end.
    bool failed = false;
    QEventLoop wait;
    connect(this, &TrackSaver::Finished, &wait, [&](const QString&, bool f) {
        failed = f;
        wait.quit();
    });
    Save({});
    if (Busy())
        wait.exec();
    return !failed;
}

void TrackSaver::FindOriginals(const std::vector<std::uint64_t>& ids, std::function<void(std::vector<std::string>)> open)
{
    std::vector<std::pair<std::string, std::optional<track::FileIdentity>>> asked;
    for (const std::uint64_t id : ids) {
        if (const TrackRow* row = store_->Find(id))
            asked.emplace_back(QFile::encodeName(row->original).toStdString(), row->disk);
    }
    if (asked.empty())
        return emit Failed(QStringLiteral("元のファイルを開く"), QStringLiteral("軌跡を選んでください"));
    // The record of kept originals is read on the store's threads.
    auto* watcher = new QFutureWatcher<std::vector<std::string>>(this);
    connect(watcher, &QFutureWatcher<std::vector<std::string>>::finished, this, [this, watcher, open = std::move(open)] {
        std::vector<std::string> paths = watcher->result();
        watcher->deleteLater();
        if (paths.empty())
            return emit Failed(QStringLiteral("元のファイルを開く"),
                               QStringLiteral("選んだ軌跡には、保存したときに残した元のファイルがありません"));
        open(std::move(paths));
    });
    watcher->setFuture(QtConcurrent::run(store_->Pool(), [asked = std::move(asked), kept = kept_] {
        std::vector<std::string> paths;
        for (const auto& [original, disk] : asked) {
            std::optional<std::string> path = original.empty() ? std::nullopt : std::optional<std::string>(original);
            if (!path && disk)
                path = kept->OriginalOf(*disk);
            if (path && ::access(path->c_str(), F_OK) == 0)
                paths.push_back(*path);
        }
        return paths;
    }));
}

}  // namespace zelm::ui
