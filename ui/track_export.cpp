/*
 * Writes map-window tracks to GPX, KML, GeoJSON or CSV files through the shared format writers.
 * ExportTracks opens a QSaveFile, wraps it in a SaveFileSink, picks the writer with MakeWriter,
 * writes the document start, each listed track and the document end, then flushes and commits;
 * each failure returns the path with Qt's error text. ExportTracksToFolder calls ExportTracks once
 * per track with a one-track vector, after choosing a name nothing else uses. The name, suffix and
 * filter functions give the save dialog its wording.
 */
#include "ui/track_export.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>
#include <set>

#include "formats/csv_writer.h"
#include "formats/geojson_writer.h"
#include "formats/gpx_writer.h"
#include "formats/kml_writer.h"
#include "formats/text_sink.h"
#include "formats/track_feed.h"
#include "formats/track_info.h"
#include "track/file_name.h"

namespace zelm::ui {
namespace {

// Hands what the writers write to a file saved atomically.
class SaveFileSink : public formats::TextSink {
public:
    // Holds the file by reference, so the file must outlive the sink; ExportTracks destroys the
    // sink in an inner scope before it commits.
    explicit SaveFileSink(QSaveFile& file) : file_(file) {}
    ~SaveFileSink() override = default;

protected:
    bool Drain(std::string_view piece) override
    {
        // Succeeds only when QSaveFile took every byte of the piece; a short write or an error
        // (-1) gives false.
        return file_.write(piece.data(), static_cast<qint64>(piece.size())) == static_cast<qint64>(piece.size());
    }

private:
    QSaveFile& file_;
};

// The four writers all take the same sink, so the caller keeps a single output path whatever the
// format.
std::unique_ptr<formats::TrackWriter> MakeWriter(ExportFormat format, formats::TextSink& out)
{
    switch (format) {
    case ExportFormat::Gpx: return std::make_unique<formats::GpxWriter>(out);
    case ExportFormat::Kml: return std::make_unique<formats::KmlWriter>(out);
    case ExportFormat::GeoJson: return std::make_unique<formats::GeoJsonWriter>(out);
    case ExportFormat::Csv: return std::make_unique<formats::CsvWriter>(out);
    }
    return nullptr;
}

}  // namespace

QString ExportFormatName(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Gpx: return QStringLiteral("GPX");
    case ExportFormat::Kml: return QStringLiteral("KML");
    case ExportFormat::GeoJson: return QStringLiteral("GeoJSON");
    case ExportFormat::Csv: return QStringLiteral("CSV");
    }
    return {};
}

QString ExportSuffix(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Gpx: return QStringLiteral("gpx");
    case ExportFormat::Kml: return QStringLiteral("kml");
    case ExportFormat::GeoJson: return QStringLiteral("geojson");
    case ExportFormat::Csv: return QStringLiteral("csv");
    }
    return {};
}

QString ExportFilter(ExportFormat format)
{
    // Csv, for example, gives "CSV (*.csv)".
    return QStringLiteral("%1 (*.%2)").arg(ExportFormatName(format), ExportSuffix(format));
}

QString ExportTracks(const std::vector<const track::Track*>& tracks, ExportFormat format, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: 書き出せません (%2)").arg(path, file.errorString());
    {
        // The sink and the writer live in this block, so both are destroyed before commit()
        // renames the file into place.
        SaveFileSink sink(file);
        const std::unique_ptr<formats::TrackWriter> writer = MakeWriter(format, sink);
        formats::DocumentInfo document;
        // The count is the size of the vector as given, before null or unlisted tracks are
        // skipped.
        document.fileCount = tracks.size();
        writer->BeginDocument(document);
        for (const track::Track* track : tracks) {
            if (track == nullptr || !track->Listed())
                continue;
            formats::WriteTrack(formats::MakeTrackInfo(*track, formats::kDefaultUtcOffsetMinutes), nullptr, *writer);
        }
        writer->EndDocument();
        // A failed flush leaves nothing half written: cancelWriting() discards the temporary file,
        // and path keeps its old contents.
        if (!sink.Flush()) {
            file.cancelWriting();
            return QStringLiteral("%1: 書き出せません (%2)").arg(path, file.errorString());
        }
    }
    // Until commit succeeds, path is untouched; commit is what replaces it.
    if (!file.commit())
        return QStringLiteral("%1: 書き出せません (%2)").arg(path, file.errorString());
    return {};
}

QStringList ExportTracksToFolder(const std::vector<const track::Track*>& tracks, ExportFormat format,
                                 const QString& folder, QStringList& errors)
{
    QStringList written;
    std::set<QString> taken;
    const QDir dir(folder);
    for (const track::Track* track : tracks) {
        if (track == nullptr || !track->Listed())
            continue;
        // The base name as its owner reads it, a Shift-JIS one decoded.
        QString base = QFileInfo(QString::fromStdString(track::FileNameText(track->path))).completeBaseName();
        // A path whose base name is empty, such as ".gpx", is written as "track".
        if (base.isEmpty())
            base = QStringLiteral("track");
        QString name = base + u'.' + ExportSuffix(format);
        // With base "walk" and suffix gpx, the loop tries walk.gpx, then walk-2.gpx, walk-3.gpx
        // and so on, until a name is neither on disk nor chosen earlier in this call.
        for (int n = 2; taken.count(name) != 0 || dir.exists(name); ++n)
            name = QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(ExportSuffix(format));
        // A name is reserved before its write, so even a failed write keeps later tracks off that
        // name.
        taken.insert(name);
        const QString path = dir.filePath(name);
        // Each file is written and committed on its own, so a failure costs only that track's file
        // and is added to errors.
        const QString error = ExportTracks({track}, format, path);
        if (error.isEmpty())
            written << path;
        else
            errors << error;
    }
    return written;
}

}  // namespace zelm::ui
