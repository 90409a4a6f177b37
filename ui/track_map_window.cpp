#include "ui/track_map_window.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSettings>
#include <QSaveFile>
#include <QVBoxLayout>

#include <utility>

#include "map/map_track.h"
#include "ui/track_map_view.h"

namespace zelm::ui {

namespace {

MapRunChoices& RunChoices()
{
    static MapRunChoices choices;
    return choices;
}

// ~/.config/zelm/zelm.conf ($XDG_CONFIG_HOME/zelm/zelm.conf).
QSettings Settings() { return QSettings(QStringLiteral("zelm"), QStringLiteral("zelm")); }

constexpr char kMapKey[] = "map/source";
constexpr char kDatumKey[] = "map/datum";
constexpr char kSizeKey[] = "map/size";

}  // namespace

void TrackMapWindow::SetRunChoices(const MapRunChoices& choices) { RunChoices() = choices; }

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
    BuildMapMenus();
}

void TrackMapWindow::BuildMapMenus()
{
    auto* bar = qobject_cast<QMenuBar*>(layout()->menuBar());
    if (bar == nullptr) {
        bar = new QMenuBar(this);
        layout()->setMenuBar(bar);
    }
    sources_ = tiles::FindMapSources();
    for (const tiles::SourceProblem& problem : sources_.problems)
        qWarning("zelm: %s: %s", qPrintable(problem.file), qPrintable(problem.message));

    QMenu* maps = bar->addMenu(QStringLiteral("地図(&B)"));
    mapGroup_ = new QActionGroup(this);
    for (const tiles::MapSource& source : sources_.sources) {
        QAction* action = maps->addAction(source.id == QLatin1String(tiles::kNoneSourceId) ? QStringLiteral("なし")
                                                                                          : source.name);
        action->setCheckable(true);
        action->setData(source.id);
        action->setToolTip(source.file);
        mapGroup_->addAction(action);
        connect(action, &QAction::triggered, this, [this, id = source.id] { ChooseMap(id); });
    }

    QMenu* datum = bar->addMenu(QStringLiteral("測地系(&D)"));
    datumGroup_ = new QActionGroup(this);
    QAction* wgs84 = datum->addAction(QStringLiteral("記録のまま (WGS84)"));
    QAction* tokyo = datum->addAction(QStringLiteral("日本測地系 → WGS84"));
    for (QAction* a : {wgs84, tokyo}) {
        a->setCheckable(true);
        datumGroup_->addAction(a);
    }
    wgs84->setData(false);
    tokyo->setData(true);
    connect(wgs84, &QAction::triggered, this, [this] { ChooseDatum(false); });
    connect(tokyo, &QAction::triggered, this, [this] { ChooseDatum(true); });

    QMenu* picture = bar->addMenu(QStringLiteral("画像(&P)"));
    connect(picture->addAction(QStringLiteral("画像として保存…")), &QAction::triggered, this,
            &TrackMapWindow::SaveChosenPicture);

    // Remembered choices first, then this run's from the command line, which are not remembered.
    const QSettings settings = Settings();
    const MapRunChoices& run = RunChoices();
    const QString mapId = run.map.value_or(settings.value(kMapKey, QString::fromLatin1(tiles::kDefaultSourceId)).toString());
    if (!ChooseMap(mapId, false)) {
        if (run.map)
            qWarning("zelm: no map source '%s'", qPrintable(mapId));
        if (!ChooseMap(QString::fromLatin1(tiles::kDefaultSourceId), false))
            ChooseMap(QString::fromLatin1(tiles::kNoneSourceId), false);
    }
    ChooseDatum(run.tokyoDatum.value_or(settings.value(kDatumKey).toString() == QLatin1String("tokyo")), false);
    const QSize size = settings.value(kSizeKey).toSize();
    if (size.isValid() && !size.isEmpty())
        resize(size.boundedTo(QSize(16384, 16384)));
}

bool TrackMapWindow::ChooseMap(const QString& id, bool remember)
{
    const tiles::MapSource* source = sources_.Find(id);
    if (source == nullptr)
        return false;
    view_->SetMapSource(*source);
    for (QAction* a : mapGroup_->actions())
        a->setChecked(a->data().toString() == id);
    if (remember)
        Settings().setValue(kMapKey, id);
    return true;
}

bool TrackMapWindow::ChooseDatum(bool tokyo, bool remember)
{
    QString error;
    const bool done = view_->SetDatum(tokyo ? geo::Datum::Tokyo : geo::Datum::Wgs84, &error);
    if (!done)
        qWarning("zelm: %s", qPrintable(error));
    const bool nowTokyo = view_->Datum() == geo::Datum::Tokyo;
    for (QAction* a : datumGroup_->actions())
        a->setChecked(a->data().toBool() == nowTokyo);
    if (done && remember)
        Settings().setValue(kDatumKey, tokyo ? QStringLiteral("tokyo") : QStringLiteral("wgs84"));
    return done;
}

bool TrackMapWindow::SavePicture(const QString& path)
{
    const QByteArray bytes =
        view_->Picture(path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive), QString::fromUtf8(kTitle));
    QSaveFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

void TrackMapWindow::SaveChosenPicture()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("画像として保存"), QString(),
                                                      QStringLiteral("PNG 画像 (*.png);;SVG 画像 (*.svg)"), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    if (!SavePicture(path))
        qWarning("zelm: cannot write %s", qPrintable(path));
}

void TrackMapWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        Settings().setValue(kSizeKey, size());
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
