// Screen sentences.
#include "app/ui/texts.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

namespace lumenor::ui {
namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

QString phaseText(RescueCopyPhase phase) {
    switch (phase) {
        case RescueCopyPhase::preparing: return QCoreApplication::translate("lumenor::ui::Texts", "Preparing");
        case RescueCopyPhase::copying: return QCoreApplication::translate("lumenor::ui::Texts", "Copying");
        case RescueCopyPhase::alreadyPresent:
            return QCoreApplication::translate("lumenor::ui::Texts", "Already at destination");
        case RescueCopyPhase::missing: return QCoreApplication::translate("lumenor::ui::Texts", "Missing on device");
        case RescueCopyPhase::writingPlaylists:
            return QCoreApplication::translate("lumenor::ui::Texts", "Writing playlists");
        case RescueCopyPhase::retrying: return QCoreApplication::translate("lumenor::ui::Texts", "Retrying");
        case RescueCopyPhase::unreadable: return QCoreApplication::translate("lumenor::ui::Texts", "Could not be read");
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
    auto add = [&parts](std::int64_t count, const QString& singular, const QString& plural) {
        if (count < 1) return;
        parts << (count == 1 ? singular : plural).arg(formattedCount(count));
    };
    add(r.copiedMusicCount, QCoreApplication::translate("lumenor::ui::Texts", "%1 song"),
        QCoreApplication::translate("lumenor::ui::Texts", "%1 songs"));
    add(r.copiedVideoCount, QCoreApplication::translate("lumenor::ui::Texts", "%1 video"),
        QCoreApplication::translate("lumenor::ui::Texts", "%1 videos"));
    add(r.copiedAudiobookCount, QCoreApplication::translate("lumenor::ui::Texts", "%1 audiobook"),
        QCoreApplication::translate("lumenor::ui::Texts", "%1 audiobooks"));
    add(r.copiedPodcastCount, QCoreApplication::translate("lumenor::ui::Texts", "%1 podcast episode"),
        QCoreApplication::translate("lumenor::ui::Texts", "%1 podcast episodes"));
    if (parts.isEmpty()) {
        return (r.copiedCount == 1 ? QCoreApplication::translate("lumenor::ui::Texts", "%1 item")
                                   : QCoreApplication::translate("lumenor::ui::Texts", "%1 items"))
            .arg(formattedCount(r.copiedCount));
    }
    if (parts.size() == 1) return parts.front();
    const auto last = parts.takeLast();
    return QCoreApplication::translate("lumenor::ui::Texts", "%1 and %2").arg(parts.join(", "), last);
}

QString receiptDetailText(const RescueCopyResult& r) {
    QStringList pieces;
    if (r.alreadyPresentCount >= 1) {
        pieces << QCoreApplication::translate("lumenor::ui::Texts", "%1 already at destination")
                      .arg(formattedCount(r.alreadyPresentCount));
    }
    if (r.missingCount >= 1) {
        pieces << QCoreApplication::translate("lumenor::ui::Texts", "%1 missing on device")
                      .arg(formattedCount(r.missingCount));
    }
    if (r.unreadableCount() >= 1) {
        pieces << (r.unreadableCount() == 1
                       ? QCoreApplication::translate("lumenor::ui::Texts", "%1 item could not be read")
                       : QCoreApplication::translate("lumenor::ui::Texts", "%1 items could not be read"))
                      .arg(formattedCount(r.unreadableCount()));
    }
    if (r.writtenPlaylistCount >= 1) {
        pieces << QCoreApplication::translate("lumenor::ui::Texts", "%1 playlists written")
                      .arg(formattedCount(r.writtenPlaylistCount));
    }
    return pieces.join(kDot);
}

QString progressLabel(const RescueCopyProgress& p) {
    if (p.phase == RescueCopyPhase::retrying && p.retryAttempt) {
        return QCoreApplication::translate("lumenor::ui::Texts", "Retrying %1 (%2 of %3)\u2026")
            .arg(QString::fromStdString(p.currentTitle), formattedCount(*p.retryAttempt),
                 formattedCount(kRescueReadRetries));
    }
    QString label = phaseText(p.phase) + kDot +
                    QCoreApplication::translate("lumenor::ui::Texts", "%1 of %2")
                        .arg(formattedCount(p.completed), formattedCount(p.total));
    if (p.phase != RescueCopyPhase::preparing && !p.currentTitle.empty()) {
        label += kDot + QString::fromStdString(p.currentTitle);
    }
    return label;
}

QString extractLabel(std::size_t selectedCount) {
    if (selectedCount == 0) return QCoreApplication::translate("lumenor::ui::Texts", "Extract");
    return QCoreApplication::translate("lumenor::ui::Texts", "Extract (%1)")
        .arg(formattedCount(static_cast<long long>(selectedCount)));
}

}  // namespace lumenor::ui
