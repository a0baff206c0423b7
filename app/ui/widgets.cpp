// Shared small pieces.
#include "app/ui/widgets.hpp"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/ui/style.hpp"

namespace lumenor::ui {

using style::Text;

// Hands back the same label, so a call can wrap one while creating it, as emptyState does.
QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}

QWidget* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The widget comes back without a parent; the caller must place it in a layout or delete it.
QWidget* readingIndicator(const QString& objectName) {
    auto* widget = new QWidget;
    widget->setObjectName(objectName);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    // An empty range of 0 to 0 turns the bar into Qt's busy indicator, which shows no percentage.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(80);
    spinner->setTextVisible(false);
    spinner->setAccessibleName(
        QCoreApplication::translate("lumenor::ui::RescueHomeView", "Reading"));
    row->addWidget(spinner);
    row->addWidget(style::label(
        QCoreApplication::translate("lumenor::ui::RescueHomeView", "Reading catalog\u2026"),
        Text::callout, false, true));
    row->addStretch();
    return widget;
}

QWidget* emptyState(const QString& objectName, const QString& title, const QString& description) {
    auto* widget = new QWidget;
    widget->setObjectName(objectName);
    auto* column = new QVBoxLayout(widget);
    // This stretch and the one at the end share the spare height and so centre the content
    // vertically.
    column->addStretch();
    auto* symbol = style::label("\u266B", Text::title2, false, true);
    symbol->setAlignment(Qt::AlignCenter);
    // A screen reader gets the title instead of the note symbol.
    symbol->setAccessibleName(title);
    column->addWidget(symbol);
    auto* heading = style::label(title, Text::title3, true);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* text = wrapped(style::label(description, Text::callout, false, true));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch();
    return widget;
}

}  // namespace lumenor::ui
