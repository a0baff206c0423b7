// The few text styles and colours the screens share.
#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QString>
#include <QStyle>

namespace lumenor::ui::style {

enum class Text { title2, title3, headline, callout, caption, caption2 };

QFont font(Text text, bool semibold = false);
// The width of so many average characters of the font: panes sized this way grow with the
// desktop's font instead of clipping it.
int characterWidth(qreal characters, const QFont& font = QApplication::font());
QColor accent();
// from moved toward to by the fraction t (0 gives from, 1 gives to).
QColor blend(const QColor& from, const QColor& to, double t);
// The screens paint text on three backgrounds: the window, the side pane and tiles (the
// alternate base) and the lists (base and alternate base). Every colour below reads at 4.5:1 on
// each of them in the application's palette, whichever the desktop's scheme.
// The accent as a text colour: the highlight, moved toward the window's text as far as it takes.
QColor accentText();
// Dimmed text: two fifths of the way from the text to the window, nearer the text if it must be.
QColor secondary();
// The same for the lists' text (missing rows, a list that can no longer be copied from).
QColor dimmedListText();
QColor controlBackground();
// A red that reads in light and dark palettes.
QColor error();
// colour moved toward text until it reads (4.5:1) on each of the palette's text backgrounds.
QColor legible(const QColor& colour, const QColor& text);
// The keyboard focus ring's colour: the highlight, moved toward the text until it stands out
// (3:1) from every background a control is drawn on.
QColor focusRing();

// The desktop's own style with one addition: the control that has the keyboard focus (buttons,
// fields, lists, drop-down lists) is ringed in focusRing(), which every scheme leaves visible.
// Installed once over whatever style the application has.
// The edge of a control (a check box's box, a radio button's circle, a text field's frame): at
// least 3:1 against every background the screens use, from the palette's own edge colour.
QColor controlEdge();
// A widget's placeholder text (an empty field's hint) made legible: 4.5:1 on the backgrounds the
// screens use, from the palette's own.
void makePlaceholderLegible(QWidget* widget);
class FocusRingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    static void install();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};
// Whether the palette's window background is dark.
bool isDark(const QPalette& palette);
// The contrast ratio of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b);

// A label in the given style; secondary text is drawn in the secondary colour.
QLabel* label(const QString& text, Text style, bool semibold = false, bool secondaryText = false,
              QWidget* parent = nullptr);
void setColor(QWidget* widget, const QColor& color);
// A flat button that reads as a link: the palette's link colour (made legible), underlined, a
// pointing hand; it still takes the keyboard focus and shows its ring.
void makeLink(QPushButton* button, Text textStyle);
// One of the style's own icons (information, warning), drawn by the desktop's theme.
QIcon standardIcon(QStyle::StandardPixmap icon);

// An image resource by name ("AppLogo", "device.<id>"), drawn at the given size; a null pixmap
// when there is none.
QPixmap image(const QString& name, int width, int height);

}  // namespace lumenor::ui::style
