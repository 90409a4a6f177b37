// The track map window (軌跡図): every track loaded since start, drawn on a graticule.
#pragma once

#include <QWidget>

#include <string>

#include "track/track.h"

namespace zelm::ui {

class TrackMapView;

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

private:
    TrackMapView* view_;
};

}  // namespace zelm::ui
