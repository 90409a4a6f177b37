// The map window's status bar while files are read: the progress with its 中止 button, what a
// load did when it ends (files read, rows already listed, what befell the catalogue), and the link
// to the files passed over.
#pragma once

#include <QObject>

class QLabel;
class QMainWindow;
class QProgressBar;
class QToolButton;

namespace zelm::ui {

class TrackListPanel;
class TrackLoader;

class LoadingStatus : public QObject {
    Q_OBJECT
public:
    LoadingStatus(QMainWindow* window, TrackLoader* loader, TrackListPanel* list);

signals:
    // A load and every load queued after it are done, and the list shows their rows.
    void Idle();

private:
    void Finished(int loaded, bool cancelled);
    void ShowSkipped();

    QMainWindow* window_;
    TrackLoader* loader_;
    QProgressBar* progress_;
    QToolButton* cancel_;
    QLabel* skippedLink_;
    int alreadyListed_ = 0;  // files of the load ending that were rows already
};

}  // namespace zelm::ui
