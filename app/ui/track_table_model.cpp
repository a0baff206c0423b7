// The track list's table model and its filter.
#include "app/ui/track_table_model.hpp"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPalette>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>

#include "app/ui/style.hpp"

namespace lumenor::ui {
namespace {

// Numbers sort by value, unknown ones first.
std::int64_t numberOrLowest(const std::optional<std::int64_t>& value) {
    // The lowest value stands for unknown, so an unknown number sorts before a known 0 too.
    return value.value_or(std::numeric_limits<std::int64_t>::min());
}

}  // namespace

// Fills tracks_, folded_ and missing_ with one entry per row in the same order. The other methods
// look up a row in them by the same number, so a further per-row list would have to be filled here
// as well.
void TrackTableModel::setTracks(std::vector<IPodDeviceCatalogTrack> tracks,
                                const std::vector<std::int64_t>& missingIDs) {
    // Views and the proxy drop their indexes between begin and end and read the model afresh after
    // the end, so everything, searchable_ included, has to be in place before endResetModel.
    beginResetModel();
    tracks_ = std::move(tracks);
    folded_.clear();
    folded_.reserve(tracks_.size());
    missing_.assign(tracks_.size(), false);
    // Built as a new object rather than changed in place: a match on another thread may still be
    // reading the one before, which its shared pointer keeps alive.
    auto searchable = std::make_shared<Searchable>();
    searchable->reserve(tracks_.size());
    for (std::size_t row = 0; row < tracks_.size(); ++row) {
        const auto& track = tracks_[row];
        // Folds the text the cells show, so a track without a title is found and sorted as
        // "Untitled", and one without an artist by its show's name.
        folded_.push_back({cellText(track, title).toCaseFolded(),
                           cellText(track, artist).toCaseFolded(),
                           cellText(track, album).toCaseFolded(), cellText(track, kind)});
        // A search is one line, so no match runs across the separators.
        const auto& f = folded_.back();
        searchable->push_back(f.title + QChar('\n') + f.artist + QChar('\n') + f.album);
        // A track whose place a damaged database lost cannot be copied either: marked alike.
        missing_[row] =
            std::binary_search(missingIDs.begin(), missingIDs.end(), track.itunesTrackID) ||
            track.locationUnknown.value_or(false);
    }
    searchable_ = std::move(searchable);
    endResetModel();
}

// Throws std::out_of_range for a row outside the list, -1 included, since the cast makes that a
// huge index. The lookups in matches and lessThan are unchecked.
std::int64_t TrackTableModel::trackID(int row) const {
    return tracks_.at(static_cast<std::size_t>(row)).itunesTrackID;
}

// Tests each field on its own, and an empty text matches every row. The match in requestSearchText
// runs on the joined text and must agree with this one, as either may decide on a row.
bool TrackTableModel::matches(int row, const QString& foldedSearch) const {
    const auto& f = folded_[static_cast<std::size_t>(row)];
    return f.title.contains(foldedSearch) || f.artist.contains(foldedSearch) ||
           f.album.contains(foldedSearch);
}

// Text is compared by character code, not by the locale's rules or by the numbers within it: "song
// 10" comes before "song 2". Both rows must be within the list.
bool TrackTableModel::lessThan(int leftRow, int rightRow, int column) const {
    const auto& a = tracks_[static_cast<std::size_t>(leftRow)];
    const auto& b = tracks_[static_cast<std::size_t>(rightRow)];
    const auto& fa = folded_[static_cast<std::size_t>(leftRow)];
    const auto& fb = folded_[static_cast<std::size_t>(rightRow)];
    switch (column) {
        case title:
            return fa.title < fb.title;
        case artist:
            return fa.artist < fb.artist;
        case album:
            return fa.album < fb.album;
        case duration:
            return numberOrLowest(a.durationMs) < numberOrLowest(b.durationMs);
        case trackNumber:
            return numberOrLowest(a.trackNumber) < numberOrLowest(b.trackNumber);
        case discNumber:
            return numberOrLowest(a.discNumber) < numberOrLowest(b.discNumber);
        case kind:
            return fa.kind < fb.kind;
        // Compares the stored rating, not the stars shown. A track without history counts the same
        // as one whose history has no rating.
        case rating:
            return numberOrLowest(a.history ? a.history->rating : std::nullopt) <
                   numberOrLowest(b.history ? b.history->rating : std::nullopt);
        case plays:
            return numberOrLowest(a.history ? a.history->playCount : std::nullopt) <
                   numberOrLowest(b.history ? b.history->playCount : std::nullopt);
        case lastPlayed:
            return numberOrLowest(a.history ? a.history->lastPlayed : std::nullopt) <
                   numberOrLowest(b.history ? b.history->lastPlayed : std::nullopt);
        // No order for an unknown column: rows tie, and the proxy falls back on their row numbers.
        default:
            return false;
    }
}

// A table has no rows below a cell, so a valid parent gives 0.
int TrackTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(tracks_.size());
}

int TrackTableModel::columnCount(const QModelIndex& parent) const {
    // The enumerator after the last column equals their number, so a new column belongs before it.
    return parent.isValid() ? 0 : Column::columns;
}

QString TrackTableModel::durationText(std::optional<std::int64_t> milliseconds) {
    // Zero is a known length and gives "0:00"; only a missing or negative one gives an empty text.
    if (!milliseconds || *milliseconds < 0) return {};
    const auto seconds = *milliseconds / 1000;
    // Parts of a second are dropped: 187,999 ms is 187 s, shown as "3:07". For 3,723 s, h is 1, m
    // is 62 % 60 = 2 and s is 3, shown as "1:02:03".
    const auto h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const auto two = [](std::int64_t v) { return QString::number(v).rightJustified(2, '0'); };
    return h > 0 ? QString::number(h) + ":" + two(m) + ":" + two(s)
                 : QString::number(m) + ":" + two(s);
}

QString TrackTableModel::cellText(const IPodDeviceCatalogTrack& track, int column) {
    const auto number = [](const std::optional<std::int64_t>& value) {
        // Zero leaves the cell blank just as an unknown number does, though lessThan still sorts
        // the two apart.
        return value && *value > 0 ? QString::number(*value) : QString();
    };
    switch (column) {
        case Column::title:
            return track.title ? QString::fromStdString(*track.title) : tr("Untitled");
        case Column::artist:
            // The show's name steps in only when there is no artist at all; an artist that is
            // present but empty is kept.
            if (track.artist) return QString::fromStdString(*track.artist);
            if (track.showName) return QString::fromStdString(*track.showName);
            return {};
        case Column::album:
            return track.album ? QString::fromStdString(*track.album) : QString();
        case Column::duration:
            return durationText(track.durationMs);
        case Column::trackNumber:
            return number(track.trackNumber);
        case Column::discNumber:
            return number(track.discNumber);
        case Column::kind:
            return QString::fromStdString(track.kindLabel());
        case Column::rating:
            return starsText(track.history ? track.history->stars() : std::nullopt);
        case Column::plays:
            return number(track.history ? track.history->playCount : std::nullopt);
        case Column::lastPlayed:
            if (!track.history || !track.history->lastPlayed) return {};
            // Seconds since 1970, shown in local time and the user's short format. Sorting uses
            // the number itself, as such text would not sort by time.
            return QLocale().toString(QDateTime::fromSecsSinceEpoch(*track.history->lastPlayed),
                                      QLocale::ShortFormat);
        default:
            return {};
    }
}

QString TrackTableModel::starsText(std::optional<std::int64_t> stars) {
    if (!stars) return {};
    // Expects 0 to 5, so that filled and hollow stars always add up to five. Zero stars gives five
    // hollow ones, unlike no rating, which gives an empty text.
    return QString(static_cast<qsizetype>(*stars), QChar(0x2605)) +
           QString(static_cast<qsizetype>(5 - *stars), QChar(0x2606));
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const auto& track = tracks_[row];
    const bool missing = missing_[row];
    switch (role) {
        case Qt::DisplayRole:
            return cellText(track, index.column());
        case Qt::ToolTipRole:
            // missing_ holds for both causes, so the unknown place is asked about first; otherwise
            // it would be described as a file that is not there.
            if (missing && track.locationUnknown.value_or(false)) {
                return tr("Unreadable: the damaged database no longer says where this file is.");
            }
            if (missing)
                return tr("Missing on the iPod: the database names a file that is not there.");
            return cellText(track, index.column());
        case Qt::AccessibleTextRole:
            // Stars read as a number.
            if (index.column() == Column::rating && track.history && track.history->stars()) {
                return tr("%n star(s)", nullptr, static_cast<int>(*track.history->stars()));
            }
            return {};
        case Qt::AccessibleDescriptionRole:
            if (!missing) return QVariant();
            return track.locationUnknown.value_or(false) ? tr("Place unknown")
                                                         : tr("Missing on the iPod");
        case Qt::DecorationRole:
            // Only in the title column, so that a row has one warning sign and not one in each
            // cell.
            if (missing && index.column() == Column::title) {
                return style::standardIcon(QStyle::SP_MessageBoxWarning);
            }
            return {};
        case Qt::ForegroundRole: {
            if (!missing) return {};
            // Dimmed, still legible on both of the list's row colours, in any style.
            return style::dimmedListText();
        }
        case Qt::FontRole: {
            // Marked by more than colour: the whole row is in italics.
            if (!missing) return {};
            QFont font;
            font.setItalic(true);
            return font;
        }
        case Qt::TextAlignmentRole:
            // Right-aligned so that the digits line up; the remaining columns keep the view's
            // default.
            if (index.column() == duration || index.column() == trackNumber ||
                index.column() == discNumber || index.column() == plays) {
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            }
            return {};
        case trackIDRole:
            // The type is spelled out because std::int64_t may be long where qint64 is long long,
            // and the variant should hold the latter.
            return QVariant::fromValue<qint64>(track.itunesTrackID);
        case missingRole:
            return missing;
        default:
            return {};
    }
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case title:
            return tr("Title");
        case artist:
            return tr("Artist");
        case album:
            return tr("Album");
        case duration:
            return tr("Time");
        case trackNumber:
            return tr("Track");
        case discNumber:
            return tr("Disc");
        case kind:
            return tr("Kind");
        case rating:
            return tr("Rating");
        case plays:
            return tr("Plays");
        case lastPlayed:
            return tr("Last Played");
        default:
            return {};
    }
}

// Keeps the source under its own type as well, so that filtering and sorting can call matches and
// lessThan directly instead of going through data() and QVariant.
TrackFilterModel::TrackFilterModel(TrackTableModel* tracks, QObject* parent)
    : QSortFilterProxyModel(parent), tracks_(tracks) {
    setObjectName("trackFilter");
    setSourceModel(tracks);
}

TrackFilterModel::~TrackFilterModel() {
    latest_->fetch_add(1);  // a match under way stops at its next row
    // Raising the number first keeps this wait short: the match looks at it every 1,024 rows and
    // gives up.
    pool_.waitForDone();
}

void TrackFilterModel::setSearchText(const QString& text) {
    latest_->fetch_add(1);  // a match under way is superseded
    // With no list of accepted rows, filterAcceptsRow matches each row itself, on the calling
    // thread.
    apply(text.trimmed(), nullptr);
}

void TrackFilterModel::requestSearchText(const QString& text) {
    const auto trimmed = text.trimmed();
    const auto rows = tracks_->rowCount();
    // fetch_add returns the number before, so the sum is this request's own: from 4, it is 5.
    // Raised ahead of the branch below, so that a short or cleared search also retires a match
    // under way.
    const auto generation = latest_->fetch_add(1) + 1;
    if (rows < kMatchedAsideFrom || trimmed.isEmpty()) {
        apply(trimmed, nullptr);
        return;
    }
    // A longer search within the one shown need only look at the rows it shows.
    const auto folded = trimmed.toCaseFolded();
    // With "be" shown and "beat" typed, a row without "be" cannot hold "beat". This builds on the
    // search last applied, not on one still being matched.
    auto within = !foldedSearch_.isEmpty() && folded.contains(foldedSearch_) ? accepted_ : nullptr;
    // The work captures its data by value and not this model, so it shares nothing that changes
    // but the atomic number.
    QtConcurrent::run(&pool_,
                      [searchable = tracks_->searchable(), folded, within, generation,
                       latest = latest_]() -> std::shared_ptr<const std::vector<char>> {
                          auto accepted =
                              std::make_shared<std::vector<char>>(searchable->size(), 0);
                          for (std::size_t row = 0; row < searchable->size(); ++row) {
                              // True at rows 0, 1024, 2048 and so on, which spares the other rows
                              // an atomic read.
                              if ((row & 1023) == 0 && latest->load() != generation) return nullptr;
                              if (within && (row >= within->size() || !(*within)[row])) continue;
                              (*accepted)[row] = (*searchable)[row].contains(folded) ? 1 : 0;
                          }
                          return accepted;
                      })
        .then(this,
              [this, trimmed, generation, rows](std::shared_ptr<const std::vector<char>> accepted) {
                  // Superseded, or the list changed meanwhile: the later search is the one shown.
                  if (!accepted || latest_->load() != generation || tracks_->rowCount() != rows)
                      return;
                  // Given this object as context, then() runs this in the object's own thread, so
                  // the search fields need no lock.
                  apply(trimmed, std::move(accepted));
              });
}

void TrackFilterModel::apply(const QString& text,
                             std::shared_ptr<const std::vector<char>> accepted) {
    // The same text, matched row by row before and now, would change nothing, so no signals are
    // sent.
    if (text == search_ && !accepted && !accepted_) return;
    emit searchAboutToBeApplied();
    search_ = text;
    foldedSearch_ = text.toCaseFolded();
    accepted_ = std::move(accepted);
    // Calls filterAcceptsRow before it returns, so the three fields above must already be set.
    invalidateRowsFilter();
    emit searchApplied();
}

bool TrackFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (foldedSearch_.isEmpty()) return true;
    // The list is indexed by source row; a row beyond its end is matched directly.
    if (accepted_ && std::size_t(sourceRow) < accepted_->size())
        return (*accepted_)[std::size_t(sourceRow)] != 0;
    return tracks_->matches(sourceRow, foldedSearch_);
}

// Both indexes belong to the source model, so their rows go straight to the table. When neither
// row precedes the other, the row number decides: of equal albums in rows 4 and 9, row 4 is the
// lesser.
bool TrackFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int column = left.column();
    if (tracks_->lessThan(left.row(), right.row(), column)) return true;
    if (tracks_->lessThan(right.row(), left.row(), column)) return false;
    return left.row() < right.row();
}

}  // namespace lumenor::ui
