// The 検索 menu's dialogs: a place typed (検索 → 場所を入力…) and a range of dates typed at either
// end. Each keeps what the user typed when it refuses it, and says why beside the field.
#pragma once

#include <QDialog>

#include <memory>
#include <optional>

#include "catalogue/search_geometry.h"

namespace zelm::map {
class OfflineMap;
}

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace zelm::ui {

// A place as the listing writes one or in decimal degrees, and a radius; or, where the offline
// map has been read (`prefectures`, else null), the name of a prefecture.
class PlaceDialog : public QDialog {
    Q_OBJECT
public:
    PlaceDialog(QWidget* parent, double radiusMetres, std::shared_ptr<const map::OfflineMap> prefectures = nullptr);

    struct Prefecture {
        int code = 0;
        QString name;
    };

    QLineEdit* Place() const { return place_; }
    QSpinBox* Radius() const { return radius_; }
    QLabel* Problem() const { return problem_; }
    // The place and radius accepted (after OK).
    const std::optional<catalogue::NearPlace>& Chosen() const { return chosen_; }
    // The prefecture named instead (after OK).
    const std::optional<Prefecture>& ChosenPrefecture() const { return chosenPrefecture_; }

    // Reads the fields: accepts the dialog, or says why not and keeps it open.
    void TryAccept();

private:
    QLineEdit* place_;
    QSpinBox* radius_;
    QLabel* problem_;
    std::shared_ptr<const map::OfflineMap> prefectures_;
    std::optional<catalogue::NearPlace> chosen_;
    std::optional<Prefecture> chosenPrefecture_;
};

// From and to which day (YYYYMMDD), each end typed as a year, a month or a day, or left empty.
class DateRangeDialog : public QDialog {
    Q_OBJECT
public:
    // `since` and `until` as they stand; `first` and `last` the days the tracks were recorded
    // (what an end starts as when it is not set).
    DateRangeDialog(QWidget* parent, std::optional<int> since, std::optional<int> until, std::optional<int> first,
                    std::optional<int> last);

    QCheckBox* UseSince() const { return useSince_; }
    QCheckBox* UseUntil() const { return useUntil_; }
    QLineEdit* Since() const { return since_; }
    QLineEdit* Until() const { return until_; }
    QLabel* Problem() const { return problem_; }
    std::optional<int> ChosenSince() const { return chosenSince_; }
    std::optional<int> ChosenUntil() const { return chosenUntil_; }

    void TryAccept();

private:
    QCheckBox* useSince_;
    QCheckBox* useUntil_;
    QLineEdit* since_;
    QLineEdit* until_;
    QLabel* problem_;
    std::optional<int> chosenSince_, chosenUntil_;
};

// A day YYYYMMDD as the dialog shows it (2003-05-12).
QString DayText(int day);

}  // namespace zelm::ui
