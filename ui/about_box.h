// ヘルプ → ZELM について: the version, and what ZELM is built on with their licences.
#pragma once

#include <QString>

class QWidget;

namespace zelm::ui {

// The about box's text (rich text).
QString AboutText();

// Shows it over parent.
void ShowAbout(QWidget* parent);

}  // namespace zelm::ui
