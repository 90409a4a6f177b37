// What the map shows above the tracks, fixed to the frame rather than to the ground: the
// graticule's labels, the scale bar, the base map's credit (with a problem fetching it), the legend
// and any message ("no tracks").
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "map/map_layout.h"
#include "ui/map/map_layer.h"

namespace zelm::ui {

class BaseMapLayer;

class DecorationsLayer : public MapLayer {
public:
    // Every text of the map is this many pixels high, as in the SVG picture.
    static constexpr double kFontSize = 12;

    // The credit is the base map's.
    explicit DecorationsLayer(const BaseMapLayer& base) : base_(base) {}

    // Each returns whether anything changed.
    bool SetDatumNote(const QString& note);
    bool SetLegendTracks(std::optional<std::vector<std::uint64_t>> ids);
    bool SetLegendShown(bool shown);
    bool SetTileProblem(const QString& problem);
    bool LegendShown() const { return legendShown_; }

    // The bands the legend keeps the tracks out of.
    map::Insets Insets(const map::MapScene& scene) const;
    // How the map is laid out with these decorations in `font` (every part, for the scene's view).
    map::LayoutOptions Options(const map::MapScene& scene, const QFont& font, qreal pixelRatio) const;

    void Paint(QPainter& painter, const MapFrame& frame) override;

private:
    const BaseMapLayer& base_;
    QString datumNote_;
    std::optional<std::vector<std::uint64_t>> legendTracks_;
    bool legendShown_ = true;
    QString tileProblem_;
};

}  // namespace zelm::ui
