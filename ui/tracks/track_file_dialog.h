// Choosing track files by their bytes. Qt's file dialog names files by QString and passes over
// every name that is not in the locale's encoding — the Shift-JIS names old Japanese machines
// wrote on memory cards. This one lists a folder as the system gives it, shows each name decoded
// (as the list and the listing show it) and hands back the bytes that open the file.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace zelm::ui {

class TrackFileDialog : public QDialog {
    Q_OBJECT
public:
    // A dialog showing `folder` (bytes; empty: the home folder).
    TrackFileDialog(QWidget* parent, const QString& title, std::string folder);

    // Shows `folder` (bytes).
    void SetFolder(std::string folder);
    const std::string& Folder() const { return folder_; }

    // The chosen files, as bytes, in the order shown.
    std::vector<std::string> ChosenFiles() const;

    // Selects the entry shown as `text` (tests); false when there is none.
    bool SelectShown(const QString& text);

    // The names shown now, folders first.
    QStringList ShownNames() const;

private:
    void Fill();
    void Activated(QTreeWidgetItem* item);

    std::string folder_;
    QLabel* where_;
    QTreeWidget* entries_;
    QCheckBox* allFiles_;
};

}  // namespace zelm::ui
