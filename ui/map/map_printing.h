// ファイル → 印刷… and ファイル → PDF として書き出し… of the map window: the tracks it shows (the
// picked ones when some are picked) as the sheets zelm-list --format=pdf prints (print_sheet.h),
// over the base map it shows, at the scale, paper and orientation the user chooses. The sheets'
// tiles are fetched by a view of the printing's own, with a progress dialog and 中止, and never
// waited for on the GUI thread; a sheet with a tile missing says so on its face and in the status
// bar. The preview is Qt's, and prints through Qt's print support (CUPS on Linux).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tiles/tile_key.h"
#include "ui/map/print_sheet.h"

class QPrintPreviewDialog;
class QProgressDialog;
class QTimer;
class QWidget;

namespace zelm::ui {

class TrackMapView;

// The print settings dialog: scale, paper, orientation, margin and how sheets are laid; none
// when cancelled.
std::optional<PrintSettings> AskPrintSettings(QWidget* parent, const PrintSettings& last);

class MapPrinting : public QObject {
    Q_OBJECT
public:
    // Prints what `view` shows, its dialogs over `window`.
    MapPrinting(QWidget* window, TrackMapView& view);
    ~MapPrinting() override;

    // What asks for the settings (AskPrintSettings unless set), the PDF's path (a file dialog
    // unless set; empty: cancelled) and runs the preview (exec() unless set): tests answer them.
    using SettingsChooser = std::function<std::optional<PrintSettings>(const PrintSettings& last)>;
    using FileChooser = std::function<QString()>;
    using PreviewRunner = std::function<void(QPrintPreviewDialog&)>;
    void SetSettingsChooser(SettingsChooser chooser) { settingsChooser_ = std::move(chooser); }
    void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
    void SetPreviewRunner(PreviewRunner runner) { previewRunner_ = std::move(runner); }

    // 印刷…: settings, then the tiles, then the preview.
    void Print();
    // PDF として書き出し…: settings and a file, then the tiles, then the file written on a worker.
    void ExportPdf();

    // Whether a print or an export is under way.
    bool Busy() const { return busy_; }
    // The sheets of the last print or export, for tests.
    const PrintPlan& Plan() const { return plan_; }

signals:
    // A print or export ended: what happened, for the status bar ("" when cancelled).
    void Finished(const QString& outcome);

private:
    enum class Goal { Preview, Pdf };
    void Start(Goal goal, const PrintSettings& settings);
    void TilesArrived();
    void TilesDone();
    void Cancel();
    void Preview();
    void WritePdf();
    void End(const QString& outcome);

    QWidget* window_;
    TrackMapView& view_;
    SettingsChooser settingsChooser_;
    FileChooser fileChooser_;
    PreviewRunner previewRunner_;
    PrintSettings last_;
    std::unique_ptr<TrackMapView> sheets_;  // the printed tracks, their base map and its tiles
    PrintPlan plan_;
    SheetTexts texts_;
    std::vector<QList<tiles::TileKey>> wanted_;  // each sheet's tiles
    std::vector<int> missing_;                   // each sheet's tiles that could not be had
    qsizetype tileCount_ = 0;                    // all sheets' tiles, once each
    Goal goal_ = Goal::Preview;
    QString path_;
    QPointer<QProgressDialog> progress_;
    QTimer* settle_;
    bool busy_ = false;
};

}  // namespace zelm::ui
