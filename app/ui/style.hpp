// The few text styles and colours the screens share.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace lumenor::ui::style {

enum class Text { title2, title3, headline, callout, caption, caption2 };

QFont font(Text text, bool semibold = false);
QColor accent();
QColor secondary();
QColor controlBackground();
QColor error();

// A label in the given style; secondary text is drawn in the secondary colour.
QLabel* label(const QString& text, Text style, bool semibold = false, bool secondaryText = false,
              QWidget* parent = nullptr);
void setColor(QWidget* widget, const QColor& color);

// An image resource by name ("AppLogo", "device.<id>"), drawn at the given size; a null pixmap
// when there is none.
QPixmap image(const QString& name, int width, int height);

}  // namespace lumenor::ui::style
