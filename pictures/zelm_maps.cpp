// zelm-maps: the part of zelm-list that needs Qt. zelm-list parses and checks the command line and
// then replaces itself with this program (with --output-dir, starts it once per input, its
// standard output the file being written), which takes only the normalised form it is given:
//
//   zelm-maps --list-maps
//   zelm-maps --format=png|svg --map=ID --size=WxH --datum=wgs84|tokyo -- FILE...
//   zelm-maps --heights --format=F --elevation=ID [zelm-list's options] -- FILE...
//
// With --heights the rest is zelm-list's own command line (HeightsArguments): the files are read,
// the heights under them fetched, and the document written by zelm-list's own writers.
//
// Pictures are drawn by the map window's own view, with no window on screen, so that they are
// the picture the window draws at that size. Messages speak as zelm-list, whose user sees them.
#include <QApplication>
#include <QEventLoop>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
#include <optional>
#include <unistd.h>

#include "cli/fd_writer.h"
#include "cli/list_command.h"
#include "cli/messages.h"
#include "map/map_style.h"
#include "geo/datum.h"
#include "map/map_track.h"
#include "text/printable.h"
#include "geo/track_shape.h"
#include "tiles/elevation_loader.h"
#include "tiles/elevation_source.h"
#include "tiles/tile_cache.h"
#include "cli/list_options.h"
#include "cli/track_input.h"
#include "tiles/map_source.h"
#include "tiles/tile_loader.h"
#include "track/failure_text.h"
#include "track/track.h"
#include "track/track_file.h"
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

int DrawPicture(const PictureRequest& request)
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
    for (const std::string& path : request.files) {
        const zelm::track::Track track = zelm::cli::ReadInput(path);
        if (!track.Listed()) {
            Say(zelm::text::Printable(path) + ": " + zelm::track::DetailedFailureText(track));
            status = zelm::cli::kExitFailed;
            continue;
        }
        view.AddTrack(zelm::map::MakeMapTrack(track, tokyo ? &*tokyo : nullptr, false));
    }

    view.SetMapSource(*source);
    zelm::tiles::TileLoader* loader = view.Loader();
    // Every tile of the picture (and the ring around it the loader fetches) kept decoded until it
    // is drawn, however large the picture: 256 x 256 pixels of 4 bytes each, room for twice that.
    const qint64 ring = 4 * static_cast<qint64>(std::sqrt(static_cast<double>(view.TilesInView()))) + 4;
    loader->setMemoryBytes(std::max<qint64>(qint64{96} << 20, (view.TilesInView() + ring) * (qint64{256} << 10) * 2));
    view.LoadTilesInView();
    if (!loader->isIdle()) {
        // The tiles in view, as long as they take within the bound.
        QEventLoop loop;
        QObject::connect(loader, &zelm::tiles::TileLoader::idle, &loop, &QEventLoop::quit);
        QTimer::singleShot(TileWaitMs(), &loop, &QEventLoop::quit);
        loop.exec();
    }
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

// The tiles the heights need may not all arrive in time: what the run has is written, and said.
int WriteWithHeights(const zelm::cli::ListOptions& options)
{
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

    // Every file read first, so that the tiles of all of them are counted, and fetched, together.
    std::vector<zelm::cli::PreparedTrack> tracks;
    std::vector<std::vector<std::optional<zelm::geo::Position>>> positions;
    std::vector<zelm::geo::Position> all;
    for (const std::string& path : options.files) {
        zelm::cli::PreparedTrack prepared;
        prepared.path = path;
        prepared.track = zelm::cli::ReadInput(path);
        std::vector<std::optional<zelm::geo::Position>> places;
        if (prepared.track.Listed()) {
            // Positions after the track's datum, as every format writes them.
            zelm::geo::TrackShape shape(tokyo ? &*tokyo : nullptr, false);
            const zelm::track::Track& t = prepared.track;
            for (std::uint32_t n = 0; n < t.records.size(); ++n) {
                const zelm::geo::PlacedPoint placed = shape.Place(t.records[n], t.Kind(n));
                places.push_back(placed.isPlace ? std::optional(placed.position) : std::nullopt);
                if (placed.isPlace)
                    all.push_back(placed.position);
            }
        }
        prepared.heights.assign(places.size(), std::nan(""));
        positions.push_back(std::move(places));
        tracks.push_back(std::move(prepared));
    }

    // A server is not asked for more tiles than allowed; a local file is read whatever it takes.
    const qsizetype needed = zelm::tiles::ElevationTilesFor(chain.front(), all).size();
    const int bound = options.elevationTiles.value_or(zelm::cli::kDefaultElevationTiles);
    if (chain.front().kind == zelm::tiles::SourceKind::TileJson && needed > bound) {
        Say(zelm::cli::WithCount(P_("the heights need %u tile of ", "the heights need %u tiles of ",
                                    static_cast<unsigned>(needed)),
                                 static_cast<unsigned>(needed)) +
            "'" + zelm::text::Printable(*options.elevation) + "'" + _("; --elevation-tiles=") +
            std::to_string(needed) + _(" lets them be fetched"));
        return zelm::cli::kExitFailed;
    }

    zelm::tiles::TileCache cache(zelm::tiles::TileCache::DefaultRoot());
    zelm::tiles::ElevationLoader loader(&cache);
    loader.setSources(chain);
    // The bound counts every tile asked of a server, the fallbacks' too.
    loader.setServerTileBudget(bound);
    QObject::connect(&loader, &zelm::tiles::ElevationLoader::heightsReady,
                     [&tracks](quint64 job, std::vector<double> heights) { tracks[job].heights = std::move(heights); });
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (!positions[i].empty())
            loader.request(i, positions[i]);
    if (!loader.isIdle()) {
        QEventLoop loop;
        QObject::connect(&loader, &zelm::tiles::ElevationLoader::idle, &loop, &QEventLoop::quit);
        QTimer::singleShot(TileWaitMs(), &loop, &QEventLoop::quit);
        loop.exec();
    }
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
    std::size_t placed = 0, high = 0;
    for (std::size_t i = 0; i < positions.size(); ++i)
        for (std::size_t k = 0; k < positions[i].size(); ++k)
            if (positions[i][k]) {
                ++placed;
                high += std::isnan(tracks[i].heights[k]) ? 0 : 1;
            }
    const bool none = placed > 0 && high == 0;
    if (none || !loader.isIdle() || loader.tilesFailed() > 0) {
        std::string line = none ? _("no point has a height") : _("some heights are missing");
        const QString why = loader.status();
        if (!why.isEmpty())
            line += " (" + zelm::text::Printable(why.toStdString()) + ")";
        else if (!loader.isIdle())
            line += _(" (no answer in time: ZELM_TILE_WAIT)");
        else if (none)
            line += " ('" + zelm::text::Printable(*options.elevation) + "'" + _(" has no data there)");
        Say(line + (none ? _("; the document is written without heights") : _("; those points have no height")));
    }
    // A run that was asked for heights and has none failed, whatever it wrote.
    const int written = zelm::cli::RunPreparedConversion(options, tracks);
    return none && written == zelm::cli::kExitListed ? zelm::cli::kExitFailed : written;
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
    if (argc >= 2 && std::string_view(argv[1]) == "--heights") {
        // zelm-list's own command line follows, as parsed and checked there.
        const zelm::cli::ListOptions options = zelm::cli::ParseListOptions(argc - 1, argv + 1);
        if (!options.error.empty() || !options.elevation) {
            Say(_("zelm-maps is started by zelm-list; run zelm-list --help"));
            return zelm::cli::kExitUsage;
        }
        return WriteWithHeights(options);
    }
    PictureRequest request;
    if (!ParseRequest(argc, argv, request)) {
        Say(_("zelm-maps is started by zelm-list; run zelm-list --help"));
        return zelm::cli::kExitUsage;
    }
    return DrawPicture(request);
}
