// The track list's table model: a thin adapter over the catalog's tracks, four columns.
#pragma once

#include <QAbstractTableModel>

#include <vector>

#include "core/catalog/catalog_model.hpp"

namespace lumenor::ui {

class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { title, artist, album, kind, columns };
    static constexpr int trackIDRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void setTracks(std::vector<IPodDeviceCatalogTrack> tracks);
    const std::vector<IPodDeviceCatalogTrack>& tracks() const { return tracks_; }
    std::int64_t trackID(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The cell text of a track in a column, as the list shows it.
    static QString cellText(const IPodDeviceCatalogTrack& track, int column);

private:
    std::vector<IPodDeviceCatalogTrack> tracks_;
};

}  // namespace lumenor::ui
