// 編集 → N 点ごとに分割…: how many points each piece gets. Refuses fewer than 2, or as many as
// the longest track it cuts has (nothing would be cut), keeping what was typed and saying why
// beside the field.
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;

namespace zelm::ui {

class SplitEveryDialog : public QDialog {
    Q_OBJECT
public:
    // For tracks of which the longest has `most` points; `points` is what the field starts with.
    SplitEveryDialog(QWidget* parent, std::uint32_t most, std::uint32_t points);

    QLineEdit* Points() const { return points_; }
    QLabel* Problem() const { return problem_; }
    // The points per piece accepted (after OK).
    std::optional<std::uint32_t> Chosen() const { return chosen_; }

    // Reads the field: accepts the dialog, or says why not and keeps it open.
    void TryAccept();

private:
    std::uint32_t most_;
    QLineEdit* points_;
    QLabel* problem_;
    std::optional<std::uint32_t> chosen_;
};

}  // namespace zelm::ui
