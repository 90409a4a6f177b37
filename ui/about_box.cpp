/*
 * Builds the about box's rich text, with ZELM's version and the version of the Qt library it runs
 * with, and shows it in Qt's standard about dialog.
 */
#include "ui/about_box.h"

#include <QMessageBox>
#include <QtGlobal>

#include "base/version.h"

namespace zelm::ui {

QString AboutText()
{
    // %1 takes kVersion; %2 takes qVersion(), the Qt version loaded at run time.
    return QStringLiteral(
               "<h3>ZELM %1</h3>"
               "<p>GPS の軌跡ファイル (.trc) を読み、地図に描き、整え、ほかの形式へ書き出します。</p>"
               "<p>使っているもの:</p><ul>"
               "<li>Qt %2 — LGPL 3</li>"
               "<li>PROJ — MIT</li>"
               "<li>SQLite — パブリックドメイン</li>"
               "<li>OpenSSL — Apache 2.0</li>"
               "<li>GNU C ライブラリ (iconv) — LGPL 2.1</li>"
               "<li>GDAL（プラグイン）— MIT</li>"
               "</ul>"
               "<p>地図と標高のタイルは各提供元の利用規約に従います（地図の右下の表示）。</p>")
        .arg(QString::fromLatin1(zelm::kVersion), QString::fromLatin1(qVersion()));
}

void ShowAbout(QWidget* parent)
{
    QMessageBox::about(parent, QStringLiteral("ZELM について"), AboutText());
}

}  // namespace zelm::ui
