// The track list's table model.
#include "app/ui/track_table_model.hpp"

namespace lumenor::ui {

void TrackTableModel::setTracks(std::vector<IPodDeviceCatalogTrack> tracks) {
    beginResetModel();
    tracks_ = std::move(tracks);
    endResetModel();
}

std::int64_t TrackTableModel::trackID(int row) const {
    return tracks_.at(static_cast<std::size_t>(row)).itunesTrackID;
}

int TrackTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(tracks_.size());
}

int TrackTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Column::columns;
}

QString TrackTableModel::cellText(const IPodDeviceCatalogTrack& track, int column) {
    switch (column) {
        case Column::title:
            return track.title ? QString::fromStdString(*track.title) : QStringLiteral("Untitled");
        case Column::artist:
            if (track.artist) return QString::fromStdString(*track.artist);
            if (track.showName) return QString::fromStdString(*track.showName);
            return {};
        case Column::album:
            return track.album ? QString::fromStdString(*track.album) : QString();
        case Column::kind:
            return QString::fromStdString(track.kindLabel());
        default:
            return {};
    }
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& track = tracks_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return cellText(track, index.column());
    if (role == trackIDRole) return QVariant::fromValue<qint64>(track.itunesTrackID);
    return {};
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[] = {"Title", "Artist", "Album", "Kind"};
    return section >= 0 && section < Column::columns ? QString(names[section]) : QVariant();
}

}  // namespace lumenor::ui
