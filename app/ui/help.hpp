// The help page. It is bundled with the program; a browser needs it as a file, so it is written
// into a folder of this process's own (created private, removed when the program ends), never a
// fixed path under /tmp that another user could have made first. When no browser can be
// launched, the page is shown in a window of the program's own.
#pragma once

#include <QString>

#include <functional>

class QUrl;
class QWidget;

namespace lumenor::ui {

enum class HelpTopic { start, mounting, unverifiedModels };

// Opens the help page at a topic. Tests replace it.
extern std::function<void(HelpTopic)> openHelp;

// Hands a URL to the desktop (a browser, the file manager); false when nothing could take it.
// Tests replace it.
extern std::function<bool(const QUrl&)> launchExternally;

// The page's anchor for a topic ("" for the start).
QString helpAnchor(HelpTopic topic);

// Shows the bundled page in the program's own viewer, scrolled to the topic; returns the viewer
// (a dialog that deletes itself when closed).
QWidget* showHelpViewer(HelpTopic topic, QWidget* parent = nullptr);

}  // namespace lumenor::ui
