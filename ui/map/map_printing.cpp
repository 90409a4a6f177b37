/*
 * Prints the map's tracks or exports them as a PDF. A dialog asks for scale, paper, orientation,
 * page arrangement and margin. Start copies the printed tracks into a hidden view of its own,
 * plans the sheets, gathers each sheet's tiles, and asks that view's loader for all distinct tiles
 * at once. TilesArrived moves the progress bar as tiles come. TilesDone runs once the loader
 * settles idle, or at once when no tile is needed; it counts each sheet's missing tiles and goes
 * on to Preview or WritePdf. Every run closes through End, which clears busy_ so that Print and
 * ExportPdf work again.
 */
#include "ui/map/map_printing.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <numeric>

#include "map/map_scene.h"
#include "map/print_layout.h"
#include "tiles/tile_loader.h"
#include "ui/map/track_map_view.h"

namespace zelm::ui {
namespace {

// The most tiles of a tile server a print fetches without asking, as zelm-list's --map-tiles.
constexpr int kTilesWithoutAsking = 400;

// The tracks printed: the picked ones when some are, else those shown, copied with their look.
std::vector<map::MapTrack> PrintedTracks(const map::MapScene& scene)
{
    std::vector<map::MapTrack> tracks;
    // A hidden track is left out even when picked; with none picked, every shown track is printed.
    for (const map::MapTrack& track : scene.Tracks())
        if (!track.hidden && (!scene.AnyPicked() || track.picked))
            tracks.push_back(track);
    for (map::MapTrack& track : tracks)
        track.picked = false;  // printed alike, none fainter
    return tracks;
}

}  // namespace

// Returns nothing when the dialog is cancelled. Each box starts at what `last` held, and falls
// back to its first item when that is not found.
std::optional<PrintSettings> AskPrintSettings(QWidget* parent, const PrintSettings& last)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("印刷の設定"));
    auto* form = new QFormLayout(&dialog);
    auto* scale = new QComboBox(&dialog);
    scale->addItem(QStringLiteral("1 枚に収まる最大の縮尺"), 0);
    for (const int denominator : map::kFitScales)
        scale->addItem(QString::fromStdString(map::ScaleText(denominator)), denominator);
    // With no denominator remembered, value_or(0) finds the fit item; an unknown denominator gives
    // -1, which max turns into 0, the fit item too.
    scale->setCurrentIndex(std::max(0, scale->findData(last.denominator.value_or(0))));
    form->addRow(QStringLiteral("縮尺(&S)"), scale);
    auto* paper = new QComboBox(&dialog);
    for (const map::PaperName& p : map::kPapers)
        paper->addItem(QString::fromLatin1(p.name.data(), static_cast<qsizetype>(p.name.size())));
    paper->setCurrentText(QString::fromStdString(last.paper.name));
    form->addRow(QStringLiteral("用紙(&P)"), paper);
    auto* orientation = new QComboBox(&dialog);
    orientation->addItem(QStringLiteral("軌跡に合わせる"), static_cast<int>(map::Paper::Orientation::Either));
    orientation->addItem(QStringLiteral("縦"), static_cast<int>(map::Paper::Orientation::Portrait));
    orientation->addItem(QStringLiteral("横"), static_cast<int>(map::Paper::Orientation::Landscape));
    orientation->setCurrentIndex(std::max(0, orientation->findData(static_cast<int>(last.paper.orientation))));
    form->addRow(QStringLiteral("向き(&O)"), orientation);
    auto* pages = new QComboBox(&dialog);
    pages->addItem(QStringLiteral("軌跡に沿って並べる"), static_cast<int>(map::PageMode::Route));
    pages->addItem(QStringLiteral("格子状に並べる"), static_cast<int>(map::PageMode::Grid));
    // Only Grid is picked out; any other remembered mode shows the route item.
    pages->setCurrentIndex(last.mode == map::PageMode::Grid ? 1 : 0);
    form->addRow(QStringLiteral("複数ページ(&G)"), pages);
    auto* margin = new QDoubleSpinBox(&dialog);
    margin->setRange(0, 30);
    margin->setSuffix(QStringLiteral(" mm"));
    margin->setValue(last.marginMm);
    form->addRow(QStringLiteral("余白(&M)"), margin);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    PrintSettings settings;
    // A name ParsePaper cannot read keeps the default paper. The orientation is set afterwards, so
    // the chosen one holds whatever the parsed paper carried.
    settings.paper = map::ParsePaper(paper->currentText().toStdString()).value_or(settings.paper);
    settings.paper.orientation = static_cast<map::Paper::Orientation>(orientation->currentData().toInt());
    const int denominator = scale->currentData().toInt();
    // The fit item's 0 leaves the denominator unset, so the plan takes the largest scale that fits
    // one sheet.
    if (denominator > 0)
        settings.denominator = denominator;
    settings.mode = static_cast<map::PageMode>(pages->currentData().toInt());
    // The spin box allows up to 30 mm, but the paper's own limit wins when it is smaller.
    settings.marginMm = std::min(margin->value(), map::MaxMargin(settings.paper));
    return settings;
}

MapPrinting::MapPrinting(QWidget* window, TrackMapView& view)
    : QObject(window), window_(window), view_(view), settle_(new QTimer(this))
{
    // The scale used before any settings have been chosen: 1:25000.
    last_.denominator = 25000;
    // The dialogs are reached only through these members, which Print, ExportPdf and Preview call.
    settingsChooser_ = [this](const PrintSettings& last) { return AskPrintSettings(window_, last); };
    fileChooser_ = [this] {
        return QFileDialog::getSaveFileName(window_, QStringLiteral("PDF として書き出し"), QString(),
                                            QStringLiteral("PDF (*.pdf)"), nullptr, QFileDialog::DontUseNativeDialog);
    };
    previewRunner_ = [](QPrintPreviewDialog& dialog) { dialog.exec(); };
    // The loader goes idle once a moment's work is done; it is asked again after the events of
    // that moment, as a tile decoded at once can leave it idle while it still asks for others.
    settle_->setSingleShot(true);
    // A zero interval fires after the events already queued have been handled.
    settle_->setInterval(0);
    connect(settle_, &QTimer::timeout, this, [this] {
        if (busy_ && sheets_ && sheets_->Loader()->isIdle())
            TilesDone();
    });
}

MapPrinting::~MapPrinting() = default;

void MapPrinting::Print()
{
    if (busy_)
        return;
    if (const std::optional<PrintSettings> settings = settingsChooser_(last_))
        Start(Goal::Preview, *settings);
}

void MapPrinting::ExportPdf()
{
    if (busy_)
        return;
    const std::optional<PrintSettings> settings = settingsChooser_(last_);
    if (!settings)
        return;
    path_ = fileChooser_();
    if (path_.isEmpty())
        return;
    // The extension is added only when missing, in any case: "route" becomes "route.pdf", while
    // "Route.PDF" stays as it is.
    if (!path_.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path_ += QStringLiteral(".pdf");
    Start(Goal::Pdf, *settings);
}

void MapPrinting::Start(Goal goal, const PrintSettings& settings)
{
    // Remembered even when the plan turns out empty, so the next dialog opens with these settings.
    last_ = settings;
    goal_ = goal;
    std::vector<map::MapTrack> tracks = PrintedTracks(view_.Scene());
    // Taken before the tracks are moved into the hidden view; the title below needs it.
    const std::size_t count = tracks.size();
    // A view of its own, never shown: its loader fetches the sheets' tiles while the window's
    // goes on with the window's.
    sheets_ = std::make_unique<TrackMapView>();
    sheets_->setAttribute(Qt::WA_DontShowOnScreen);
    // Printed on white with near-black text, keeping the window's highlight so the newest track
    // keeps its colour.
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Text, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Highlight, view_.palette().color(QPalette::Highlight));
    sheets_->setPalette(palette);
    sheets_->AddTracks(std::move(tracks));
    plan_ = PlanPrint(sheets_->Scene(), settings);
    if (plan_.sheets.empty()) {
        sheets_.reset();
        return End(QStringLiteral("印刷する位置のある軌跡がありません"));
    }
    texts_ = {};
    texts_.title = count == 1 ? QString::fromStdString(sheets_->Scene().Tracks().front().name)
                              : QStringLiteral("%1 本の軌跡").arg(count);
    texts_.datum = QStringLiteral("測地系 WGS84");
    const tiles::MapSource& source = view_.MapSource();
    texts_.credit = PrintCredit(source);

    // A tile shared by two sheets appears in both sheets' lists but only once in `all`, in the
    // order first met.
    wanted_.assign(plan_.sheets.size(), {});
    missing_.assign(plan_.sheets.size(), 0);
    QList<tiles::TileKey> all;
    QSet<tiles::TileKey> seen;
    for (std::size_t k = 0; k < plan_.sheets.size(); ++k) {
        for (const map::TileId& tile : SheetTiles(FrameOf(plan_, k, source), source)) {
            wanted_[k].push_back(tile);
            if (!seen.contains(tile)) {
                seen.insert(tile);
                all.push_back(tile);
            }
        }
    }
    tileCount_ = all.size();
    busy_ = true;
    // busy_ is set first, because TilesDone does nothing while it is false.
    if (all.isEmpty())
        return TilesDone();
    // Only a TileJson source asks, and only above the limit: 401 tiles asks, 400 does not.
    if (source.kind == tiles::SourceKind::TileJson && tileCount_ > kTilesWithoutAsking) {
        const auto answer = QMessageBox::question(
            window_, QStringLiteral("印刷"),
            QStringLiteral("この印刷には地図タイルが %1 枚要ります（%2 ページ）。サーバーから取り寄せますか？")
                .arg(tileCount_)
                .arg(plan_.sheets.size()));
        if (answer != QMessageBox::Yes)
            return Cancel();
    }
    sheets_->SetMapSource(source);
    tiles::TileLoader* loader = sheets_->Loader();
    // Every sheet's tiles at once, decoded, until the pages are drawn.
    loader->setMemoryBytes(std::max<qint64>(qint64{96} << 20, tileCount_ * (qint64{256} << 10) * 2));
    connect(loader, &tiles::TileLoader::tileReady, this, &MapPrinting::TilesArrived);
    connect(loader, &tiles::TileLoader::tileFailed, this, &MapPrinting::TilesArrived);
    // Each idle restarts the zero timer, whose timeout checks the loader again.
    connect(loader, &tiles::TileLoader::idle, settle_, qOverload<>(&QTimer::start));
    progress_ = new QProgressDialog(QStringLiteral("地図タイルを取り寄せています…"), QStringLiteral("中止"), 0,
                                    static_cast<int>(tileCount_), window_);
    progress_->setWindowTitle(goal_ == Goal::Preview ? QStringLiteral("印刷") : QStringLiteral("PDF として書き出し"));
    progress_->setWindowModality(Qt::WindowModal);
    // A fetch done within 300 ms shows no dialog.
    progress_->setMinimumDuration(300);
    connect(progress_, &QProgressDialog::canceled, this, &MapPrinting::Cancel);
    loader->setWantedTiles(all);
    // Started now as well, so the idle check runs even if no idle signal follows the request.
    settle_->start();
}

// Counts distinct tiles that have an image. It stops one short of the maximum, since a
// QProgressDialog reaching its maximum resets and closes by default.
void MapPrinting::TilesArrived()
{
    if (!busy_ || !sheets_ || !progress_)
        return;
    int have = 0;
    QSet<tiles::TileKey> counted;
    for (const QList<tiles::TileKey>& sheet : wanted_)
        for (const tiles::TileKey& key : sheet)
            if (!counted.contains(key)) {
                counted.insert(key);
                have += sheets_->Loader()->image(key).isNull() ? 0 : 1;
            }
    progress_->setValue(std::min(have, progress_->maximum() - 1));
}

void MapPrinting::TilesDone()
{
    if (!busy_ || !sheets_)
        return;
    if (progress_) {
        // Disconnected first, so the dialog's closing cannot emit canceled into Cancel.
        progress_->disconnect(this);
        progress_->deleteLater();
    }
    int missing = 0;
    // Missing tiles are counted per sheet: a tile shared by two sheets and not fetched counts once
    // on each.
    for (std::size_t k = 0; k < wanted_.size(); ++k) {
        missing_[k] = 0;
        for (const tiles::TileKey& key : std::as_const(wanted_[k]))
            missing_[k] += sheets_->Loader()->image(key).isNull() ? 1 : 0;
        missing += missing_[k];
    }
    // No further tile signals reach TilesArrived once the pages are being made.
    sheets_->Loader()->disconnect(this);
    if (goal_ == Goal::Preview)
        Preview();
    else
        WritePdf();
}

void MapPrinting::Cancel()
{
    if (progress_) {
        progress_->disconnect(this);
        progress_->deleteLater();
    }
    // Dropping the hidden view makes a pending settle timeout, or a late tile, return at their
    // guards.
    sheets_.reset();
    // An empty outcome: a cancelled run reports no message.
    End({});
}

void MapPrinting::Preview()
{
    QPrinter printer(QPrinter::HighResolution);
    // One unit a point, as the PDF: a track's pen is as wide on paper as on screen in points.
    printer.setResolution(72);
    printer.setDocName(texts_.title);
    printer.setPageLayout(SheetPageLayout(plan_, 0));
    QPrintPreviewDialog dialog(&printer, window_);
    dialog.setWindowTitle(QStringLiteral("印刷プレビュー — %1").arg(texts_.title));
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* device) {
        PaintSheets(*device, *sheets_, plan_, texts_, [this](std::size_t k) { return missing_[k]; });
    });
    previewRunner_(dialog);
    // The hidden view lives only until the preview dialog returns, since paintRequested may paint
    // again while it is open.
    sheets_.reset();
    const int missing = std::accumulate(missing_.begin(), missing_.end(), 0);
    End(missing > 0 ? QStringLiteral("%1 ページ（地図タイル %2 枚を取得できず、ページに記しました）")
                          .arg(plan_.sheets.size())
                          .arg(missing)
                    : QStringLiteral("%1 ページ").arg(plan_.sheets.size()));
}

void MapPrinting::WritePdf()
{
    // The PDF is drawn here on the window's thread, before the hidden view is dropped; the counts
    // are taken before the reset, too.
    const QByteArray bytes = SheetsPdf(*sheets_, plan_, texts_, [this](std::size_t k) { return missing_[k]; });
    const int missing = std::accumulate(missing_.begin(), missing_.end(), 0);
    const qsizetype pages = static_cast<qsizetype>(plan_.sheets.size());
    sheets_.reset();
    // Empty bytes are the only failure sign SheetsPdf gives here.
    if (bytes.isEmpty())
        return End(QStringLiteral("PDF を作れませんでした"));
    // Written on a worker: the disk may be slow, the window is not.
    auto* watcher = new QFutureWatcher<QString>(this);
    // The worker hands back an empty string on success, or the file's error text.
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, pages, missing] {
        const QString error = watcher->result();
        watcher->deleteLater();
        if (!error.isEmpty())
            return End(QStringLiteral("PDF を書けませんでした: %1 (%2)").arg(path_, error));
        End(QStringLiteral("PDF を書き出しました: %1（%2 ページ%3）")
                .arg(path_)
                .arg(pages)
                .arg(missing > 0 ? QStringLiteral("、地図タイル %1 枚を取得できず").arg(missing) : QString()));
    });
    // The path and bytes are captured by value, so the worker does not touch members. QSaveFile
    // replaces the file only on commit, so a failed write leaves any earlier file in place.
    watcher->setFuture(QtConcurrent::run([path = path_, bytes] {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return file.errorString();
        return QString();
    }));
}

void MapPrinting::End(const QString& outcome)
{
    // Cleared before the signal, so a handler of Finished may start another print.
    busy_ = false;
    emit Finished(outcome);
}

}  // namespace zelm::ui
