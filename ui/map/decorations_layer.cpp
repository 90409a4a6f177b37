/*
 * Keeps the texts and marks fixed to the map's frame and turns them into layout options. Each
 * setter stores its value and reports whether it changed. Options gathers the font size, a text
 * measure, the base map's credit (with any tile problem), the datum note and the legend. Insets
 * and Paint build on this state, and Paint draws only on screen surfaces, not pages.
 */
#include "ui/map/decorations_layer.h"

#include <QFontMetricsF>
#include <QPainter>

#include <utility>

#include "ui/map/base_map_layer.h"
#include "ui/map/map_painting.h"

namespace zelm::ui {

bool DecorationsLayer::SetDatumNote(const QString& note)
{
    // std::exchange stores the new note and hands back the old one, so one comparison both updates
    // and reports a change.
    return std::exchange(datumNote_, note) != note;
}

bool DecorationsLayer::SetLegendTracks(std::optional<std::vector<std::uint64_t>> ids)
{
    // An absent list and an empty list compare unequal, so switching between them counts as a
    // change.
    if (ids == legendTracks_)
        return false;
    legendTracks_ = std::move(ids);
    return true;
}

bool DecorationsLayer::SetLegendShown(bool shown) { return std::exchange(legendShown_, shown) != shown; }

bool DecorationsLayer::SetTileProblem(const QString& problem)
{
    return std::exchange(tileProblem_, problem) != problem;
}

map::Insets DecorationsLayer::Insets(const map::MapScene& scene) const
{
    if (!legendShown_)
        return {};
    std::optional<std::size_t> listed;
    if (legendTracks_)
        listed = legendTracks_->size();
    // A datum note takes one line of the legend's band, and no note takes none.
    return map::LegendInsets(scene, kFontSize, datumNote_.isEmpty() ? 0 : 1, listed);
}

map::LayoutOptions DecorationsLayer::Options(const map::MapScene& scene, const QFont& font, qreal pixelRatio) const
{
    map::LayoutOptions options;
    options.fontSize = kFontSize;
    options.pixelRatio = pixelRatio;
    const QFontMetricsF metrics(font);
    // The metrics are captured by value, so the measure stays valid after the font and this call
    // are gone.
    options.measure = [metrics](std::string_view text) {
        return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
    if (scene.HasPositions()) {
        QString attribution = base_.AttributionText();
        // A failure to fetch the base map shows where its credit is, as well as in the status bar.
        if (!tileProblem_.isEmpty() && !attribution.isEmpty())
            attribution += QStringLiteral("　⚠ ") + tileProblem_;
        options.attribution = attribution.toStdString();
    }
    options.datumNote = datumNote_.toStdString();
    options.legend = legendShown_;
    if (legendTracks_) {
        std::vector<std::size_t> indices;
        indices.reserve(legendTracks_->size());
        // Ids the scene does not hold are dropped, so ids {7, 9} with only 9 in the scene give one
        // index.
        for (const std::uint64_t id : *legendTracks_) {
            if (const std::optional<std::size_t> i = scene.IndexOf(id))
                indices.push_back(*i);
        }
        options.legendTracks = std::move(indices);
    }
    return options;
}

void DecorationsLayer::Paint(QPainter& painter, const MapFrame& frame)
{
    // A sheet puts its labels, scale bar, legend and credit in its margins.
    if (frame.surface == MapSurface::Page)
        return;
    map::LayoutOptions options = Options(frame.scene, painter.font(), frame.pixelRatio);
    options.parts = map::MapParts::Decorations;
    options.view = frame.view;
    PaintDecorations(painter, map::LayOutMap(frame.scene, options), frame.palette);
}

}  // namespace zelm::ui
