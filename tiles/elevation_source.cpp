/*
 * Finds elevation sources the same way base maps are found, but keeps only files whose encoding
 * names a known height coding. It also links those sources, through their fallbacks, into the
 * chain read in turn where one has no data.
 */
#include "tiles/elevation_source.h"

#include <algorithm>

namespace zelm::tiles {

QStringList ElevationFolders() { return SourceFolders(QStringLiteral("elevation")); }

std::optional<geo::HeightCoding> HeightCodingOf(const MapSource& source)
{
    return geo::HeightCodingNamed(source.encoding.toStdString());
}

SourceList FindElevationSources(const QStringList& folders)
{
    return FindSourcesIn(
        folders,
        [](const MapSource& source, QString* error) {
            // An empty encoding gets its own message; a named but unknown one is told apart by
            // HeightCodingOf returning nullopt.
            if (source.encoding.isEmpty()) {
                *error = QStringLiteral("encoding がありません (gsi, terrarium, mapbox のいずれか)");
                return false;
            }
            if (!HeightCodingOf(source)) {
                *error = QStringLiteral("encoding は gsi, terrarium, mapbox のいずれかでなければなりません: %1")
                             .arg(source.encoding);
                return false;
            }
            return true;
        },
        false);
}

SourceList FindElevationSources() { return FindElevationSources(ElevationFolders()); }

std::vector<MapSource> ElevationChain(const SourceList& sources, const QString& id)
{
    std::vector<MapSource> chain;
    // Follows fallbacks from `id`. With a→b→a the chain is [a, b], since the second a is already
    // seen. A fallback missing from `sources`, or a source with no known height coding, ends the
    // chain too.
    for (const MapSource* source = sources.Find(id); source != nullptr; source = sources.Find(source->fallback)) {
        const bool seen = std::any_of(chain.begin(), chain.end(), [&](const MapSource& s) { return s.id == source->id; });
        if (seen || !HeightCodingOf(*source))
            break;
        chain.push_back(*source);
        // An empty fallback ends the chain here, so no lookup of an empty id is made.
        if (source->fallback.isEmpty())
            break;
    }
    return chain;
}

QString ElevationKindName(const MapSource& source)
{
    return QStringLiteral("elevation/%1/%2").arg(source.encoding, KindName(source.kind));
}

}  // namespace zelm::tiles
