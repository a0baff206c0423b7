// Screen sentences.
#include "app/ui/texts.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <cmath>
#include <iterator>

namespace lumenor::ui {
namespace {

// Turns counts, sizes, times and the state of a run into the sentences the screens show. Apart
// from installTranslations(), which loads the plural forms once, the functions keep no state and
// format their arguments with the translator and locale in force at the call. The translations
// should therefore be installed before the first text is made, since finished strings do not
// change afterwards. Optional parts are gathered first and joined last, so a zero count leaves no
// stray separator.
const QString kDot = QStringLiteral(" \u00B7 ");

// The count a counted text takes.
int countOf(std::int64_t count) {
    // translate() takes its plural count as an int, so a count has to fit one to be shown
    // unchanged.
    return static_cast<int>(count);
}

// The switch has no default, which lets a compiler warn when a new phase lacks a text; a value
// matching no case gives an empty string.
QString phaseText(RescueCopyPhase phase) {
    switch (phase) {
        case RescueCopyPhase::preparing:
            return QCoreApplication::translate("lumenor::ui::Texts", "Preparing");
        case RescueCopyPhase::copying:
            return QCoreApplication::translate("lumenor::ui::Texts", "Copying");
        case RescueCopyPhase::alreadyPresent:
            return QCoreApplication::translate("lumenor::ui::Texts", "Already at destination");
        case RescueCopyPhase::missing:
            return QCoreApplication::translate("lumenor::ui::Texts", "Missing on device");
        case RescueCopyPhase::writingPlaylists:
            return QCoreApplication::translate("lumenor::ui::Texts", "Writing playlists");
        case RescueCopyPhase::retrying:
            return QCoreApplication::translate("lumenor::ui::Texts", "Retrying");
        case RescueCopyPhase::unreadable:
            return QCoreApplication::translate("lumenor::ui::Texts", "Could not be read");
    }
    return {};
}

}  // namespace

void installTranslations() {
    static bool installed = false;
    auto* app = QCoreApplication::instance();
    // The flag is not set while there is no application, so a call made too early can be repeated
    // later.
    if (installed || app == nullptr) return;
    installed = true;
    // Qt does not copy an installed translator, so it is parented to the application to live as
    // long as its texts are needed.
    auto* english = new QTranslator(app);
    // English needs a translation too, for its plurals: without it a count of 1 reads "1 songs". A
    // failed load leaves the source texts in use and is not tried again.
    if (english->load(QStringLiteral(":/i18n/lumenor-rescue_en.qm")))
        QCoreApplication::installTranslator(english);
}

QString formattedCount(long long value) {
    // Groups digits as the default locale does, for example 1,234,567 in US English.
    return QLocale().toString(value);
}

QString lastPathComponent(const QString& path) {
    // Drops one trailing slash, so "/media/ipod/" gives "ipod" and not an empty name. A lone "/"
    // is kept.
    const auto trimmed = path.endsWith('/') && path.size() > 1 ? path.chopped(1) : path;
    const auto slash = trimmed.lastIndexOf('/');
    // The size test returns "/" whole; taking what follows its slash would give nothing. A path
    // without a slash is its own last component.
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

QString summaryText(const RescueCopyResult& r) {
    QStringList parts;
    if (r.copiedMusicCount > 0)
        parts << QCoreApplication::translate("lumenor::ui::Texts", "%Ln songs", nullptr,
                                             countOf(r.copiedMusicCount));
    if (r.copiedVideoCount > 0)
        parts << QCoreApplication::translate("lumenor::ui::Texts", "%Ln videos", nullptr,
                                             countOf(r.copiedVideoCount));
    if (r.copiedAudiobookCount > 0) {
        parts << QCoreApplication::translate("lumenor::ui::Texts", "%Ln audiobooks", nullptr,
                                             countOf(r.copiedAudiobookCount));
    }
    if (r.copiedPodcastCount > 0) {
        parts << QCoreApplication::translate("lumenor::ui::Texts", "%Ln podcast episodes", nullptr,
                                             countOf(r.copiedPodcastCount));
    }
    // With no kind counted, the total stands in, so a run that copied nothing reads "0 items".
    if (parts.isEmpty())
        return QCoreApplication::translate("lumenor::ui::Texts", "%Ln items", nullptr,
                                           countOf(r.copiedCount));
    if (parts.size() == 1) return parts.front();
    // The last part must be taken off before the rest are joined, or it would appear twice: "12
    // songs, 3 videos and 1 audiobook".
    const auto last = parts.takeLast();
    return QCoreApplication::translate("lumenor::ui::Texts", "%1 and %2")
        .arg(parts.join(", "), last);
}

// Zero counts are left out, and a result with nothing to report gives an empty string.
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
        pieces << QCoreApplication::translate("lumenor::ui::Texts", "%Ln items could not be read",
                                              nullptr, countOf(r.unreadableCount()));
    }
    if (r.writtenPlaylistCount >= 1) {
        pieces << QCoreApplication::translate("lumenor::ui::Texts", "%1 playlists written")
                      .arg(formattedCount(r.writtenPlaylistCount));
    }
    return pieces.join(kDot);
}

QString catalogNoticeText(CatalogReadMode mode, const IPodDeviceCatalogReadResult& catalog,
                          const QString& notes) {
    // The two special modes replace the notes with their own sentence. Damaged mode without damage
    // figures falls through to the notes.
    if (mode == CatalogReadMode::fromFiles) {
        const int files = countOf(static_cast<std::int64_t>(catalog.tracks.size()));
        return QCoreApplication::translate(
            "lumenor::ui::Texts", "Read from the files' own tags: %Ln files.", nullptr, files);
    }
    if (mode == CatalogReadMode::damaged && catalog.damage) {
        const auto& damage = *catalog.damage;
        // (lupdate loses its way in a nested call as the count; hence the names.)
        const int declared = countOf(std::max(damage.declaredTracks, damage.readTracks));
        // The total is the larger of the declared and the read tracks, so the sentence cannot
        // claim more than the whole: 10 declared and 12 read gives "12 of 12". It fills %Ln inside
        // translate(), and the read count then fills %1.
        return QCoreApplication::translate(
                   "lumenor::ui::Texts",
                   "The iPod's database is damaged: %1 of %Ln tracks could be read.", nullptr,
                   declared)
            .arg(formattedCount(damage.readTracks));
    }
    return notes;
}

QString progressLabel(const RescueCopyProgress& p) {
    // A retry with a known attempt number replaces the whole label, overall progress included. One
    // without a number falls through to the general form below.
    if (p.phase == RescueCopyPhase::retrying && p.retryAttempt) {
        // All three values go into one arg() call, which fills them in a single pass, so a title
        // containing "%2" is not taken for a placeholder.
        return QCoreApplication::translate("lumenor::ui::Texts", "Retrying %1 (%2 of %3)\u2026")
            .arg(QString::fromStdString(p.currentTitle), formattedCount(*p.retryAttempt),
                 formattedCount(kRescueReadRetries));
    }
    // Builds up from left to right, for example "Copying · 3 of 120 · Title (45%)".
    QString label = phaseText(p.phase) + kDot +
                    QCoreApplication::translate("lumenor::ui::Texts", "%1 of %2")
                        .arg(formattedCount(p.completed), formattedCount(p.total));
    // While preparing, a title is left out even if one is set.
    if (p.phase != RescueCopyPhase::preparing && !p.currentTitle.empty()) {
        label += kDot + QString::fromStdString(p.currentTitle);
    }
    // A large file reports how far it has got.
    if (p.bytesCopied && p.bytesTotal && *p.bytesTotal > 0) {
        // Multiplying before dividing matters in whole numbers: 50 of 200 gives 25, while 50 / 200
        // first would give 0. The percentage is cut, not rounded, so 999 of 1000 shows 99 and 100
        // waits for the last byte. The test above rules out a zero total.
        label += QCoreApplication::translate("lumenor::ui::Texts", " (%1%)")
                     .arg(formattedCount(*p.bytesCopied * 100 / *p.bytesTotal));
    }
    return label;
}

QString formattedBytes(std::int64_t bytes) {
    if (bytes < 1000) {
        return QCoreApplication::translate("lumenor::ui::Texts", "%Ln bytes", nullptr,
                                           countOf(bytes));
    }
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
    // Units are decimal, in steps of 1000. This first division already yields kB, which is why
    // unit starts at 0.
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Rounded as shown: 999.95 kB reads as 1 MB.
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        // The loop stops at the last unit, so larger values stay in PB.
        value /= 1000.0;
        ++unit;
    }
    const double tenths = std::round(value * 10.0);
    // One decimal is shown below 100 unless it would be zero: 1,250,000 bytes is 1.25 MB, or 13
    // tenths after rounding, and reads "1.3 MB" in English; 2,000,000 reads "2 MB" and 123,456
    // reads "123 kB".
    const int decimals = value >= 100.0 || static_cast<long long>(tenths) % 10 == 0 ? 0 : 1;
    return QLocale().toString(decimals == 0 ? std::round(value) : tenths / 10.0, 'f', decimals) +
           QChar(' ') + QString::fromLatin1(kUnits[unit]);
}

QString timeLeftText(double seconds) {
    const auto minutes = static_cast<long long>(std::llround(seconds / 60.0));
    // The raw seconds are tested as well, because 45 seconds would round to 1 minute.
    if (seconds < 60.0 || minutes < 1) {
        return QCoreApplication::translate("lumenor::ui::Texts", "less than a minute left");
    }
    // Minutes are already rounded here, so 3,590 seconds become 60 and read as an hour, not as "60
    // minutes".
    if (minutes < 60) {
        return QCoreApplication::translate("lumenor::ui::Texts", "about %Ln minutes left", nullptr,
                                           countOf(minutes));
    }
    // 8,100 seconds are 135 minutes, hence 2 hours and 15 minutes.
    const auto hours = minutes / 60, rest = minutes % 60;
    const auto hourText =
        QCoreApplication::translate("lumenor::ui::Texts", "%Ln hours", nullptr, countOf(hours));
    if (rest == 0)
        return QCoreApplication::translate("lumenor::ui::Texts", "about %1 left").arg(hourText);
    // One translate() call carries one plural count, so hours and minutes are translated apart and
    // then put together.
    const auto minuteText =
        QCoreApplication::translate("lumenor::ui::Texts", "%Ln minutes", nullptr, countOf(rest));
    return QCoreApplication::translate("lumenor::ui::Texts", "about %1 %2 left")
        .arg(hourText, minuteText);
}

QString bytesProgressText(const RescueByteProgress& bytes, std::optional<double> secondsLeft,
                          std::optional<double> bytesPerSecond) {
    auto text = QCoreApplication::translate("lumenor::ui::Texts", "%1 of %2")
                    .arg(formattedBytes(bytes.copied), formattedBytes(bytes.total));
    // Speed and time left are independent: either may be absent, and its separator goes with it.
    if (bytesPerSecond) {
        // The fraction of a byte is dropped before formatting.
        text += QCoreApplication::translate("lumenor::ui::Texts", " \u00B7 %1/s")
                    .arg(formattedBytes(static_cast<std::int64_t>(*bytesPerSecond)));
    }
    if (secondsLeft) text += QStringLiteral(" — ") + timeLeftText(*secondsLeft);
    return text;
}

QString extractLabel(std::size_t selectedCount) {
    // With nothing selected the label carries no number, rather than "Extract (0)".
    if (selectedCount == 0) return QCoreApplication::translate("lumenor::ui::Texts", "Extract");
    return QCoreApplication::translate("lumenor::ui::Texts", "Extract (%1)")
        .arg(formattedCount(static_cast<long long>(selectedCount)));
}

}  // namespace lumenor::ui
