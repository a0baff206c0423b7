// The track list of the browser layout: a search field (Ctrl+F) that filters on title, artist
// and album as you type, the table sorted by any column, the copy's progress under it and
// "Extract". The selection lives in the session as track ids, so sorting and searching keep it.
#pragma once

#include <QWidget>

#include "app/model/rescue_session.hpp"

class QItemSelection;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;

class QVBoxLayout;

namespace lumenor::ui {

class TrackTableModel;
class TrackFilterModel;

class TrackBrowser : public QWidget {
    Q_OBJECT
public:
    explicit TrackBrowser(RescueSession& session, QWidget* parent = nullptr);

    // The list's state (reading, no catalog, empty, the list), the read error and Extract; the
    // progress is refreshProgress's.
    void refresh();
    // The copy's progress bar and line; at most once per frame while a copy reports progress.
    void refreshProgress();

    QTableView* view() const { return view_; }
    TrackTableModel* tracks() const { return tracks_; }
    TrackFilterModel* filter() const { return filter_; }
    QLineEdit* search() const { return search_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the list panel, top to bottom, and the ties that keep the view's selection
    // the session's.
    void addSearchRow(QVBoxLayout* list);
    void makeTrackView();
    void addListAndCover(QVBoxLayout* list);
    void addProgressAndActions(QVBoxLayout* list);
    void followSearchAndSelection();
    void catalogChanged();
    void viewSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    // Mirrors the session's selection into the view (a new catalog, a new search).
    void showSessionSelection();
    void selectionCountChanged();
    void updateShownCount();
    // Ends one change of the rows (a search, a sort, a new catalog); after the last, the view
    // shows the session's selection again.
    void release();
    // The menu of the selection, or of the clicked row when it is not selected.
    void showMenu(const QPoint& globalPosition, const QModelIndex& at);
    // The Menu key (or Shift+F10): the selection's menu at the current row.
    // Which columns the list shows, chosen from the header.
    void showColumnMenu(const QPoint& at);
    void showCover();
    void showKeyboardMenu();
    // Gives the list's spare width to Title, Artist and Album, or takes it back from them.
    void fitColumns();
    // The columns of short fixed texts (Time, Kind, Last Played) as wide as what they hold.
    void fitColumnsToContent();
    void placeCover();

    RescueSession& session_;
    QStackedWidget* states_;
    QWidget* readingPanel_;
    QWidget* noItemsYetPanel_;
    QWidget* noItemsPanel_;
    QWidget* listPanel_;
    QLineEdit* search_;
    QLabel* shownCount_;
    QLabel* cover_;
    QTableView* view_;
    TrackTableModel* tracks_;
    TrackFilterModel* filter_;
    QProgressBar* progress_;
    QLabel* progressLabel_;
    QPushButton* cancel_;
    QLabel* error_;
    QLabel* notice_;
    QPushButton* extract_;
    bool syncingSelection_ = false;  // the view and the session are being brought in step
    int holding_ = 0;                // changes of the rows under way
};

}  // namespace lumenor::ui
