// The track list.
#include "app/ui/track_browser.hpp"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ui/style.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/track_table_model.hpp"
#include "app/ui/widgets.hpp"

namespace lumenor::ui {
namespace {

// The rating column's stars: the filled ones in the row's text colour, the empty ones as filled
// stars dimmed (legible on both row colours), since an outline star's thin strokes barely show.
class StarsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style draw the cell without its text, so background, selection and focus look like
    // the other columns, then paints the stars by hand. A text of three filled and two empty stars
    // gives filled = 3 and empty = 2: five equal glyphs, the first three in full colour. Just the
    // two counts matter, not the order of the characters in the text.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const auto text = cell.text;
        cell.text.clear();
        // A view item option may carry no widget; the application's style then stands in.
        const auto* style = cell.widget != nullptr ? cell.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
        const auto filled = text.count(QChar(0x2605));
        const auto empty = text.count(QChar(0x2606));
        // The text was cleared before the cell was drawn, so a text holding neither star leaves
        // the cell blank.
        if (filled + empty == 0) return;
        const bool selected = cell.state & QStyle::State_Selected;
        const auto full = cell.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const auto dim = selected
                             ? style::blend(full, cell.palette.color(QPalette::Highlight), 0.35)
                             : style::dimmedListText();
        const auto area = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget);
        // The view goes on using this painter for other cells, so the font and pen set below have
        // to be undone.
        painter->save();
        painter->setFont(cell.font);
        const QFontMetrics metrics(cell.font);
        const QString star(QChar(0x2605));
        int x = area.left();
        for (int i = 0; i < filled + empty; ++i) {
            painter->setPen(i < filled ? full : dim);
            painter->drawText(QRect(x, area.top(), metrics.horizontalAdvance(star), area.height()),
                              Qt::AlignVCenter | Qt::AlignLeft, star);
            x += metrics.horizontalAdvance(star);
        }
        painter->restore();
    }
};

}  // namespace

namespace {

// The list's usual column widths, in characters of its font: Title, Artist, Album, Time, Track,
// Disc, Kind, Rating, Plays, Last Played.
constexpr int kColumnCharacters[] = {28, 18, 18, 7, 5, 5, 12, 12, 6, 20};

}  // namespace

using style::Text;

// The order of the steps matters. The search row and the view have to exist before
// followSearchAndSelection connects them, and the cover takes its size from the view's font. The
// closing catalogChanged() takes in a catalog the session may already hold, and needs the Extract
// button made by addProgressAndActions. Until refresh() picks a panel, the stack shows the first
// one added, the reading panel.
TrackBrowser::TrackBrowser(RescueSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName("trackBrowser");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(style::label(tr("Individual items"), Text::headline));
    states_ = new QStackedWidget;
    readingPanel_ = new QWidget;
    readingPanel_->setObjectName("browserReading");
    auto* readingLayout = new QVBoxLayout(readingPanel_);
    readingLayout->addStretch();
    readingLayout->addWidget(readingIndicator("browserReadingIndicator"), 0, Qt::AlignCenter);
    readingLayout->addStretch();
    noItemsYetPanel_ =
        emptyState("noItemsYet", tr("No items yet"),
                   tr("Choose an iPod volume and model to read the on-device catalog."));
    noItemsPanel_ = emptyState("noItems", tr("No items"),
                               tr("The device database opened and contained no tracks."));

    listPanel_ = new QWidget;
    listPanel_->setObjectName("trackList");
    auto* list = new QVBoxLayout(listPanel_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    addSearchRow(list);
    makeTrackView();
    addListAndCover(list);
    addProgressAndActions(list);

    // How the catalog was read, when not whole from the database.
    notice_ = wrapped(style::label("", Text::callout));
    notice_->setObjectName("catalogNotice");
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The notice sits above the stack rather than inside a panel, so it can show beside any of the
    // four states; refresh() fills and hides it.
    column->addWidget(notice_);

    states_->addWidget(readingPanel_);
    states_->addWidget(noItemsYetPanel_);
    states_->addWidget(noItemsPanel_);
    states_->addWidget(listPanel_);
    column->addWidget(states_, 1);

    followSearchAndSelection();
    catalogChanged();
}

void TrackBrowser::addSearchRow(QVBoxLayout* list) {
    auto* searchRow = new QHBoxLayout;
    search_ = new QLineEdit;
    search_->setObjectName("trackSearch");
    search_->setPlaceholderText(tr("Search titles, artists and albums (Ctrl+F)"));
    style::makePlaceholderLegible(search_);
    search_->setAccessibleName(tr("Search the tracks"));
    search_->setClearButtonEnabled(true);
    // The field's own clear button, named for a screen reader.
    for (auto* clear : search_->findChildren<QToolButton*>())
        clear->setAccessibleName(tr("Clear the search"));
    searchRow->addWidget(search_, 1);
    shownCount_ = style::label("", Text::caption, false, true);
    shownCount_->setObjectName("shownCount");
    searchRow->addWidget(shownCount_);
    list->addLayout(searchRow);
}

void TrackBrowser::makeTrackView() {
    tracks_ = new TrackTableModel(this);
    // The view shows the filter's rows, not the table model's. A row number taken from the view
    // has to go through filter_->mapToSource before tracks_->trackID can use it, or a sorted or
    // searched list would give the wrong track.
    filter_ = new TrackFilterModel(tracks_, this);
    view_ = new QTableView;
    view_->setObjectName("trackView");
    view_->setAccessibleName(tr("Tracks"));
    // This also creates the view's selection model and the header's sections, so the column setup
    // below and the selection connection in followSearchAndSelection have to come later.
    view_->setModel(filter_);
    // The view does not take ownership of a column's delegate; having the view as parent is what
    // gets it deleted.
    view_->setItemDelegateForColumn(TrackTableModel::rating, new StarsDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setAlternatingRowColors(true);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    // Tab moves on to the next control instead of from cell to cell.
    view_->setTabKeyNavigation(false);
    view_->verticalHeader()->hide();
    // Fixed row heights keep scrolling through tens of thousands of rows cheap.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Text height plus 8 pixels: a font 16 pixels high gives rows of 24.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 8);
    auto* header = view_->horizontalHeader();
    header->setObjectName("trackHeader");
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The width the columns do not take goes to Title, Artist and Album (fitColumns).
    header->setStretchLastSection(false);
    // Lets a click on the header clear the sort again, which brings back the catalog's own order.
    header->setSortIndicatorClearable(true);
    // The catalog's own order until a header is clicked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the header's current indicator, so the indicator has to
    // be cleared before this call.
    view_->setSortingEnabled(true);
    // Widths in characters of the list's font, each at least as wide as its heading, so that a
    // larger font keeps every heading whole. (Title, Artist and Album share what the others
    // leave: fitColumns.)
    for (int c = 0; c < static_cast<int>(std::size(kColumnCharacters)); ++c) {
        // The same number picks the width and the model's column, so kColumnCharacters has to keep
        // the order of the model's columns; fitColumnsToContent reads it in the same way.
        view_->setColumnWidth(c,
                              std::max(style::characterWidth(kColumnCharacters[c], view_->font()),
                                       header->sectionSizeHint(c)));
    }
    // The listening history's columns are there for those who choose them from the header's menu.
    for (const int c :
         {TrackTableModel::rating, TrackTableModel::plays, TrackTableModel::lastPlayed}) {
        // Hidden after the widths were set: the header remembers a hidden section's width and
        // gives it back when the section is shown.
        header->hideSection(c);
    }
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            [this, header](const QPoint& at) { showColumnMenu(header->mapToGlobal(at)); });
    // eventFilter serves all three: the panel's resize places the cover, the viewport's resize
    // shares out the column widths, and the view's key presses open the menu or start a search.
    listPanel_->installEventFilter(this);
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
}

void TrackBrowser::addListAndCover(QVBoxLayout* list) {
    // The selected track's cover beside the list, from the device's own artwork.
    cover_ = new QLabel;
    cover_->setObjectName("coverView");
    cover_->setAlignment(Qt::AlignCenter);
    cover_->setAccessibleName(tr("Cover of the selected track"));
    // Nine lines of text, 144 pixels for a font 16 high. This is the largest size; placeCover may
    // shrink the cover or hide it.
    const int side = view_->fontMetrics().height() * 9;
    cover_->setFixedSize(side, side);
    cover_->setFrameShape(QFrame::StyledPanel);
    cover_->setWordWrap(true);
    auto* listRow = new QHBoxLayout;
    listRow->setSpacing(8);
    listRow->addWidget(view_, 1);
    listRow->addWidget(cover_, 0, Qt::AlignTop);
    list->addLayout(listRow, 1);
    connect(&session_, &RescueSession::selectedCoverChanged, this, &TrackBrowser::showCover);
    // The catalog of an iPod that went away is greyed: it can be looked at, not copied from.
    // Its text is dimmed, not faded out: the desktop's disabled colour can be too faint to read.
    connect(&session_, &RescueSession::stateChanged, this, [this] {
        // Starts from a copy of the view's palette and changes just the disabled group, so nothing
        // looks different until setEnabled(false) below brings those colours into use.
        auto palette = view_->palette();
        palette.setColor(QPalette::Disabled, QPalette::Text, style::dimmedListText());
        palette.setColor(QPalette::Disabled, QPalette::WindowText, style::secondary());
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, style::secondary());
        view_->setPalette(palette);
        view_->setEnabled(!session_.volumeGone());
        // The Extract button also depends on whether the volume is gone, so it has to be worked
        // out again here.
        selectionCountChanged();
    });
    showCover();
}

void TrackBrowser::addProgressAndActions(QVBoxLayout* list) {
    progress_ = new QProgressBar;
    progress_->setObjectName("listProgress");
    // Thousandths of the copy: refreshProgress multiplies the fraction by 1000 to match this
    // range.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(tr("Copy progress"));
    list->addWidget(progress_);
    progressLabel_ = wrapped(style::label("", Text::caption, false, true));
    progressLabel_->setObjectName("listProgressLabel");
    // An extract is stopped here, by the button or Escape, as a rescue is from its sheet.
    cancel_ = new QPushButton(tr("Cancel"));
    cancel_->setObjectName("listCancel");
    cancel_->setToolTip(tr("Stop copying (Escape); the files copied so far are kept"));
    connect(cancel_, &QPushButton::clicked, this, [this] { session_.cancelCopy(); });
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressLabel_, 1);
    progressRow->addWidget(cancel_, 0, Qt::AlignTop);
    list->addLayout(progressRow);
    error_ = wrapped(style::label("", Text::callout));
    error_->setObjectName("listError");
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    style::setColor(error_, style::error());
    list->addWidget(error_);
    extract_ = new QPushButton(extractLabel(0));
    extract_->setObjectName("extract");
    extract_->setAutoDefault(true);
    extract_->setMinimumHeight(32);
    // The ids are read when the button is clicked, so it extracts the selection of that moment.
    // That includes selected tracks which a search currently hides.
    connect(extract_, &QPushButton::clicked, this,
            [this] { session_.extract(session_.selectedTrackIDs()); });
    list->addWidget(extract_, 0, Qt::AlignLeft);
}

void TrackBrowser::followSearchAndSelection() {
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        // With the old search text selected, typing replaces it.
        search_->selectAll();
    });
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { filter_->requestSearchText(text); });
    // Rows the search hides leave the view's selection, not the session's.
    connect(filter_, &TrackFilterModel::searchAboutToBeApplied, this, [this] { ++holding_; });
    connect(filter_, &TrackFilterModel::searchApplied, this, &TrackBrowser::release);

    // Rows come and go and move with a search or a sort; the view's selection follows the
    // session's ids afterwards instead of the other way round.
    auto hold = [this] { ++holding_; };
    // The local name hides the method of the same name, hence this-> inside. The wrapper also
    // drops the arguments the signals carry.
    auto release = [this] { this->release(); };
    // Each signal that holds is paired with the one that releases. A hold without its release
    // would leave holding_ above zero, and the view and the session would stop following each
    // other.
    connect(filter_, &QAbstractItemModel::layoutAboutToBeChanged, this, hold);
    connect(filter_, &QAbstractItemModel::layoutChanged, this, release);
    connect(filter_, &QAbstractItemModel::rowsAboutToBeRemoved, this, hold);
    connect(filter_, &QAbstractItemModel::rowsRemoved, this, release);
    connect(filter_, &QAbstractItemModel::rowsAboutToBeInserted, this, hold);
    connect(filter_, &QAbstractItemModel::rowsInserted, this, release);
    connect(filter_, &QAbstractItemModel::modelAboutToBeReset, this, hold);
    connect(filter_, &QAbstractItemModel::modelReset, this, release);
    // Tied to the selection model that setModel created. Giving the view another model replaces
    // that object, and this connection would have to be made again.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TrackBrowser::viewSelectionChanged);
    connect(&session_, &RescueSession::catalogChanged, this, &TrackBrowser::catalogChanged);
    connect(&session_, &RescueSession::selectedTrackIDsChanged, this, [this] {
        // Skipped when the change came from the view itself, or while rows are moving, since
        // release() shows the selection at the end. The button below is updated in either case.
        if (!syncingSelection_ && holding_ == 0) showSessionSelection();
        selectionCountChanged();
    });
}

void TrackBrowser::catalogChanged() {
    const auto& catalog = session_.catalog();
    // With no catalog the model gets an empty list, which clears the rows of the previous one.
    tracks_->setTracks(catalog ? catalog->tracks : std::vector<IPodDeviceCatalogTrack>{},
                       session_.missingTrackIDs());
    fitColumnsToContent();
    selectionCountChanged();
}

// Measures the texts of the three columns and sets each to the widest, but never narrower than its
// usual width or its heading. It reads tracks_ rather than the filter, so a search does not change
// the widths.
void TrackBrowser::fitColumnsToContent() {
    auto* header = view_->horizontalHeader();
    // In italics, a missing track's text is a little wider.
    auto font = view_->font();
    font.setItalic(true);
    const QFontMetrics metrics(font);
    // Room on both sides of the text plus 8 pixels: a style margin of 3 gives 2 * 3 + 8 = 14.
    const int margin =
        2 * view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 8;
    // Looking at no more than the first 5000 rows bounds the time a large catalog takes.
    const int rows = std::min(tracks_->rowCount(), 5000);
    for (const int column :
         {TrackTableModel::duration, TrackTableModel::kind, TrackTableModel::lastPlayed}) {
        int widest = std::max(style::characterWidth(kColumnCharacters[column], view_->font()),
                              header->sectionSizeHint(column));
        QSet<QString> seen;
        for (int row = 0; row < rows; ++row) {
            const auto text = tracks_->index(row, column).data().toString();
            // Kinds and durations repeat a lot, and measuring text costs more than a set lookup,
            // so a text already seen is passed over.
            if (text.isEmpty() || seen.contains(text)) continue;
            seen.insert(text);
            widest = std::max(widest, metrics.horizontalAdvance(text) + margin);
        }
        view_->setColumnWidth(column, widest);
    }
}

// Carries a change made in the view over to the session. Ignored while showSessionSelection is
// writing to the view, and while rows are on the move: rows that a search hides drop out of the
// view's selection, and their ids must not be lost from the session.
void TrackBrowser::viewSelectionChanged(const QItemSelection& selected,
                                        const QItemSelection& deselected) {
    if (syncingSelection_ || holding_ > 0) return;
    // Only what changed is looked at: a click in a long list costs the same as in a short one.
    auto ids = session_.selectedTrackIDs();
    auto apply = [this, &ids](const QItemSelection& ranges, bool add) {
        for (const auto& range : ranges) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                const auto source = filter_->mapToSource(filter_->index(row, 0)).row();
                const auto id = tracks_->trackID(source);
                if (add)
                    ids.insert(id);
                else
                    ids.erase(id);
            }
        }
    };
    // Removals go first, so an id found in both lists ends up selected.
    apply(deselected, false);
    apply(selected, true);
    // The session's change signal comes back to this class; the flag keeps that handler from
    // writing the same selection into the view again.
    syncingSelection_ = true;
    session_.setSelectedTrackIDs(ids);
    syncingSelection_ = false;
}

void TrackBrowser::release() {
    // Returns while an outer change is still open. With the count at 1 or already at 0 it goes on,
    // so an extra call does no more than bring the view up to date.
    if (holding_ > 0 && --holding_ > 0) return;
    showSessionSelection();
    updateShownCount();
}

// Builds the wanted selection as ranges of neighbouring rows and applies it in one step. Selected
// ids whose rows are filtered out are skipped here and stay in the session.
void TrackBrowser::showSessionSelection() {
    const auto& wanted = session_.selectedTrackIDs();
    auto* model = view_->selectionModel();
    QItemSelection selection;
    bool same = true;
    int first = -1;
    const int rows = filter_->rowCount();
    const int lastColumn = TrackTableModel::columns - 1;
    // Runs one step past the last row, where on stays false, to close a range that reaches the
    // end. With 5 rows and rows 2 to 4 wanted, the range opens at 2 and is closed at row 5 as 2 to
    // 4.
    for (int row = 0; row <= rows; ++row) {
        bool on = false;
        if (row < rows) {
            const auto source = filter_->mapToSource(filter_->index(row, 0)).row();
            on = !wanted.empty() && wanted.contains(tracks_->trackID(source));
            if (same && on != model->isRowSelected(row, {})) same = false;
        }
        // Consecutive rows make one range.
        if (on && first < 0) first = row;
        if (!on && first >= 0) {
            // The range spans the columns from first to last, hidden ones included, because
            // isRowSelected is true only for a row selected in full.
            selection.select(filter_->index(first, 0), filter_->index(row - 1, lastColumn));
            first = -1;
        }
    }
    // Nothing to do when the view already agrees; this spares a repaint and another round of
    // selection signals.
    if (same) return;
    syncingSelection_ = true;
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

void TrackBrowser::selectionCountChanged() {
    // The count is the session's, so it includes selected tracks that the search hides, and may be
    // higher than the number of highlighted rows.
    const auto selected = session_.selectedTrackIDs().size();
    extract_->setText(extractLabel(selected));
    extract_->setEnabled(selected > 0 && !session_.isCopying() && !session_.volumeGone());
}

void TrackBrowser::placeCover() {
    // The columns have the room first: the cover shows where every column shown keeps at least
    // its narrow width beside it (a title of twenty characters, a name of twelve, the others as
    // wide as they are), from six lines of text square up to nine.
    auto* header = view_->horizontalHeader();
    // The scroll bar's width is reserved whether or not the bar is showing.
    int wanted = 2 * view_->frameWidth() + view_->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        switch (c) {
            case TrackTableModel::title:
                wanted += style::characterWidth(20, view_->font());
                break;
            case TrackTableModel::artist:
            case TrackTableModel::album:
                wanted += style::characterWidth(12, view_->font());
                break;
            default:
                wanted += header->sectionSize(c);
        }
    }
    const int line = view_->fontMetrics().height();
    // Measured on the panel, whose width is shared by list and cover, and not on the view, whose
    // own width changes when the cover comes or goes. The 8 is the spacing between the two. With
    // lines of 16 pixels the cover may be 96 to 144: room for 130 gives 130, room for 90 hides it.
    const int side = std::min(9 * line, listPanel_->width() - wanted - 8);
    if (side < 6 * line) {
        cover_->setVisible(false);
        return;
    }
    if (cover_->width() != side) {
        cover_->setFixedSize(side, side);
        // The picture was scaled for the old size and has to be drawn again.
        showCover();
    }
    cover_->setVisible(true);
}

// Runs at each resize of the viewport and sets the three columns anew, so a width dragged by hand
// for one of them lasts until the next resize.
void TrackBrowser::fitColumns() {
    auto* header = view_->horizontalHeader();
    // Title takes half of what the other columns leave, Artist and Album a quarter each, none
    // less than a short name's width.
    auto shareOf = [](int column) {
        switch (column) {
            case TrackTableModel::title:
                return 2;
            case TrackTableModel::artist:
            case TrackTableModel::album:
                return 1;
            default:
                return 0;
        }
    };
    int available = view_->viewport()->width();
    int totalShares = 0;
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        totalShares += shareOf(c);
        // Columns without a share keep their width and reduce what is left to divide; available
        // can fall below zero in a narrow window.
        if (shareOf(c) == 0) available -= header->sectionSize(c);
    }
    // Short of room, the title keeps the most: a title of twenty characters, a name of ten.
    const int narrowest = style::characterWidth(10, view_->font());
    const int narrowestTitle = style::characterWidth(20, view_->font());
    int left = available;
    int sharesLeft = totalShares;
    for (const int column :
         {TrackTableModel::title, TrackTableModel::artist, TrackTableModel::album}) {
        if (header->isSectionHidden(column)) continue;
        const int share = shareOf(column);
        // The last one takes what rounding left over.
        const int width = share == sharesLeft ? left : available * share / totalShares;
        // The minimum applies to the section alone, while left is reduced by the computed width.
        // When the minimums win, the columns together are wider than the viewport and the list
        // scrolls sideways.
        header->resizeSection(
            column, std::max(column == TrackTableModel::title ? narrowestTitle : narrowest, width));
        left -= width;
        sharesLeft -= share;
    }
}

bool TrackBrowser::eventFilter(QObject* watched, QEvent* event) {
    // Resizes are acted on but not consumed: the watched widget still has to handle them itself.
    if (event->type() == QEvent::Resize && watched == view_->viewport()) fitColumns();
    if (event->type() == QEvent::Resize && watched == listPanel_) placeCover();
    if (event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // indexAt expects viewport coordinates, and the event's position is relative to the widget
        // that received it, so the clicked row is looked up for the viewport alone. Elsewhere the
        // menu opens at the selection.
        if (watched == view_->viewport()) {
            showMenu(menuEvent->globalPos(), view_->indexAt(menuEvent->pos()));
        } else {
            showKeyboardMenu();
        }
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched == view_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Menu ||
            (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            showKeyboardMenu();
            return true;
        }
        // Typing in the list searches instead of jumping to a title.
        const auto text = key->text();
        const bool plain =
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        // Shift is allowed, for capitals. Space stays with the list, and so do keys such as the
        // arrows and Escape, whose text is empty or not printable.
        if (plain && !text.isEmpty() && text.front().isPrint() && !text.front().isSpace()) {
            search_->setFocus(Qt::OtherFocusReason);
            // Moves the cursor to the end and drops any selection, so the typed character is added
            // instead of replacing text: "ab" and a typed c give "abc". The insertion starts the
            // search through textChanged, and later keys go straight to the focused field.
            search_->end(false);
            search_->insert(text);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TrackBrowser::showCover() {
    const auto& picture = session_.selectedCover();
    if (!picture) {
        cover_->setPixmap({});
        // The words appear for exactly one selected track; with none or several the frame stays
        // blank.
        cover_->setText(session_.selectedTrackIDs().size() == 1 ? tr("No cover") : QString());
        return;
    }
    // The QImage borrows the session's pixels without copying them, so it must not outlive this
    // call. The row length is given because QImage otherwise expects rows padded to 4 bytes: a
    // width of 101 takes 303 bytes here, not 304.
    const QImage image(picture->rgb.data(), static_cast<int>(picture->width),
                       static_cast<int>(picture->height),
                       static_cast<qsizetype>(picture->width * 3), QImage::Format_RGB888);
    // Drawn at the screen's own pixel density: sharp on a high-density display.
    const qreal ratio = cover_->devicePixelRatioF();
    // In device pixels: 140 logical pixels at a ratio of 2 give 280. Setting the same ratio on the
    // pixmap below makes it show at 140 again, not at double size.
    const QSize room = cover_->contentsRect().size() * ratio;
    auto pixmap =
        QPixmap::fromImage(image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    cover_->setPixmap(pixmap);
}

void TrackBrowser::showColumnMenu(const QPoint& at) {
    auto* header = view_->horizontalHeader();
    auto* menu = new QMenu(this);
    menu->setObjectName("columnMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Every column but the title, which always stays.
    for (int c = TrackTableModel::artist; c < TrackTableModel::columns; ++c) {
        auto* action = menu->addAction(tracks_->headerData(c, Qt::Horizontal).toString());
        action->setObjectName(QStringLiteral("column%1").arg(c));
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(c));
        // Connected after setChecked, so the initial tick does not count as a change by the user.
        connect(action, &QAction::toggled, this, [this, header, c](bool shown) {
            header->setSectionHidden(c, !shown);
            // Showing or hiding a column changes the room left beside the list, so the cover may
            // now fit, shrink or have to go.
            placeCover();
            if (shown && header->sectionSize(c) < header->minimumSectionSize() * 2) {
                header->resizeSection(c, header->defaultSectionSize());
            }
        });
    }
    menu->popup(at);
}

void TrackBrowser::showKeyboardMenu() {
    // Once, whether the desktop sends the Menu key or a context-menu request for it.
    if (auto* open = findChild<QMenu*>("trackMenu"); open != nullptr && open->isVisible()) return;
    // At the current row when it is selected, else at the first selected row.
    auto current = view_->currentIndex();
    if (!current.isValid() || !view_->selectionModel()->isRowSelected(current.row(), {})) {
        const auto rows = view_->selectionModel()->selectedRows();
        current = rows.isEmpty() ? QModelIndex() : rows.front();
    }
    const auto rect = current.isValid() ? view_->visualRect(current) : QRect();
    // Without a selected row the menu opens near the list's top left corner, and the invalid index
    // leaves showMenu with no ids, so Extract is disabled.
    showMenu(view_->viewport()->mapToGlobal(rect.isValid() ? rect.center() : QPoint(8, 8)),
             current);
}

void TrackBrowser::showMenu(const QPoint& globalPosition, const QModelIndex& at) {
    std::set<std::int64_t> ids;
    if (at.isValid()) {
        if (view_->selectionModel()->isRowSelected(at.row(), {})) {
            // On a selected row the menu acts on the whole selection, on any other row on that
            // track alone, leaving the selection as it is.
            ids = session_.selectedTrackIDs();
        } else {
            ids.insert(tracks_->trackID(filter_->mapToSource(at).row()));
        }
    }
    auto* menu = new QMenu(this);
    menu->setObjectName("trackMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* extract = menu->addAction(
        ids.size() > 1
            ? tr("Extract %1 Items").arg(formattedCount(static_cast<long long>(ids.size())))
            : tr("Extract"));
    extract->setObjectName("menuExtract");
    extract->setEnabled(!ids.empty() && !session_.isCopying());
    // The ids are captured by value: the action extracts what the menu was opened for, even if the
    // selection changes while it is open.
    connect(extract, &QAction::triggered, this, [this, ids] { session_.extract(ids); });
    menu->addSeparator();
    auto* selectAll = menu->addAction(tr("Select All"), view_, &QTableView::selectAll);
    selectAll->setShortcut(QKeySequence::SelectAll);
    // popup returns at once, unlike exec, so the menu has to live on the heap and deletes itself
    // when closed.
    menu->popup(globalPosition);
}

void TrackBrowser::refresh() {
    const auto& catalog = session_.catalog();
    // Reading is tested first, so an earlier catalog still held does not show while a new one is
    // being read.
    if (session_.isReadingCatalog()) {
        states_->setCurrentWidget(readingPanel_);
    } else if (!catalog) {
        states_->setCurrentWidget(noItemsYetPanel_);
    } else if (catalog->tracks.empty()) {
        states_->setCurrentWidget(noItemsPanel_);
    } else {
        states_->setCurrentWidget(listPanel_);
    }
    updateShownCount();
    const auto notice = catalog ? catalogNoticeText(session_.catalogReadMode(), *catalog,
                                                    QString::fromStdString(session_.catalogNotes()))
                                : QString();
    notice_->setText(notice);
    notice_->setVisible(!notice.isEmpty());
    // The text below is set whether or not the label shows; these conditions alone decide if the
    // user sees it. During a copy the status text appears in the progress label instead, when the
    // volume is gone.
    error_->setVisible(session_.lastReadFailed() && !session_.isCopying() &&
                       !session_.isPresentingRescueReview());
    error_->setText(QString::fromStdString(session_.statusText()));
    selectionCountChanged();
}

void TrackBrowser::updateShownCount() {
    const int shown = filter_->rowCount(), total = tracks_->rowCount();
    // Hidden when nothing is filtered out, which covers an empty list too, as 0 equals 0.
    shownCount_->setVisible(shown != total);
    shownCount_->setText(tr("%1 of %2 shown").arg(formattedCount(shown), formattedCount(total)));
}

// While the rescue review is presented, the bar, its label and Cancel stay hidden here. Otherwise
// they show during a copy once a fraction is known, or as soon as stopping begins.
void TrackBrowser::refreshProgress() {
    const auto fraction = session_.progressFraction();
    const bool stopping = !session_.isPresentingRescueReview() && session_.isStopping();
    const bool showProgress = !session_.isPresentingRescueReview() && session_.isCopying() &&
                              (fraction.has_value() || stopping);
    progress_->setVisible(showProgress);
    progressLabel_->setVisible(showProgress);
    cancel_->setVisible(showProgress);
    // Cancel stays in place but greyed while the copy winds down, so it cannot be pressed twice.
    cancel_->setEnabled(!stopping);
    // Has to be tested before showProgress: a copy can be stopping with no fraction yet, and the
    // other branch dereferences it.
    if (stopping) {
        progressLabel_->setText(tr("Stopping\u2026"));
    } else if (showProgress) {
        // The fraction is cut to whole thousandths: 0.4567 gives 456. The next line relies on
        // copyProgress() holding a value whenever there is a fraction.
        progress_->setValue(static_cast<int>(*fraction * 1000));
        auto label = progressLabel(*session_.copyProgress());
        // The line of bytes is left out while the total is unknown or zero.
        if (const auto& bytes = session_.copyBytes(); bytes && bytes->total > 0) {
            label += '\n' + bytesProgressText(*bytes, session_.copySecondsLeft(),
                                              session_.copyBytesPerSecond());
        }
        // Unmounted while copying: said at once, under the progress.
        if (session_.volumeGone()) label += '\n' + QString::fromStdString(session_.statusText());
        progressLabel_->setText(label);
    }
}

}  // namespace lumenor::ui
