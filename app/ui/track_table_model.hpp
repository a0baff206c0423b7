// The track list's table model, a thin adapter over the catalog's tracks, and the proxy that
// filters it on a search and sorts it by any column.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

#include "core/catalog/catalog_model.hpp"

namespace lumenor::ui {

class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The last three are the device's listening history, hidden until chosen.
    enum Column {
        title,
        artist,
        album,
        duration,
        trackNumber,
        discNumber,
        kind,
        rating,
        plays,
        lastPlayed,
        columns
    };
    static constexpr int trackIDRole = Qt::UserRole + 1;
    static constexpr int missingRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;

    // missingIDs: the tracks whose file is missing on the device, sorted.
    void setTracks(std::vector<IPodDeviceCatalogTrack> tracks,
                   const std::vector<std::int64_t>& missingIDs = {});
    const std::vector<IPodDeviceCatalogTrack>& tracks() const { return tracks_; }
    std::int64_t trackID(int row) const;
    bool isMissing(int row) const { return missing_[static_cast<std::size_t>(row)]; }

    // Whether a row's title, artist or album holds the search text (case folded); the text is
    // case folded by the caller.
    bool matches(int row, const QString& foldedSearch) const;
    // Each row's title, artist and album case folded in one text, for matching off the GUI
    // thread: the rows of the tracks set last, kept whole however often they are set again.
    using Searchable = std::vector<QString>;
    std::shared_ptr<const Searchable> searchable() const { return searchable_; }
    // The order of two rows by a column: text case-insensitively, numbers by value, unknown
    // numbers first.
    bool lessThan(int leftRow, int rightRow, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The cell text of a track in a column, as the list shows it.
    static QString cellText(const IPodDeviceCatalogTrack& track, int column);
    // "★★★☆☆" for three stars; empty without a rating.
    static QString starsText(std::optional<std::int64_t> stars);
    // "3:07", "1:02:03"; empty when unknown.
    static QString durationText(std::optional<std::int64_t> milliseconds);

private:
    struct Folded {
        QString title, artist, album;  // case folded
        QString kind;
    };
    std::vector<IPodDeviceCatalogTrack> tracks_;
    std::vector<Folded> folded_;  // per row, for searching and sorting
    std::shared_ptr<const Searchable> searchable_ = std::make_shared<Searchable>();
    std::vector<bool> missing_;
};

// Filters on the search text and sorts by the chosen column; ties keep the catalog's order.
class TrackFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TrackFilterModel(TrackTableModel* tracks, QObject* parent = nullptr);
    ~TrackFilterModel() override;

    // Filters on text at once.
    void setSearchText(const QString& text);
    // Filters on text as the search field does: a long list is matched off the GUI thread, so
    // that typing never waits for it, and shown once matched (searchApplied); a later text
    // replaces one still being matched. A short list is matched at once.
    void requestSearchText(const QString& text);
    // The text the rows shown were filtered on.
    const QString& searchText() const { return search_; }
    // From how many rows on a search is matched off the GUI thread.
    static constexpr int kMatchedAsideFrom = 2000;

signals:
    // Around the rows changing for a search.
    void searchAboutToBeApplied();
    void searchApplied();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void apply(const QString& text, std::shared_ptr<const std::vector<char>> accepted);

    TrackTableModel* tracks_;
    QString search_;
    QString foldedSearch_;
    // The rows the search holds, when matched aside; null when matched row by row.
    std::shared_ptr<const std::vector<char>> accepted_;
    std::shared_ptr<std::atomic<std::uint64_t>> latest_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    QThreadPool pool_;
};

}  // namespace lumenor::ui
