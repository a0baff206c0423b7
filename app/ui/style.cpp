// Text styles, colours and images.
#include "app/ui/style.hpp"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace lumenor::ui::style {

// The sizes are factors of the application font, so a larger desktop font enlarges them all: at 10
// points, title2 comes out at 15.5 and caption at 8.8. Qt reports a point size of -1 for a font
// set in pixels, and 10 points stands in then. A headline is semibold whatever the caller passed.
QFont font(Text text, bool semibold) {
    QFont f = QApplication::font();
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    double scale = 1.0;
    switch (text) {
        case Text::title2:
            scale = 1.55;
            break;
        case Text::title3:
            scale = 1.35;
            break;
        case Text::headline:
            scale = 1.1;
            semibold = true;
            break;
        case Text::callout:
            scale = 1.0;
            break;
        case Text::caption:
            scale = 0.88;
            break;
        case Text::caption2:
            scale = 0.8;
            break;
    }
    f.setPointSizeF(base * scale);
    // Weight is only ever raised here: with semibold false the font keeps whatever weight the
    // application font has.
    if (semibold) f.setWeight(QFont::DemiBold);
    return f;
}

// Rounding goes up, so a fractional width never loses its last pixel: an average of 6.5 over 15
// characters is 97.5 and gives 98.
int characterWidth(qreal characters, const QFont& font) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).averageCharWidth() * characters));
}

QColor accent() {
    return QApplication::palette().color(QPalette::Highlight);
}
QColor blend(const QColor& from, const QColor& to, double t) {
    auto mix = [t](int a, int b) { return static_cast<int>(std::lround((1 - t) * a + t * b)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}
QColor secondary() {
    const auto palette = QApplication::palette();
    const auto text = palette.color(QPalette::WindowText);
    // Black text on a white window gives the grey 102, at about 5.7:1 on white, which needs no
    // further move there. A palette with softer text falls short sooner, and legible() then takes
    // back part of the dimming.
    return legible(blend(text, palette.color(QPalette::Window), 0.4), text);
}
QColor dimmedListText() {
    const auto palette = QApplication::palette();
    const auto text = palette.color(QPalette::Text);
    return legible(blend(text, palette.color(QPalette::Base), 0.4), text);
}
QColor controlBackground() {
    return QApplication::palette().color(QPalette::AlternateBase);
}
namespace {

// WCAG relative luminance and contrast ratio.
double luminance(const QColor& colour) {
    // Undoes the sRGB encoding, as the weighted sum below holds only for linear light. The segment
    // near black is a straight line, the rest a power curve.
    auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

}  // namespace

// The lighter colour goes on top, so the order of the arguments doesn't matter. The 0.05 terms
// keep black from dividing by zero: white on black is 1.05 / 0.05 = 21, and equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDark(const QPalette& palette) {
    // Lightness here is the HSL one, the mean of the largest and smallest channel; exactly one
    // half counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

namespace {

// from moved toward toward, a twentieth at a time, until it reads at ratio on every background
// (all the way, if nothing short of it does).
QColor readableOn(const QColor& from, const QColor& toward, double ratio,
                  std::initializer_list<QColor> backgrounds) {
    auto colour = from;
    for (int step = 1; step <= 20; ++step) {
        // The test comes before the move, so a colour that already reads is returned untouched.
        // The colour set in step 20 is toward itself and isn't tested again, so callers can't take
        // the ratio as guaranteed.
        if (std::all_of(backgrounds.begin(), backgrounds.end(),
                        [&](const QColor& b) { return contrast(colour, b) >= ratio; })) {
            break;
        }
        // Blends from the starting colour, not from the last attempt, so the steps stay even: the
        // third move is 15 % of the way, not three compounded moves of different sizes.
        colour = blend(from, toward, step / 20.0);
    }
    return colour;
}

}  // namespace

// Backgrounds come from the application's palette, not from that of the widget to be painted. The
// text argument is the far end of the move, so it should be a colour that itself reads on them.
QColor legible(const QColor& colour, const QColor& text) {
    const auto palette = QApplication::palette();
    return readableOn(colour, text, 4.5,
                      {palette.color(QPalette::Window), palette.color(QPalette::AlternateBase),
                       palette.color(QPalette::Base)});
}

QColor focusRing() {
    const auto palette = QApplication::palette();
    return readableOn(palette.color(QPalette::Highlight), palette.color(QPalette::WindowText), 3.0,
                      {palette.color(QPalette::Window), palette.color(QPalette::AlternateBase),
                       palette.color(QPalette::Base), palette.color(QPalette::Button)});
}

void makePlaceholderLegible(QWidget* widget) {
    const auto app = QApplication::palette();
    const auto hint =
        readableOn(app.color(QPalette::PlaceholderText), app.color(QPalette::Text), 4.5,
                   {app.color(QPalette::Window), app.color(QPalette::AlternateBase),
                    app.color(QPalette::Base), app.color(QPalette::Button)});
    // The hint is worked out from the application's palette but stored in a copy of the widget's
    // own, which keeps its other roles. It is a fixed colour from then on: after a change of
    // scheme this has to be called again.
    auto palette = widget->palette();
    palette.setColor(QPalette::PlaceholderText, hint);
    widget->setPalette(palette);
}

QColor controlEdge() {
    const auto palette = QApplication::palette();
    return readableOn(palette.color(QPalette::Mid), palette.color(QPalette::WindowText), 3.0,
                      {palette.color(QPalette::Window), palette.color(QPalette::AlternateBase),
                       palette.color(QPalette::Base), palette.color(QPalette::Button)});
}

namespace {

// A control's edge drawn over the style's own, so that it reads whatever the scheme.
void drawEdge(QStyle::PrimitiveElement element, const QStyleOption* option, QPainter* painter) {
    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(controlEdge(), 1));
    // A one-pixel outline covers one pixel more than the rectangle's width and height, so the
    // rectangle is shrunk by one: a 16-pixel box is drawn as 15 and fills pixels 0 to 15.
    const auto rect = option->rect.adjusted(0, 0, -1, -1);
    if (element == QStyle::PE_IndicatorRadioButton) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        // With antialiasing the pen is centred on the path; the half-pixel inset keeps the
        // circle's stroke within the box instead of spilling over its edge.
        painter->drawEllipse(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->drawRect(rect);
    }
    painter->restore();
}

void drawRing(const QStyleOption* option, QPainter* painter, const QWidget* widget) {
    if (!(option->state & QStyle::State_HasFocus)) return;
    // The option's state can say focused while another widget holds the focus, so the widget is
    // asked too. Without a widget the state alone decides.
    if (widget != nullptr && !widget->hasFocus()) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    // Two pixels wide from the edge inward; a list's frame keeps at least the outer one.
    painter->setPen(QPen(focusRing(), 1));
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->drawRect(option->rect.adjusted(1, 1, -2, -2));
    painter->restore();
}

}  // namespace

void FocusRingStyle::install() {
    if (dynamic_cast<FocusRingStyle*>(QApplication::style()) != nullptr) return;
    // Passing the style's name makes the proxy create its own base instance, so it doesn't depend
    // on the current style object, which setStyle replaces. The check above keeps a second call
    // from installing another proxy.
    QApplication::setStyle(new FocusRingStyle(QApplication::style()->name()));
}

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    // A list's current item: a solid ring that stands out from the row under it, selected or not.
    const auto* item = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
    // The widget handed over may be the view or a direct child of it, such as its viewport, so the
    // parent is tried as well; qobject_cast takes a null parent and returns null.
    const bool inList = widget != nullptr &&
                        (qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
                         qobject_cast<const QAbstractItemView*>(widget->parentWidget()) != nullptr);
    if (element == PE_FrameFocusRect && item != nullptr && inList) {
        const auto under = item->backgroundColor.isValid()
                               ? item->backgroundColor
                               : QApplication::palette().color(QPalette::Base);
        auto ring = focusRing();
        // On a selected row the background may be the highlight, from which the ring's colour is
        // derived; equal colours have a contrast of 1, and the ring would vanish. The selected
        // text's colour takes over if it does at least as well as the ring, otherwise the lists'
        // text colour.
        if (contrast(ring, under) < 3.0) {
            const auto text = QApplication::palette().color(QPalette::HighlightedText);
            ring = contrast(text, under) >= contrast(ring, under)
                       ? text
                       : QApplication::palette().color(QPalette::Text);
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(ring, 1));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->drawRect(option->rect.adjusted(1, 1, -2, -2));
        painter->restore();
        // Returning here leaves out the base style's own focus mark, which would otherwise be
        // drawn as well.
        return;
    }
    // The base style paints first; edge and ring go over its result and would be covered if drawn
    // earlier.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton ||
        element == PE_FrameLineEdit) {
        drawEdge(element, option, painter);
    }
    if (element == PE_PanelButtonCommand || element == PE_PanelLineEdit) {
        drawRing(option, painter, widget);
    }
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    // The frame of a list or text pane (its view paints over the inside).
    if (element == CE_ShapedFrame && qobject_cast<const QAbstractScrollArea*>(widget) != nullptr)
        drawRing(option, painter, widget);
}

void FocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox || control == CC_ToolButton) drawRing(option, painter, widget);
}

QColor accentText() {
    return legible(accent(), QApplication::palette().color(QPalette::WindowText));
}

QColor error() {
    const auto palette = QApplication::palette();
    return legible(isDark(palette) ? QColor(0xFF, 0x7B, 0x72) : QColor(0xC0, 0x1C, 0x17),
                   palette.color(QPalette::WindowText));
}

// Both roles are set because labels take their colour from WindowText, while lists and text fields
// use Text. The colour no longer follows the application's palette, so a change of scheme needs
// another call.
void setColor(QWidget* widget, const QColor& color) {
    auto palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void makeLink(QPushButton* button, Text textStyle) {
    button->setFlat(true);
    // The qualifier is needed: the new variable is already in scope in its own initializer and
    // hides the function of the same name.
    auto font = style::font(textStyle);
    font.setUnderline(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    const auto palette = QApplication::palette();
    auto own = button->palette();
    own.setColor(QPalette::ButtonText,
                 legible(palette.color(QPalette::Link), palette.color(QPalette::WindowText)));
    button->setPalette(own);
}

QIcon standardIcon(QStyle::StandardPixmap icon) {
    return QApplication::style()->standardIcon(icon);
}

QLabel* label(const QString& text, Text textStyle, bool semibold, bool secondaryText,
              QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font(textStyle, semibold));
    // Ordinary labels keep the inherited palette and follow its changes; a secondary one holds the
    // colour computed now.
    if (secondaryText) setColor(l, secondary());
    return l;
}

QPixmap image(const QString& name, int width, int height) {
    const QString path = ":/images/" + name;
    if (!QFile::exists(path)) return {};
    QSvgRenderer renderer(path);
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is allocated in device pixels, then told its ratio so that painting below stays
    // in logical units: a 64 by 64 image at ratio 2 has 128 by 128 pixels and is still drawn as 64
    // by 64.
    QPixmap pixmap(QSize(width, height) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, and the margins around the drawing are never painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Keep the drawing's proportions inside the box.
    const QSizeF natural = renderer.defaultSize();
    // The tighter side sets the scale and the other is centred: a 200 by 100 drawing in a 64 by 64
    // box scales by 0.32 to 64 by 32, with 16 left above and below.
    const double scale = std::min(width / natural.width(), height / natural.height());
    const QSizeF drawn = natural * scale;
    renderer.render(
        &painter,
        QRectF(QPointF((width - drawn.width()) / 2, (height - drawn.height()) / 2), drawn));
    return pixmap;
}

}  // namespace lumenor::ui::style
