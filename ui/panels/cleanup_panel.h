// The clean-up view: for every track of the list, what the clean-up rules (edit/drop_rules.h) find,
// each in what the rules before it left; the points they would drop from the picked tracks marked
// on the map, and one action that drops them. A rule's box, figures and column come from its row
// of the rules and of the labels here.
#pragma once

#include <QDockWidget>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <array>

#include "edit/drop_rules.h"
#include "ui/edit/track_editor.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableView;

namespace zelm::ui {

class TrackStore;
class CleanupModel;

class CleanupPanel : public QDockWidget {
    Q_OBJECT
public:
    CleanupPanel(TrackStore* store, TrackEditor* editor, QWidget* parent = nullptr);
    ~CleanupPanel() override;

    // The rules as the panel's controls set them.
    edit::DropRules Rules() const;
    void SetRules(const edit::DropRules& rules);

    // What the rules found in one track: the counts of each, and every record that goes; its
    // points and length before and after (no length when it cannot be measured).
    struct Findings {
        edit::DropCounts counts;
        edit::Indices dropped;
        std::uint32_t points = 0;  // whole records before
        std::optional<double> metresBefore, metresAfter;
    };
    // What the rules found, by track, once worked out (tests wait for Examined).
    const Findings* FindingsOf(std::uint64_t id) const;
    // The track's statistics on one line: its points, what each rule drops, and its points and
    // length before → after (its row's tooltip; empty until examined).
    QString StatisticsLine(std::uint64_t id) const;
    // Whether findings are being worked out.
    bool Examining() const { return examining_ > 0; }

    // Drops what the rules found from the picked tracks; what the status bar says of it.
    TrackEditor::Outcome ApplyToPicked();

    QTableView* Table() const { return table_; }
    QPushButton* ApplyButton() const { return apply_; }
    QLabel* Summary() const { return summary_; }

signals:
    // Findings for every track have landed.
    void Examined();
    // Apply was pressed: what it did.
    void Applied(const QString& text, bool failed);

private:
    // Works the findings out again, on the store's threads, for every track (soon, once).
    void Schedule();
    void Examine();
    void UpdatePreview();

    TrackStore* store_;
    TrackEditor* editor_;
    CleanupModel* model_;
    QTableView* table_;
    std::array<QCheckBox*, edit::kRuleCount> boxes_{};                                  // one per rule
    std::array<std::array<QDoubleSpinBox*, edit::kMostFigures>, edit::kRuleCount> figures_{};  // null past its figures
    QLabel* summary_;
    QPushButton* apply_;
    QTimer soon_;
    std::uint64_t generation_ = 0;
    int examining_ = 0;
    int unread_ = 0;  // rows listed from the catalogue, not examined until read whole
};

}  // namespace zelm::ui
