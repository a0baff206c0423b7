// The single screen of the main window: the setup layout while no catalog is loaded (volume,
// model and destination), the browser layout once one is (device, category totals, track list and
// the copy actions). It decides nothing: every text and enabling rule is read from the session,
// every control calls one of its operations. It also keeps the window's title, the toolbar and
// the two sheets in step with the session.
#pragma once

#include <QWidget>

#include <vector>

#include "app/model/rescue_session.hpp"

class QAction;
class QGridLayout;
class QLabel;
class QScrollArea;
class QMainWindow;
class QStackedLayout;
class QTableView;
class QTimer;

namespace lumenor::ui {

class CategoryTile;
class ControlsBlock;
class ExtractReceiptSheet;
class RescueReviewSheet;
class TrackBrowser;
class TrackTableModel;

class RescueHomeView : public QWidget {
    Q_OBJECT
public:
    explicit RescueHomeView(RescueSession& session, QWidget* parent = nullptr);
    ~RescueHomeView() override;

    // Adds the logo and "Rescue Entire Device…" (Ctrl+R) to the window's toolbar.
    void installToolbar(QMainWindow* window);

    void refresh();
    // Brings the copy's progress bars and lines up to date; runs at most once per frame while a
    // copy reports progress.
    void refreshProgress();

    TrackBrowser* trackBrowser() const { return trackBrowser_; }
    QTableView* trackView() const;
    TrackTableModel* trackModel() const;
    QAction* rescueAction() const { return rescueAction_; }
    RescueReviewSheet* reviewSheet() const { return reviewSheet_; }
    ExtractReceiptSheet* extractReceiptSheet() const { return extractSheet_; }
    static QString windowSubtitle(const RescueSession& session);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The category tiles in one row when their words fit side by side, else in rows of three.
    void arrangeTiles();

    QWidget* buildSetupPage();
    QWidget* buildBrowserPage();
    QWidget* buildHero();
    void updateSheets();

    RescueSession& session_;
    QTimer* progressTimer_ = nullptr;
    QStackedLayout* layouts_ = nullptr;
    QWidget* setupPage_ = nullptr;
    QWidget* browserPage_ = nullptr;
    ControlsBlock* setupControls_ = nullptr;
    QScrollArea* setupScroll_ = nullptr;
    QScrollArea* sidebar_ = nullptr;
    // The sidebar's width: fifty characters, or in a narrow window no more than half of
    // it (thirty characters at least), so that the list keeps room for its titles.
    void fitSidebar();
    QWidget* connectedColumn_ = nullptr;
    bool connectedBeside_ = false;
    void placeSetupColumns();
    bool recoveryShown_ = false;
    ControlsBlock* browserControls_ = nullptr;
    QWidget* setupReading_ = nullptr;
    QLabel* setupStatus_ = nullptr;
    QWidget* deviceCard_ = nullptr;
    QLabel* deviceImage_ = nullptr;
    QLabel* deviceName_ = nullptr;
    QWidget* unverifiedLink_ = nullptr;
    QLabel* sidebarStatus_ = nullptr;
    QLabel* detailLine_ = nullptr;
    // Music, videos, audiobooks, podcasts and playlists always; then photos and voice memos,
    // shown when the iPod has some.
    std::vector<CategoryTile*> tiles_;
    static constexpr std::size_t kAlwaysShownTiles = 5;
    bool tilesArranged_ = false;
    QWidget* tileBox_ = nullptr;
    QGridLayout* tileGrid_ = nullptr;
    int tilesPerRow_ = 0;
    // The tiles in one line, in their place when the list would keep fewer than kRowsKept rows.
    QLabel* tileSummary_ = nullptr;
    static constexpr int kRowsKept = 10;
    void fitTilesToRoom();
    TrackBrowser* trackBrowser_ = nullptr;
    QAction* rescueAction_ = nullptr;
    RescueReviewSheet* reviewSheet_ = nullptr;
    ExtractReceiptSheet* extractSheet_ = nullptr;
};

}  // namespace lumenor::ui
