// The careful image's dialog.
#include "app/ui/careful_image_dialog.hpp"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/rescue_session.hpp"
#include "app/ui/style.hpp"

namespace lumenor::ui {
namespace {

using style::Text;

// One decimal in units of 1000, written the way the user's locale writes numbers: 1,500,000 bytes
// read as "1.5 MB" in English.
QString sizeText(std::int64_t bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Trimming and scraping share one sentence. There is no default case, so a compiler that checks
// switches over enums can point out a phase added later; a value outside the list gives an empty
// heading.
QString phaseText(engine::ImagingPhase phase) {
    switch (phase) {
        case engine::ImagingPhase::partitionMap:
            return CarefulImageDialog::tr("Reading the partition map\u2026");
        case engine::ImagingPhase::fileSystem:
            return CarefulImageDialog::tr("Reading the file system\u2026");
        case engine::ImagingPhase::database:
            return CarefulImageDialog::tr("Reading the database\u2026");
        case engine::ImagingPhase::tracks:
            return CarefulImageDialog::tr("Reading the tracks\u2026");
        case engine::ImagingPhase::keepsakes:
            return CarefulImageDialog::tr("Reading artwork, photos, voice memos and notes\u2026");
        case engine::ImagingPhase::restOfDisk:
            return CarefulImageDialog::tr("Reading the rest of the disk\u2026");
        case engine::ImagingPhase::trimming:
        case engine::ImagingPhase::scraping:
            return CarefulImageDialog::tr("Going back for what could not be read\u2026");
        case engine::ImagingPhase::retrying:
            return CarefulImageDialog::tr("Trying the bad spots again\u2026");
    }
    return {};
}

}  // namespace

// Builds the widgets but starts no image. The texts and the choice of button come from refresh(),
// which therefore runs last, once every widget it touches exists; an image already under way is
// shown at once. The session is held by reference and must outlive the dialog.
CarefulImageDialog::CarefulImageDialog(RescueSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
    setWindowTitle(tr("Careful Image"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    heading_ = style::label({}, Text::headline, true);
    heading_->setObjectName("carefulImageHeading");
    heading_->setWordWrap(true);
    layout->addWidget(heading_);
    bar_ = new QProgressBar;
    bar_->setObjectName("carefulImageProgress");
    bar_->setTextVisible(false);
    bar_->setAccessibleName(tr("Careful image progress"));
    layout->addWidget(bar_);
    detail_ = style::label({}, Text::callout);
    detail_->setObjectName("carefulImageDetail");
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(detail_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    stop_ = new QPushButton(tr("Stop"));
    stop_->setObjectName("stopCarefulImage");
    // Only asks for the stop. The dialog stays open, and refresh() swaps the buttons once
    // isImaging() turns false.
    connect(stop_, &QPushButton::clicked, this, [this] { session_.carefulImaging().stop(); });
    buttons->addWidget(stop_);
    close_ = new QPushButton(tr("Close"));
    close_->setObjectName("closeCarefulImage");
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    auto& imaging = session_.carefulImaging();
    // Both signals lead to the same refresh(), which reads the whole state again each time, so the
    // order they arrive in does not matter.
    connect(&imaging, &CarefulImaging::progressChanged, this, &CarefulImageDialog::refresh);
    connect(&imaging, &CarefulImaging::isImagingChanged, this, &CarefulImageDialog::refresh);
    setMinimumWidth(style::characterWidth(60, font()));
    refresh();
}

// A choose function that is given replaces the save panel. Without a file it returns before the
// session is touched, so cancelling changes nothing.
bool CarefulImageDialog::start(const ChooseImageFile& choose) {
    std::optional<std::filesystem::path> file;
    if (choose) {
        file = choose(this);
    } else {
        // An existing file is a valid answer here: giving the same file again is how a stopped
        // image goes on. The panel's question about overwriting would say the opposite, so it is
        // turned off.
        const auto chosen = QFileDialog::getSaveFileName(
            parentWidget(), tr("Save the Careful Image"), QDir::homePath() + "/ipod.img",
            tr("Disk images (*.img)"), nullptr, QFileDialog::DontConfirmOverwrite);
        if (!chosen.isEmpty()) file = chosen.toStdString();
    }
    if (!file) return false;
    session_.makeCarefulImage(*file);
    refresh();
    return true;
}

void CarefulImageDialog::reject() {
    // Returning without QDialog::reject() keeps the dialog open to show how the stop ended. A
    // later Escape, when nothing is being imaged any more, closes it.
    if (session_.carefulImaging().isImaging()) {
        session_.carefulImaging().stop();
        return;
    }
    QDialog::reject();
}

// Shows one of three states: imaging, ended with a result, or failed with an error. Before a first
// start none of them holds, and the heading and detail stay empty. Stop and Close are never
// offered together.
void CarefulImageDialog::refresh() {
    const auto& imaging = session_.carefulImaging();
    stop_->setVisible(imaging.isImaging());
    close_->setVisible(!imaging.isImaging());
    if (imaging.isImaging()) {
        const auto& progress = imaging.progress();
        if (!progress) {
            heading_->setText(tr("Opening the iPod's disk\u2026"));
            detail_->setText(
                tr("Your password may be asked for: the disk is opened read-only, "
                   "for this image alone."));
            // An equal minimum and maximum turn the bar into a busy indicator while no amount is
            // known; the later branches set 0 to 1000 again to end that.
            bar_->setRange(0, 0);
            return;
        }
        heading_->setText(phaseText(progress->phase));
        // At least 1, so the division below cannot be by zero. The bar counts thousandths because
        // byte counts can exceed its int range: 3 GB of 12 GB gives 250. Multiplying before
        // dividing keeps the fraction.
        const auto needed = std::max<std::int64_t>(progress->bytesNeeded, 1);
        bar_->setRange(0, 1000);
        bar_->setValue(int(progress->bytesFinished * 1000 / needed));
        auto text = tr("%1 of %2 read").arg(sizeText(progress->bytesFinished), sizeText(needed));
        if (progress->bytesUnreadable > 0)
            text += tr(" \u00B7 %1 could not be read yet").arg(sizeText(progress->bytesUnreadable));
        // Whole minutes only: 150 seconds show as 2 min, and less than 60 would show as 0, so
        // nothing is said then.
        if (progress->secondsLeft && *progress->secondsLeft >= 60)
            text += tr(" \u00B7 about %1 min left").arg(*progress->secondsLeft / 60);
        detail_->setText(text);
        return;
    }
    // Needed here too: imaging can end before any progress came, with the bar still in its busy
    // state.
    bar_->setRange(0, 1000);
    if (const auto& result = imaging.result()) {
        // When nothing was needed the bar is full, and the division by zero is avoided.
        bar_->setValue(result->bytesNeeded > 0
                           ? int(result->bytesFinished * 1000 / result->bytesNeeded)
                           : 1000);
        // Tested before the unreadable bytes, so a stopped image is reported as stopped even when
        // it has some.
        if (result->stopped) {
            heading_->setText(tr("Image stopped"));
            detail_->setText(tr("What was read is kept in %1. Make a Careful Image again with "
                                "the same file to go on from there.")
                                 .arg(QString::fromStdString(result->image.string())));
        } else if (result->bytesUnreadable > 0) {
            heading_->setText(tr("Image made, with parts that could not be read"));
            QStringList parts;
            // A part without a path is listed by its part name instead.
            for (const auto& part : result->unreadable)
                parts << QString::fromStdString(part.path.empty() ? part.part : part.path);
            // One arg() call with all three strings replaces the markers in a single pass, so a
            // file name that contains "%2" is not taken for a marker.
            detail_->setText(tr("%1 of the %2 a rescue needs could not be read, in: %3. The "
                                "rescue now reads the image, never the disk.")
                                 .arg(sizeText(result->bytesUnreadable),
                                      sizeText(result->bytesNeeded),
                                      parts.join(QStringLiteral(", "))));
        } else {
            heading_->setText(tr("Image made"));
            detail_->setText(tr("All %1 a rescue needs were read into %2. The rescue now reads "
                                "the image, never the disk.")
                                 .arg(sizeText(result->bytesNeeded),
                                      QString::fromStdString(result->image.string())));
        }
    } else if (!imaging.error().empty()) {
        heading_->setText(tr("The image could not be made"));
        bar_->setValue(0);
        detail_->setText(QString::fromStdString(imaging.error()));
    }
}

}  // namespace lumenor::ui
