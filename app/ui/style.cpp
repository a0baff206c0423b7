// Text styles, colours and images.
#include "app/ui/style.hpp"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

namespace lumenor::ui::style {

QFont font(Text text, bool semibold) {
    QFont f = QApplication::font();
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    double scale = 1.0;
    switch (text) {
        case Text::title2: scale = 1.55; break;
        case Text::title3: scale = 1.35; break;
        case Text::headline: scale = 1.1; semibold = true; break;
        case Text::callout: scale = 1.0; break;
        case Text::caption: scale = 0.88; break;
        case Text::caption2: scale = 0.8; break;
    }
    f.setPointSizeF(base * scale);
    if (semibold) f.setWeight(QFont::DemiBold);
    return f;
}

QColor accent() { return QApplication::palette().color(QPalette::Highlight); }
QColor secondary() { return QApplication::palette().color(QPalette::PlaceholderText); }
QColor controlBackground() { return QApplication::palette().color(QPalette::AlternateBase); }
QColor error() { return QColor(0xD7, 0x26, 0x1E); }

void setColor(QWidget* widget, const QColor& color) {
    auto palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* label(const QString& text, Text textStyle, bool semibold, bool secondaryText,
              QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font(textStyle, semibold));
    if (secondaryText) setColor(l, secondary());
    return l;
}

QPixmap image(const QString& name, int width, int height) {
    const QString path = ":/images/" + name;
    if (!QFile::exists(path)) return {};
    QSvgRenderer renderer(path);
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(width, height) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Keep the drawing's proportions inside the box.
    const QSizeF natural = renderer.defaultSize();
    const double scale = std::min(width / natural.width(), height / natural.height());
    const QSizeF drawn = natural * scale;
    renderer.render(&painter, QRectF(QPointF((width - drawn.width()) / 2, (height - drawn.height()) / 2), drawn));
    return pixmap;
}

}  // namespace lumenor::ui::style
