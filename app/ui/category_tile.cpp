// A category total.
#include "app/ui/category_tile.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/style.hpp"
#include "app/ui/texts.hpp"

namespace lumenor::ui {

using style::Text;

// Stacks a small symbol and title over a count that starts at 0, matching highlighted_ being false
// at first. The layout makes the tile the parent of its labels, so value_ needs no deleting.
CategoryTile::CategoryTile(const QString& symbol, const QString& title, const QString& objectName)
    : title_(title) {
    setObjectName(objectName);
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 10, 10);
    column->setSpacing(3);
    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    auto* mark = style::label(symbol, Text::caption, false, true);
    mark->setAccessibleName(title);
    head->addWidget(mark);
    head->addWidget(style::label(title, Text::caption, true, true));
    head->addStretch();
    column->addLayout(head);
    value_ = style::label("0", Text::headline, true);
    value_->setObjectName(objectName + "Value");
    column->addWidget(value_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);
}

void CategoryTile::setValue(std::int64_t value) {
    const auto text = formattedCount(value);
    // Skips work only if both the text and the accent state would stay the same; going from 0 to
    // 12 changes both.
    if (value_->text() == text && highlighted_ == (value >= 1)) return;
    value_->setText(text);
    value_->setAccessibleName(title_ + ": " + text);
    highlighted_ = value >= 1;
    // The accent bar is painted by the tile itself, so changing the label's text alone would not
    // redraw it.
    update();
}

void CategoryTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(style::controlBackground());
    p.drawRoundedRect(rect(), 8, 8);
    if (highlighted_) {
        p.setBrush(style::accent());
        // The bar stops 8 pixels short of the top and bottom, clear of the rounded corners: a tile
        // 60 high gets a bar of 44.
        p.drawRoundedRect(QRectF(0, 8, 4, height() - 16), 2, 2);
    }
}

}  // namespace lumenor::ui
