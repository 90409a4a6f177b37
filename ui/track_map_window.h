// The track map window (軌跡図): every track loaded since start, drawn on a graticule.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "tiles/map_source.h"

#include "track/track.h"

namespace zelm::ui {

class TrackMapView;

// Choices of the command line that hold for this run only (`zelm --map=ID --datum=...`): they
// win over the remembered ones and are not remembered themselves.
struct MapRunChoices {
    std::optional<QString> map;      // a source's id
    std::optional<bool> tokyoDatum;  // true: the tracks are in the Tokyo datum
};

// A separate top-level window showing the tracks' paths. It never keeps the program running and
// never stays on top of the main window: closing it only hides it, and the tracks stay.
class TrackMapWindow : public QWidget {
    Q_OBJECT
public:
    // The window's title.
    static constexpr const char* kTitle = "軌跡図";

    // An empty map window, not shown yet; parent only owns it (it is still a window of its own).
    explicit TrackMapWindow(QWidget* parent = nullptr);
    ~TrackMapWindow() override;

    // Adds a listed track as the newest, its positions as stored (WGS84); any other adds nothing.
    void AddTrack(const track::Track& track);

    // Shows the window, or brings it to the front when it is already shown.
    void ShowAndRaise();

    // The map itself, for tests.
    TrackMapView* View() const { return view_; }

    // Sets the command line's choices for every map window made after this call.
    static void SetRunChoices(const MapRunChoices& choices);

    // The base-map sources offered in the 地図 menu, "none" first.
    const tiles::SourceList& Sources() const { return sources_; }

    // Chooses a base map by id (as the 地図 menu does); false when there is no such source.
    bool ChooseMap(const QString& id, bool remember = true);

    // Chooses the tracks' datum (as the 測地系 menu does); false when PROJ cannot convert.
    bool ChooseDatum(bool tokyo, bool remember = true);

    // Saves the picture as it shows now: PNG, or SVG when `path` ends in .svg. False when it
    // could not be written.
    bool SavePicture(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The 地図, 測地系 and picture menus of the window, and the choices remembered from last time.
    void BuildMapMenus();
    void SaveChosenPicture();

    TrackMapView* view_;
    tiles::SourceList sources_;
    class QActionGroup* mapGroup_ = nullptr;
    class QActionGroup* datumGroup_ = nullptr;
};

}  // namespace zelm::ui
