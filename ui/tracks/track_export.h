// Writing tracks of the map window to files through the same writers as zelm-list.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_registry.h"
#include "geo/datum.h"
#include "track/track.h"

namespace zelm::ui {

// A format the map window exports: a row of zelm-list's format table (formats/format_registry.h)
// that has a title for the window, written by the same writer.
using ExportFormat = const formats::OutputFormat*;

// The formats the window offers, in the table's order (GPX first).
std::vector<ExportFormat> ExportFormats();
// The format of that --format name, or of that file name suffix; nullptr when the window offers none.
ExportFormat ExportFormatNamed(std::string_view name);
ExportFormat ExportFormatOfSuffix(const QString& suffix);

// One track to write, and the datum it was recorded in (positions are written in WGS84).
struct ExportItem {
    std::shared_ptr<const track::Track> track;
    geo::Datum datum = geo::Datum::Wgs84;
    // The track is a summary row's stub (no records): it is read from its file (track->path) when
    // it is written, on the thread that writes.
    bool fromFile = false;
    // Heights above sea level by record (NaN: none) from the height source chosen, written as
    // zelm-list --elevation writes them; null: none known. Heights of another count of records
    // than the track written (an edit since) are not used.
    std::shared_ptr<const std::vector<double>> heights;
};

// A format's name in the dialog, its file name suffix (without the dot) and its dialog filter.
QString ExportFormatName(ExportFormat format);
QString ExportSuffix(ExportFormat format);
QString ExportFilter(ExportFormat format);

// The system's reason in a writer's message about the file at `path` ("PATH: reason"), for a
// message that names the file already.
QString ReasonAbout(const QString& path, std::string message);

// Writes the listed tracks as one document to path, replacing it only once it is written whole
// (a crash or a full disk leaves the old file as it was). Times at the default offset (+09:00),
// positions in WGS84 (a Tokyo-datum track converted by PROJ). Returns why it failed, or an empty
// text. Any thread.
// `baseMaps`: a web page's base maps (nullptr: none).
QString ExportTracks(const std::vector<ExportItem>& tracks, ExportFormat format, const QString& path,
                     const formats::WebBaseMaps* baseMaps = nullptr);

// Writes each listed track to a file of its own in folder, named after the track's file
// (<base name>.<suffix>); a name already taken, in the folder or by an earlier track, gets "-2",
// "-3"... so that nothing is overwritten. Returns the files written and the failures, one line
// each, in `errors`.
QStringList ExportTracksToFolder(const std::vector<ExportItem>& tracks, ExportFormat format,
                                 const QString& folder, QStringList& errors,
                                 const formats::WebBaseMaps* baseMaps = nullptr);

}  // namespace zelm::ui
