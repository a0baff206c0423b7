// The grouped model list.
#include "app/ui/model_chooser.hpp"

#include <QApplication>

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

#include <algorithm>
#include <map>
#include <vector>

#include "app/ui/style.hpp"
#include "core/catalog/device_profile.hpp"

namespace lumenor::ui {
namespace {

// Shared by the list's pictures, the closed field's picture and the width reserved for the open
// list, so one change here moves all of them together.
constexpr int kIconSize = 28;

}  // namespace

ModelChooser::ModelChooser(std::function<void(const std::string&)> choose, QWidget* parent)
    : QComboBox(parent), choose_(std::move(choose)) {
    setObjectName("modelChooser");
    setAccessibleName(tr("iPod model"));
    setIconSize(QSize(kIconSize, kIconSize));
    setPlaceholderText(tr("Choose the iPod model"));
    style::makePlaceholderLegible(this);
    // The width hint follows the twelve characters set below plus the icon, not the longest model
    // name; a name that is wider wraps in paintEvent.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMaxVisibleItems(26);
    setFocusPolicy(Qt::StrongFocus);  // the wheel does not take the focus

    // Families in the order of their names, each model under its family by generation.
    std::map<std::string, std::vector<const DeviceProfile*>> members;
    for (const auto& profile : DeviceProfile::supported())
        members[profile.family].push_back(&profile);
    auto* items = new QStandardItemModel(this);
    for (auto& [group, list] : members) {
        // Stable, so models of the same generation keep the order in which supported() gives them.
        std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
            return a->generation < b->generation;
        });
        auto* heading = new QStandardItem(QString::fromStdString(group));
        // Without flags a heading can be neither selected nor enabled, yet it still takes a row:
        // row numbers don't count models, and a model has to be found by its id through rowOf.
        heading->setFlags(Qt::NoItemFlags);
        // Not to be chosen, yet not greyed out either: a heading reads as the text does.
        heading->setForeground(QApplication::palette().color(QPalette::Text));
        auto font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        items->appendRow(heading);
        for (const auto* profile : list) {
            auto name = QString::fromStdString(profile->displayName);
            // The mark becomes part of the item's text, so it also shows in the closed field and
            // counts in the width measured below.
            if (!profile->isHardwareVerified) name += " *";
            auto* item = new QStandardItem(name);
            if (profile->hasArtwork) {
                item->setIcon(QIcon(
                    style::image(QString::fromStdString(profile->picture), kIconSize, kIconSize)));
            }
            item->setData(QString::fromStdString(profile->id), profileIDRole);
            item->setToolTip(profile->isHardwareVerified
                                 ? QString::fromStdString(profile->displayName)
                                 : tr("%1 (not hardware-verified)")
                                       .arg(QString::fromStdString(profile->displayName)));
            items->appendRow(item);
        }
    }
    setModel(items);
    // Setting a model makes the combo box pick its first enabled row; this undoes that, so the
    // placeholder shows until a model is chosen.
    setCurrentIndex(-1);
    // The open list is as wide as its longest name: nothing is cut short.
    view()->setTextElideMode(Qt::ElideNone);
    int widest = 0;
    for (int row = 0; row < items->rowCount(); ++row) {
        // An item's own font settings win and the view's fill the rest, so the bold headings are
        // measured in bold.
        const QFontMetrics metrics(items->item(row)->font().resolve(view()->font()));
        widest = std::max(widest, metrics.horizontalAdvance(items->item(row)->text()));
    }
    view()->setMinimumWidth(widest + kIconSize + 48);
    // activated comes from the user's choice only, never from showProfile.
    connect(this, &QComboBox::activated, this, [this](int row) {
        const auto id = itemData(row, profileIDRole).toString();
        // Headings carry no id, so a row without one is never passed on.
        if (!id.isEmpty()) choose_(id.toStdString());
    });
}

QSize ModelChooser::sizeHint() const {
    auto hint = QComboBox::sizeHint();
    // Leaves room for two lines of text: with a line spacing of 17 the height is at least 2 * 17 +
    // 12 = 46, or the style's own hint if that is larger.
    hint.setHeight(std::max(hint.height(), 2 * fontMetrics().lineSpacing() + 12));
    return hint;
}

QSize ModelChooser::minimumSizeHint() const {
    auto hint = QComboBox::minimumSizeHint();
    // Keeps a tight layout from squeezing the field below its two lines.
    hint.setHeight(sizeHint().height());
    return hint;
}

void ModelChooser::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Text and icon are taken before the option is emptied: the style then draws only the frame
    // and arrow, and the wrapped text is painted by hand on top.
    const auto text = currentIndex() < 0 ? placeholderText() : option.currentText;
    const auto icon = option.currentIcon;
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    auto field =
        style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
            .adjusted(4, 0, -2, 0);
    if (!icon.isNull()) {
        const QRect box(field.left(), field.center().y() - kIconSize / 2, kIconSize, kIconSize);
        icon.paint(&painter, box, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // With the field starting at 8, the picture covers 8 to 35 and the text starts at 42, six
        // pixels further on.
        field.setLeft(box.right() + 7);
    }
    const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    painter.setPen(palette().color(
        group, currentIndex() < 0 ? QPalette::PlaceholderText : QPalette::ButtonText));
    painter.drawText(field, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text);
}

int ModelChooser::rowOf(const std::string& id) const {
    return findData(QString::fromStdString(id), profileIDRole);
}

void ModelChooser::showProfile(const std::optional<std::string>& id) {
    // No id, or one that no row carries, gives -1 and so clears the choice.
    const int row = id ? rowOf(*id) : -1;
    if (row == currentIndex()) return;
    setCurrentIndex(row);
    setToolTip(row >= 0 ? itemData(row, Qt::ToolTipRole).toString() : QString());
}

void ModelChooser::focusInEvent(QFocusEvent* event) {
    // Closing the list hands the focus back with the popup's reason: that keeps what was set.
    if (event->reason() != Qt::PopupFocusReason) {
        // Only focus that came by Tab or Backtab lets the wheel change the model; a click on the
        // field does not.
        wheelAllowed_ =
            event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    }
    QComboBox::focusInEvent(event);
}

void ModelChooser::focusOutEvent(QFocusEvent* event) {
    if (event->reason() != Qt::PopupFocusReason) wheelAllowed_ = false;
    QComboBox::focusOutEvent(event);
}

void ModelChooser::wheelEvent(QWheelEvent* event) {
    if (!hasFocus() || !wheelAllowed_) {
        // An ignored event goes on to the parent, so a scrolling page around the field can move
        // instead of the model changing unnoticed.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

}  // namespace lumenor::ui
