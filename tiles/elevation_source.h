// Where heights come from: elevation tiles, named by files in the elevation folders as base maps
// are in the maps folders (a TileJSON file with "encoding", or an MBTiles file whose metadata has
// "encoding"), with the same rules: a user's file overrides a shipped one of the same id, and a
// broken one is reported and left out.
#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "geo/elevation.h"
#include "tiles/map_source.h"

namespace zelm::tiles {

// The folders searched for elevation sources, first first: $XDG_DATA_HOME/zelm/elevation, each of
// $XDG_DATA_DIRS/zelm/elevation, and the build tree's elevation/ when run from build/bin.
QStringList ElevationFolders();

// The elevation sources in `folders`, sorted by id (no "none": having no heights is the caller's
// choice). A file without a known "encoding" is a broken one. A "fallback" naming no source is
// left for ElevationChain to stop at.
SourceList FindElevationSources(const QStringList& folders);

// FindElevationSources(ElevationFolders()).
SourceList FindElevationSources();

// How a source's pixels code heights; nullopt for a source that is no elevation source.
std::optional<geo::HeightCoding> HeightCodingOf(const MapSource& source);

// The source `id` and those read, in order, where it has no data: its "fallback", that one's
// fallback... A fallback that is not among `sources`, or is already in the chain, ends it. Empty
// when there is no source `id`.
std::vector<MapSource> ElevationChain(const SourceList& sources, const QString& id);

// The kind zelm-list --list-maps shows for an elevation source: "elevation/gsi/tilejson"...
QString ElevationKindName(const MapSource& source);

}  // namespace zelm::tiles
