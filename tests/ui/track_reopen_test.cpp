// A folder opened again through the archive's catalogue: the rows come from the catalogue and
// match those of files read whole, a changed file is read again, and a summary row becomes whole
// when its track is asked for.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/content_key.h"
#include "tests/support/map_window_support.h"
#include "tests/support/trc_fixture.h"
#include "ui/edit/edit_commands.h"
#include "ui/edit/track_editor.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/panels/track_list_panel.h"
#include "catalogue/datum_memory.h"
#include "ui/tracks/track_export.h"
#include "ui/tracks/track_search.h"
#include "ui/tracks/track_loader.h"
#include "ui/tracks/track_store.h"
#include "ui/tracks/track_summary.h"

using namespace zelm;
using namespace zelm::ui;

using zelm::test::Native;

namespace {

// A loop of `points` records around (lat, lon), with `noFix` records without a fix in the middle
// and the header's count `short` records past what the file holds.
void WriteLoop(const QString& path, const char* name, int points, double lat, double lon, int noFix = 0,
               int missing = 0)
{
    test::TrackBytes bytes;
    bytes.Name(name).DateTime(1998, 5, 3, 10, 20, 30);
    for (int i = 0; i < points; ++i) {
        if (i == points / 2) {
            for (int k = 0; k < noFix; ++k)
                bytes.Point(0, 0);
        }
        const double a = 2 * std::numbers::pi * i / points;
        bytes.PointAt(lat + 0.004 * std::sin(a), lon + 0.006 * std::cos(a));
    }
    bytes.CountRecords();
    if (missing > 0)
        bytes.Count(static_cast<std::uint16_t>(points + noFix + missing));
    if (!test::WriteTrackFile(Native(path), bytes.Bytes()))
        qFatal("cannot write %s", qPrintable(path));
}

// Loads paths into the store and waits for the load and its conversions.
void Load(TrackLoader& loader, TrackStore& store, const std::vector<QString>& paths)
{
    std::vector<std::string> native;
    for (const QString& p : paths)
        native.push_back(Native(p));
    QSignalSpy idle(&loader, &TrackLoader::Idle);
    loader.Open(native);
    QVERIFY(idle.wait(20000));
    store.WaitForConversions();
}

}  // namespace

class TrackReopenTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void aFolderOpenedAgainGivesTheRowsOfItsFilesReadWhole();
    void aChangedFileIsReadAgainAndTheOthersAreNot();
    void askingForASummaryRowsTrackReadsItWhole();
    void aSummaryRowFollowsItsDatum();
    void aSummaryRowTakesTheDatumRememberedForItsContent();
    void aFileGoneSinceItWasListedIsAFailureWhenReadWhole();
    void aSummaryRowIsExportedAsItsFileReadWhole();
    void aSummaryRowIsFoundByItsDate();
    void summaryRowsAreFoundWhereTheirWholeTracksAre();
    void aJoinWithASummaryRowChangesNothing();
    void theMapWindowReadsATrackWholeOnlyWhenItIsNeeded();
    void aFirstReadingGivesItsRowsInBatchesAsTheCatalogueIsWritten();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString folder_;
    std::string catalogue_;
};

void TrackReopenTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    folder_ = dir_->filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(folder_ + QStringLiteral("/sub")));
    catalogue_ = Native(dir_->filePath(QStringLiteral("cache/catalogue.sqlite")));
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("cache"))));
    WriteLoop(folder_ + QStringLiteral("/A0001.TRC"), "HAKONE", 300, 35.23, 139.02);
    WriteLoop(folder_ + QStringLiteral("/sub/A0002.TRC"), "NIKKO", 120, 36.75, 139.60, 7, 5);
    // A track file whose header claims records it lacks entirely, and a file named as a track
    // without the signature: one listed with its problem, the other passed over and counted.
    WriteLoop(folder_ + QStringLiteral("/sub/A0003.TRC"), "", 0, 0, 0, 0, 40);
    QFile foreign(folder_ + QStringLiteral("/notes.trc"));
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write("not a track file at all");
}

void TrackReopenTest::aFirstReadingGivesItsRowsInBatchesAsTheCatalogueIsWritten()
{
    // Enough files for several of the catalogue's batches.
    const QString many = dir_->filePath(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(many));
    constexpr int kFiles = 1200;
    for (int i = 0; i < kFiles; ++i)
        WriteLoop(many + QStringLiteral("/W%1.TRC").arg(i, 4, 10, QLatin1Char('0')), "WALK", 40, 35 + i * 0.001, 139);
    TrackStore plainStore, store;
    TrackLoader plain(&plainStore, nullptr), loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    int batches = 0, whileFinding = 0;
    std::size_t firstBatch = 0;
    connect(&store, &TrackStore::Appended, this, [&](const std::vector<std::uint64_t>& ids) {
        ++batches;
        if (batches == 1)
            firstBatch = ids.size();
        whileFinding += loader.Finding() ? 1 : 0;
    });
    QSignalSpy finished(&loader, &TrackLoader::Finished);
    Load(plain, plainStore, {many});
    Load(loader, store, {many});
    // Rows came while the files were still being read into the catalogue, a batch at a time.
    QVERIFY2(whileFinding >= 1, qPrintable(QStringLiteral("%1 batches").arg(batches)));
    QVERIFY(firstBatch > 0 && firstBatch < static_cast<std::size_t>(kFiles));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), kFiles);
    // The same rows, in the same order, as a plain reading gives, each once.
    QCOMPARE(store.Count(), plainStore.Count());
    for (std::size_t i = 0; i < store.Count(); ++i) {
        QVERIFY(store.At(i).Summary());
        QCOMPARE(store.At(i).file, plainStore.At(i).file);
        QCOMPARE(store.At(i).points, plainStore.At(i).points);
    }
    // Opened again, nothing is new: the rows already there are counted, none is added.
    std::vector<int> already;
    connect(&loader, &TrackLoader::AlreadyListed, this,
            [&](const std::vector<std::uint64_t>&, int count) { already.push_back(count); });
    Load(loader, store, {many});
    QCOMPARE(store.Count(), plainStore.Count());
    QCOMPARE(already, std::vector<int>{kFiles});
}

void TrackReopenTest::aFolderOpenedAgainGivesTheRowsOfItsFilesReadWhole()
{
    TrackStore plainStore, firstStore, againStore;
    TrackLoader plain(&plainStore, nullptr);
    TrackLoader first(&firstStore, nullptr), again(&againStore, nullptr);
    first.SetCatalogue(catalogue_);
    again.SetCatalogue(catalogue_);
    Load(plain, plainStore, {folder_});
    Load(first, firstStore, {folder_});
    QCOMPARE(first.CatalogueReport().read, std::size_t{3});
    Load(again, againStore, {folder_});
    QCOMPARE(again.CatalogueReport().read, std::size_t{0});
    QCOMPARE(again.CatalogueReport().unchanged, std::size_t{4});
    QCOMPARE(again.Skipped().size(), plain.Skipped().size());
    QCOMPARE(again.Skipped().size(), 1);

    QCOMPARE(plainStore.Count(), std::size_t{3});
    for (const TrackStore* store : {&firstStore, &againStore}) {
        QCOMPARE(store->Count(), plainStore.Count());
        for (std::size_t i = 0; i < plainStore.Count(); ++i) {
            const TrackRow& want = plainStore.At(i);
            const TrackRow& got = store->At(i);
            QCOMPARE(got.file, want.file);
            QCOMPARE(got.name, want.name);
            QCOMPARE(got.time, want.time);
            QCOMPARE(got.points, want.points);
            QCOMPARE(got.leftOut, want.leftOut);
            QCOMPARE(got.noFix, want.noFix);
            QCOMPARE(got.problem, want.problem);
            QCOMPARE(got.onMap, want.onMap);
            QCOMPARE(got.contentKey, want.contentKey);
            QCOMPARE(got.lengthKm.has_value(), want.lengthKm.has_value());
            if (want.lengthKm)
                QVERIFY2(std::abs(*got.lengthKm - *want.lengthKm) < 1e-5, qPrintable(got.file));  // 1 cm
            // Drawn from the simplified line, which keeps a point every arc-second: its bounds are
            // the track's within that.
            QVERIFY(got.Summary());
            QVERIFY(!got.geometry.places);
            QCOMPARE(got.geometry.map->stats.bounds.has_value(), want.geometry.map->stats.bounds.has_value());
            if (want.geometry.map->stats.bounds) {
                const geo::BoundingBox& a = *got.geometry.map->stats.bounds;
                const geo::BoundingBox& b = *want.geometry.map->stats.bounds;
                QVERIFY(std::abs(a.min.latitude - b.min.latitude) < 1.0 / 3600);
                QVERIFY(std::abs(a.max.longitude - b.max.longitude) < 1.0 / 3600);
                QCOMPARE(got.geometry.map->segments.size(), want.geometry.map->segments.size());
            }
        }
    }
}

void TrackReopenTest::aChangedFileIsReadAgainAndTheOthersAreNot()
{
    {
        TrackStore store;
        TrackLoader loader(&store, nullptr);
        loader.SetCatalogue(catalogue_);
        Load(loader, store, {folder_});
    }
    const QString changed = folder_ + QStringLiteral("/A0001.TRC");
    WriteLoop(changed, "OWAKUDANI", 90, 35.24, 139.02);
    QFile file(changed);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // A later modification time, whatever the clock's grain.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();

    TrackStore store;
    TrackLoader loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    Load(loader, store, {folder_});
    QCOMPARE(loader.CatalogueReport().read, std::size_t{1});
    QCOMPARE(loader.CatalogueReport().unchanged, std::size_t{3});
    QCOMPARE(store.Count(), std::size_t{3});
    QCOMPARE(store.At(0).name, QStringLiteral("OWAKUDANI"));
    QCOMPARE(store.At(0).points, 90u);
    QVERIFY(store.At(0).Summary());
}

void TrackReopenTest::askingForASummaryRowsTrackReadsItWhole()
{
    TrackStore store;
    TrackLoader loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    Load(loader, store, {folder_});
    const std::uint64_t hakone = store.At(0).id;
    const std::uint64_t nikko = store.At(1).id;
    store.SetShown(nikko, false);
    QVERIFY(store.At(1).Summary());
    QVERIFY(store.At(1).track->records.empty());
    // An edit made from the stub is refused: the row keeps its summary.
    store.SetTrack(nikko, std::make_shared<track::Track>(*store.At(1).track), +1);
    QVERIFY(store.At(1).Summary());
    QVERIFY(!store.At(1).Edited());

    // Picking reads the track whole, once however often it is asked for.
    QSignalSpy loaded(&store, &TrackStore::TracksLoaded);
    store.SetPicked({nikko});
    store.EnsureLoaded({nikko, nikko});
    QVERIFY(store.LoadingWhole(nikko));
    store.WaitForConversions();
    QCOMPARE(loaded.count(), 1);
    const TrackRow& row = *store.Find(nikko);
    QVERIFY(!row.Summary());
    QVERIFY(!store.LoadingWhole(nikko));
    QCOMPARE(row.track->wholeRecords, 127u);  // 120 places and 7 without a fix
    QCOMPARE(row.points, 132u);
    QCOMPARE(row.noFix, 7u);
    QVERIFY(row.geometry.IsPlace(0));
    QVERIFY(!row.geometry.IsPlace(60));  // the first record without a fix
    QCOMPARE(row.geometry.along->size(), row.track->records.size());
    // What the user set on the row stays; nothing counts as an edit.
    QVERIFY(!row.shown);
    QVERIFY(row.picked);
    QVERIFY(!row.Edited());
    QCOMPARE(store.IndexOf(nikko), std::optional<std::size_t>{1});
    // The others stay summaries; asking for a whole row again reads nothing.
    QVERIFY(store.Find(hakone)->Summary());
    store.EnsureLoaded({nikko});
    QVERIFY(!store.LoadingWhole(nikko));
}

void TrackReopenTest::aSummaryRowFollowsItsDatum()
{
    TrackStore store;
    TrackLoader loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    Load(loader, store, {folder_});
    const std::uint64_t id = store.At(0).id;
    const geo::Position recorded = store.At(0).geometry.map->segments.front().front();
    store.SetDatum({id}, geo::Datum::Tokyo);
    store.WaitForConversions();
    const TrackRow& row = *store.Find(id);
    if (!row.geometry.error.isEmpty())
        QSKIP("PROJ cannot convert from the Tokyo datum here");
    QVERIFY(row.Summary());
    QCOMPARE(row.geometry.datum, geo::Datum::Tokyo);
    QVERIFY(!row.geometry.places);
    // Near Hakone the Tokyo datum lies some 400 m off WGS84.
    const geo::Position shifted = row.geometry.map->segments.front().front();
    const double north = (shifted.latitude - recorded.latitude) * 111000;
    const double east = (shifted.longitude - recorded.longitude) * 91000;
    QVERIFY2(std::hypot(north, east) > 300 && std::hypot(north, east) < 600, qPrintable(QString::number(north)));

    // Read whole while in the Tokyo datum: its places are shifted as its line was.
    store.EnsureLoaded({id});
    store.WaitForConversions();
    const TrackRow& whole = *store.Find(id);
    QVERIFY(!whole.Summary());
    QCOMPARE(whole.geometry.datum, geo::Datum::Tokyo);
    QVERIFY(std::abs((*whole.geometry.places)[0].latitude - shifted.latitude) < 1e-9);
}

void TrackReopenTest::aSummaryRowTakesTheDatumRememberedForItsContent()
{
    {
        TrackStore store;
        TrackLoader loader(&store, nullptr);
        loader.SetCatalogue(catalogue_);
        Load(loader, store, {folder_});
    }
    auto memory = std::make_shared<catalogue::DatumMemory>(dir_->filePath(QStringLiteral("datums")).toStdString());
    const std::string key = catalogue::ContentKeyOfFile(Native(folder_ + QStringLiteral("/sub/A0002.TRC")));
    QVERIFY(!key.empty());
    memory->Remember(key, geo::Datum::Tokyo);
    TrackStore store;
    TrackLoader loader(&store, memory);
    loader.SetCatalogue(catalogue_);
    Load(loader, store, {folder_});
    QCOMPARE(loader.CatalogueReport().read, std::size_t{0});
    QVERIFY(store.At(1).Summary());
    QCOMPARE(store.At(1).datum, geo::Datum::Tokyo);
    QCOMPARE(store.At(0).datum, geo::Datum::Wgs84);
}

void TrackReopenTest::aFileGoneSinceItWasListedIsAFailureWhenReadWhole()
{
    TrackStore store;
    TrackLoader loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    Load(loader, store, {folder_});
    const std::uint64_t id = store.At(0).id;
    QVERIFY(store.At(0).onMap);
    QVERIFY(QFile::remove(folder_ + QStringLiteral("/A0001.TRC")));
    store.EnsureLoaded({id});
    store.WaitForConversions();
    const TrackRow& row = *store.Find(id);
    QVERIFY(!row.Summary());
    QVERIFY(!row.onMap);
    QVERIFY(!row.track->Listed());
    QVERIFY(!row.problem.isEmpty());
}

void TrackReopenTest::aSummaryRowIsExportedAsItsFileReadWhole()
{
    TrackStore plainStore, store;
    TrackLoader plain(&plainStore, nullptr), loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    Load(plain, plainStore, {folder_});
    Load(loader, store, {folder_});
    QVERIFY(store.At(1).Summary());
    const QString want = dir_->filePath(QStringLiteral("whole.gpx"));
    const QString got = dir_->filePath(QStringLiteral("summary.gpx"));
    QCOMPARE(ExportTracks({{plainStore.At(1).track, geo::Datum::Wgs84, false, nullptr}}, ExportFormatNamed("gpx"), want), QString());
    QCOMPARE(ExportTracks({{store.At(1).track, geo::Datum::Wgs84, true, nullptr}}, ExportFormatNamed("gpx"), got), QString());
    QFile a(want), b(got);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray wholeBytes = a.readAll();
    QVERIFY(wholeBytes.count("<trkpt") == 120);
    QCOMPARE(b.readAll(), wholeBytes);

    // A file gone meanwhile fails the export, which leaves nothing behind.
    QVERIFY(QFile::remove(folder_ + QStringLiteral("/sub/A0002.TRC")));
    const QString gone = dir_->filePath(QStringLiteral("gone.gpx"));
    QVERIFY(!ExportTracks({{store.At(1).track, geo::Datum::Wgs84, true, nullptr}}, ExportFormatNamed("gpx"), gone).isEmpty());
    QVERIFY(!QFile::exists(gone));
}

void TrackReopenTest::aSummaryRowIsFoundByItsDate()
{
    TrackStore store;
    TrackLoader loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    Load(loader, store, {folder_});
    const TrackRow& row = store.At(0);
    QVERIFY(row.Summary());
    QCOMPARE(row.summary->day, 19980503);
    QVERIFY(row.summary->id != 0);
    struct Case {
        std::optional<int> since, until;
        bool found;
    };
    for (const Case& c : {Case{19980503, 19980503, true}, Case{19980504, std::nullopt, false},
                          Case{std::nullopt, 19980502, false}, Case{19980101, 19981231, true}}) {
        TrackSearch search;
        search.since = c.since;
        search.until = c.until;
        QCOMPARE(Matches(row, search), c.found);
    }
}

void TrackReopenTest::summaryRowsAreFoundWhereTheirWholeTracksAre()
{
    TrackStore plainStore, store;
    TrackLoader plain(&plainStore, nullptr), loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    Load(plain, plainStore, {folder_});
    Load(loader, store, {folder_});
    std::vector<const TrackRow*> rows;
    for (const TrackRow& row : store.Rows())
        rows.push_back(&row);
    // The HAKONE loop runs 444 m north and south of its centre and 545 m east and west.
    struct Case {
        double lat, lon, metres;
        bool hakone;
    };
    const Case cases[] = {
        {35.23, 139.02, 100, false},        // the centre of the ring: nothing within 100 m
        {35.23, 139.02, 600, true},         // the whole ring within 600 m
        {35.234, 139.02, 30, true},         // its northernmost point
        {35.2346, 139.02, 30, false},       // 67 m north of it
        {35.23, 139.0261, 20, true},        // just past the easternmost point, within 20 m
    };
    for (const Case& c : cases) {
        TrackSearch search;
        search.near = catalogue::NearPlace{{c.lat, c.lon}, c.metres};
        const std::optional<std::vector<bool>> found = MatchSummaries(catalogue_, rows, search);
        QVERIFY(found);
        QCOMPARE(found->size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            QCOMPARE(bool((*found)[i]), Matches(plainStore.At(i), search));
        QCOMPARE(bool((*found)[0]), c.hakone);
    }
    TrackSearch box;
    box.within = catalogue::LatLonBox{35.2335, 139.0, 35.25, 139.05};
    const std::optional<std::vector<bool>> inBox = MatchSummaries(catalogue_, rows, box);
    QVERIFY(inBox && (*inBox)[0] && !(*inBox)[1]);
    QVERIFY(Matches(plainStore.At(0), box));

    // A prefecture (検索 → 場所を入力… with its name): the summary rows, from the catalogue's
    // pieces, as the tracks read whole. HAKONE is in Kanagawa (14), NIKKO in Tochigi (9).
    const struct {
        int code;
        bool hakone, nikko;
    } prefectures[] = {{14, true, false}, {9, false, true}, {13, false, false}};
    for (const auto& p : prefectures) {
        TrackSearch search;
        search.prefecture = p.code;
        const std::optional<std::vector<bool>> found = MatchSummaries(catalogue_, rows, search);
        QVERIFY(found);
        QCOMPARE(found->size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            QCOMPARE(bool((*found)[i]), Matches(plainStore.At(i), search));
        QCOMPARE(bool((*found)[0]), p.hakone);
        QCOMPARE(bool((*found)[1]), p.nikko);
    }
}

void TrackReopenTest::aJoinWithASummaryRowChangesNothing()
{
    TrackStore store;
    TrackLoader loader(&store, nullptr);
    loader.SetCatalogue(catalogue_);
    Load(loader, store, {folder_});
    const std::uint64_t head = store.At(0).id, tail = store.At(1).id;
    store.EnsureLoaded({head});
    store.WaitForConversions();
    QVERIFY(!store.Find(head)->Summary() && store.Find(tail)->Summary());
    JoinCommand join(&store, {head, tail});
    join.redo();
    QCOMPARE(store.Count(), std::size_t{3});
    QVERIFY(!store.Find(head)->Edited());
    QCOMPARE(store.Find(head)->track->wholeRecords, 300u);
}

// The window itself, over the catalogue: a folder is listed and drawn from it, pointing at a
// track reads that one file (and then inspects its points), an edit of a track not yet read reads
// it and asks to be made again, and the clean-up view says what it has not examined.
void TrackReopenTest::theMapWindowReadsATrackWholeOnlyWhenItIsNeeded()
{
    // Three more loops around HAKONE's, to be drawn from the catalogue beside it.
    for (int k = 1; k <= 3; ++k) {
        const std::string name = "LOOP" + std::to_string(k);
        WriteLoop(folder_ + QStringLiteral("/B000%1.TRC").arg(k), name.c_str(), 200 + 50 * k, 35.23 + 0.003 * k,
                  139.02 + 0.005 * k);
    }
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    TrackMapWindow map;
    map.UseCatalogue(catalogue_);
    map.resize(900, 700);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    const auto open = [&map](const std::string& folder) {
        QSignalSpy finished(&map, &TrackMapWindow::LoadingFinished);
        map.OpenPaths({folder});
        QVERIFY(finished.wait(20000));
        map.Store()->WaitForConversions();
    };
    open(Native(folder_));
    const auto rowNamed = [&map](const char* name) -> const TrackRow* {
        for (const TrackRow& row : map.Store()->Rows()) {
            if (row.name == QLatin1String(name))
                return &row;
        }
        return nullptr;
    };
    QVERIFY(rowNamed("HAKONE") != nullptr && rowNamed("NIKKO") != nullptr);
    QVERIFY(rowNamed("HAKONE")->Summary());
    QVERIFY(rowNamed("NIKKO")->Summary());
    const std::uint64_t hakone = rowNamed("HAKONE")->id, nikko = rowNamed("NIKKO")->id;

    // Pointing beside a leg of HAKONE's simplified line, away from its corners: the line is found
    // and only its file is read; then its records are inspected.
    map.View()->FitTracks({hakone});
    QTest::qWait(50);
    const std::vector<geo::Position>& line = rowNamed("HAKONE")->summary->simplified.points;
    QVERIFY(line.size() > 4);
    const map::DevicePoint a = map.View()->Scene().ToDevice(line[2]), b = map.View()->Scene().ToDevice(line[3]);
    const QPointF between((a.x + b.x) / 2 + 2, (a.y + b.y) / 2 + 1);
    QSignalSpy loaded(map.Store(), &TrackStore::TracksLoaded);
    QVERIFY(map.InspectAt(between).contains(QStringLiteral("読み込み中")));
    QVERIFY(loaded.count() > 0 || loaded.wait(5000));
    map.Store()->WaitForConversions();
    QVERIFY(!rowNamed("HAKONE")->Summary());
    QCOMPARE(rowNamed("HAKONE")->track->records.size(), std::size_t{300});
    QVERIFY(rowNamed("NIKKO")->Summary());
    // The simplified line's corners are records of the track.
    const QString inspected = map.InspectAt({a.x + 2, a.y + 1});
    // The view fitted to the track stays where it was: the summary's bounds are the whole track's.
    const map::DevicePoint now = map.View()->Scene().ToDevice(line[2]);
    QVERIFY(std::abs(now.x - a.x) < 0.5 && std::abs(now.y - a.y) < 0.5);
    QVERIFY2(inspected.contains(QStringLiteral(" / 300")), qPrintable(inspected));
    // Far from every line, nothing is found and nothing read.
    QVERIFY(map.InspectAt({2, 2}).isEmpty());
    QVERIFY(rowNamed("NIKKO")->Summary());

    // The archive as drawn: HAKONE read whole and picked, the others from their simplified lines.
    if (const QByteArray shot = qgetenv("ZELM_REOPEN_SCREENSHOT"); !shot.isEmpty()) {
        map.ListPanel()->SelectId(hakone);
        map.View()->FitTracks({hakone, rowNamed("LOOP3")->id});
        map.statusBar()->showMessage(inspected);
        QTest::qWait(200);
        QVERIFY(map.grab().save(QFile::decodeName(shot)));
    }

    // The clean-up view examines what has been read, and says how many it has not.
    map.Cleanup()->show();
    QSignalSpy examined(map.Cleanup(), &CleanupPanel::Examined);
    QVERIFY(examined.wait(5000));
    QVERIFY2(map.Cleanup()->Summary()->text().contains(QStringLiteral("未読の 5 本")),
             qPrintable(map.Cleanup()->Summary()->text()));
    QVERIFY(rowNamed("NIKKO")->Summary());

    // An edit of a track not read yet: refused, its file read, and made when asked again.
    loaded.clear();
    const TrackEditor::Outcome refused = map.Editor()->Reverse({nikko});
    QVERIFY(refused.failed);
    QVERIFY(refused.text.contains(QStringLiteral("読み込んで")));
    QCOMPARE(map.Undo()->count(), 0);
    QVERIFY(loaded.count() > 0 || loaded.wait(5000));
    map.Store()->WaitForConversions();
    const std::vector<track::TrackPoint> before = rowNamed("NIKKO")->track->records;
    QCOMPARE(rowNamed("NIKKO")->track->wholeRecords, 127u);
    const TrackEditor::Outcome reversed = map.Editor()->Reverse({nikko});
    QVERIFY2(!reversed.failed, qPrintable(reversed.text));
    QCOMPARE(rowNamed("NIKKO")->track->records.front().latitude, before[126].latitude);
    QVERIFY(rowNamed("NIKKO")->Edited());

    // Opened again, the folder's rows come from the catalogue once more and nothing is read.
    TrackMapWindow again;
    again.UseCatalogue(catalogue_);
    QSignalSpy finished(&again, &TrackMapWindow::LoadingFinished);
    again.OpenPaths({Native(folder_)});
    QVERIFY(finished.wait(20000));
    QCOMPARE(again.Loader()->CatalogueReport().read, std::size_t{0});
    for (const TrackRow& row : again.Store()->Rows())
        QVERIFY(!row.onMap || row.Summary());
}

QTEST_MAIN(TrackReopenTest)
#include "track_reopen_test.moc"
