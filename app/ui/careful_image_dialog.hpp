// The careful image of the iPod's disk, made from the window: where the image goes (a file on
// another disk the person chooses), then its progress (phase, bytes read of those a rescue needs,
// what could not be read, time left) with Stop, then what became of it. When it ends with an
// image, the session reads the iPod from it.
#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace lumenor {
class RescueSession;
}

namespace lumenor::ui {

class CarefulImageDialog : public QDialog {
    Q_OBJECT
public:
    // Asks where the image goes: the file chosen, or nothing when the person cancels. A seam for
    // tests; by default the desktop's save panel.
    using ChooseImageFile = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

    CarefulImageDialog(RescueSession& session, QWidget* parent = nullptr);

    // Asks for the image file and starts; false when the person cancelled.
    bool start(const ChooseImageFile& choose = {});

protected:
    // Escape or the window's close button while the image is being made stops it (what was read
    // is kept, its map saved); the dialog closes once it has.
    void reject() override;

private:
    void refresh();
    RescueSession& session_;
    QLabel* heading_ = nullptr;
    QLabel* detail_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace lumenor::ui
