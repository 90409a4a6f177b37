/*
 * A file dialog that works on the system's raw name bytes. SetFolder stores the folder's bytes,
 * and Fill re-reads the folder into the tree. Each row keeps its full path bytes and a folder flag
 * in item data; the text shown is only the decoded name. Activating a folder, or pressing Open on
 * a single folder, enters it. Activating a file, or pressing Open with files selected, accepts,
 * and ChosenFiles then returns the selected files' path bytes. Toggling the checkbox refills the
 * same folder.
 */
#include "ui/tracks/track_file_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "catalogue/track_files.h"
#include "track/file_name.h"

namespace zelm::ui {
namespace {

// Roles above Qt::UserRole so they never clash with Qt's own.
constexpr int kPathRole = Qt::UserRole + 1;    // the entry's bytes
constexpr int kFolderRole = Qt::UserRole + 2;  // whether it is a folder

// Decoded for display only; paths are always taken from kPathRole, never from this text.
QString Shown(const std::string& bytes) { return QString::fromStdString(track::FileNameText(bytes)); }

}  // namespace

TrackFileDialog::TrackFileDialog(QWidget* parent, const QString& title, std::string folder)
    : QDialog(parent), where_(new QLabel(this)), entries_(new QTreeWidget(this)),
      allFiles_(new QCheckBox(QStringLiteral("すべてのファイルを表示"), this))
{
    setWindowTitle(title);
    auto* up = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent), QStringLiteral("上へ"), this);
    auto* home = new QPushButton(style()->standardIcon(QStyle::SP_DirHomeIcon), QStringLiteral("ホーム"), this);
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where_->setWordWrap(true);
    entries_->setColumnCount(3);
    entries_->setHeaderLabels({QStringLiteral("名前"), QStringLiteral("サイズ"), QStringLiteral("更新日時")});
    entries_->setRootIsDecorated(false);
    entries_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Row order comes from Fill's own sort, folders first.
    entries_->setSortingEnabled(false);
    entries_->header()->setStretchLastSection(false);
    entries_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);

    auto* top = new QHBoxLayout;
    top->addWidget(up);
    top->addWidget(home);
    top->addWidget(where_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(entries_, 1);
    layout->addWidget(allFiles_);
    layout->addWidget(buttons);
    resize(640, 420);

    connect(up, &QPushButton::clicked, this, [this] {
        // The parent of "/" is "/" itself, so Up at the root refills the same folder.
        const std::filesystem::path above = std::filesystem::path(folder_).parent_path();
        if (!above.empty())
            SetFolder(above.native());
    });
    // The home path is turned into bytes, so folder_ always holds bytes.
    connect(home, &QPushButton::clicked, this, [this] { SetFolder(QFile::encodeName(QDir::homePath()).toStdString()); });
    connect(allFiles_, &QCheckBox::toggled, this, [this] { Fill(); });
    connect(entries_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { Activated(item); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Open on a single folder enters it; on files, chooses them.
        const QList<QTreeWidgetItem*> chosen = entries_->selectedItems();
        // Open on exactly one folder enters it; with no file selected, Open does nothing.
        if (chosen.size() == 1 && chosen.front()->data(0, kFolderRole).toBool())
            return Activated(chosen.front());
        if (!ChosenFiles().empty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An empty folder means the home folder.
    SetFolder(folder.empty() ? QFile::encodeName(QDir::homePath()).toStdString() : std::move(folder));
}

void TrackFileDialog::SetFolder(std::string folder)
{
    folder_ = std::move(folder);
    Fill();
}

void TrackFileDialog::Fill()
{
    namespace fs = std::filesystem;
    where_->setText(Shown(folder_));
    entries_->clear();
    struct Entry {
        std::string name;
        bool folder = false;
        std::uintmax_t size = 0;
        fs::file_time_type time;
    };
    std::vector<Entry> found;
    std::error_code error;
    // The error_code overloads never throw: a read failure sets `error` and ends the loop, keeping
    // the entries read so far. With skip_permission_denied, a folder that may not be opened lists
    // as empty.
    for (fs::directory_iterator it(fs::path(folder_), fs::directory_options::skip_permission_denied, error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        // Errors about one entry are ignored, so a single bad entry does not stop the listing.
        std::error_code e;
        Entry entry;
        entry.name = it->path().filename().native();
        // Names starting with a dot are hidden.
        if (entry.name.empty() || entry.name.front() == '.')
            continue;  // hidden, as a file manager hides them
        entry.folder = it->is_directory(e);
        // Only folders and regular files are listed; unless the box is checked, a file must also
        // have a name NamedAsTrack accepts.
        if (!entry.folder && (!it->is_regular_file(e) || (!allFiles_->isChecked() && !catalogue::NamedAsTrack(entry.name))))
            continue;
        if (!entry.folder)
            entry.size = it->file_size(e);
        entry.time = it->last_write_time(e);
        found.push_back(std::move(entry));
    }
    // Folders first, then by the decoded name in locale order, as the list shows it.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.folder != b.folder ? a.folder : Shown(a.name).localeAwareCompare(Shown(b.name)) < 0;
    });
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon), fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    const QLocale locale;
    for (const Entry& entry : found) {
        auto* item = new QTreeWidgetItem(entries_);
        item->setText(0, Shown(entry.name));
        item->setIcon(0, entry.folder ? folderIcon : fileIcon);
        // The full path is joined as bytes and stored.
        item->setData(0, kPathRole, QByteArray::fromStdString((fs::path(folder_) / entry.name).native()));
        item->setData(0, kFolderRole, entry.folder);
        if (!entry.folder)
            item->setText(1, locale.formattedDataSize(static_cast<qint64>(entry.size)));
        // file_clock has no fixed epoch, so the time is converted to the system clock before
        // QDateTime takes its seconds.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(entry.time).time_since_epoch());
        item->setText(2, locale.toString(QDateTime::fromSecsSinceEpoch(seconds.count()), QLocale::ShortFormat));
    }
    // The read error is shown after the folder name; the entries found before it stay listed.
    if (error)
        where_->setText(Shown(folder_) + QStringLiteral("（読めません: %1）").arg(QString::fromStdString(error.message())));
}

void TrackFileDialog::Activated(QTreeWidgetItem* item)
{
    if (item == nullptr)
        return;
    if (item->data(0, kFolderRole).toBool()) {
        SetFolder(item->data(0, kPathRole).toByteArray().toStdString());
        return;
    }
    // Activating a file accepts; ChosenFiles returns every selected file, not only this one.
    accept();
}

std::vector<std::string> TrackFileDialog::ChosenFiles() const
{
    std::vector<std::string> files;
    // Walks the rows in display order, skipping folders.
    for (int i = 0; i < entries_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = entries_->topLevelItem(i);
        if (item->isSelected() && !item->data(0, kFolderRole).toBool())
            files.push_back(item->data(0, kPathRole).toByteArray().toStdString());
    }
    return files;
}

bool TrackFileDialog::SelectShown(const QString& text)
{
    for (int i = 0; i < entries_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = entries_->topLevelItem(i);
        // Matches the decoded text, and takes the first row that matches.
        if (item->text(0) == text) {
            entries_->setCurrentItem(item);
            item->setSelected(true);
            return true;
        }
    }
    return false;
}

QStringList TrackFileDialog::ShownNames() const
{
    QStringList names;
    for (int i = 0; i < entries_->topLevelItemCount(); ++i)
        names << entries_->topLevelItem(i)->text(0);
    return names;
}

}  // namespace zelm::ui
