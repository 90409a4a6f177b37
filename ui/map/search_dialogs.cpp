/*
 * Two modal dialogs accept only text that parses. PlaceDialog takes coordinates with an optional
 * radius, or a prefecture's name when an index of prefectures is given; DateRangeDialog takes an
 * optional first and last day. Both fold the typed text with NFKC before parsing and show a
 * refusal in a red label that is hidden while it is empty. OK is connected to each dialog's own
 * TryAccept, while Cancel rejects at once. A refusal leaves the dialog open with the field
 * focused; an acceptance stores the choice and calls accept(), so the Chosen getters hold a value
 * once the dialog is accepted.
 */
#include "ui/map/search_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>
#include <string>

#include "catalogue/catalogue.h"
#include "geo/typed_place.h"
#include "map/prefecture_index.h"

namespace zelm::ui {
namespace {

// What was typed, with full-width figures and signs (as a Japanese input method gives them) as
// their ASCII forms, in UTF-8.
std::string Normalised(const QString& typed)
{
    // NFKC turns full-width figures and signs into ASCII, so "３８．２６" becomes "38.26". A full-width
    // space becomes an ordinary space and is then trimmed as well.
    return typed.normalized(QString::NormalizationForm_KC).trimmed().toStdString();
}

QLabel* ProblemLabel(QWidget* parent)
{
    // The label starts hidden, so a dialog with no problem gives it no room until Say puts text in
    // it.
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    label->setPalette(p);
    label->hide();
    return label;
}

void Say(QLabel* label, const QString& text)
{
    // Empty text clears and hides the label. Each path that accepts calls Say(label, {}) to drop
    // an earlier complaint.
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QDialogButtonBox* Buttons(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    // Only Cancel is wired here. Each dialog connects accepted to its own TryAccept, so that OK
    // can refuse the input and keep the dialog open.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

QString DayText(int day)
{
    // The packed day is split by division. For 20030512, /10000 gives 2003, /100%100 gives 5
    // (shown as 05) and %100 gives 12, so the result is 2003-05-12.
    return QStringLiteral("%1-%2-%3")
        .arg(day / 10000, 4, 10, QLatin1Char('0'))
        .arg(day / 100 % 100, 2, 10, QLatin1Char('0'))
        .arg(day % 100, 2, 10, QLatin1Char('0'));
}

PlaceDialog::PlaceDialog(QWidget* parent, double radiusMetres, std::shared_ptr<const map::OfflineMap> prefectures)
    : QDialog(parent), prefectures_(std::move(prefectures))
{
    setWindowTitle(QStringLiteral("場所を入力"));
    auto* form = new QFormLayout(this);
    place_ = new QLineEdit(this);
    // The example names a prefecture only when an index of prefectures was given, because only
    // then can a name be read.
    place_->setPlaceholderText(prefectures_ ? QStringLiteral("38.2601,140.8824 / N 38, 15, 36.5 E 140, 52, 56.2 / 宮城県")
                                            : QStringLiteral("38.2601,140.8824 または N 38, 15, 36.5 E 140, 52, 56.2"));
    place_->setMinimumWidth(place_->fontMetrics().horizontalAdvance(place_->placeholderText()) + 24);
    radius_ = new QSpinBox(this);
    radius_->setRange(1, 20000000);
    radius_->setSuffix(QStringLiteral(" m"));
    // The radius is rounded to whole metres. QSpinBox clamps the value to 1–20,000,000, so 0.4 m
    // shows as 1 m.
    radius_->setValue(static_cast<int>(std::lround(radiusMetres)));
    problem_ = ProblemLabel(this);
    form->addRow(QStringLiteral("場所(&P):"), place_);
    form->addRow(QStringLiteral("半径(&R):"), radius_);
    form->addRow(problem_);
    form->addRow(new QLabel(QStringLiteral("緯度,経度,半径 m の形の半径は、半径の欄より優先します"), this));
    QDialogButtonBox* buttons = Buttons(this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PlaceDialog::TryAccept);
}

void PlaceDialog::TryAccept()
{
    const std::string text = Normalised(place_->text());
    const Result<geo::TypedPlace> typed = geo::ParseTypedPlace(text);
    // Coordinates win. A name is looked up only when the text fails to parse as a place and the
    // index exists; a code of 0 means no prefecture matched.
    if (!typed && prefectures_) {
        if (const int code = map::PrefectureNamed(*prefectures_, text); code != 0) {
            Say(problem_, {});
            // Clearing the other choice leaves exactly one of Chosen and ChosenPrefecture set
            // after OK.
            chosen_.reset();
            chosenPrefecture_ = Prefecture{code, QString::fromStdString(map::PrefectureName(*prefectures_, code))};
            accept();
            return;
        }
    }
    if (!typed) {
        // When the name lookup also failed, the place parser's message is the one shown.
        Say(problem_, QString::fromStdString(typed.Failure().message));
        place_->setFocus();
        return;  // the dialog stays open with what was typed
    }
    Say(problem_, {});
    chosenPrefecture_.reset();
    // A radius written in the text wins over the spin box, as the dialog's note says.
    chosen_ = catalogue::NearPlace{typed->place, typed->metres.value_or(radius_->value())};
    accept();
}

DateRangeDialog::DateRangeDialog(QWidget* parent, std::optional<int> since, std::optional<int> until,
                                 std::optional<int> first, std::optional<int> last)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("日付の範囲"));
    auto* form = new QFormLayout(this);
    useSince_ = new QCheckBox(QStringLiteral("この日から(&F)"), this);
    useUntil_ = new QCheckBox(QStringLiteral("この日まで(&T)"), this);
    since_ = new QLineEdit(this);
    until_ = new QLineEdit(this);
    // Each field shows the bound in force, or else the first or last recorded day. An unchecked
    // end therefore still starts from the tracks' own range.
    const std::optional<int> from = since ? since : first, to = until ? until : last;
    since_->setText(from ? DayText(*from) : QString());
    until_->setText(to ? DayText(*to) : QString());
    for (QLineEdit* e : {since_, until_})
        e->setPlaceholderText(QStringLiteral("2003 / 2003-05 / 2003-05-12"));
    // A checkbox is ticked only for a bound that is actually set, not for one filled in from the
    // tracks' days.
    useSince_->setChecked(since.has_value());
    useUntil_->setChecked(until.has_value());
    // Typing a date means using it.
    connect(since_, &QLineEdit::textEdited, useSince_, [this] { useSince_->setChecked(true); });
    connect(until_, &QLineEdit::textEdited, useUntil_, [this] { useUntil_->setChecked(true); });
    problem_ = ProblemLabel(this);
    form->addRow(useSince_, since_);
    form->addRow(useUntil_, until_);
    form->addRow(problem_);
    if (first && last)
        form->addRow(new QLabel(QStringLiteral("軌跡の日付: %1 〜 %2").arg(DayText(*first), DayText(*last)), this));
    QDialogButtonBox* buttons = Buttons(this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &DateRangeDialog::TryAccept);
}

void DateRangeDialog::TryAccept()
{
    std::optional<int> since, until;
    if (useSince_->isChecked()) {
        // The same parser reads both ends, with the flag false here and true for the until end.
        since = catalogue::ParseDayBound(Normalised(since_->text()), false);
        if (!since) {
            Say(problem_, QStringLiteral("「この日から」の日付が読めません: 2003、2003-05、2003-05-12 のように入力してください"));
            since_->setFocus();
            return;
        }
    }
    if (useUntil_->isChecked()) {
        until = catalogue::ParseDayBound(Normalised(until_->text()), true);
        if (!until) {
            Say(problem_, QStringLiteral("「この日まで」の日付が読めません: 2003、2003-05、2003-05-12 のように入力してください"));
            until_->setFocus();
            return;
        }
    }
    // YYYYMMDD integers order as dates do (20030512 < 20030601), so a plain comparison works. It
    // is made only when both ends are set.
    if (since && until && *since > *until) {
        Say(problem_, QStringLiteral("「この日から」が「この日まで」より後です"));
        since_->setFocus();
        return;
    }
    Say(problem_, {});
    // An unchecked end is stored as no bound.
    chosenSince_ = since;
    chosenUntil_ = until;
    accept();
}

}  // namespace zelm::ui
