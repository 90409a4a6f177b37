/*
 * Exports tracks through the format registry's writers. The lookup helpers offer only the registry
 * rows with a window title and a maker. ExportTracks makes one Tokyo datum shift if any item needs
 * it and begins a FileReplacement. It feeds each listed track through the writer into a
 * ReplacementSink, then flushes and commits. Any failure before the commit returns a message and
 * leaves the old file in place. ExportTracksToFolder calls ExportTracks once per track under a
 * name not yet used.
 */
#include "ui/tracks/track_export.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <memory>
#include <optional>
#include <set>

#include "geo/datum.h"

#include "formats/format_registry.h"
#include "formats/text_sink.h"
#include "formats/track_feed.h"
#include "formats/track_info.h"
#include "track/failure_text.h"
#include "track/file_name.h"
#include "track/file_save.h"

namespace zelm::ui {
namespace {

// Hands what the writers write to a file that replaces the old one only once it is whole.
class ReplacementSink : public formats::TextSink {
public:
    // Holds a reference, so the FileReplacement must outlive the sink; in ExportTracks the sink's
    // block ends before Commit.
    explicit ReplacementSink(track::FileReplacement& file) : file_(file) {}
    ~ReplacementSink() override = default;

    // Why the last piece could not be written; empty while all is well.
    const std::string& Problem() const { return problem_; }

protected:
    // A false return reports the piece as unwritten; the reason stays in problem_ for the caller
    // to read after Flush fails.
    bool Drain(std::string_view piece) override
    {
        if (Result<void> written = file_.Write(piece); !written) {
            problem_ = written.Failure().message;
            return false;
        }
        return true;
    }

private:
    track::FileReplacement& file_;
    std::string problem_;
};

// The failure said once: the file's name first, the system's reason after.
QString CannotWrite(const QString& path, const std::string& message)
{
    // The writer's message often names the path already; ReasonAbout strips it so the path is said
    // only once.
    return QStringLiteral("%1: 書き出せません (%2)").arg(path, ReasonAbout(path, message));
}

}  // namespace

QString ReasonAbout(const QString& path, std::string message)
{
    // The path's bytes, as the writers spell it; only an exact "PATH: " prefix is removed, and any
    // other message is kept whole.
    const std::string prefix = QFile::encodeName(path).toStdString() + ": ";
    if (message.starts_with(prefix))
        message.erase(0, prefix.size());
    return QString::fromStdString(message);
}

std::vector<ExportFormat> ExportFormats()
{
    std::vector<ExportFormat> offered;
    for (const formats::OutputFormat& format : formats::OutputFormats()) {
        // Registry order is kept; rows without a title or a maker are never offered.
        if (!format.windowTitle.empty() && format.make != nullptr)
            offered.push_back(&format);
    }
    return offered;
}

ExportFormat ExportFormatNamed(std::string_view name)
{
    for (const ExportFormat format : ExportFormats()) {
        if (format->name == name)
            return format;
    }
    return nullptr;
}

ExportFormat ExportFormatOfSuffix(const QString& suffix)
{
    for (const ExportFormat format : ExportFormats()) {
        // Case does not matter: "GPX" finds the gpx format.
        if (suffix.compare(ExportSuffix(format), Qt::CaseInsensitive) == 0)
            return format;
    }
    return nullptr;
}

QString ExportFormatName(ExportFormat format)
{
    return QString::fromUtf8(format->windowTitle.data(), static_cast<qsizetype>(format->windowTitle.size()));
}

QString ExportSuffix(ExportFormat format)
{
    return QString::fromUtf8(format->extension.data(), static_cast<qsizetype>(format->extension.size()));
}

QString ExportFilter(ExportFormat format)
{
    return QStringLiteral("%1 (*.%2)").arg(ExportFormatName(format), ExportSuffix(format));
}

QString ExportTracks(const std::vector<ExportItem>& tracks, ExportFormat format, const QString& path,
                     const formats::WebBaseMaps* baseMaps)
{
    std::optional<geo::DatumShift> tokyo;
    for (const ExportItem& item : tracks) {
        // The shift is built at most once, and only when some item is in the Tokyo datum; failing
        // to build it returns before the file is begun.
        if (item.datum == geo::Datum::Tokyo && !tokyo) {
            Result<geo::DatumShift> shift = geo::DatumShift::Create(geo::Datum::Tokyo);
            if (!shift)
                return QStringLiteral("%1: 書き出せません (%2)").arg(path, QString::fromStdString(shift.Failure().message));
            tokyo.emplace(std::move(shift.Value()));
        }
    }
    // Begun before any writing, so a failure from here on leaves the old file untouched.
    Result<track::FileReplacement> file = track::FileReplacement::Begin(QFile::encodeName(path).toStdString());
    if (!file)
        return CannotWrite(path, file.Failure().message);
    {
        ReplacementSink sink(*file);
        const std::unique_ptr<formats::TrackWriter> writer = format->make(sink);
        formats::DocumentInfo document;
        document.fileCount = tracks.size();
        // The document carries heights when any single item has them.
        document.heights = std::any_of(tracks.begin(), tracks.end(), [](const ExportItem& item) { return item.heights != nullptr; });
        document.baseMaps = baseMaps;
        writer->BeginDocument(document);
        for (const ExportItem& item : tracks) {
            if (item.track == nullptr || !item.track->Listed())
                continue;
            std::shared_ptr<const track::Track> whole = item.track;
            // A stub row is read in full here; a read failure returns before Commit, so the old
            // file stays.
            if (item.fromFile) {
                whole = std::make_shared<const track::Track>(track::ReadTrack(item.track->path));
                if (!whole->Listed()) {
                    return QStringLiteral("%1: 書き出せません (%2)")
                        .arg(path, QString::fromStdString(track::DetailedFailureText(*whole)));
                }
            }
            // `tokyo` is set whenever any item is Tokyo, thanks to the loop above.
            const geo::DatumShift* shift = item.datum == geo::Datum::Tokyo ? &*tokyo : nullptr;
            formats::TrackInfo info = formats::MakeTrackInfo(*whole, formats::kDefaultUtcOffsetMinutes);
            // Heights of another record count than the track just read are dropped.
            if (item.heights != nullptr && item.heights->size() == whole->records.size())
                info.heights = item.heights.get();
            formats::WriteTrack(info, shift, *writer);
        }
        writer->EndDocument();
        // Pushes out whatever the sink still holds; on failure, Problem gives the reason.
        if (!sink.Flush())
            return CannotWrite(path, sink.Problem());
    }
    if (Result<void> placed = file->Commit(); !placed)
        return CannotWrite(path, placed.Failure().message);
    // An empty text means success.
    return {};
}

QStringList ExportTracksToFolder(const std::vector<ExportItem>& tracks, ExportFormat format,
                                 const QString& folder, QStringList& errors, const formats::WebBaseMaps* baseMaps)
{
    QStringList written;
    // Names given out during this call, so two tracks with the same base name do not collide
    // before either file exists.
    std::set<QString> taken;
    const QDir dir(folder);
    if (!dir.exists()) {
        errors << QStringLiteral("%1: 書き出せません (フォルダがありません)").arg(folder);
        return written;
    }
    for (const ExportItem& item : tracks) {
        const track::Track* track = item.track.get();
        if (track == nullptr || !track->Listed())
            continue;
        // The base name as its owner reads it, a Shift-JIS one decoded.
        QString base = QFileInfo(QString::fromStdString(track::FileNameText(track->path))).completeBaseName();
        // A path with no base name is written as "track".
        if (base.isEmpty())
            base = QStringLiteral("track");
        QString name = base + u'.' + ExportSuffix(format);
        // Example: with walk.gpx already in the folder, the next tries walk-2.gpx, then
        // walk-3.gpx, and so on.
        for (int n = 2; taken.count(name) != 0 || dir.exists(name); ++n)
            name = QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(ExportSuffix(format));
        taken.insert(name);
        const QString path = dir.filePath(name);
        // Each track is its own document; a failure is recorded and the loop goes on.
        const QString error = ExportTracks({item}, format, path, baseMaps);
        if (error.isEmpty())
            written << path;
        else
            errors << error;
    }
    return written;
}

}  // namespace zelm::ui
