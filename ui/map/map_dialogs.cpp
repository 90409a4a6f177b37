/*
 * Builds the map window's file dialogs, along with its export and save-conflict boxes, all of them
 * starting in one folder. The constructor reads that folder from MapSettings. Each dialog that
 * ends in a choice passes the folder it ended in to Remember, which updates the member and the
 * settings together; a cancelled dialog leaves it unchanged. Paths for opening come back as native
 * byte strings (QFile::encodeName), and paths for saving come back as QString. WithSuffix is a
 * separate helper that adds an extension.
 */
#include "ui/map/map_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStringList>

#include "ui/map/map_settings.h"
#include "ui/tracks/track_file_dialog.h"

namespace zelm::ui {
namespace {

// The settings key under which lastFolder_ is kept between runs.
constexpr char kFolderKey[] = "map/lastFolder";


// A path as the user names it, from the bytes a file dialog gives.
std::string NativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The name is read as UTF-8. It is stored as each format entry's data in AskExport, so the chosen
// entry can be turned back into a format with ExportFormatNamed.
QString FormatName(ExportFormat format)
{
    return QString::fromUtf8(format->name.data(), static_cast<qsizetype>(format->name.size()));
}

}  // namespace

// For example ("a/x.TRC", "trc") is returned as it is, while ("a/x", "trc") becomes "a/x.trc".
QString WithSuffix(const QString& path, const QString& suffix)
{
    // The dot is part of the test, so a name such as "xtrc" still gets ".trc" added.
    if (path.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive))
        return path;
    return path + QLatin1Char('.') + suffix;
}

// With no value stored, lastFolder_ is empty.
MapDialogs::MapDialogs(QWidget* parent) : parent_(parent), lastFolder_(MapSettings().value(kFolderKey).toString()) {}

// Written to the settings on every choice, so the next run starts where this one left off.
void MapDialogs::Remember(const QString& folder)
{
    lastFolder_ = folder;
    MapSettings().setValue(kFolderKey, lastFolder_);
}

std::vector<std::string> MapDialogs::ChooseFiles()
{
    // TrackFileDialog takes the start folder as native bytes and gives back both the folder and
    // the files in that form.
    TrackFileDialog dialog(parent_, QStringLiteral("軌跡ファイルを開く"), NativePath(lastFolder_));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // The dialog's native-byte folder is decoded back to a QString before it is remembered.
    Remember(QFile::decodeName(QByteArray::fromStdString(dialog.Folder())));
    return dialog.ChosenFiles();
}

std::vector<std::string> MapDialogs::ChooseFolder()
{
    // getExistingDirectory returns an empty string when cancelled.
    const QString folder = QFileDialog::getExistingDirectory(parent_, QStringLiteral("フォルダを開く"), lastFolder_,
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty())
        return {};
    Remember(folder);
    // A single path, the folder itself; the callers of ChooseFiles and ChooseFolder take the same
    // vector type.
    return {NativePath(folder)};
}

QString MapDialogs::ChoosePicture()
{
    QFileDialog dialog(parent_, QStringLiteral("画像として保存"), lastFolder_,
                       QStringLiteral("PNG 画像 (*.png);;SVG 画像 (*.svg)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(QStringLiteral("軌跡図.png"));
    // The name follows the type chosen; a name typed without an extension gets the type's.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        // The test is case-sensitive and matches the "*.svg" pattern, so the PNG filter falls to
        // "png".
        dialog.setDefaultSuffix(filter.contains(QLatin1String("svg")) ? QStringLiteral("svg") : QStringLiteral("png"));
    });
    // Matches the first filter and the suggested file name before any filter change arrives.
    dialog.setDefaultSuffix(QStringLiteral("png"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // The folder the dialog ended in, which may differ from the one it started in.
    Remember(dialog.directory().absolutePath());
    return dialog.selectedFiles().constFirst();
}

QString MapDialogs::ChooseSaveAs()
{
    // A track file, or any format the window exports (zelm-list's table says which).
    QStringList filters{QStringLiteral("軌跡ファイル (*.trc)")};
    // One filter per export format, after the track-file filter.
    for (const ExportFormat format : ExportFormats())
        filters << ExportFilter(format);
    QFileDialog dialog(parent_, QStringLiteral("名前を付けて保存"), lastFolder_, filters.join(QStringLiteral(";;")));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // "trc" matches the first filter, which the dialog starts on.
    dialog.setDefaultSuffix(QStringLiteral("trc"));
    // The name follows the type chosen; a name typed without an extension gets the type's.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        // For a filter such as "GPX (*.gpx)", star points at "*.", and the text from two past it
        // up to ')' gives "gpx".
        const qsizetype star = filter.indexOf(QLatin1String("*."));
        dialog.setDefaultSuffix(filter.mid(star + 2, filter.indexOf(QLatin1Char(')'), star) - star - 2));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    Remember(dialog.directory().absolutePath());
    return dialog.selectedFiles().constFirst();
}

// Asks for the format and the layout first, then for a folder or a file; a cancel at either step
// returns nullopt.
std::optional<ExportChoice> MapDialogs::AskExport(int count, bool selected, ExportFormat first)
{
    QDialog dialog(parent_);
    dialog.setWindowTitle(QStringLiteral("書き出し"));
    auto* form = new QFormLayout(&dialog);
    auto* format = new QComboBox(&dialog);
    for (const ExportFormat f : ExportFormats())
        format->addItem(ExportFormatName(f), FormatName(f));
    // findData gives -1 when the name is not in the list, and max turns that into the first entry.
    if (first != nullptr)
        format->setCurrentIndex(std::max(0, format->findData(FormatName(first))));
    auto* perTrack = new QCheckBox(QStringLiteral("軌跡ごとに別のファイル"), &dialog);
    form->addRow(new QLabel(selected ? QStringLiteral("選んだ %1 本を書き出します").arg(count)
                                     : QStringLiteral("表示している %1 本を書き出します").arg(count)));
    form->addRow(QStringLiteral("形式"), format);
    form->addRow(perTrack);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    ExportChoice choice;
    // The format is found again by the name kept as the entry's data, not by its index.
    choice.format = ExportFormatNamed(format->currentData().toString().toStdString());
    choice.perTrack = perTrack->isChecked();
    // One file per track needs a folder; one file for all needs a file name.
    if (choice.perTrack) {
        choice.path = QFileDialog::getExistingDirectory(parent_, QStringLiteral("書き出し先のフォルダ"), lastFolder_,
                                                        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    } else {
        QFileDialog save(parent_, QStringLiteral("書き出し"), lastFolder_, ExportFilter(choice.format));
        save.setOption(QFileDialog::DontUseNativeDialog);
        save.setAcceptMode(QFileDialog::AcceptSave);
        save.setDefaultSuffix(ExportSuffix(choice.format));
        // Offers "tracks." plus the format's suffix as the name.
        save.selectFile(QStringLiteral("tracks.") + ExportSuffix(choice.format));
        if (save.exec() == QDialog::Accepted && !save.selectedFiles().isEmpty())
            choice.path = save.selectedFiles().constFirst();
    }
    // Empty when either the folder dialog or the save dialog was cancelled.
    if (choice.path.isEmpty())
        return std::nullopt;
    // For one file per track the chosen folder itself is remembered; for a single file, the folder
    // that holds it.
    Remember(choice.perTrack ? choice.path : QFileInfo(choice.path).absolutePath());
    return choice;
}

SaveConflictChoice MapDialogs::AskConflict(const QString& file, const QString& why)
{
    // Under a test with no one to answer, nothing is written over.
    if (qEnvironmentVariableIsSet("ZELM_NO_MESSAGE_BOXES"))
        return SaveConflictChoice::Cancel;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("保存"), QStringLiteral("%1 を保存できません。%2").arg(file, why),
                    QMessageBox::NoButton, parent_);
    box.setInformativeText(QStringLiteral("上書きしても、今あるファイルは元のファイルとして残します。"));
    QPushButton* overwrite = box.addButton(QStringLiteral("上書き"), QMessageBox::DestructiveRole);
    QPushButton* saveAs = box.addButton(QStringLiteral("別名で保存"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("中止"), QMessageBox::RejectRole);
    // Cancel is the default, so pressing Enter never overwrites.
    box.setDefaultButton(cancel);
    box.exec();
    if (box.clickedButton() == overwrite)
        return SaveConflictChoice::Overwrite;
    if (box.clickedButton() == saveAs)
        return SaveConflictChoice::SaveAs;
    // Any other outcome, including a box closed without pressing 上書き or 別名で保存, is Cancel.
    return SaveConflictChoice::Cancel;
}

}  // namespace zelm::ui
