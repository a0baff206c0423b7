// Screen sentences.
#include "app/ui/texts.hpp"

#include <QLocale>
#include <QStringList>

namespace lumenor::ui {
namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

QString phaseText(RescueCopyPhase phase) {
    switch (phase) {
        case RescueCopyPhase::preparing: return QStringLiteral("Preparing");
        case RescueCopyPhase::copying: return QStringLiteral("Copying");
        case RescueCopyPhase::alreadyPresent: return QStringLiteral("Already at destination");
        case RescueCopyPhase::missing: return QStringLiteral("Missing on device");
        case RescueCopyPhase::writingPlaylists: return QStringLiteral("Writing playlists");
        case RescueCopyPhase::retrying: return QStringLiteral("Retrying");
        case RescueCopyPhase::unreadable: return QStringLiteral("Could not be read");
    }
    return {};
}

}  // namespace

QString formattedCount(long long value) { return QLocale().toString(value); }

QString lastPathComponent(const QString& path) {
    const auto trimmed = path.endsWith('/') && path.size() > 1 ? path.chopped(1) : path;
    const auto slash = trimmed.lastIndexOf('/');
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

QString summaryText(const RescueCopyResult& r) {
    QStringList parts;
    auto add = [&parts](std::int64_t count, const char* singular, const char* plural) {
        if (count < 1) return;
        parts << formattedCount(count) + " " + QString::fromUtf8(count == 1 ? singular : plural);
    };
    add(r.copiedMusicCount, "song", "songs");
    add(r.copiedVideoCount, "video", "videos");
    add(r.copiedAudiobookCount, "audiobook", "audiobooks");
    add(r.copiedPodcastCount, "podcast episode", "podcast episodes");
    if (parts.isEmpty()) {
        return formattedCount(r.copiedCount) + (r.copiedCount == 1 ? " item" : " items");
    }
    if (parts.size() == 1) return parts.front();
    const auto last = parts.takeLast();
    return parts.join(", ") + " and " + last;
}

QString receiptDetailText(const RescueCopyResult& r) {
    QStringList pieces;
    if (r.alreadyPresentCount >= 1) {
        pieces << formattedCount(r.alreadyPresentCount) + " already at destination";
    }
    if (r.missingCount >= 1) pieces << formattedCount(r.missingCount) + " missing on device";
    if (r.unreadableCount() >= 1) {
        pieces << formattedCount(r.unreadableCount()) +
                      (r.unreadableCount() == 1 ? " item could not be read" : " items could not be read");
    }
    if (r.writtenPlaylistCount >= 1) {
        pieces << formattedCount(r.writtenPlaylistCount) + " playlists written";
    }
    return pieces.join(kDot);
}

QString progressLabel(const RescueCopyProgress& p) {
    if (p.phase == RescueCopyPhase::retrying && p.retryAttempt) {
        return "Retrying " + QString::fromStdString(p.currentTitle) + " (" +
               formattedCount(*p.retryAttempt) + " of " + formattedCount(kRescueReadRetries) +
               ")\u2026";
    }
    QString label = phaseText(p.phase) + kDot + formattedCount(p.completed) + " of " +
                    formattedCount(p.total);
    if (p.phase != RescueCopyPhase::preparing && !p.currentTitle.empty()) {
        label += kDot + QString::fromStdString(p.currentTitle);
    }
    return label;
}

QString extractLabel(std::size_t selectedCount) {
    if (selectedCount == 0) return QStringLiteral("Extract");
    return "Extract (" + formattedCount(static_cast<long long>(selectedCount)) + ")";
}

}  // namespace lumenor::ui
