// The height profile of the picked track, in a dock of the map window: height against distance
// along the track; where there is no height (outside the source's tiles, or a pixel without data)
// a hatched band across the profile's height, named in a key (「標高なし」). The pointer over the profile marks the
// place on the map (Hovered); the pointer near the track on the map marks the profile (Mark).
#pragma once

#include <QDockWidget>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zelm::ui {

class TrackHeights;
class TrackStore;

// The drawing itself.
class ElevationProfile : public QWidget {
    Q_OBJECT
public:
    ElevationProfile(TrackStore* store, TrackHeights* heights, QWidget* parent = nullptr);

    // Shows the track of this id (0: none).
    void SetTrack(std::uint64_t id);
    std::uint64_t Track() const { return id_; }
    // Marks record `record` of the shown track (nullopt: no mark).
    void Mark(std::optional<std::uint32_t> record);
    const std::optional<std::uint32_t>& Marked() const { return mark_; }
    // The line shown in place of a profile, empty when one is drawn.
    QString Message() const;
    // Where record `record` is drawn, for tests; nullopt when it has no height.
    std::optional<QPointF> PointOf(std::uint32_t record) const;

    // The stretches without heights, in km along the track: each from the last point with a
    // height before it (or its own first point) to the first one after it (or its own last).
    std::vector<std::pair<double, double>> NoHeightStretches() const;
    // Where those stretches are drawn (the band across the plot's height), and the key naming
    // them; empty and nullopt when there are none or no profile is drawn.
    std::vector<QRectF> NoHeightBands() const;
    std::optional<QRectF> NoHeightKey() const;
    // The colour the bands are hatched in.
    static QColor NoHeightColour();

    QSize sizeHint() const override { return {480, 160}; }
    QSize minimumSizeHint() const override { return {120, 60}; }

signals:
    // The pointer is over record `record` of the shown track (nullopt: over no point).
    void Hovered(std::uint64_t id, std::optional<std::uint32_t> record);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // What is drawn: each record's distance along (km) and height (NaN: none), and the ranges.
    struct Series {
        std::vector<double> km;
        std::vector<double> metres;
        double maxKm = 0;
        double low = 0, high = 0;
        bool any = false;
    };
    Series Data() const;
    QRectF Plot() const;
    QPointF ToWidget(const Series& s, double km, double metres) const;
    static std::vector<std::pair<double, double>> Stretches(const Series& s);
    std::vector<QRectF> Bands(const Series& s) const;
    QRectF Key() const;

    TrackStore* store_;
    TrackHeights* heights_;
    std::uint64_t id_ = 0;
    std::optional<std::uint32_t> mark_;
};

class ElevationProfilePanel : public QDockWidget {
    Q_OBJECT
public:
    ElevationProfilePanel(TrackStore* store, TrackHeights* heights, QWidget* parent = nullptr);
    ElevationProfile* Profile() const { return profile_; }

private:
    ElevationProfile* profile_;
};

}  // namespace zelm::ui
