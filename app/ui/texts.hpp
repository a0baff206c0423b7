// The sentences the screens build from session values: receipt summary and detail line, progress
// label, extract label and the detail line of the browser. Numbers are formatted for the user's
// locale (QLocale's default).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/catalog/catalog_model.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor::ui {

// "12 songs, 3 videos and 1 audiobook"; "0 items" when no category was copied.
QString summaryText(const RescueCopyResult& result);
// "5 already at destination · 2 playlists written"; empty when there is nothing to say.
QString receiptDetailText(const RescueCopyResult& result);
// "Copying · 4 of 12 · Song", with " (45%)" while a large file reports how far it has got
QString progressLabel(const RescueCopyProgress& progress);
// "12.3 GB", "850 kB", "58 GB", "512 bytes": decimal units, one decimal below 100
QString formattedBytes(std::int64_t bytes);
// "less than a minute left", "about 25 minutes left", "about 2 hours 5 minutes left"
QString timeLeftText(double seconds);
// "12.3 GB of 58 GB", with " · 21 MB/s" once the speed is known and " — about 25 minutes left"
// when there is an estimate
QString bytesProgressText(const RescueByteProgress& bytes, std::optional<double> secondsLeft,
                          std::optional<double> bytesPerSecond = std::nullopt);
// How the catalog held was read when not whole from the database: "The iPod's database is
// damaged: 1,912 of 2,000 tracks could be read." or "Read from the files' own tags: 2,014
// files."; otherwise what the read found suspect; empty when there is nothing to say.
QString catalogNoticeText(CatalogReadMode mode, const IPodDeviceCatalogReadResult& catalog,
                          const QString& notes);
// "Extract" or "Extract (3)"
QString extractLabel(std::size_t selectedCount);
QString formattedCount(long long value);
// Installs the program's own translation: the English singular and plural of every counted text
// ("%Ln songs"). Once per process; the application does it as it starts.
void installTranslations();
// The last component of a folder's path ("/a/b/" gives "b"), the whole text when it has none.
QString lastPathComponent(const QString& path);

}  // namespace lumenor::ui
