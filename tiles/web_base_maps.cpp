/*
 * Builds the base maps a web page offers from the map sources, keeping only TileJSON servers whose
 * URL template gives an origin for the page's policy.
 */
#include "tiles/web_base_maps.h"

namespace zelm::tiles {

formats::WebBaseMaps WebBaseMapsOf(const SourceList& list, const QString& shown, QStringList* leftOut)
{
    formats::WebBaseMaps maps;
    for (const MapSource& source : list.sources) {
        // The offline map is not tiles: the page carries its outline itself.
        if (source.kind == SourceKind::None || source.kind == SourceKind::Vector)
            continue;
        const std::string url = source.urlTemplate.toStdString();
        // An empty origin means the address cannot be named in the page's policy; leftOut may be
        // null, in which case the skip goes unreported.
        if (source.kind != SourceKind::TileJson || formats::TileOrigin(url).empty()) {
            if (leftOut != nullptr)
                leftOut->append(source.id);
            continue;
        }
        maps.maps.push_back({source.id.toStdString(), source.name.toStdString(), url,
                             source.attribution.toStdString(), source.minZoom, source.maxZoom, source.tmsRows});
        // Set only when the shown id matches a kept source; otherwise shown stays empty.
        if (source.id == shown)
            maps.shown = source.id.toStdString();
    }
    return maps;
}

}  // namespace zelm::tiles
