// The single screen of the main window: the setup layout while no catalog is loaded (volume,
// model and destination), the browser layout once one is (device, category totals, track list and
// the copy actions). It decides nothing: every text and enabling rule is read from the session,
// every control calls one of its operations. It also keeps the window's title, the toolbar and
// the two sheets in step with the session.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "app/model/rescue_session.hpp"

class QAction;
class QItemSelection;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace lumenor::ui {

class ControlsBlock;
class CategoryTile;
class TrackTableModel;
class RescueReviewSheet;
class ExtractReceiptSheet;

class RescueHomeView : public QWidget {
    Q_OBJECT
public:
    explicit RescueHomeView(RescueSession& session, QWidget* parent = nullptr);
    ~RescueHomeView() override;

    // Adds the logo and "Rescue Entire Device…" to the window's toolbar.
    void installToolbar(QMainWindow* window);

    // Opens the help topic about unverified models; tests replace it.
    static std::function<void()> openHelpTopic;

    void refresh();
    // Brings the copy's progress bar and line up to date; runs at most once per frame while a
    // copy reports progress.
    void refreshProgress();

    QTableView* trackView() const { return trackView_; }
    TrackTableModel* trackModel() const { return trackModel_; }
    QAction* rescueAction() const { return rescueAction_; }
    RescueReviewSheet* reviewSheet() const { return reviewSheet_; }
    ExtractReceiptSheet* extractReceiptSheet() const { return extractSheet_; }
    static QString windowSubtitle(const RescueSession& session);

private:
    QTimer* progressTimer_ = nullptr;
    QWidget* buildSetupPage();
    QWidget* buildBrowserPage();
    QWidget* buildTrackBrowser();
    void catalogChanged();
    void viewSelectionChanged();
    void sessionSelectionChanged();
    void showContextMenu(const QPoint& position);
    void updateSheets();

    RescueSession& session_;
    QStackedLayout* layouts_ = nullptr;
    QWidget* setupPage_ = nullptr;
    QWidget* browserPage_ = nullptr;
    ControlsBlock* setupControls_ = nullptr;
    ControlsBlock* browserControls_ = nullptr;
    QWidget* setupReading_ = nullptr;
    QLabel* setupStatus_ = nullptr;
    QWidget* deviceCard_ = nullptr;
    QLabel* deviceImage_ = nullptr;
    QLabel* deviceName_ = nullptr;
    QWidget* unverifiedLink_ = nullptr;
    QLabel* sidebarStatus_ = nullptr;
    QLabel* detailLine_ = nullptr;
    std::vector<CategoryTile*> tiles_;
    QStackedWidget* browserStates_ = nullptr;
    QWidget* readingPanel_ = nullptr;
    QWidget* noItemsYetPanel_ = nullptr;
    QWidget* noItemsPanel_ = nullptr;
    QWidget* listPanel_ = nullptr;
    QTableView* trackView_ = nullptr;
    TrackTableModel* trackModel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* extractButton_ = nullptr;
    QAction* rescueAction_ = nullptr;
    RescueReviewSheet* reviewSheet_ = nullptr;
    ExtractReceiptSheet* extractSheet_ = nullptr;
    bool syncingSelection_ = false;
};

}  // namespace lumenor::ui
