// The base maps a web page can offer: the tile servers among the map sources.
#pragma once

#include <QString>
#include <QStringList>

#include "formats/html_writer.h"
#include "tiles/map_source.h"

namespace zelm::tiles {

// The TileJSON sources of `list`, in its order, `shown` first shown when it is one of them (else
// none). A source a browser cannot reach (an MBTiles file) or whose address cannot be named in the
// page's policy is left out, its id added to `leftOut`.
formats::WebBaseMaps WebBaseMapsOf(const SourceList& list, const QString& shown, QStringList* leftOut);

}  // namespace zelm::tiles
