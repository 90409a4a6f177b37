/*
 * Builds the status bar's texts for one point or a picked range. ListingPosition runs the
 * listing's own entry formatter and keeps the part from "N " on. DescribePoint and DescribePick
 * add the row's name, WGS84 degrees from the row's geometry, metres along from `along` and a
 * height, each part left out when its data is missing or out of range.
 */
#include "ui/tracks/point_text.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "geo/track_shape.h"
#include "track/point_entry.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

QString ListingPosition(const track::TrackPoint& point)
{
    char entry[track::kMaxPointEntrySize];
    const std::size_t n = track::FormatPointEntry(entry, 1, point);
    const std::string_view text(entry, n);
    const std::size_t north = text.find("N ");
    // With no "N " in the entry, the whole entry is shown.
    const std::string_view position = north == std::string_view::npos ? text : text.substr(north);
    return QString::fromUtf8(position.data(), static_cast<qsizetype>(position.size()));
}

QString Km(double metres) { return QString::number(metres / 1000, 'f', 3); }

QString DescribePoint(const TrackRow& row, std::uint32_t record, const std::vector<double>& along,
                      std::optional<double> height)
{
    // Records are counted from 0 but shown from 1.
    QString text = QStringLiteral("%1　点 %2").arg(row.name).arg(record + 1);
    // A row whose track holds fewer records, such as a stub, gets no count or listing position.
    if (row.track && record < row.track->records.size()) {
        text += QStringLiteral(" / %1　%2").arg(row.track->PointCount()).arg(ListingPosition(row.track->records[record]));
    }
    if (row.geometry.IsPlace(record)) {
        const geo::Position position = (*row.geometry.places)[record];
        text += QStringLiteral("　(%1, %2)").arg(position.latitude, 0, 'f', 6).arg(position.longitude, 0, 'f', 6);
        if (row.geometry.datum == geo::Datum::Tokyo)
            text += QStringLiteral("　日本測地系 → WGS84");
    }
    if (record < along.size())
        text += QStringLiteral("　始点から %1 km").arg(Km(along[record]));
    if (height && !std::isnan(*height))
        text += QStringLiteral("　標高 %1 m").arg(*height, 0, 'f', 1);
    return text;
}

QString DescribePick(const TrackRow& row, std::uint32_t first, std::uint32_t last, const std::vector<double>& along)
{
    QString text = first == last ? QStringLiteral("%1　点 %2 を選択").arg(row.name).arg(first + 1)
                                 : QStringLiteral("%1　点 %2–%3 を選択（%4 点）")
                                       .arg(row.name)
                                       .arg(first + 1)
                                       .arg(last + 1)
                                       .arg(last - first + 1);
    // A single point has no length; a row without places has nothing to measure.
    if (first == last || !row.geometry.places)
        return text;
    if (last < along.size())
        text += QStringLiteral("　軌跡沿い %1 km").arg(Km(along[last] - along[first]));
    // The straight line between the ends: the nearest places within the pick to each end.
    const std::vector<geo::Position>& places = *row.geometry.places;
    std::optional<geo::Position> a, b;
    // A NaN latitude marks a record that is not a position; the first finite one from `first`
    // forward is one end.
    for (std::uint32_t i = first; i <= last && i < places.size() && !a; ++i) {
        if (std::isfinite(places[i].latitude))
            a = places[i];
    }
    // Counts down from last, clamped to the places, and stops at first. The decrement runs before
    // each use, so i never goes below first. Example: first 3, last 7, six places: i takes 5, 4,
    // 3.
    for (std::uint32_t i = std::min<std::uint32_t>(last, static_cast<std::uint32_t>(places.size() - 1)) + 1; i-- > first && !b;) {
        if (std::isfinite(places[i].latitude))
            b = places[i];
    }
    if (a && b) {
        // A two-point geodesic; when no length comes back, the straight line is left out.
        if (const std::optional<double> straight = geo::GeodesicLength({{*a, *b}}))
            text += QStringLiteral("　直線 %1 km").arg(Km(*straight));
    }
    return text;
}

}  // namespace zelm::ui
