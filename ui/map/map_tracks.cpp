#include "ui/map/map_tracks.h"

#include "ui/map/track_map_view.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

MapTracks::MapTracks(TrackStore* store, TrackMapView* view, TrackListPanel* list, QObject* parent)
    : QObject(parent), store_(store), view_(view), list_(list)
{
    // The map is told of each change of the store, by id.
    connect(store_, &TrackStore::Appended, this, [this](const std::vector<std::uint64_t>& ids) {
        view_->AddTracks(MapTracksOf(ids));
        UpdateLegend();
    });
    connect(store_, &TrackStore::RowsRemoved, this, [this](const std::vector<std::uint64_t>& ids) {
        view_->RemoveTracks(ids);
        UpdateLegend();
    });
    connect(store_, &TrackStore::GeometryChanged, this, [this](const std::vector<std::uint64_t>& ids) {
        view_->ReplaceTracks(MapTracksOf(ids));
        UpdateLegend();
    });
    connect(store_, &TrackStore::LookChanged, this, [this](const std::vector<std::uint64_t>& ids) {
        for (const std::uint64_t id : ids) {
            if (const TrackRow* row = store_->Find(id))
                view_->SetTrackLook(id, row->colour, Hidden(*row), row->picked);
        }
        UpdateLegend();
    });
    connect(list_, &TrackListPanel::OrderChanged, this, [this] { UpdateLegend(); });
    // The map and its pictures draw what the filtered list lists.
    connect(list_, &TrackListPanel::FilterChanged, this, [this] {
        for (const TrackRow& row : store_->Rows())
            if (row.onMap)
                view_->SetTrackLook(row.id, row.colour, Hidden(row), row.picked);
        UpdateLegend();
    });
}

bool MapTracks::Hidden(const TrackRow& row) const
{
    return !row.shown || row.searchedOut || list_->FilteredOut(row.id);
}

void MapTracks::UpdateLegend()
{
    view_->SetLegendTracks(LegendTracks());
    // The legend names the datum when any shown track was converted.
    int tokyo = 0, shown = 0;
    for (const TrackRow& row : store_->Rows()) {
        if (!row.onMap || Hidden(row))
            continue;
        ++shown;
        tokyo += row.geometry.datum == geo::Datum::Tokyo ? 1 : 0;
    }
    QString note;
    if (tokyo > 0)
        note = tokyo == shown ? QStringLiteral("測地系: 日本測地系 → WGS84")
                              : QStringLiteral("測地系: %1 本は日本測地系 → WGS84、ほかは記録のまま").arg(tokyo);
    view_->SetDatumNote(note);
}

std::vector<std::uint64_t> MapTracks::LegendTracks() const
{
    // The shown tracks in the list's order, those picked first.
    std::vector<std::uint64_t> picked, others;
    for (const std::uint64_t id : list_->ListedIds()) {
        const TrackRow* row = store_->Find(id);
        if (row == nullptr || !row->onMap || Hidden(*row))
            continue;
        (row->picked ? picked : others).push_back(id);
    }
    picked.insert(picked.end(), others.begin(), others.end());
    return picked;
}

std::vector<map::MapTrack> MapTracks::MapTracksOf(const std::vector<std::uint64_t>& ids) const
{
    // What the map draws of these rows: their geometry after their datum, under their ids, as
    // the list shows them.
    std::vector<map::MapTrack> tracks;
    for (const std::uint64_t id : ids) {
        const TrackRow* row = store_->Find(id);
        if (row == nullptr || !row->geometry.map)
            continue;
        map::MapTrack track = *row->geometry.map;
        track.id = id;
        track.colour = row->colour;
        track.hidden = Hidden(*row);
        track.picked = row->picked;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

}  // namespace zelm::ui
