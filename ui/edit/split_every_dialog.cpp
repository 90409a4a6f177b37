/*
 * Builds a modal form that asks how many points each piece of a split gets, and checks the typed
 * count before accepting. The OK button goes to TryAccept, not accept. The dialog closes only when
 * the text parses as a number, is at least edit::kFewestSplitPoints and is below the longest
 * selected track's count. Otherwise a red label under the field says why, and the typed text
 * stays.
 */
#include "ui/edit/split_every_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "edit/track_edits.h"

namespace zelm::ui {

SplitEveryDialog::SplitEveryDialog(QWidget* parent, std::uint32_t most, std::uint32_t points)
    : QDialog(parent), most_(most), points_(new QLineEdit(this)), problem_(new QLabel(this))
{
    setWindowTitle(QStringLiteral("N 点ごとに分割"));
    auto* form = new QFormLayout(this);
    points_->setText(QString::number(points));
    // Selected so that typing replaces the starting value at once.
    points_->selectAll();
    form->addRow(QStringLiteral("一つの軌跡の点数(&N):"), points_);
    problem_->setWordWrap(true);
    QPalette p = problem_->palette();
    p.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    problem_->setPalette(p);
    // Hidden until TryAccept has a problem to report.
    problem_->hide();
    form->addRow(problem_);
    form->addRow(new QLabel(QStringLiteral("最後の軌跡には残りの点が入ります（選んだ軌跡で最も長いのは %1 点）").arg(most), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SplitEveryDialog::TryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void SplitEveryDialog::TryAccept()
{
    // Full-width figures (as an input method gives them) read as their ASCII forms.
    const QString typed = points_->text().normalized(QString::NormalizationForm_KC).trimmed();
    bool number = false;
    const qulonglong n = typed.toULongLong(&number);
    QString problem;
    if (!number)
        problem = QStringLiteral("点数を数字で入力してください");
    else if (n < edit::kFewestSplitPoints)
        problem = QStringLiteral("%1 点以上を入力してください").arg(edit::kFewestSplitPoints);
    else if (n >= most_)
        problem = QStringLiteral("%1 点では分かれません: 最も長い軌跡が %2 点なので、%2 点より少なくしてください").arg(n).arg(most_);
    if (!problem.isEmpty()) {
        problem_->setText(problem);
        problem_->show();
        points_->setFocus();
        return;  // the dialog stays open with what was typed
    }
    problem_->hide();
    // The cast cannot truncate here, because n is below most_, which is itself a 32-bit value.
    chosen_ = static_cast<std::uint32_t>(n);
    accept();
}

}  // namespace zelm::ui
