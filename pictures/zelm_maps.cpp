// zelm-maps: the part of zelm-list that needs Qt. zelm-list parses and checks the command line and
// then replaces itself with this program (with --output-dir, starts it once per input, its
// standard output the file being written), which takes only the normalised form it is given:
//
//   zelm-maps --list-maps
//   zelm-maps --format=png|svg --map=ID --size=WxH --datum=wgs84|tokyo -- FILE...
//   zelm-maps --format=pdf --map=ID --scale=N|fit --paper=P --margin=MM --pages=route|grid
//             --map-tiles=N --datum=wgs84|tokyo -- FILE...
//   zelm-maps --heights --format=F --elevation=ID [zelm-list's options] -- FILE...
//   zelm-maps --web-maps [--map=ID]
//
// --web-maps writes the base maps a web page (--format=html) offers, as formats::BaseMapsText():
// the tile servers among the map sources, the one --map names (else the window's) shown first.
//
// With --heights the rest is zelm-list's own command line (HeightsArguments): the files are read,
// the heights under them fetched, and the document written by zelm-list's own writers.
//
// Pictures are drawn by the map window's own view, with no window on screen, so that they are
// the picture the window draws at that size. Messages speak as zelm-list, whose user sees them.
#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QPalette>
#include <QResizeEvent>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
#include <optional>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/fd_writer.h"
#include "cli/list_command.h"
#include "cli/messages.h"
#include "map/map_style.h"
#include "geo/datum.h"
#include "map/map_track.h"
#include "text/printable.h"
#include "geo/elevation.h"
#include "geo/track_shape.h"
#include "tiles/elevation_loader.h"
#include "tiles/elevation_source.h"
#include "tiles/tile_cache.h"
#include "cli/list_options.h"
#include "cli/track_input.h"
#include "tiles/map_source.h"
#include "tiles/tile_loader.h"
#include "tiles/web_base_maps.h"
#include "ui/map/map_sources_menu.h"
#include "track/failure_text.h"
#include "track/track.h"
#include "track/track_file.h"
#include "map/print_layout.h"
#include "ui/map/print_sheet.h"
#include "ui/map/offline_map_layer.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"

namespace {

using zelm::cli::FdWriter;

// How long a picture waits for its tiles when ZELM_TILE_WAIT does not say, in seconds.
constexpr int kDefaultTileWaitSeconds = 30;

void Say(std::string_view text)
{
    FdWriter(STDERR_FILENO).Write("zelm-list: " + std::string(text) + "\n");
}

// Writes bytes to standard output; the exit status.
int WriteOut(std::string_view bytes)
{
    FdWriter out(STDOUT_FILENO);
    if (out.Write(bytes))
        return zelm::cli::kExitListed;
    if (out.Error() != EPIPE)
        Say(_("write error: ") + zelm::track::SystemReason(out.Error()));
    return zelm::cli::kExitFailed;
}

int ListMaps()
{
    const zelm::tiles::SourceList list = zelm::tiles::FindMapSources();
    // Elevation sources after the base maps, their kind saying what they are.
    const zelm::tiles::SourceList heights = zelm::tiles::FindElevationSources();
    for (const zelm::tiles::SourceList* l : {&list, &heights})
        for (const zelm::tiles::SourceProblem& problem : l->problems)
            Say(zelm::text::Printable(problem.localFile.toStdString()) + ": " + problem.message.toStdString());
    std::string text;
    for (const zelm::tiles::SourceList* l : {&list, &heights}) {
        for (const zelm::tiles::MapSource& source : l->sources) {
            const bool none = source.kind == zelm::tiles::SourceKind::None;
            const QString zoom = none ? QStringLiteral("-")
                                      : QStringLiteral("%1-%2").arg(source.minZoom).arg(source.maxZoom);
            const QString name = none ? QStringLiteral("なし") : source.name;
            const QString kind = l == &heights ? zelm::tiles::ElevationKindName(source)
                                               : zelm::tiles::KindName(source.kind);
            // One line per source whatever its fields hold: a tab, a line break or a control in a
            // field is written as \t, \n or \xNN and a backslash doubled, so it reads back exactly.
            const QStringList fields{source.id, name, kind, zoom, none ? QStringLiteral("-") : source.file};
            for (qsizetype i = 0; i < fields.size(); ++i)
                text += (i > 0 ? "\t" : "") + zelm::text::Printable(fields[i].toStdString());
            text += "\n";
        }
    }
    return WriteOut(text);
}

// The base maps of a web page: the tile servers, `map` (else the window's choice) shown first. An
// unknown `map` is said and nothing is returned; MBTiles sources are left out with a line each.
std::optional<zelm::formats::WebBaseMaps> PageBaseMaps(const std::optional<std::string>& map)
{
    const zelm::tiles::SourceList list = zelm::tiles::FindMapSources();
    for (const zelm::tiles::SourceProblem& problem : list.problems)
        Say(zelm::text::Printable(problem.localFile.toStdString()) + ": " + problem.message.toStdString());
    const QString shown = map ? QString::fromStdString(*map) : zelm::ui::MapSourcesMenu::RememberedMap();
    if (map && list.Find(shown) == nullptr) {
        Say(_("no map ") + ("'" + zelm::text::Printable(*map) + "'") + _(" (zelm-list --list-maps lists them)"));
        return std::nullopt;
    }
    QStringList leftOut;
    zelm::formats::WebBaseMaps maps = zelm::tiles::WebBaseMapsOf(list, shown, &leftOut);
    for (const QString& id : leftOut)
        Say("'" + zelm::text::Printable(id.toStdString()) + "'" +
            _(": a browser cannot read this map's tiles (an MBTiles file): the page leaves it out"));
    // The offline map's land: the page is never blank, with no network or where a server has
    // no tile.
    if (const std::shared_ptr<const zelm::map::OfflineMap> offline = zelm::ui::OfflineMapStore::Wait())
        maps.outline = zelm::map::PageOutline(*offline);
    return maps;
}

// zelm-maps --web-maps [--map=ID].
int WebMaps(int argc, char** argv)
{
    std::optional<std::string> map;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with("--map=") || map) {
            Say(_("zelm-maps is started by zelm-list; run zelm-list --help"));
            return zelm::cli::kExitUsage;
        }
        map = std::string(arg.substr(6));
    }
    const std::optional<zelm::formats::WebBaseMaps> maps = PageBaseMaps(map);
    if (!maps)
        return zelm::cli::kExitUsage;  // as a picture over an unknown map
    return WriteOut(zelm::formats::BaseMapsText(*maps));
}

// The command line zelm-list hands over.
struct PictureRequest {
    bool svg = false;
    std::string map = "none";
    int width = 0;
    int height = 0;
    bool tokyo = false;
    std::vector<std::string> files;
};

bool ParseRequest(int argc, char** argv, PictureRequest& request)
{
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--format=svg" || arg == "--format=png")
            request.svg = arg == "--format=svg";
        else if (arg.starts_with("--map="))
            request.map = arg.substr(6);
        else if (arg == "--datum=tokyo" || arg == "--datum=wgs84")
            request.tokyo = arg == "--datum=tokyo";
        else if (arg.starts_with("--size=")) {
            const std::string size(arg.substr(7));
            request.width = std::atoi(size.c_str());
            const std::size_t x = size.find('x');
            request.height = x == std::string::npos ? 0 : std::atoi(size.c_str() + x + 1);
        } else
            return false;
    }
    for (++i; i < argc; ++i)
        request.files.emplace_back(argv[i]);
    return request.width > 0 && request.height > 0 && !request.files.empty();
}

// ZELM_TILE_WAIT in milliseconds, or the default.
int TileWaitMs()
{
    const char* text = std::getenv("ZELM_TILE_WAIT");
    char* end = nullptr;
    const double seconds = text != nullptr ? std::strtod(text, &end) : -1;
    if (text == nullptr || end == text || *end != '\0' || seconds < 0 || seconds > 24 * 3600)
        return kDefaultTileWaitSeconds * 1000;
    return static_cast<int>(seconds * 1000);
}

// The light palette of a picture, whatever the desktop's: the colours of zelm-list's own SVG.
QPalette PicturePalette()
{
    QPalette palette;
    palette.setColor(QPalette::Base, QColor::fromRgb(0xffffff));
    palette.setColor(QPalette::Window, QColor::fromRgb(0xffffff));
    palette.setColor(QPalette::Text, QColor::fromRgb(0x1e1e1e));
    palette.setColor(QPalette::WindowText, QColor::fromRgb(0x1e1e1e));
    palette.setColor(QPalette::Highlight, QColor::fromRgb(zelm::map::kNewestTrackColour));
    return palette;
}

// Waits until the loader is idle, or `deadline` (ms since the epoch) passes. Idle is checked again
// once the events of the moment are handled: a tile decoded at once can leave the loader idle for
// an instant while it is still asking for the others.
void WaitForTiles(zelm::tiles::TileLoader& loader, qint64 deadline)
{
    QEventLoop loop;
    QTimer settle;
    settle.setSingleShot(true);
    settle.setInterval(0);
    QObject::connect(&settle, &QTimer::timeout, &loop, [&] {
        if (loader.isIdle())
            loop.quit();
    });
    QObject::connect(&loader, &zelm::tiles::TileLoader::idle, &settle, qOverload<>(&QTimer::start));
    QTimer::singleShot(std::max<qint64>(0, deadline - QDateTime::currentMSecsSinceEpoch()), &loop, &QEventLoop::quit);
    settle.start();
    loop.exec();
}

int DrawPicture(const PictureRequest& request)
{
    const zelm::tiles::SourceList sources = zelm::tiles::FindMapSources();
    const bool era = request.map == zelm::tiles::kEraSourceId;
    const zelm::tiles::MapSource* source = era ? nullptr : sources.Find(QString::fromStdString(request.map));
    if (source == nullptr && !era) {
        Say(_("no map ") + ("'" + zelm::text::Printable(request.map) + "'") + _(" (zelm-list --list-maps lists them)"));
        return zelm::cli::kExitUsage;
    }

    zelm::ui::TrackMapView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setPalette(PicturePalette());
    view.resize(request.width, request.height);
    // The view is never shown, so its resize is told by hand.
    QResizeEvent resized(view.size(), QSize());
    QCoreApplication::sendEvent(&view, &resized);
    std::optional<zelm::geo::DatumShift> tokyo;
    if (request.tokyo) {
        zelm::Result<zelm::geo::DatumShift> shift = zelm::geo::DatumShift::Create(zelm::geo::Datum::Tokyo);
        if (!shift) {
            Say(shift.Failure().message);
            return zelm::cli::kExitFailed;
        }
        tokyo.emplace(std::move(shift.Value()));
        view.SetDatumNote(QStringLiteral("測地系: 日本測地系 → WGS84"));
    }

    int status = zelm::cli::kExitListed;
    std::optional<int> eraYear;  // --map=era: the year of the first track with a date
    for (const std::string& path : request.files) {
        const zelm::track::Track track = zelm::cli::ReadInput(path);
        if (!track.Listed()) {
            Say(zelm::text::Printable(path) + ": " + zelm::track::DetailedFailureText(track));
            status = zelm::cli::kExitFailed;
            continue;
        }
        view.AddTrack(zelm::map::MakeMapTrack(track, tokyo ? &*tokyo : nullptr, false));
        if (era && !eraYear && track.time)
            eraYear = track.time->year;
    }
    if (era) {
        // The photos of the first dated track's year, or the nearest there are; said in one line.
        bool holds = false;
        source = eraYear ? zelm::tiles::PickEraSource(sources, *eraYear, &holds) : nullptr;
        if (source == nullptr) {
            Say(eraYear ? _("--map=era: no map source has years (zelm-list --list-maps lists them)")
                        : _("--map=era: no track has a date"));
            return zelm::cli::kExitUsage;
        }
        std::string line = "--map=era: " + source->id.toStdString() + " (" + zelm::map::EraText(*source->years) + ")";
        if (!holds) {
            line += zelm::cli::WithCount(_(" is the nearest to %u"), static_cast<unsigned>(*eraYear));
            if (zelm::map::kNoPhotoYears.Holds(*eraYear))
                line += _(": no photos were taken 1991-2003");
        }
        Say(line);
    }

    // The offline map under the tiles (or the whole map for the offline source), read now.
    zelm::ui::OfflineMapStore::Wait();
    view.SetMapSource(*source);
    zelm::tiles::TileLoader* loader = view.Loader();
    // Every tile of the picture (and the ring around it the loader fetches) kept decoded until it
    // is drawn, however large the picture: 256 x 256 pixels of 4 bytes each, room for twice that.
    const qint64 ring = 4 * static_cast<qint64>(std::sqrt(static_cast<double>(view.TilesInView()))) + 4;
    loader->setMemoryBytes(std::max<qint64>(qint64{96} << 20, (view.TilesInView() + ring) * (qint64{256} << 10) * 2));
    view.LoadTilesInView();
    // The tiles in view, as long as they take within the bound.
    WaitForTiles(*loader, QDateTime::currentMSecsSinceEpoch() + TileWaitMs());
    if (const int missing = view.MissingTiles(); missing > 0) {
        std::string line = zelm::cli::WithCount(
            P_("%u tile of the map is missing", "%u tiles of the map are missing", static_cast<unsigned>(missing)),
            static_cast<unsigned>(missing));
        const QString why = loader->status();
        if (!why.isEmpty())
            line += " (" + zelm::text::Printable(why.toStdString()) + ")";
        else if (!loader->isIdle())
            line += _(" (no answer in time: ZELM_TILE_WAIT)");
        Say(line + _("; the picture shows the rest"));
    }

    const QByteArray bytes = view.Picture(request.svg, QString::fromUtf8(zelm::ui::TrackMapWindow::kTitle));
    if (bytes.isEmpty()) {
        Say(_("the picture could not be drawn"));
        return zelm::cli::kExitFailed;
    }
    const int written = WriteOut(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return written != zelm::cli::kExitListed ? written : status;
}

// The command line of a PDF zelm-list hands over.
struct PdfRequest {
    std::string map = "none";
    zelm::ui::PrintSettings settings;
    int mapTiles = zelm::cli::kDefaultMapTiles;
    bool tokyo = false;
    std::vector<std::string> files;
};

bool ParsePdfRequest(int argc, char** argv, PdfRequest& request)
{
    int i = 1;
    bool pdf = false;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&arg](std::string_view name) { return std::string(arg.substr(name.size())); };
        if (arg == "--")
            break;
        if (arg == "--format=pdf")
            pdf = true;
        else if (arg.starts_with("--map="))
            request.map = value("--map=");
        else if (arg == "--datum=tokyo" || arg == "--datum=wgs84")
            request.tokyo = arg == "--datum=tokyo";
        else if (arg == "--scale=fit")
            request.settings.denominator.reset();
        else if (arg.starts_with("--scale="))
            request.settings.denominator = std::atoi(value("--scale=").c_str());
        else if (arg.starts_with("--paper=")) {
            const std::optional<zelm::map::Paper> paper = zelm::map::ParsePaper(value("--paper="));
            if (!paper)
                return false;
            request.settings.paper = *paper;
        } else if (arg.starts_with("--margin="))
            request.settings.marginMm = std::atof(value("--margin=").c_str());
        else if (arg == "--pages=grid" || arg == "--pages=route")
            request.settings.mode = arg == "--pages=grid" ? zelm::map::PageMode::Grid : zelm::map::PageMode::Route;
        else if (arg.starts_with("--map-tiles="))
            request.mapTiles = std::atoi(value("--map-tiles=").c_str());
        else
            return false;
    }
    for (++i; i < argc; ++i)
        request.files.emplace_back(argv[i]);
    const bool scaleValid = !request.settings.denominator || *request.settings.denominator >= zelm::map::kMinScale;
    return pdf && scaleValid && request.mapTiles > 0 && !request.files.empty();
}

// "1998-05-03" of a recorded time.
QString DayText(const zelm::track::RecordedTime& t)
{
    return QStringLiteral("%1-%2-%3")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'));
}

int DrawPdf(const PdfRequest& request)
{
    const zelm::tiles::SourceList sources = zelm::tiles::FindMapSources();
    const zelm::tiles::MapSource* source = sources.Find(QString::fromStdString(request.map));
    if (source == nullptr) {
        Say(_("no map ") + ("'" + zelm::text::Printable(request.map) + "'") + _(" (zelm-list --list-maps lists them)"));
        return zelm::cli::kExitUsage;
    }
    zelm::ui::TrackMapView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setPalette(PicturePalette());
    std::optional<zelm::geo::DatumShift> tokyo;
    zelm::ui::SheetTexts texts;
    texts.datum = QStringLiteral("測地系 WGS84");
    if (request.tokyo) {
        zelm::Result<zelm::geo::DatumShift> shift = zelm::geo::DatumShift::Create(zelm::geo::Datum::Tokyo);
        if (!shift) {
            Say(shift.Failure().message);
            return zelm::cli::kExitFailed;
        }
        tokyo.emplace(std::move(shift.Value()));
        texts.datum = QStringLiteral("測地系 日本測地系 → WGS84（PROJ で変換）");
    }

    int status = zelm::cli::kExitListed;
    std::vector<zelm::map::MapTrack> tracks;
    QString title;
    for (const std::string& path : request.files) {
        const zelm::track::Track track = zelm::cli::ReadInput(path);
        if (!track.Listed()) {
            Say(zelm::text::Printable(path) + ": " + zelm::track::DetailedFailureText(track));
            status = zelm::cli::kExitFailed;
            continue;
        }
        tracks.push_back(zelm::map::MakeMapTrack(track, tokyo ? &*tokyo : nullptr, true));
        // The title of one track: its data name as the list shows it, and its day.
        title = QString::fromStdString(tracks.back().name);
        if (track.time)
            title += (title.isEmpty() ? QString() : QStringLiteral("　")) + DayText(*track.time);
    }
    texts.title = tracks.size() == 1 ? title : QStringLiteral("%1 本の軌跡").arg(tracks.size());
    view.AddTracks(std::move(tracks));

    const zelm::ui::PrintPlan plan = zelm::ui::PlanPrint(view.Scene(), request.settings);
    if (plan.sheets.empty()) {
        Say(_("no track has a position to print"));
        return zelm::cli::kExitFailed;
    }
    // Every sheet's tiles, counted before any is asked for: a server is not asked for more than
    // allowed; a local file is read whatever it takes.
    std::vector<QList<zelm::tiles::TileKey>> wanted(plan.sheets.size());
    QSet<zelm::tiles::TileKey> all;
    qsizetype most = 0;
    for (std::size_t k = 0; k < plan.sheets.size(); ++k) {
        for (const zelm::map::TileId& tile : zelm::ui::SheetTiles(zelm::ui::FrameOf(plan, k, *source), *source)) {
            wanted[k].push_back(tile);
            all.insert(tile);
        }
        most = std::max(most, wanted[k].size());
    }
    const qsizetype needed = all.size();
    if (source->kind == zelm::tiles::SourceKind::TileJson && needed > request.mapTiles) {
        Say(zelm::cli::WithCount(P_("the sheets need %u tile of ", "the sheets need %u tiles of ",
                                    static_cast<unsigned>(needed)),
                                 static_cast<unsigned>(needed)) +
            "'" + zelm::text::Printable(request.map) + "'" + _("; --map-tiles=") + std::to_string(needed) +
            _(" lets them be fetched"));
        return zelm::cli::kExitFailed;
    }

    view.SetMapSource(*source);
    texts.credit = zelm::ui::PrintCredit(*source);
    zelm::tiles::TileLoader* loader = view.Loader();
    // A sheet's tiles kept decoded until it is drawn: 256 x 256 pixels of 4 bytes, room for twice that.
    loader->setMemoryBytes(std::max<qint64>(qint64{96} << 20, most * (qint64{256} << 10) * 2));
    int missing = 0;
    bool late = false;
    const QByteArray bytes = zelm::ui::SheetsPdf(view, plan, texts, [&](std::size_t k) {
        if (wanted[k].isEmpty())
            return 0;
        loader->setWantedTiles(wanted[k]);
        // Each sheet waits for its tiles as long as a picture waits for its own.
        WaitForTiles(*loader, QDateTime::currentMSecsSinceEpoch() + TileWaitMs());
        late = late || !loader->isIdle();
        int gone = 0;
        for (const zelm::tiles::TileKey& key : std::as_const(wanted[k]))
            gone += loader->image(key).isNull() ? 1 : 0;
        missing += gone;
        return gone;
    });
    if (bytes.isEmpty()) {
        Say(_("the PDF could not be written"));
        return zelm::cli::kExitFailed;
    }
    if (missing > 0) {
        std::string line = zelm::cli::WithCount(
            P_("%u tile of the map is missing", "%u tiles of the map are missing", static_cast<unsigned>(missing)),
            static_cast<unsigned>(missing));
        const QString why = loader->status();
        if (!why.isEmpty())
            line += " (" + zelm::text::Printable(why.toStdString()) + ")";
        else if (late)
            line += _(" (no answer in time: ZELM_TILE_WAIT)");
        Say(line + _("; the sheets show the rest and say so"));
    }
    const int written = WriteOut(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return written != zelm::cli::kExitListed ? written : status;
}

// Tracks' heights put aside until the document is written: in a scratch file of the temporary
// folder, unlinked at once (so gone however the run ends), each track's at its own place; in
// memory when no such file can be made or written.
class HeightsStore {
public:
    explicit HeightsStore(std::size_t tracks) : offsets_(tracks + 1, 0), memory_(tracks)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelm-heights-XXXXXX";
        fd_ = ::mkstemp(pattern.data());
        if (fd_ >= 0)
            ::unlink(pattern.c_str());
    }
    ~HeightsStore()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeightsStore(const HeightsStore&) = delete;
    HeightsStore& operator=(const HeightsStore&) = delete;

    // Track i has `count` heights (called for every track in order, before Put).
    void Reserve(std::size_t i, std::size_t count) { offsets_[i + 1] = offsets_[i] + count; }

    void Put(std::size_t i, const std::vector<double>& heights)
    {
        const std::size_t bytes = heights.size() * sizeof(double);
        if (fd_ >= 0 && heights.size() == offsets_[i + 1] - offsets_[i] &&
            Whole(::pwrite, const_cast<double*>(heights.data()), bytes, offsets_[i]))
            return;
        memory_[i] = heights;
    }

    std::vector<double> Take(std::size_t i)
    {
        if (!memory_[i].empty())
            return std::move(memory_[i]);
        std::vector<double> heights(offsets_[i + 1] - offsets_[i], std::nan(""));
        if (fd_ < 0 || !Whole(::pread, heights.data(), heights.size() * sizeof(double), offsets_[i]))
            std::fill(heights.begin(), heights.end(), std::nan(""));
        return heights;
    }

private:
    template <typename Call>
    bool Whole(Call call, double* data, std::size_t bytes, std::size_t first) const
    {
        auto* p = reinterpret_cast<char*>(data);
        auto at = static_cast<off_t>(first * sizeof(double));
        while (bytes > 0) {
            const ssize_t n = call(fd_, p, bytes, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            at += n;
            bytes -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    std::vector<std::size_t> offsets_;
    std::vector<std::vector<double>> memory_;
};

// The tiles the heights need may not all arrive in time: what the run has is written, and said.
int WriteWithHeights(const zelm::cli::ListOptions& asked)
{
    // Edits are made first, as zelm-list makes them: the heights are those of the tracks written.
    zelm::cli::ListOptions options = asked;
    std::optional<std::vector<zelm::track::Track>> edited;
    int editStatus = zelm::cli::kExitListed;
    if (asked.edits.Any()) {
        edited = zelm::cli::ReadAndEdit(asked, editStatus);
        if (!edited)
            return zelm::cli::kExitFailed;
        options.edits = {};
        options.files.clear();
        for (const zelm::track::Track& track : *edited)
            options.files.push_back(track.path);
    }
    using zelm::tiles::MapSource;
    const zelm::tiles::SourceList sources = zelm::tiles::FindElevationSources();
    for (const zelm::tiles::SourceProblem& problem : sources.problems)
        Say(zelm::text::Printable(problem.localFile.toStdString()) + ": " + problem.message.toStdString());
    const std::vector<MapSource> chain = zelm::tiles::ElevationChain(sources, QString::fromStdString(*options.elevation));
    if (chain.empty()) {
        Say(_("no elevation source ") + ("'" + zelm::text::Printable(*options.elevation) + "'") +
            _(" (zelm-list --list-maps lists them)"));
        return zelm::cli::kExitUsage;
    }
    std::optional<zelm::geo::DatumShift> tokyo;
    if (options.datum == zelm::geo::Datum::Tokyo) {
        zelm::Result<zelm::geo::DatumShift> shift = zelm::geo::DatumShift::Create(zelm::geo::Datum::Tokyo);
        if (!shift) {
            Say(shift.Failure().message);
            return zelm::cli::kExitFailed;
        }
        tokyo.emplace(std::move(shift.Value()));
    }

    // Every file read first, to count the tiles of all of them and to find where each begins; kept
    // only when it cannot be read again (standard input, a pipe), read again when its heights are
    // asked for and when it is written. So a run holds two batches of tracks at a time, however many.
    const zelm::tiles::MapSource& first = chain.front();
    const auto placesOf = [&tokyo](const zelm::track::Track& t) {
        // Positions after the track's datum, as every format writes them.
        std::vector<std::optional<zelm::geo::Position>> places;
        if (!t.Listed())
            return places;
        zelm::geo::TrackShape shape(tokyo ? &*tokyo : nullptr, false);
        places.reserve(t.records.size());
        for (std::uint32_t n = 0; n < t.records.size(); ++n) {
            const zelm::geo::PlacedPoint placed = shape.Place(t.records[n], t.Kind(n));
            places.push_back(placed.isPlace ? std::optional(placed.position) : std::nullopt);
        }
        return places;
    };
    struct Input {
        std::size_t points = 0;  // heights: one per record
        std::size_t placed = 0;  // records that are places
        std::uint64_t curve = 0; // where the first place's tile is along the level's Hilbert curve
        qsizetype tiles = 0;     // the tiles of the first source under its places
        std::optional<zelm::track::Track> kept;
        bool answered = false;
    };
    std::vector<Input> inputs(options.files.size());
    QSet<zelm::tiles::TileKey> tiles;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& path = options.files[i];
        zelm::track::Track track = edited ? std::move((*edited)[i]) : zelm::cli::ReadInput(path);
        const std::vector<std::optional<zelm::geo::Position>> places = placesOf(track);
        Input& input = inputs[i];
        input.points = places.size();
        std::vector<zelm::geo::Position> all;
        for (const auto& place : places)
            if (place)
                all.push_back(*place);
        input.placed = all.size();
        if (!all.empty()) {
            const zelm::geo::WorldPixel at = zelm::geo::ToWorldPixel(all.front(), first.maxZoom, 1);
            const double side = std::ldexp(1.0, first.maxZoom);
            input.curve = zelm::geo::HilbertIndex(first.maxZoom, static_cast<int>(std::clamp(at.x, 0.0, side - 1)),
                                                  static_cast<int>(std::clamp(at.y, 0.0, side - 1)));
        }
        const QList<zelm::tiles::TileKey> under = zelm::tiles::ElevationTilesFor(first, all);
        input.tiles = under.size();
        // Only a server's tiles are counted: a local file is read whatever it takes.
        if (first.kind == zelm::tiles::SourceKind::TileJson)
            for (const zelm::tiles::TileKey& key : under)
                tiles.insert(key);
        struct stat info {};
        if (edited || path == "-" || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            input.kept = std::move(track);
    }

    // A server is not asked for more tiles than allowed; a local file is read whatever it takes.
    const qsizetype needed = tiles.size();
    const int bound = options.elevationTiles.value_or(zelm::cli::kDefaultElevationTiles);
    if (first.kind == zelm::tiles::SourceKind::TileJson && needed > bound) {
        Say(zelm::cli::WithCount(P_("the heights need %u tile of ", "the heights need %u tiles of ",
                                    static_cast<unsigned>(needed)),
                                 static_cast<unsigned>(needed)) +
            "'" + zelm::text::Printable(*options.elevation) + "'" + _("; --elevation-tiles=") +
            std::to_string(needed) + _(" lets them be fetched"));
        return zelm::cli::kExitFailed;
    }
    tiles = {};

    // Each track's heights are put aside as soon as they are known, until the document is written
    // in the files' order: in a scratch file (gone when the run ends), or in memory without one.
    HeightsStore store(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        store.Reserve(i, inputs[i].points);

    // Tracks asked for in the order of their first place along the curve, so that the tiles in
    // memory are those of the tracks around; tracks over many tiles (a logger with a broken fix
    // scatters its points over a whole region) first, all together. Tracks are asked for in
    // batches of up to kBatchPoints points, each batch one job: the loader reads a job's points in
    // the curve's order, so a batch reads each of its tiles once, however many of its tracks
    // cross it, and the scattered tracks of a batch share one pass over the region's tiles.
    const auto wide = [](const Input& input) { return input.tiles > zelm::tiles::kElevationPieceTiles; };
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].placed > 0)
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&inputs, &wide](std::size_t a, std::size_t b) {
        const bool wa = wide(inputs[a]), wb = wide(inputs[b]);
        return wa != wb ? wa : inputs[a].curve < inputs[b].curve;
    });
    // A batch's points held at once, a little under 80 bytes each while the loader sorts them.
    constexpr std::size_t kBatchPoints = std::size_t{1} << 19;
    // Batches asked for at once: one read while the next waits, so the loader never waits for files.
    constexpr int kBatchesAtOnce = 2;
    std::vector<std::vector<std::size_t>> batches;
    for (std::size_t k = 0, points = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        if (batches.empty() || (points > 0 && points + inputs[i].points > kBatchPoints)) {
            batches.emplace_back();
            points = 0;
        }
        batches.back().push_back(i);
        points += inputs[i].points;
    }

    zelm::tiles::TileCache cache(zelm::tiles::TileCache::DefaultRoot());
    zelm::tiles::ElevationLoader loader(&cache);
    loader.setSources(chain);
    // The bound counts every tile asked of a server, the fallbacks' too.
    loader.setServerTileBudget(bound);
    std::size_t next = 0, answered = 0, high = 0, placed = 0;
    int asking = 0;
    bool feeding = false;
    QEventLoop loop;
    const auto feed = [&] {
        if (feeding)
            return;  // an answer given within request(): the loop below goes on
        feeding = true;
        while (asking < kBatchesAtOnce && next < batches.size()) {
            const std::size_t b = next++;
            std::vector<std::optional<zelm::geo::Position>> places;
            for (const std::size_t i : batches[b]) {
                const Input& input = inputs[i];
                std::vector<std::optional<zelm::geo::Position>> one =
                    placesOf(input.kept ? *input.kept : zelm::cli::ReadInput(options.files[i]));
                // A file that changed since it was first read keeps the count it had.
                one.resize(input.points);
                places.insert(places.end(), one.begin(), one.end());
            }
            ++asking;
            loader.request(b, std::move(places));
        }
        feeding = false;
        if (answered == order.size())
            loop.quit();
    };
    QObject::connect(&loader, &zelm::tiles::ElevationLoader::heightsReady,
                     [&](quint64 job, std::vector<double> heights) {
                         std::size_t at = 0;
                         for (const std::size_t i : batches[job]) {
                             Input& input = inputs[i];
                             std::vector<double> own(input.points, std::nan(""));
                             for (std::size_t k = 0; k < own.size() && at + k < heights.size(); ++k)
                                 own[k] = heights[at + k];
                             at += input.points;
                             input.answered = true;
                             ++answered;
                             for (const double h : own)
                                 high += std::isnan(h) ? 0 : 1;
                             store.Put(i, own);
                         }
                         --asking;
                         feed();
                     });
    for (const Input& input : inputs)
        placed += input.placed;
    feed();
    if (answered < order.size()) {
        QTimer::singleShot(TileWaitMs(), &loop, &QEventLoop::quit);
        loop.exec();
    }
    const bool unanswered = answered < order.size();
    if (const int beyond = loader.tilesBeyondBudget(); beyond > 0) {
        // The fallbacks' tiles are known only once the first source's are read: said as the first
        // source's are, and nothing written.
        Say(zelm::cli::WithCount(P_("the heights need %u more tile of the fallback sources of ",
                                    "the heights need %u more tiles of the fallback sources of ",
                                    static_cast<unsigned>(beyond)),
                                 static_cast<unsigned>(beyond)) +
            "'" + zelm::text::Printable(*options.elevation) + "'" + _("; --elevation-tiles=") +
            std::to_string(loader.serverTilesAsked() + beyond) + _(" lets them be fetched"));
        return zelm::cli::kExitFailed;
    }
    // Points on the Earth, and those of them given a height.
    const bool none = placed > 0 && high == 0;
    if (none || unanswered || loader.tilesFailed() > 0) {
        std::string line = none ? _("no point has a height") : _("some heights are missing");
        const QString why = loader.status();
        if (!why.isEmpty())
            line += " (" + zelm::text::Printable(why.toStdString()) + ")";
        else if (unanswered)
            line += _(" (no answer in time: ZELM_TILE_WAIT)");
        else if (none)
            line += " ('" + zelm::text::Printable(*options.elevation) + "'" + _(" has no data there)");
        Say(line + (none ? _("; the document is written without heights") : _("; those points have no height")));
    }
    // A run that was asked for heights and has none failed, whatever it wrote.
    loader.setSources({});  // nothing more is fetched while the document is written
    const int written = zelm::cli::RunPreparedConversion(options, [&](std::size_t i) {
        zelm::cli::PreparedTrack prepared;
        prepared.path = options.files[i];
        Input& input = inputs[i];
        prepared.track = input.kept ? std::move(*input.kept) : zelm::cli::ReadInput(prepared.path);
        input.kept.reset();
        prepared.heights = input.answered ? store.Take(i) : std::vector<double>(input.points, std::nan(""));
        // One per record, whatever the file became since: what is not known is no height.
        prepared.heights.resize(prepared.track.records.size(), std::nan(""));
        return prepared;
    });
    if (none && written == zelm::cli::kExitListed)
        return zelm::cli::kExitFailed;
    return written == zelm::cli::kExitListed ? editStatus : written;
}

// Qt's own chatter (fonts, platform) would break the promise of one line per problem.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg || std::getenv("ZELM_DEBUG") != nullptr)
        FdWriter(STDERR_FILENO).Write("zelm-maps: " + message.toStdString() + "\n");
}

}  // namespace

int main(int argc, char** argv)
{
    zelm::cli::InitMessages();
    // Never a window: pictures are drawn off screen, whatever the session has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietQt);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    if (argc == 2 && std::string_view(argv[1]) == "--list-maps")
        return ListMaps();
    if (argc >= 2 && std::string_view(argv[1]) == "--web-maps")
        return WebMaps(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "--heights") {
        // zelm-list's own command line follows, as parsed and checked there.
        zelm::cli::ListOptions options = zelm::cli::ParseListOptions(argc - 1, argv + 1);
        if (!options.error.empty() || !options.elevation) {
            Say(_("zelm-maps is started by zelm-list; run zelm-list --help"));
            return zelm::cli::kExitUsage;
        }
        if (options.format->name == "html") {
            std::optional<zelm::formats::WebBaseMaps> maps = PageBaseMaps(options.map);
            if (!maps)
                return zelm::cli::kExitFailed;
            options.baseMaps = std::make_shared<zelm::formats::WebBaseMaps>(std::move(*maps));
        }
        return WriteWithHeights(options);
    }
    if (argc >= 2 && std::string_view(argv[1]) == "--format=pdf") {
        PdfRequest request;
        if (!ParsePdfRequest(argc, argv, request)) {
            Say(_("zelm-maps is started by zelm-list; run zelm-list --help"));
            return zelm::cli::kExitUsage;
        }
        return DrawPdf(request);
    }
    PictureRequest request;
    if (!ParseRequest(argc, argv, request)) {
        Say(_("zelm-maps is started by zelm-list; run zelm-list --help"));
        return zelm::cli::kExitUsage;
    }
    return DrawPicture(request);
}
