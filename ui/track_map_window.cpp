#include "ui/track_map_window.h"

#include <QVBoxLayout>

#include <utility>

#include "map/map_track.h"
#include "ui/track_map_view.h"

namespace zelm::ui {

TrackMapWindow::TrackMapWindow(QWidget* parent) : QWidget(nullptr, Qt::Window), view_(new TrackMapView(this))
{
    // Not Qt's child of the main window: a child window would be kept above it by the window
    // manager. The parent still decides how long the map lives.
    if (parent != nullptr)
        connect(parent, &QObject::destroyed, this, [this] { delete this; });
    setWindowTitle(QString::fromUtf8(kTitle));
    // Closing the map only hides it; the main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(view_->sizeHint());
}

TrackMapWindow::~TrackMapWindow() = default;

void TrackMapWindow::AddTrack(const track::Track& track)
{
    // The map shows the file as stored; a shift from the Tokyo datum is zelm-list's option. The
    // length is measured when the map is first drawn, so that loading never waits for PROJ.
    if (track.Listed())
        view_->AddTrack(map::MakeMapTrack(track, nullptr, false));
}

void TrackMapWindow::ShowAndRaise()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

}  // namespace zelm::ui
