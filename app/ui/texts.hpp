// The sentences the screens build from session values: receipt summary and detail line, progress
// label, extract label and the detail line of the browser. Numbers are formatted for the user's
// locale (QLocale's default).
#pragma once

#include <QString>

#include <cstddef>
#include <optional>

#include "core/rescue/rescue_model.hpp"

namespace lumenor::ui {

// "12 songs, 3 videos and 1 audiobook"; "0 items" when no category was copied.
QString summaryText(const RescueCopyResult& result);
// "5 already at destination · 2 playlists written"; empty when there is nothing to say.
QString receiptDetailText(const RescueCopyResult& result);
// "Copying · 4 of 12 · Song"
QString progressLabel(const RescueCopyProgress& progress);
// "Extract" or "Extract (3)"
QString extractLabel(std::size_t selectedCount);
QString formattedCount(long long value);
// The last component of a folder's path ("/a/b/" gives "b"), the whole text when it has none.
QString lastPathComponent(const QString& path);

}  // namespace lumenor::ui
