// Writing tracks of the map window to files through the same writers as zelm-list.
#pragma once

#include <QString>

#include <vector>

#include "track/track.h"

namespace zelm::ui {

// The formats the map window exports.
enum class ExportFormat { Gpx, Kml, GeoJson, Csv };

// A format's name in the dialog, its file name suffix (without the dot) and its dialog filter.
QString ExportFormatName(ExportFormat format);
QString ExportSuffix(ExportFormat format);
QString ExportFilter(ExportFormat format);

// Writes the listed tracks as one document to path, replacing it only once it is written whole
// (a crash or a full disk leaves the old file as it was). Times at the default offset (+09:00),
// positions as stored (WGS84). Returns why it failed, or an empty text.
QString ExportTracks(const std::vector<const track::Track*>& tracks, ExportFormat format, const QString& path);

// Writes each listed track to a file of its own in folder, named after the track's file
// (<base name>.<suffix>); a name already taken, in the folder or by an earlier track, gets "-2",
// "-3"... so that nothing is overwritten. Returns the files written and the failures, one line
// each, in `errors`.
QStringList ExportTracksToFolder(const std::vector<const track::Track*>& tracks, ExportFormat format,
                                 const QString& folder, QStringList& errors);

}  // namespace zelm::ui
