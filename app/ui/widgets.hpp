// Small pieces the screens share: wrapped labels, dividers, the reading indicator and the empty
// states of the track list.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace lumenor::ui {

// The label, set to wrap its text.
QLabel* wrapped(QLabel* label);
QWidget* divider();
// A spinning indicator with "Reading catalog…" beside it.
QWidget* readingIndicator(const QString& objectName);
// A centred symbol, heading and description.
QWidget* emptyState(const QString& objectName, const QString& title, const QString& description);

}  // namespace lumenor::ui
