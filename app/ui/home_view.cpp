// The home screen.
#include "app/ui/home_view.hpp"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/ui/category_tile.hpp"
#include "app/ui/controls_block.hpp"
#include "app/ui/help.hpp"
#include "app/ui/review_sheet.hpp"
#include "app/ui/style.hpp"
#include "app/ui/track_browser.hpp"
#include "app/ui/widgets.hpp"

namespace lumenor::ui {
namespace {

using style::Text;

// Opens a sheet of type Sheet while presenting holds and closes it when it stops. A sheet that
// closes deletes itself later; the view lets go of it at once, so that it can reopen straight away.
template <typename Sheet>
void keepSheet(Sheet*& slot, bool presenting, RescueSession& session, QWidget* window,
               QObject* owner) {
    // The slot is captured by reference and held by owner: the connection ends with owner, so a
    // sheet destroyed after the view cannot write to a slot that is gone.
    if (presenting && slot == nullptr) {
        auto* sheet = new Sheet(session, window);
        slot = sheet;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // By the time a closed sheet is really destroyed, the slot may already hold a newer one.
        // The comparison keeps the old sheet's end from clearing the new sheet's pointer.
        QObject::connect(sheet, &QObject::destroyed, owner, [&slot, sheet] {
            if (slot == sheet) slot = nullptr;
        });
        sheet->open();
    } else if (!presenting && slot != nullptr) {
        // The slot is emptied before close() runs, so code reached from the closing sees no sheet
        // and cannot close it a second time.
        std::exchange(slot, nullptr)->close();
    }
}

}  // namespace

// Both pages are built before anything can call refresh(), which uses their widgets without
// checking for null. Only rescueAction_ may still be missing then: installToolbar() makes it
// later, and refresh() tests for it.
RescueHomeView::RescueHomeView(RescueSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName("home");
    layouts_ = new QStackedLayout(this);
    setupPage_ = buildSetupPage();
    browserPage_ = buildBrowserPage();
    layouts_->addWidget(setupPage_);
    layouts_->addWidget(browserPage_);
    connect(&session_, &RescueSession::stateChanged, this, &RescueHomeView::refresh);
    // Progress comes in bursts of thousands of snapshots: at most one redraw per frame.
    progressTimer_ = new QTimer(this);
    progressTimer_->setSingleShot(true);
    progressTimer_->setInterval(16);
    connect(progressTimer_, &QTimer::timeout, this, &RescueHomeView::refreshProgress);
    // A running timer is left alone, not restarted. Restarting it on each signal would put the
    // redraw off for as long as signals kept coming. This way a thousand signals within 10 ms lead
    // to one redraw, about 16 ms after the first.
    auto redrawProgressSoon = [this] {
        if (!progressTimer_->isActive()) progressTimer_->start();
    };
    connect(&session_, &RescueSession::copyProgressChanged, this, redrawProgressSoon);
    connect(&session_, &RescueSession::copyBytesChanged, this, redrawProgressSoon);
    refresh();
}

RescueHomeView::~RescueHomeView() = default;

QTableView* RescueHomeView::trackView() const {
    return trackBrowser_->view();
}
TrackTableModel* RescueHomeView::trackModel() const {
    return trackBrowser_->tracks();
}

// Runs from the timer and at the end of each refresh(). It touches only what shows copy progress,
// so a burst of snapshots does not rebuild the whole screen. The review sheet exists only while it
// is presented, hence the check.
void RescueHomeView::refreshProgress() {
    trackBrowser_->refreshProgress();
    if (reviewSheet_ != nullptr) reviewSheet_->refreshProgress();
}

QWidget* RescueHomeView::buildHero() {
    // Four models, overlapping, each turned a little: the first verified model of three product
    // lines, and the nano that keeps its library in SQLite. Drawn for the screen's pixel ratio.
    struct Hero {
        std::string picture;
        double angle;
        int offset;
    };
    // Falls back to the first supported profile when a family has no verified model, so a picture
    // name is returned either way. The list of supported profiles must not be empty.
    auto firstVerified = [](const std::string& family) {
        for (const auto& profile : DeviceProfile::supported()) {
            if (profile.isHardwareVerified && profile.family == family) return profile.picture;
        }
        return DeviceProfile::supported().front().picture;
    };
    // Drawn left to right, so each picture lies over the right edge of the one before. A negative
    // angle turns it anticlockwise, and a positive offset moves it down.
    const Hero heroes[] = {
        {firstVerified("iPod shuffle"), -10, 12},
        {firstVerified("iPod nano"), -4, 4},
        {firstVerified("iPod classic"), 0, -4},
        {DeviceProfile::firstReading(lumenor::CatalogReader::nano7G).picture, 5, 6}};
    constexpr int side = 60, overlap = 12, margin = 12;
    // In logical pixels: 4 * 60 - 3 * 12 + 2 * 12 = 228 wide and 60 + 24 = 84 high. The left edges
    // fall at 12, 60, 108 and 156, so the last picture ends at 216 with the margin of 12 after it.
    // At a ratio of 2 the pixmap itself is 456 by 168, while the painter still works in these
    // logical units.
    const QSize size(4 * side - 3 * overlap + 2 * margin, side + 2 * margin);
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap hero(size * ratio);
    hero.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined until it is filled.
    hero.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label.
        QPainter painter(&hero);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        int x = margin;
        for (const auto& h : heroes) {
            const auto picture = style::image(QString::fromStdString(h.picture), side, side);
            // The shadow is the picture's own outline in black, a little lower.
            QPixmap shadow = picture;
            {
                // Painting on the copy detaches it, so picture keeps its colours. SourceIn takes
                // the alpha from what is already there and only the colour from the fill, which
                // leaves clear pixels clear. This painter too must end before shadow is drawn.
                QPainter tint(&shadow);
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tint.fillRect(shadow.rect(), Qt::black);
            }
            painter.save();
            // The origin moves to the picture's centre first, so that rotate() turns it in place
            // and the drawing starts at minus half a side. save() and restore() keep one picture's
            // turn and shift from adding to the next.
            painter.translate(x + side / 2, margin + side / 2 + h.offset);
            painter.rotate(h.angle);
            painter.setOpacity(0.25);
            painter.drawPixmap(QPointF(-side / 2, -side / 2 + 5), shadow);
            painter.setOpacity(1.0);
            painter.drawPixmap(QPointF(-side / 2, -side / 2), picture);
            painter.restore();
            x += side - overlap;
        }
    }
    auto* heroRow = new QLabel;
    heroRow->setObjectName("heroRow");
    heroRow->setPixmap(hero);
    heroRow->setAccessibleName(tr("iPod models"));
    return heroRow;
}

// Builds the page shown while there is no catalog. The controls and the connected iPods stand in
// two columns between two stretches, so whatever is visible is centred as one group. The page has
// no parent here; the stacked layout takes it over in the constructor.
QWidget* RescueHomeView::buildSetupPage() {
    auto* scroll = new QScrollArea;
    setupScroll_ = scroll;
    scroll->setObjectName("setupLayout");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->addStretch();
    auto* column = new QWidget;
    // One width: wrapped lines are measured at the width they are shown at, so no height is
    // left over between the rows.
    column->setFixedWidth(style::characterWidth(83));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(28, 8, 28, 16);
    layout->setSpacing(12);
    layout->addWidget(buildHero(), 0, Qt::AlignHCenter);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(style::label(tr("Copy music and video off an iPod."), Text::title2, true));
    header->addWidget(
        wrapped(style::label(tr(RescueSession::kInitialStatus), Text::callout, false, true)));
    layout->addLayout(header);
    setupControls_ = new ControlsBlock(session_, "setup");
    layout->addWidget(setupControls_);
    setupReading_ = readingIndicator("setupReading");
    layout->addWidget(setupReading_);
    setupStatus_ = wrapped(style::label("", Text::callout, false, true));
    setupStatus_->setObjectName("setupStatus");
    layout->addWidget(setupStatus_);
    layout->addStretch();
    centre->addWidget(column, 0, Qt::AlignTop);
    // The connected iPods, beside the controls where the page is wide enough: in view without
    // scrolling, and coming and going without moving a control (placeSetupColumns).
    connectedColumn_ = new QWidget;
    connectedColumn_->setObjectName("connectedColumn");
    connectedColumn_->setFixedWidth(style::characterWidth(44));
    auto* connected = new QVBoxLayout(connectedColumn_);
    connected->setContentsMargins(0, 24, 28, 16);
    connected->addStretch();
    // Hidden until placeSetupColumns() finds the page wide enough.
    connectedColumn_->hide();
    centre->addWidget(connectedColumn_, 0, Qt::AlignTop);
    centre->addStretch();
    scroll->setWidget(outer);
    // Installed last: a resize of the viewport leads to placeSetupColumns(), which needs the
    // controls and the connected column to exist.
    scroll->viewport()->installEventFilter(this);
    return scroll;
}

// Runs on each resize of the setup page's viewport but acts only when the answer changes, so the
// list is not moved about while a window is being dragged. Both widths are fixed: if they came to
// 700 and 370, the column would show from a viewport of 1070 up.
void RescueHomeView::placeSetupColumns() {
    const int needed = style::characterWidth(83) + connectedColumn_->width();
    const bool beside = setupScroll_->viewport()->width() >= needed;
    if (beside == connectedBeside_) return;
    connectedBeside_ = beside;
    connectedColumn_->setVisible(beside);
    // Called with the column's layout to place the list there, or with null when there is no room
    // beside the controls.
    setupControls_->placeConnectedList(
        beside ? qobject_cast<QBoxLayout*>(connectedColumn_->layout()) : nullptr);
}

QWidget* RescueHomeView::buildBrowserPage() {
    auto* page = new QWidget;
    page->setObjectName("browserLayout");
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QScrollArea;
    sidebar->setObjectName("sidebar");
    // Set before fitSidebar(), which does nothing while sidebar_ is null.
    sidebar_ = sidebar;
    fitSidebar();
    // Tab goes through its controls, and it scrolls to each; it is no stop of its own.
    sidebar->setFocusPolicy(Qt::NoFocus);
    sidebar->setWidgetResizable(true);
    sidebar->setFrameShape(QFrame::NoFrame);
    // Everything in the sidebar wraps or shrinks to its width: it only ever scrolls down.
    sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* sideContent = new QWidget;
    sideContent->setObjectName("sidebarContent");
    sideContent->setAutoFillBackground(true);
    sideContent->setBackgroundRole(QPalette::AlternateBase);
    auto* side = new QVBoxLayout(sideContent);
    side->setContentsMargins(18, 18, 18, 18);
    side->setSpacing(18);

    deviceCard_ = new QWidget;
    deviceCard_->setObjectName("deviceCard");
    auto* card = new QVBoxLayout(deviceCard_);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(8);
    deviceImage_ = new QLabel;
    deviceImage_->setObjectName("deviceImage");
    deviceImage_->setFixedSize(64, 64);
    auto* shadow = new QGraphicsDropShadowEffect(deviceImage_);
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    deviceImage_->setGraphicsEffect(shadow);
    card->addWidget(deviceImage_, 0, Qt::AlignHCenter);
    deviceName_ = wrapped(style::label("", Text::callout, true));
    deviceName_->setObjectName("deviceName");
    deviceName_->setAlignment(Qt::AlignCenter);
    card->addWidget(deviceName_);
    auto* unverified = new QPushButton(style::standardIcon(QStyle::SP_MessageBoxInformation),
                                       tr("Not hardware-verified"));
    unverified->setObjectName("notHardwareVerified");
    unverified->setAccessibleName(tr("Not hardware-verified: learn more"));
    unverified->setFlat(true);
    unverified->setFont(style::font(Text::caption));
    unverified->setAutoDefault(true);
    // openHelp is looked up at the click, not when the button is made, so a replacement set later
    // is the one called.
    connect(unverified, &QPushButton::clicked, this, [] { openHelp(HelpTopic::unverifiedModels); });
    unverifiedLink_ = unverified;
    card->addWidget(unverified, 0, Qt::AlignHCenter);
    card->addWidget(divider());
    side->addWidget(deviceCard_);
    browserControls_ = new ControlsBlock(session_, "browser");
    side->addWidget(browserControls_);
    sidebarStatus_ = wrapped(style::label("", Text::caption, false, true));
    sidebarStatus_->setObjectName("sidebarStatus");
    side->addWidget(sidebarStatus_);
    side->addStretch();
    sidebar->setWidget(sideContent);
    row->addWidget(sidebar);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    row->addWidget(line);

    auto* detail = new QWidget;
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(14);
    detailLine_ = wrapped(style::label("", Text::callout, false, true));
    detailLine_->setObjectName("detailLine");
    column->addWidget(detailLine_);
    tileBox_ = new QWidget;
    tileBox_->setObjectName("categoryTiles");
    tileGrid_ = new QGridLayout(tileBox_);
    tileGrid_->setContentsMargins(0, 0, 0, 0);
    tileGrid_->setSpacing(8);
    // The order is shared: refresh() fills counts and the summary's texts by the same index, so a
    // tile added or moved here must be added or moved in both lists there, and in names below.
    const std::pair<const char*, QString> kinds[] = {
        {"\u266A", tr("Music")},     {"\u25A3", tr("Videos")},    {"\u260A", tr("Audiobooks")},
        {"\u25CE", tr("Podcasts")},  {"\u2630", tr("Playlists")}, {"\u25A8", tr("Photos")},
        {"\u25C9", tr("Recordings")}};
    // Object names are built from these untranslated words, so they stay the same in every
    // language.
    const char* const names[] = {"Music",     "Videos", "Audiobooks", "Podcasts",
                                 "Playlists", "Photos", "Recordings"};
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        auto* tile =
            new CategoryTile(kinds[i].first, kinds[i].second, QString("category") + names[i]);
        tile->setParent(tileBox_);  // a tile not laid out (hidden) stays the box's
        tiles_.push_back(tile);
    }
    arrangeTiles();
    tileBox_->installEventFilter(this);
    column->addWidget(tileBox_);
    tileSummary_ = style::label("", Text::callout);
    tileSummary_->setObjectName("categorySummary");
    tileSummary_->setWordWrap(true);
    tileSummary_->hide();
    column->addWidget(tileSummary_);
    trackBrowser_ = new TrackBrowser(session_);
    column->addWidget(trackBrowser_, 1);
    // Watching the list's viewport tells how many rows really fit; its resizes lead to
    // fitTilesToRoom().
    trackBrowser_->view()->viewport()->installEventFilter(this);
    row->addWidget(detail, 1);
    return page;
}

// Puts the shown tiles on one line when their preferred widths fit the box, otherwise three to a
// row. Five tiles of 100 with gaps of 8 need 532: a box 600 wide takes all five in a row, one 500
// wide gets rows of three and two.
void RescueHomeView::arrangeTiles() {
    std::vector<CategoryTile*> shown;
    for (auto* tile : tiles_) {
        // isHidden() tells of the tile's own state, not of its parents'. The tiles therefore still
        // count while the whole box is hidden or the page has not been shown yet.
        if (!tile->isHidden() || !tilesArranged_) shown.push_back(tile);
    }
    // Before the first arrangement every tile counts as shown; the extra ones hide after it.
    if (!tilesArranged_) {
        tilesArranged_ = true;
        for (std::size_t i = kAlwaysShownTiles; i < tiles_.size(); ++i) tiles_[i]->hide();
        shown.resize(kAlwaysShownTiles);
    }
    int needed = tileGrid_->horizontalSpacing() * static_cast<int>(shown.size() - 1);
    for (auto* tile : shown) needed += tile->sizeHint().width();
    const int perRow = needed <= tileBox_->width() ? static_cast<int>(shown.size()) : 3;
    // Compares only the number per row, not which tiles are shown. A caller that shows or hides a
    // tile must set tilesPerRow_ to 0 first, or the new set may never be laid out.
    if (perRow == tilesPerRow_) return;
    tilesPerRow_ = perRow;
    // All tiles leave the grid, hidden ones too, so that none keeps an old cell. Removing a tile
    // from the layout neither deletes it nor changes its parent.
    for (auto* tile : tiles_) tileGrid_->removeWidget(tile);
    for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
        tileGrid_->addWidget(shown[static_cast<std::size_t>(i)], i / perRow, i % perRow);
    }
    // Columns left over from a wider arrangement go back to no stretch. After a change from five
    // per row to three, columns 3 and 4 would otherwise still take a share of the width and leave
    // a gap at the right.
    for (int c = 0; c < static_cast<int>(tiles_.size()); ++c)
        tileGrid_->setColumnStretch(c, c < perRow ? 1 : 0);
}

// Gives the sidebar half the view's width, held between the widths of 30 and 50 characters. If
// those were 240 and 400, a view 600 wide would give 300, one 1000 wide 400 and one 400 wide 240.
void RescueHomeView::fitSidebar() {
    if (sidebar_ == nullptr) return;
    const int usual = style::characterWidth(50);
    const int narrowest = style::characterWidth(30);
    const int share = width() > 0 ? width() / 2 : usual;
    // std::clamp is undefined when its lower bound is above its upper one; the std::min rules that
    // out.
    sidebar_->setFixedWidth(std::clamp(share, std::min(narrowest, usual), usual));
}

void RescueHomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitSidebar();
}

// Switches between the tiles and their one-line summary by how many whole rows the list can show.
// Each switch resizes the list and so queues another call, which is why the two directions need
// different limits: with a single limit they could undo each other without end.
void RescueHomeView::fitTilesToRoom() {
    auto* view = trackBrowser_->view();
    // At least 1, as it is divided by below.
    const int row = std::max(1, view->verticalHeader()->defaultSectionSize());
    const int height = view->viewport()->height();
    if (!tileBox_->isHidden()) {
        // Short of room (a small screen, a large font): the tiles and the line above them give
        // theirs to the list, the tiles as one line.
        if (height / row >= kRowsKept) return;
        tileBox_->hide();
        detailLine_->hide();
        tileSummary_->show();
        return;
    }
    // Back when the list keeps its rows with them (a row to spare, so that they do not come
    // and go at the edge).
    const int back =
        tileBox_->sizeHint().height() + detailLine_->sizeHint().height() - tileSummary_->height();
    // With rows of 20, five rows to keep and 100 to give back, the tiles return at a height of
    // 220, where (220 - 100) / 20 = 6. At 219 they stay away. They had gone when the list fell
    // below 100.
    if ((height - back) / row >= kRowsKept + 1) {
        tileSummary_->hide();
        detailLine_->show();
        tileBox_->show();
    }
}

// Only watches: the result comes from the base class, so the watched widgets still get their
// events. The null checks matter because the tile box is watched before the track browser exists.
// A Resize event arrives with the new size already set, so width() can be trusted in the methods
// called here.
bool RescueHomeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tileBox_ && event->type() == QEvent::Resize) arrangeTiles();
    if (trackBrowser_ != nullptr && watched == trackBrowser_->view()->viewport() &&
        event->type() == QEvent::Resize) {
        // After the layout has settled: a change made within it would be undone by it.
        QTimer::singleShot(0, this, [this] { fitTilesToRoom(); });
    }
    if (setupScroll_ != nullptr && watched == setupScroll_->viewport() &&
        event->type() == QEvent::Resize) {
        placeSetupColumns();
    }
    return QWidget::eventFilter(watched, event);
}

// Called once the main window exists. The window owns the action and this view keeps it up to date
// in refresh().
void RescueHomeView::installToolbar(QMainWindow* window) {
    auto* toolbar = window->addToolBar(tr("Rescue"));
    toolbar->setObjectName("toolbar");
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(28, 28));
    auto* logo = new QLabel;
    logo->setObjectName("appLogo");
    logo->setPixmap(style::image("AppLogo", 28, 28));
    logo->setAccessibleName(QStringLiteral("Lumenor Rescue"));
    toolbar->addWidget(logo);
    // An empty widget that takes all spare width and so pushes the action to the far end of the
    // toolbar.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    rescueAction_ = new QAction(tr("Rescue Entire Device\u2026"), window);
    rescueAction_->setObjectName("rescueEntireDevice");
    rescueAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    rescueAction_->setShortcutContext(Qt::WindowShortcut);
    rescueAction_->setToolTip(tr("Copy everything on the iPod into the destination (Ctrl+R)"));
    // This only asks the session for a review. The sheet itself opens in updateSheets(), when a
    // refresh finds the session presenting one.
    connect(rescueAction_, &QAction::triggered, this,
            [this] { session_.reviewWholeDeviceRescue(); });
    toolbar->addAction(rescueAction_);
    // A toolbar's buttons are left out of the Tab order; this one is the window's main action.
    if (auto* button = toolbar->widgetForAction(rescueAction_)) {
        button->setObjectName("rescueEntireDeviceButton");
        button->setFocusPolicy(Qt::TabFocus);
    }
    // The constructor's refresh() ran before the action existed, so its visibility and enabled
    // state are set here.
    refresh();
}

// Falls back to the general line both without a catalog and with one that carries no device name.
QString RescueHomeView::windowSubtitle(const RescueSession& session) {
    const auto& catalog = session.catalog();
    if (catalog && catalog->deviceDisplayName) {
        return QString::fromStdString(*catalog->deviceDisplayName);
    }
    return tr("Copy music and video off an iPod");
}

// Sheets follow the session's flags and are not opened directly by a button. window() is asked for
// each time, because the view may be put into its main window only after it was built.
void RescueHomeView::updateSheets() {
    keepSheet(reviewSheet_, session_.isPresentingRescueReview(), session_, window(), this);
    keepSheet(extractSheet_, session_.isPresentingExtractReceipt(), session_, window(), this);
}

// Redraws the whole screen from the session's present state, whichever part of it changed. It can
// run many times with nothing new, so steps that would disturb the user, such as scrolling or
// laying out tiles again, first check that something has changed.
void RescueHomeView::refresh() {
    const auto& catalog = session_.catalog();
    layouts_->setCurrentWidget(catalog ? browserPage_ : setupPage_);
    if (window() != nullptr) {
        window()->setWindowTitle(QStringLiteral("Lumenor Rescue \u2014 ") +
                                 windowSubtitle(session_));
    }
    if (rescueAction_) {
        rescueAction_->setVisible(catalog.has_value());
        rescueAction_->setEnabled(catalog.has_value() && session_.canRescue());
    }

    const auto status = QString::fromStdString(session_.statusText());
    // Must come before the recovery check below, which reads what this call has just shown or
    // hidden.
    setupControls_->refresh();
    // The ways forward after a failed read lie below the fold at the default size: bring them
    // into view once they appear, after the layout has placed them.
    const bool recovery = !setupControls_->recovery()->isHidden();
    // Only the change from hidden to shown scrolls the page. Doing it at every refresh would pull
    // the page back while the user scrolls elsewhere.
    if (recovery && !recoveryShown_) {
        QTimer::singleShot(0, this, [this] {
            // Asked again, as another refresh may have hidden the recovery controls before the
            // timer fires.
            if (!setupControls_->recovery()->isHidden()) {
                setupScroll_->ensureWidgetVisible(setupControls_->recovery(), 0, 0);
            }
        });
    }
    recoveryShown_ = recovery;
    browserControls_->refresh();

    // Setup layout's status line; a failed read shows once, as the controls' error.
    setupReading_->setVisible(session_.isReadingCatalog());
    // Nothing has been chosen yet, so there is no status worth a line.
    const bool quiet = !session_.ipodVolume() && !session_.destinationFolder();
    // A folder without an iPod database is said under the folder, by the controls.
    setupStatus_->setVisible(!session_.isReadingCatalog() && !quiet && !session_.lastReadFailed() &&
                             !session_.volumeLacksDatabase());
    setupStatus_->setText(status);
    style::setColor(setupStatus_,
                    session_.volumeLacksDatabase() ? style::error() : style::secondary());

    // Sidebar.
    const auto profile = session_.selectedProfile();
    deviceCard_->setVisible(profile.has_value());
    if (profile) {
        // A profile without artwork gets an empty pixmap; without it the label would go on showing
        // the model selected before.
        deviceImage_->setPixmap(profile->hasArtwork
                                    ? style::image(QString::fromStdString(profile->picture), 64, 64)
                                    : QPixmap());
        deviceImage_->setAccessibleName(QString::fromStdString(profile->displayName));
        deviceName_->setText(QString::fromStdString(profile->displayName));
        unverifiedLink_->setVisible(!profile->isHardwareVerified);
    }
    sidebarStatus_->setVisible(!session_.isCopying() && !session_.lastReadFailed());
    sidebarStatus_->setText(status);

    // Detail pane.
    if (session_.isReadingCatalog()) {
        detailLine_->setText(tr("Reading the on-device database."));
    } else if (session_.isCopying()) {
        detailLine_->setText(tr("Copying files into the destination folder."));
    } else if (catalog) {
        detailLine_->setText(
            tr("The iPod's catalog was read. Browse it here, then rescue everything or extract a "
               "selection."));
    } else {
        detailLine_->setText(
            tr("Choose the iPod volume and model. The list is the device database, not a folder "
               "scan."));
    }
    const bool shown = session_.catalog().has_value();
    // One count for each tile, in the tiles' order. Without a catalog the last two are 0, which
    // keeps their tiles hidden.
    const std::int64_t counts[] = {session_.musicCount(),
                                   session_.videoCount(),
                                   session_.audiobookCount(),
                                   session_.podcastCount(),
                                   session_.playlistCount(),
                                   shown ? session_.keepsakeCounts().photos : 0,
                                   shown ? session_.keepsakeCounts().recordings : 0};
    for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setValue(counts[i]);
    {
        // QT_TRANSLATE_NOOP only marks the texts for the translation tools; tr() looks them up
        // when the line is built. The context must be this class's full name, or the lookup finds
        // nothing.
        static const char* const kinds[] = {
            QT_TRANSLATE_NOOP("lumenor::ui::RescueHomeView", "%1 music"),
            QT_TRANSLATE_NOOP("lumenor::ui::RescueHomeView", "%1 videos"),
            QT_TRANSLATE_NOOP("lumenor::ui::RescueHomeView", "%1 audiobooks"),
            QT_TRANSLATE_NOOP("lumenor::ui::RescueHomeView", "%1 podcasts"),
            QT_TRANSLATE_NOOP("lumenor::ui::RescueHomeView", "%1 playlists"),
            QT_TRANSLATE_NOOP("lumenor::ui::RescueHomeView", "%1 photos"),
            QT_TRANSLATE_NOOP("lumenor::ui::RescueHomeView", "%1 voice memos")};
        QStringList parts;
        for (std::size_t i = 0; i < tiles_.size(); ++i) {
            // The usual kinds are listed even at zero, the others only when there are some, just
            // as with the tiles. With 1200 songs and no photos, an English line starts with "1,200
            // music" and has no photos part.
            if (i < kAlwaysShownTiles || counts[i] > 0)
                parts << tr(kinds[i]).arg(QLocale().toString(static_cast<qint64>(counts[i])));
        }
        tileSummary_->setText(parts.join(QStringLiteral(" \u00B7 ")));
    }
    // Photos and voice memos have tiles only on an iPod that has some.
    for (std::size_t i = kAlwaysShownTiles; i < tiles_.size(); ++i) {
        // True only when the tile's state has to change, so an ordinary refresh does not lay the
        // tiles out again.
        if (tiles_[i]->isHidden() != (counts[i] == 0)) {
            tiles_[i]->setHidden(counts[i] == 0);
            // Forces a new layout. Going from five tiles to six in rows of three leaves the number
            // per row at 3, and arrangeTiles() would return before giving the sixth tile a cell.
            tilesPerRow_ = 0;
            arrangeTiles();
        }
    }
    trackBrowser_->refresh();
    // Progress is redrawn with each change of state without waiting for the timer, so the last
    // figures appear together with the new state.
    refreshProgress();
    updateSheets();
}

}  // namespace lumenor::ui
