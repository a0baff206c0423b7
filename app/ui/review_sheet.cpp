// The review sheet and the receipts.
#include "app/ui/review_sheet.hpp"

#include "app/ui/app.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ui/careful_image_dialog.hpp"
#include "app/ui/help.hpp"
#include "app/ui/style.hpp"
#include "app/ui/texts.hpp"

namespace lumenor::ui {
namespace {

using style::Text;

// Mouse selection lets a person copy the path out of the sheet, and wrapping keeps a long one from
// widening the column, since the sheets have a fixed width.
QLabel* selectablePath(const QString& text) {
    auto* label = style::label(text, Text::caption, false, true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// The green badge of a receipt.
class Badge : public QWidget {
public:
    // The drawing below fills a 76 by 76 square at the top; the 4 pixels left over in the height
    // stay blank under the circle, between it and the heading.
    Badge() {
        setObjectName("receiptBadge");
        setFixedSize(76, 80);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor green(0x34, 0xC7, 0x59);
        QColor soft = green;
        // The same green at 15 % opacity makes the outer halo, so it blends with whatever
        // background the sheet has, light or dark.
        soft.setAlphaF(0.15f);
        p.setPen(Qt::NoPen);
        p.setBrush(soft);
        p.drawEllipse(QRectF(0, 0, 76, 76));
        p.setBrush(green);
        // Both circles share the centre (38, 38): the halo spans 0 to 76, and this one starts at
        // 15 and is 46 wide, so 15 + 23 = 38. Changing one rectangle means changing the other, and
        // the points of the check mark too.
        p.drawEllipse(QRectF(15, 15, 46, 46));
        QPen check(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(check);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(27, 39), QPointF(35, 47), QPointF(50, 30)}));
    }
};

// The artist of a catalog track, empty when unknown.
QString artistOf(const RescueSession& session, std::int64_t trackID) {
    // Walks the whole catalog and takes the first track with this ID. A missing catalog, an ID not
    // in it and a track without an artist all give the same empty string, which the receipt's
    // lines take as "leave the artist out".
    if (const auto& catalog = session.catalog()) {
        for (const auto& track : catalog->tracks) {
            if (track.itunesTrackID == trackID)
                return QString::fromStdString(track.artist.value_or(""));
        }
    }
    return QString();
}

// The counts a receipt adds to the result: what a stopped run never reached, and what a damaged
// database no longer listed.
void fillCounts(const RescueSession& session, ReceiptActions& actions,
                const RescueCopyResult& result) {
    // Reads stopReason, so callers must fill that in before calling; otherwise a stopped run would
    // show no remaining count. With 500 tracks to copy and 120 items in the result, notYetCopied
    // becomes 380. The floor of 0 covers a result holding more items than the count.
    if (!actions.stopReason.isEmpty()) {
        actions.notYetCopied = std::max<std::int64_t>(
            session.copyTrackCount() - static_cast<std::int64_t>(result.items.size()), 0);
    }
    // Uses what the database declared against what could be read: 1000 declared and 940 read gives
    // 60 lost. An undamaged catalog leaves the field as it was.
    if (const auto& catalog = session.catalog(); catalog && catalog->damage) {
        actions.lostWithDatabase = std::max<std::int64_t>(
            catalog->damage->declaredTracks - catalog->damage->readTracks, 0);
    }
}

// A sheet's content goes into a frameless scroll area filling it, so that a sheet is never
// taller than the screen (a small screen, a large font): the widget that holds the content.
QWidget* scrollingBody(QDialog* sheet) {
    auto* outer = new QVBoxLayout(sheet);
    // With no margins here and no frame on the scroll area, the body is as wide as the sheet
    // itself. fitHeight counts on that when it measures the body's layout at the sheet's width.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // fitHeight finds the scroll area by this name, so the two strings must stay the same. Under
    // another name it would measure the outer layout instead of the content.
    scroll->setObjectName("sheetScroll");
    // The focus goes to the sheet's first control, not to the pane holding it (a wheel or the
    // keys of the focused control still scroll it into view).
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the viewport, so its labels wrap to the sheet; this is also
    // why no horizontal scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    scroll->setWidget(body);
    outer->addWidget(scroll);
    // The body comes back without a layout: the caller installs its own, a stack of pages for the
    // review and a plain column for the extract receipt.
    return body;
}

// Wrapped labels need the height that goes with the sheet's fixed width; no more than the
// screen has room for (with the window's frame), the rest scrolls.
void fitHeight(QWidget* sheet) {
    auto* scroll = sheet->findChild<QScrollArea*>("sheetScroll");
    // The content's own layout is measured, because the sheet's outer layout holds just the scroll
    // area and knows nothing of the full height inside it. A sheet without such a scroll area is
    // measured by its own layout.
    auto* layout = scroll != nullptr ? scroll->widget()->layout() : sheet->layout();
    if (layout == nullptr) return;
    // Texts and visibility have often changed just before this call, so the layout is brought up
    // to date before its height is asked for.
    layout->activate();
    // Wrapped labels get taller as they get narrower, so the height has to be asked for at the
    // actual width; the plain size hint serves a layout whose height does not depend on it.
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet->width())
                                             : layout->totalSizeHint().height();
    if (const auto* screen = sheet->screen(); screen != nullptr)
        height = std::min(height, screen->availableGeometry().height() - 64);
    // The minimum is set before the resize because an older, larger minimum would stop the sheet
    // from shrinking. On a screen with 768 available pixels the cap is 768 - 64 = 704, so content
    // 900 high gives a sheet of 704 that scrolls.
    sheet->setMinimumHeight(height);
    sheet->resize(sheet->width(), height);
    // A sheet that grew while shown (the receipt replacing the review) stays on its screen, its
    // buttons with it.
    if (const auto* screen = sheet->screen(); screen != nullptr && sheet->isVisible()) {
        const auto area = screen->availableGeometry();
        const auto frame = sheet->frameGeometry();
        // A positive value is how far the window, frame included, hangs over the edge. With the
        // frame's bottom at 1100 and the area's at 1050 the sheet moves up by 50.
        const int overBottom = frame.bottom() - area.bottom();
        const int overRight = frame.right() - area.right();
        if (overBottom > 0 || overRight > 0) {
            // Negative overhangs count as 0, so a sheet that fits in one direction is not moved in
            // it. The outer limits keep the top left corner on the screen even when the sheet is
            // larger than the room.
            sheet->move(std::max(area.left(), sheet->x() - std::max(overRight, 0)),
                        std::max(area.top(), sheet->y() - std::max(overBottom, 0)));
        }
    }
}

}  // namespace

// A replaceable function rather than a method: the "Show in Files" button looks it up when
// clicked, so whatever is assigned at that moment runs. This default opens the system's file
// manager and falls back to a message with the path.
std::function<void(const QString&)> RescueReceiptView::openFolder = [](const QString& path) {
    if (launchExternally(QUrl::fromLocalFile(path))) return;
    // No file manager to hand the folder to: say where the files are, in text that can be copied.
    QMessageBox box(QMessageBox::Information, tr("Show in Files"),
                    tr("No file manager could be opened. The rescued files are in:\n%1").arg(path),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName("noFileManager");
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Runs the box modally and returns once it is dismissed, which is why it can live on the
    // stack.
    box.exec();
};

// Builds one line for each unreadable item, shown in the list and copied by "Copy List". An item
// titled "Song" by "Band" with the error "read error" and a salvaged file gives "Song — Band: read
// error (damaged copy kept at Damaged/song.mp3)". Without a title the destination path names the
// item.
QStringList RescueReceiptView::unreadableLines(
    const RescueCopyResult& result, const std::function<QString(std::int64_t)>& artistOf) {
    QStringList lines;
    for (const auto& item : result.unreadableItems) {
        auto line =
            QString::fromStdString(item.title.empty() ? item.destinationRelativePath : item.title);
        // The lookup is optional: calling an empty std::function would throw, so it is tested
        // first, and no lookup reads the same as an unknown artist.
        const auto artist = artistOf ? artistOf(item.itunesTrackID) : QString();
        if (!artist.isEmpty()) line += " \u2014 " + artist;
        line += ": " + QString::fromStdString(item.error);
        if (item.salvagedRelativePath) {
            // Just this suffix goes through arg(); the rest is joined on, so a percent sign in a
            // title or an error text is left as it is.
            line += tr(" (damaged copy kept at %1)")
                        .arg(QString::fromStdString(*item.salvagedRelativePath));
        }
        lines << line;
    }
    return lines;
}

// The counterpart of unreadableLines for tracks whose file was not on the device. There is no
// error to quote, so each line ends with the path the database gave, and an untitled track is
// named by its ID, as in "Track 42".
QStringList RescueReceiptView::missingLines(const RescueCopyResult& result,
                                            const std::function<QString(std::int64_t)>& artistOf) {
    QStringList lines;
    for (const auto& item : result.itemsWith(RescueItemOutcome::missing)) {
        auto line = item.title.empty() ? tr("Track %1").arg(item.itunesTrackID)
                                       : QString::fromStdString(item.title);
        const auto artist = artistOf ? artistOf(item.itunesTrackID) : QString();
        if (!artist.isEmpty()) line += " \u2014 " + artist;
        // Trimmed so that a path made of blanks counts as no path, rather than showing as empty
        // brackets.
        const auto path = QString::fromStdString(item.sourceRelativePath).trimmed();
        line += path.isEmpty() ? tr(" (no file named in the database)") : " (" + path + ")";
        lines << line;
    }
    return lines;
}

namespace {

// What a run kept beside the music, when it was asked to: "3 album covers saved · Listening
// history of 22 tracks saved in History · ratings and play counts written into 21 copies"; empty
// otherwise.
QString keptText(const RescueCopyResult& result) {
    // Each part is added on its own condition and they are joined at the end, so the order of the
    // blocks is the order on the receipt. Most counts are left out both when unset and when 0. The
    // casts to int are there because tr() takes its plural number as an int.
    QStringList parts;
    if (result.writtenCoverCount && *result.writtenCoverCount > 0) {
        const auto n = *result.writtenCoverCount;
        parts << RescueReceiptView::tr("%Ln album covers saved", nullptr, static_cast<int>(n));
    }
    if (result.writtenPhotoCount && *result.writtenPhotoCount > 0) {
        const auto n = *result.writtenPhotoCount;
        parts << RescueReceiptView::tr("%Ln photos saved in Photos", nullptr, static_cast<int>(n));
    }
    if (result.copiedRecordingCount && *result.copiedRecordingCount > 0) {
        const auto n = *result.copiedRecordingCount;
        parts << RescueReceiptView::tr("%Ln voice memos saved in Recordings", nullptr,
                                       static_cast<int>(n));
    }
    if (result.copiedNoteCount && *result.copiedNoteCount > 0) {
        const auto n = *result.copiedNoteCount;
        parts << RescueReceiptView::tr("%Ln notes, contacts and calendars saved", nullptr,
                                       static_cast<int>(n));
    }
    // Unlike the counts above, a 0 is told here: the count being set while nothing was found gives
    // "no listening history to save", and an unset one gives no words at all.
    if (result.historyTrackCount) {
        const auto n = *result.historyTrackCount;
        parts << (n == 0 ? RescueReceiptView::tr("no listening history to save")
                         : RescueReceiptView::tr("listening history of %Ln tracks saved in History",
                                                 nullptr, static_cast<int>(n)));
    }
    if (result.libraryFilePath) {
        parts << RescueReceiptView::tr("a library file for other music players in %1")
                     .arg(QString::fromStdString(*result.libraryFilePath));
    }
    if (result.taggedCopyCount && *result.taggedCopyCount > 0) {
        const auto n = *result.taggedCopyCount;
        parts << RescueReceiptView::tr("ratings and play counts written into %Ln copies", nullptr,
                                       static_cast<int>(n));
    }
    // Copies that could not take the tags are counted apart from those that did, so one run can
    // show both lines.
    if (result.untaggedReasons.couldNotCarry() > 0) {
        const auto n = result.untaggedReasons.couldNotCarry();
        parts << RescueReceiptView::tr("%Ln copies could not take them (their format)", nullptr,
                                       static_cast<int>(n));
    }
    if (parts.isEmpty()) return {};
    // The parts are written to stand mid-sentence, so whichever comes first gets its capital here:
    // "no listening history to save" becomes "No listening history to save", while a part starting
    // with a digit stays the same. The empty check above must come first, as front() needs an
    // element.
    parts.front()[0] = parts.front()[0].toUpper();
    return parts.join(QStringLiteral(" \u00B7 "));
}

}  // namespace

// Stacks the sections from top to bottom, leaving out the unreadable and missing ones when they
// have nothing to list. Texts and callbacks that the buttons need later are copied into their
// handlers, so result and actions need to live just through this constructor; the sheets pass a
// local ReceiptActions.
RescueReceiptView::RescueReceiptView(const RescueCopyResult& result, const QString& title,
                                     std::function<void()> dismiss, QWidget* parent,
                                     const ReceiptActions& actions)
    : QWidget(parent) {
    setObjectName("receipt");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->setContentsMargins(0, 0, 0, 0);
    addHeader(column, result, title, actions);
    if (!result.unreadableItems.empty()) addUnreadable(column, result, actions);
    if (result.missingCount > 0) addMissing(column, result, actions);
    addSavedTo(column, QString::fromStdString(result.destinationPath), dismiss);
}

void RescueReceiptView::addHeader(QVBoxLayout* column, const RescueCopyResult& result,
                                  const QString& title, const ReceiptActions& actions) {
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    // The check mark is for a run that ended; a stopped one has none.
    const bool stopped = !actions.stopReason.isEmpty();
    // Tracks missing on the iPod have nothing to copy: everything else already there is a run
    // with nothing new. A run that read nothing (a Try Again that recovered none) says so, and
    // shows no check mark.
    const bool nothingNew = !stopped && result.copiedCount == 0 && result.alreadyPresentCount > 0 &&
                            result.unreadableItems.empty();
    // This and nothingNew can't both hold, since one needs an empty list of unreadable items and
    // the other a filled one. With 0 copied, 40 already present and 5 unreadable neither holds,
    // and the receipt shows the caller's title with the check mark.
    const bool nothingRead = !stopped && result.copiedCount == 0 &&
                             result.alreadyPresentCount == 0 && !result.unreadableItems.empty();
    if (!stopped && !nothingRead) header->addWidget(new Badge, 0, Qt::AlignHCenter);
    auto* heading = style::label(nothingNew    ? tr("Everything was already there")
                                 : nothingRead ? tr("Nothing could be read")
                                               : title,
                                 Text::title3, true, true);
    heading->setObjectName("receiptTitle");
    header->addWidget(heading, 0, Qt::AlignHCenter);
    if (stopped) addStopReason(header, actions);
    // When nothing was new, the count of items already present takes the place of the rescued
    // summary, which would otherwise speak of a run that copied nothing.
    auto* summary = new QLabel(nothingNew ? tr("%Ln items already at the destination", nullptr,
                                               static_cast<int>(result.alreadyPresentCount))
                                          : tr("%1 rescued").arg(summaryText(result)));
    summary->setObjectName("receiptSummary");
    QFont big = style::font(Text::title2, true);
    big.setPointSizeF(big.pointSizeF() * 1.2);
    big.setWeight(QFont::Bold);
    summary->setFont(big);
    style::setColor(summary, style::accentText());
    summary->setAlignment(Qt::AlignCenter);
    summary->setWordWrap(true);
    header->addWidget(summary);
    // An empty detail adds no label, so the header leaves no blank line under the summary.
    const auto detail = detailText(result, actions, stopped, nothingNew);
    if (!detail.isEmpty()) {
        auto* detailLabel = style::label(detail, Text::callout, false, true);
        detailLabel->setObjectName("receiptDetail");
        detailLabel->setAlignment(Qt::AlignCenter);
        detailLabel->setWordWrap(true);
        header->addWidget(detailLabel);
    }
    column->addLayout(header);
}

// Shows why the run stopped directly under the heading, and behind a "Details" link the system's
// own message when there is one.
void RescueReceiptView::addStopReason(QVBoxLayout* header, const ReceiptActions& actions) {
    auto* reason = style::label(actions.stopReason, Text::callout);
    reason->setObjectName("receiptStopReason");
    reason->setAlignment(Qt::AlignCenter);
    reason->setWordWrap(true);
    // A stop the person asked for is no error and keeps the normal colour; any other reason is
    // shown in the error colour.
    if (!actions.stoppedByUser) style::setColor(reason, style::error());
    header->addWidget(reason);
    if (actions.stopDetail.isEmpty()) return;
    auto* detail = style::label(actions.stopDetail, Text::caption, false, true);
    detail->setObjectName("receiptStopDetail");
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden widgets take no room in a layout, so the sheet is first measured without the details.
    detail->hide();
    auto* show = new QPushButton(tr("Details"));
    show->setObjectName("receiptStopDetailsButton");
    show->setCheckable(true);
    style::makeLink(show, Text::caption);
    show->setAccessibleDescription(tr("Shows the system's own account of why it stopped"));
    // Showing or hiding the text changes the height the content needs, so the sheet is fitted
    // again on each toggle. The window is looked up at that moment because the receipt is built
    // without a parent and joins its sheet later; outside a dialog the cast gives null and nothing
    // is resized.
    connect(show, &QPushButton::toggled, detail, [this, detail](bool on) {
        detail->setVisible(on);
        if (auto* sheet = qobject_cast<QDialog*>(window())) fitHeight(sheet);
    });
    header->addWidget(show, 0, Qt::AlignHCenter);
    header->addWidget(detail);
}

QString RescueReceiptView::detailText(const RescueCopyResult& result, const ReceiptActions& actions,
                                      bool stopped, bool nothingNew) {
    // When nothing was new, the summary already gives the count of present items, so the usual
    // breakdown is skipped and the detail starts empty.
    auto detail = nothingNew ? QString() : receiptDetailText(result);
    // Puts the separator before a line only when something stands ahead of it, so the text never
    // starts with a dot or a line break whichever parts are absent.
    auto add = [&detail](const QString& line, const QString& separator) {
        detail = detail.isEmpty() ? line : detail + separator + line;
    };
    // The remaining count continues the breakdown on the same line, after a middle dot; what
    // follows below starts a new line each time.
    if (stopped && actions.notYetCopied > 0) {
        add(tr("%Ln items not yet copied", nullptr, static_cast<int>(actions.notYetCopied)),
            QStringLiteral(" \u00B7 "));
    }
    if (actions.lostWithDatabase > 0) {
        add(tr("%Ln tracks were lost with the damaged database; reading the files' "
               "own tags may find them",
               nullptr, static_cast<int>(actions.lostWithDatabase)),
            "\n");
    }
    if (const auto history = keptText(result); !history.isEmpty()) add(history, "\n");
    // What could not be read of the listening history.
    for (const auto* note : {&result.playCountsNote, &result.historyNote}) {
        if (*note) add(QString::fromStdString(**note), "\n");
    }
    // What the iPod's side could not give (folders that could not be read, an image cut short).
    for (const auto& note : result.notes) add(QString::fromStdString(note), "\n");
    // Extras that could not be written: told, while every item above stands.
    for (const auto& failure : result.extraFailures)
        add(tr("Not saved: %1").arg(QString::fromStdString(failure)), "\n");
    return detail;
}

void RescueReceiptView::addUnreadable(QVBoxLayout* column, const RescueCopyResult& result,
                                      const ReceiptActions& actions) {
    // The same lines fill the list and, copied into the handler, the clipboard, so what is copied
    // matches what is shown even if the session changes afterwards.
    const auto lines = unreadableLines(result, actions.artistOf);
    auto* unreadable = new QVBoxLayout;
    unreadable->setSpacing(6);
    const auto count = result.unreadableCount();
    auto* heading2 = style::label(
        tr("%Ln items could not be read", nullptr, static_cast<int>(count)), Text::headline, true);
    heading2->setObjectName("unreadableHeading");
    style::setColor(heading2, style::error());
    unreadable->addWidget(heading2);
    auto* list = new QListWidget;
    list->setObjectName("unreadableList");
    list->addItems(lines);
    // Caps the list so that hundreds of failures scroll inside it instead of pushing the buttons
    // far down.
    list->setMaximumHeight(140);
    unreadable->addWidget(list);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* copyList = new QPushButton(tr("Copy List"));
    copyList->setObjectName("copyList");
    // In a dialog, a push button with the focus normally takes over the Enter key. Turning that
    // off on the secondary buttons leaves Enter with "Done".
    copyList->setAutoDefault(false);
    connect(copyList, &QPushButton::clicked, this,
            [lines] { QApplication::clipboard()->setText(lines.join('\n') + '\n'); });
    row->addWidget(copyList);
    // The button exists only when the caller gave something to run; the extract receipt gives
    // nothing and so has no "Try Again".
    if (actions.tryAgain) {
        auto* tryAgain = new QPushButton(tr("Try Again"));
        tryAgain->setObjectName("tryAgain");
        tryAgain->setAutoDefault(false);
        connect(tryAgain, &QPushButton::clicked, this, [retry = actions.tryAgain] { retry(); });
        row->addWidget(tryAgain);
    }
    unreadable->addLayout(row);
    // The command decides whether there is advice at all. A caller that sets makeCarefulImage but
    // leaves imagingCommand empty gets neither the button nor the text.
    if (!actions.imagingCommand.isEmpty()) addImagingAdvice(unreadable, actions);
    column->addLayout(unreadable);
}

// Gives the advice in one of two forms: a button that makes the image within the app when the
// caller offers it, else the command to run in a terminal.
void RescueReceiptView::addImagingAdvice(QVBoxLayout* unreadable, const ReceiptActions& actions) {
    // A disk that fails reads may be failing: every further read wears it. One careful pass into
    // an image, then every rescue from the image.
    if (actions.makeCarefulImage) {
        auto* advice = style::label(
            tr("The iPod's disk may be failing. Before trying again, make a careful image of it "
               "on another disk: it reads what the rescue needs once, and the rescue then reads "
               "the image, never the disk."),
            Text::callout);
        advice->setWordWrap(true);
        unreadable->addWidget(advice);
        auto* row = new QHBoxLayout;
        auto* make = new QPushButton(tr("Make a Careful Image\u2026"));
        make->setObjectName("makeCarefulImage");
        make->setAutoDefault(false);
        connect(make, &QPushButton::clicked, this, [make = actions.makeCarefulImage] { make(); });
        row->addWidget(make);
        row->addStretch(1);
        unreadable->addLayout(row);
        // The button replaces the command, so the second form must not be added below it.
        return;
    }
    auto* advice = style::label(
        tr("The iPod's disk may be failing. Before trying again, make a careful image of it on "
           "another disk with this command in a terminal, then open the image with File \u25B8 "
           "Open Disk Image\u2026 and rescue from it:"),
        Text::callout);
    advice->setWordWrap(true);
    unreadable->addWidget(advice);
    auto* commandRow = new QHBoxLayout;
    // A read-only field keeps the command on one line, however long, and still lets it be
    // selected; "Copy Command" takes the whole text whatever is selected.
    auto* command = new QLineEdit(actions.imagingCommand);
    command->setObjectName("imagingCommand");
    command->setReadOnly(true);
    command->setAccessibleName(tr("Command that copies the iPod's disk to an image"));
    commandRow->addWidget(command, 1);
    auto* copyCommand = new QPushButton(tr("Copy Command"));
    copyCommand->setObjectName("copyImagingCommand");
    copyCommand->setAutoDefault(false);
    connect(copyCommand, &QPushButton::clicked, this,
            [text = actions.imagingCommand] { QApplication::clipboard()->setText(text); });
    commandRow->addWidget(copyCommand);
    unreadable->addLayout(commandRow);
}

// Missing tracks are just listed: there was no file to read, so this section offers no retry and
// no advice about the disk, and its heading keeps the normal colour.
void RescueReceiptView::addMissing(QVBoxLayout* column, const RescueCopyResult& result,
                                   const ReceiptActions& actions) {
    auto* heading3 = style::label(
        tr("%Ln items were missing on the device", nullptr, static_cast<int>(result.missingCount)),
        Text::headline, true);
    heading3->setObjectName("missingHeading");
    column->addWidget(heading3);
    auto* list = new QListWidget;
    list->setObjectName("missingList");
    list->addItems(missingLines(result, actions.artistOf));
    list->setMaximumHeight(120);
    column->addWidget(list);
}

void RescueReceiptView::addSavedTo(QVBoxLayout* column, const QString& destination,
                                   const std::function<void()>& dismiss) {
    auto* box = new QFrame;
    box->setObjectName("savedTo");
    // A child widget does not paint its palette's window colour unless asked to, so without this
    // the colour set below would not show.
    box->setAutoFillBackground(true);
    auto palette = box->palette();
    palette.setColor(QPalette::Window, style::controlBackground());
    box->setPalette(palette);
    box->setFrameShape(QFrame::StyledPanel);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 12, 12, 12);
    boxColumn->setSpacing(4);
    boxColumn->addWidget(style::label(tr("Saved to"), Text::caption, true, true));
    boxColumn->addWidget(style::label(lastPathComponent(destination), Text::callout));
    boxColumn->addWidget(selectablePath(destination));
    column->addWidget(box);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* show = new QPushButton(tr("Show in Files"));
    show->setObjectName("showInFiles");
    show->setAutoDefault(false);
    // Goes through the static openFolder at click time, with its own copy of the path.
    connect(show, &QPushButton::clicked, this, [destination] { openFolder(destination); });
    auto* done = new QPushButton(tr("Done"));
    done->setObjectName("done");
    // Enter closes the receipt, since the other buttons here and above gave up their claim to it.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [dismiss] { dismiss(); });
    buttons->addWidget(show);
    buttons->addWidget(done);
    column->addLayout(buttons);
}

namespace {

// A value or path row: caption label, then the value (and for paths the full path).
struct PathRow {
    // Has no parent when pathRow returns it; the layout it is added to takes it over, and the two
    // labels go with it as its children.
    QWidget* widget;
    QLabel* value;
    // Null in a row made without a path, so such a row must not be handed to showPath, which uses
    // this label unchecked.
    QLabel* path;
};

PathRow pathRow(const QString& label, bool withPath) {
    auto* widget = new QWidget;
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(style::label(label, Text::caption, true, true));
    auto* value = style::label("", Text::callout);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(true);
    column->addWidget(value);
    QLabel* path = nullptr;
    if (withPath) {
        path = selectablePath("");
        column->addWidget(path);
    }
    return {widget, value, path};
}

// Fills a row from an optional location. Without one the path label is hidden as well as unused,
// so the row shrinks to a single line; with one it has to be shown again, because an earlier call
// may have hidden it.
void showPath(const std::optional<std::filesystem::path>& location, QLabel* name, QLabel* path) {
    if (!location) {
        name->setText(RescueReviewSheet::tr("Not selected"));
        path->hide();
        return;
    }
    const auto text = QString::fromStdString(location->string());
    name->setText(lastPathComponent(text));
    path->setText(text);
    path->show();
}

}  // namespace

// Builds both pages once, the review and an empty holder for the receipt, and leaves their content
// to refresh(). The width is fixed here because the height is worked out from it.
RescueReviewSheet::RescueReviewSheet(RescueSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
    setObjectName("reviewSheet");
    setWindowTitle(tr("Rescue entire device"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(style::characterWidth(87));
    pages_ = new QStackedLayout(scrollingBody(this));

    review_ = new QWidget;
    auto* column = new QVBoxLayout(review_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(style::label(tr("Rescue entire device"), Text::title3, true));
    auto* intro = style::label(
        tr("Rescue copies every file the device database points at into Music, Videos, Audiobooks, "
           "and Podcasts folders, then writes an .m3u for each playlist. Files already at the "
           "destination are left in place."),
        Text::callout, false, true);
    intro->setWordWrap(true);
    column->addWidget(intro);
    counts_ = style::label("", Text::headline);
    space_ = style::label("", Text::callout, false, true);
    space_->setObjectName("reviewSpace");
    space_->setWordWrap(true);
    counts_->setObjectName("reviewCounts");
    column->addWidget(counts_);
    column->addWidget(space_);
    auto device = pathRow(tr("Device name"), false);
    deviceRow_ = device.widget;
    deviceName_ = device.value;
    deviceRow_->setObjectName("deviceRow");
    column->addWidget(deviceRow_);
    auto model = pathRow(tr("Model"), false);
    model_ = model.value;
    model_->setObjectName("reviewModel");
    column->addWidget(model.widget);
    auto volume = pathRow(tr("iPod volume"), true);
    volumeName_ = volume.value;
    volumePath_ = volume.path;
    column->addWidget(volume.widget);
    auto destination = pathRow(tr("Destination"), true);
    destinationName_ = destination.value;
    destinationPath_ = destination.path;
    column->addWidget(destination.widget);
    // The boxes must exist before refresh() runs at the end, as showChoices() goes through all of
    // them.
    addChoices(column);
    progress_ = new QProgressBar;
    progress_->setObjectName("reviewProgress");
    progress_->setAccessibleName(tr("Copy progress"));
    // A thousand steps, matching the factor refreshProgress applies to the fraction, so the bar
    // moves smoothly in a long copy.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progressLabel_ = style::label("", Text::caption, false, true);
    progressLabel_->setObjectName("reviewProgressLabel");
    progressLabel_->setWordWrap(true);
    column->addWidget(progress_);
    column->addWidget(progressLabel_);
    errorLine_ = style::label("", Text::callout);
    errorLine_->setObjectName("reviewError");
    errorLine_->setWordWrap(true);
    style::setColor(errorLine_, style::error());
    column->addWidget(errorLine_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    close_ = new QPushButton(tr("Close"));
    close_->setObjectName("close");
    close_->setAutoDefault(false);
    rescue_ = new QPushButton(tr("Rescue"));
    rescue_->setObjectName("rescue");
    rescue_->setDefault(true);
    buttons->addWidget(close_);
    buttons->addWidget(rescue_);
    column->addLayout(buttons);
    // The one button is Close or Cancel depending on the session at the moment of the click.
    // Cancel stops the copy without a question, unlike reject(), which asks first.
    connect(close_, &QPushButton::clicked, this, [this] {
        if (session_.isCopying()) {
            session_.cancelCopy();
        } else {
            reject();
        }
    });
    connect(rescue_, &QPushButton::clicked, this, [this] { session_.startWholeDeviceRescue(); });
    pages_->addWidget(review_);

    receiptHolder_ = new QWidget;
    auto* holderLayout = new QVBoxLayout(receiptHolder_);
    holderLayout->setContentsMargins(24, 24, 24, 24);
    pages_->addWidget(receiptHolder_);

    // Each change of the session leads to a full refresh, so the handlers just tell the session
    // what to do and don't touch the widgets. The direct call below fills the sheet for the state
    // the session is already in.
    connect(&session_, &RescueSession::stateChanged, this, &RescueReviewSheet::refresh);
    refresh();
}

void RescueReviewSheet::refresh() {
    // The session's result decides the page, and showingReceipt_ remembers what is on it. Without
    // the flag each stateChanged would rebuild the receipt and lose its scroll position and opened
    // details. A new result gets its receipt once a refresh without any result has cleared the
    // flag.
    const auto& result = session_.wholeDeviceRescueResult();
    if (result && !showingReceipt_) {
        auto* layout = receiptHolder_->layout();
        // Clears out the receipt of an earlier run. Deleting a layout item does not delete its
        // widget, so both are deleted here; takeAt returns null when the layout is empty and ends
        // the loop.
        while (auto* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        ReceiptActions actions;
        // Set for every result, though its button appears only in the section of unreadable items,
        // so a run without them shows none.
        actions.tryAgain = [this] { session_.retryUnreadable(); };
        if (!result->unreadableItems.empty()) {
            actions.imagingCommand = QString::fromStdString(session_.imagingCommand());
            // The app's own imaging is offered only when it is able to open disks here; otherwise
            // the receipt falls back to showing the command.
            if (!actions.imagingCommand.isEmpty() && session_.carefulImaging().canOpenDisks()) {
                actions.makeCarefulImage = [this] {
                    // The rescue goes on from the image: this sheet's receipt is done with (and
                    // this sheet may go with it).
                    auto& session = session_;
                    auto* parent = parentWidget();
                    // Copied to a local, like the parent and the session reference, because after
                    // reject() no member of this sheet may be used.
                    const auto choose = chooseImageFile_;
                    reject();
                    // The dialog belongs to the sheet's parent, so it outlives the sheet that
                    // started it.
                    auto* dialog = new CarefulImageDialog(session, parent);
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    if (dialog->start(choose)) {
                        dialog->show();
                    } else {
                        // A dialog that did not start is never shown and so never closed, which
                        // means WA_DeleteOnClose would not free it.
                        dialog->deleteLater();
                    }
                };
            }
        }
        actions.artistOf = [this](std::int64_t id) { return artistOf(session_, id); };
        // Filled in before fillCounts, which looks at the stop reason to decide whether tracks
        // were left uncopied.
        actions.stopReason = QString::fromStdString(session_.copyStopReason());
        actions.stopDetail = QString::fromStdString(session_.copyStopDetail());
        actions.stoppedByUser = session_.copyStoppedByUser();
        fillCounts(session_, actions, *result);
        const auto title =
            actions.stopReason.isEmpty() ? tr("Rescue complete") : tr("Rescue stopped");
        // Created without a parent; adding it to the holder's layout gives it one.
        layout->addWidget(new RescueReceiptView(
            *result, title, [this] { reject(); }, nullptr, actions));
        showingReceipt_ = true;
        pages_->setCurrentWidget(receiptHolder_);
    } else if (!result && showingReceipt_) {
        // The result is gone, for instance because a new run has begun, so the review with its
        // progress comes back. The old receipt stays in the hidden holder until the next one
        // replaces it.
        showingReceipt_ = false;
        pages_->setCurrentWidget(review_);
    }

    const auto& catalog = session_.catalog();
    counts_->setVisible(catalog.has_value());
    if (catalog) {
        counts_->setText(
            tr("%1 items, %2 playlists")
                .arg(formattedCount(static_cast<long long>(catalog->tracks.size())),
                     formattedCount(static_cast<long long>(catalog->userPlaylists().size()))));
    }
    // An unnamed device hides the whole row, caption included, instead of showing an empty value.
    deviceRow_->setVisible(catalog && catalog->deviceDisplayName);
    if (catalog && catalog->deviceDisplayName) {
        deviceName_->setText(QString::fromStdString(*catalog->deviceDisplayName));
    }
    const auto profile = session_.selectedProfile();
    model_->setText(profile ? QString::fromStdString(profile->displayName) : tr("Not selected"));
    showPath(session_.ipodVolume(), volumeName_, volumePath_);
    showPath(session_.destinationFolder(), destinationName_, destinationPath_);

    refreshProgress();
    // While copying, the status text is about the copy, so a failed read from before is not shown
    // then.
    const bool failed = session_.lastReadFailed() && !session_.isCopying();
    errorLine_->setVisible(failed);
    errorLine_->setText(QString::fromStdString(session_.statusText()));
    // While copying, Close becomes Cancel.
    close_->setText(session_.isCopying() ? tr("Cancel") : tr("Close"));
    showChoices();
    // The size of the rescue against the destination's free space; one that cannot fit does not
    // start.
    const auto& space = session_.rescueSpace();
    // Once the copy runs, the progress takes the place of the estimate.
    space_->setVisible(space.has_value() && !session_.isCopying());
    if (space) {
        // Nothing to copy is said so, rather than as "About 0 bytes".
        auto line = space->needed == 0 ? tr("Everything is already at the destination")
                                       : tr("About %1 to copy").arg(formattedBytes(space->needed));
        if (space->available)
            line += tr(" \u00B7 %1 free at the destination").arg(formattedBytes(*space->available));
        // Replaces the whole line instead of adding to it. The message reads the available space
        // unchecked, so fits() has to be true whenever that space is unknown.
        if (!space->fits()) {
            line = tr("This rescue needs about %1, but the destination has only %2 free. Choose "
                      "another "
                      "destination, or make room there.")
                       .arg(formattedBytes(space->needed), formattedBytes(*space->available));
        }
        space_->setText(line);
        // The normal colour is set again each time, because an earlier refresh may have turned the
        // label to the error colour before the person picked a roomier destination.
        style::setColor(space_,
                        space->fits() ? palette().color(QPalette::WindowText) : style::error());
    }
    // An unknown size does not block the start; only a size known not to fit does.
    rescue_->setEnabled(!session_.isCopying() && (!space || space->fits()));
    // Comes last, when all texts and visibilities are settled, since any of them can change the
    // height.
    fitHeight(this);
}

void RescueReviewSheet::refreshProgress() {
    const auto fraction = session_.progressFraction();
    const bool stopping = session_.isStopping();
    // Progress appears while copying once a fraction is known, or as soon as a stop is under way
    // even if none is known yet.
    const bool showProgress = session_.isCopying() && (fraction.has_value() || stopping);
    // Asks whether the bar would be visible if the sheet were, so the comparison below also works
    // before the sheet has been shown, when isVisible() would be false.
    const bool wasShown = progress_->isVisibleTo(this);
    progress_->setVisible(showProgress);
    progressLabel_->setVisible(showProgress);
    // A stop already asked for can't be asked for again with this button while it is being carried
    // out.
    close_->setEnabled(!stopping);
    if (stopping) {
        progressLabel_->setText(tr("Stopping\u2026"));
    } else if (showProgress) {
        // The fraction is certain to be set here: showProgress without stopping requires it. A
        // fraction of 0.425 puts the bar at 425 of 1000. During a stop this branch is skipped, so
        // the bar keeps its last position.
        progress_->setValue(static_cast<int>(*fraction * 1000));
        auto label = progressLabel(*session_.copyProgress());
        // A total of 0 would make the line of bytes and remaining time meaningless, so it is left
        // out.
        if (const auto& bytes = session_.copyBytes(); bytes && bytes->total > 0) {
            label += '\n' + bytesProgressText(*bytes, session_.copySecondsLeft(),
                                              session_.copyBytesPerSecond());
        }
        // Unmounted while copying: said at once, under the progress.
        if (session_.volumeGone()) label += '\n' + QString::fromStdString(session_.statusText());
        progressLabel_->setText(label);
    }
    // The height is fitted here only when the bar appears or goes, not on every step of the copy.
    if (wasShown != showProgress) fitHeight(this);
}

namespace {

// How the review offers each of the copy's choices: the name tests and assistive tools find its
// box by, its label and what it does, in the order of the copy's choices.
struct ChoiceWords {
    engine::CopyChoice choice;
    // Becomes the object name of the check box.
    const char* name;
    const char* label;
    const char* tip;
};
// The texts are only marked for translation here, as a constant table can't call tr(); addChoices
// translates them when it builds the boxes. The context string must name the class whose tr() is
// used there, or the lookup finds no translation.
constexpr ChoiceWords kChoiceWords[] = {
    {engine::CopyChoice::salvage, "keepDamaged",
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet", "Keep damaged copies"),
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "When a file stays unreadable, keep what can be read of it (the rest "
                       "zero-filled) in a Damaged folder at the destination.")},
    {engine::CopyChoice::covers, "saveCovers",
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet", "Also save album covers"),
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "Write each album's cover from the iPod's own artwork into its folder as "
                       "cover.jpg, where the folder has no cover.jpg or folder.jpg yet.")},
    {engine::CopyChoice::photos, "savePhotos",
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet", "Also save the photos"),
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "Write the iPod's photos into a Photos folder, one folder per album: each "
                       "picture's original where the iPod keeps it, else its largest copy on the "
                       "iPod.")},
    {engine::CopyChoice::recordings, "saveRecordings",
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet", "Also save the voice memos"),
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "Copy the voice memos recorded into the iPod to a Recordings folder, as "
                       "they are.")},
    {engine::CopyChoice::notes, "saveNotes",
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet", "Also save notes, contacts and calendars"),
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "Copy the Notes, Contacts and Calendars folders of the iPod as they are.")},
    {engine::CopyChoice::history, "saveHistory",
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet", "Also save the listening history"),
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "Save ratings, play counts and the plays since the last sync in a History "
                       "folder: a table for any spreadsheet, and a scrobbler log that Last.fm and "
                       "ListenBrainz import.")},
    {engine::CopyChoice::historyTags, "historyTags",
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "Write ratings and play counts into the copies"),
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "Put each song's rating and play count in its own tags (MP3 and AAC "
                       "files), so that the next music player finds them. The music itself is "
                       "not changed.")},
    {engine::CopyChoice::libraryFile, "libraryFile",
     QT_TRANSLATE_NOOP("lumenor::ui::RescueReviewSheet",
                       "Also write a library file for other music players"),
     QT_TRANSLATE_NOOP(
         "lumenor::ui::RescueReviewSheet",
         "Write iTunes Library.xml beside the folders: the tracks with their ratings, "
         "play counts and dates, and the playlists, for MusicBee, Rekordbox, Traktor, "
         "Mixxx or the Music app to import.")},
};
// A choice added to the engine without words here stops the build instead of leaving a box
// missing.
static_assert(std::size(kChoiceWords) == engine::kCopyChoices.size());

// Compares the two tables entry by entry at compile time. addChoices fills the boxes by one table
// and showChoices reads them by the other, using the same index, so a swapped pair would show one
// choice's state in another's box.
constexpr bool wordsFollowTheChoices() {
    for (std::size_t i = 0; i < std::size(kChoiceWords); ++i) {
        if (kChoiceWords[i].choice != engine::kCopyChoices[i].choice) return false;
    }
    return true;
}
static_assert(wordsFollowTheChoices());

// How many of what a keepsake choice saves the iPod holds.
std::int64_t keepsakeCount(engine::CopyChoice choice, const engine::KeepsakeCounts& counts) {
    switch (choice) {
        case engine::CopyChoice::photos:
            return counts.photos;
        case engine::CopyChoice::recordings:
            return counts.recordings;
        case engine::CopyChoice::notes:
            return counts.notes;
        default:
            // Reached for choices that are not keepsakes, which showChoices never asks about. A
            // new keepsake choice needs its own case above, or its box would stay hidden at a
            // count of 0.
            return 0;
    }
}

}  // namespace

void RescueReviewSheet::addChoices(QVBoxLayout* column) {
    for (std::size_t i = 0; i < std::size(kChoiceWords); ++i) {
        const auto& words = kChoiceWords[i];
        auto* box = new QCheckBox(tr(words.label));
        column->addWidget(box);
        box->setObjectName(words.name);
        box->setToolTip(tr(words.tip));
        // Told to the session when the person ticks it; showing the session's choice tells
        // nothing.
        RescueSession* session = &session_;
        // clicked comes from the person only, whereas toggled would also fire when showChoices
        // calls setChecked, and each refresh would then write back to the session.
        connect(box, &QCheckBox::clicked, this,
                [session, choice = words.choice](bool on) { session->setCopyChoice(choice, on); });
        // Kept at the index of its choice, which is how showChoices finds it again.
        choiceBoxes_[i] = box;
    }
}

void RescueReviewSheet::showChoices() {
    const auto& keepsakes = session_.keepsakeCounts();
    for (std::size_t i = 0; i < engine::kCopyChoices.size(); ++i) {
        const auto& row = engine::kCopyChoices[i];
        auto* box = choiceBoxes_[i];
        // The session holds the choices and the boxes merely mirror them. A keepsake box that is
        // hidden because the iPod has 0 photos, for example, still gets its state and shows it
        // when an iPod with photos comes along.
        box->setChecked(session_.copyChoice(row.choice));
        // The choices can't be changed while a copy is running with them.
        box->setEnabled(!session_.isCopying());
        // The parts the iPod has are offered; the choices are kept for an iPod that has them.
        if (row.keepsake) box->setVisible(keepsakeCount(row.choice, keepsakes) > 0);
    }
}

// The one way out of the sheet: Close, "Done", Escape outside a copy and the window's own close
// button all end up here.
void RescueReviewSheet::reject() {
    // Closing the sheet while it copies asks, as closing the window does.
    if (session_.isCopying()) {
        if (LumenorRescueApp::confirmStop(this)) session_.cancelCopy();
        // The sheet stays open whatever the answer, so that after a stop it can show the receipt
        // of what was copied so far.
        return;
    }
    // The session is told as well, so that it doesn't still count the sheet as shown after it has
    // closed.
    session_.setPresentingRescueReview(false);
    QDialog::reject();
}

void RescueReviewSheet::keyPressEvent(QKeyEvent* event) {
    // Escape during a copy cancels it at once. Left to QDialog it would call reject(), which asks
    // first.
    if (session_.isCopying() && event->key() == Qt::Key_Escape) {
        session_.cancelCopy();
        event->accept();
        return;
    }
    // Enter is swallowed during a copy so that QDialog does not pass it on to a button, where it
    // could press Cancel by accident.
    if (session_.isCopying() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The same frame as the review sheet with a single page: it has nothing to start, so it goes
// straight to the receipt.
ExtractReceiptSheet::ExtractReceiptSheet(RescueSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
    setObjectName("extractReceiptSheet");
    setWindowTitle(tr("Extract complete"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(style::characterWidth(87));
    body_ = scrollingBody(this);
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(24, 24, 24, 24);
    connect(&session_, &RescueSession::extractReceiptChanged, this, &ExtractReceiptSheet::refresh);
    refresh();
}

void ExtractReceiptSheet::refresh() {
    // Deleting the widget also takes it out of the layout. The pointer is cleared at once because
    // no new receipt may follow, and the next refresh would otherwise delete it a second time.
    delete content_;
    content_ = nullptr;
    if (const auto& receipt = session_.extractReceipt()) {
        // tryAgain and the imaging fields stay empty, so this receipt lists unreadable items
        // without a retry or advice about the disk.
        ReceiptActions actions;
        actions.artistOf = [this](std::int64_t id) { return artistOf(session_, id); };
        actions.stopReason = QString::fromStdString(session_.copyStopReason());
        actions.stopDetail = QString::fromStdString(session_.copyStopDetail());
        actions.stoppedByUser = session_.copyStoppedByUser();
        fillCounts(session_, actions, *receipt);
        const auto title =
            actions.stopReason.isEmpty() ? tr("Extract complete") : tr("Extract stopped");
        // The constructor's title assumes a completed run; a stopped one corrects the window title
        // to match the heading.
        setWindowTitle(title);
        content_ = new RescueReceiptView(
            *receipt, title, [this] { reject(); }, nullptr, actions);
        body_->layout()->addWidget(content_);
    }
    fitHeight(this);
}

// Clears the session's flag before closing. There is no question about a running copy here, unlike
// in the review sheet.
void ExtractReceiptSheet::reject() {
    session_.setPresentingExtractReceipt(false);
    QDialog::reject();
}

}  // namespace lumenor::ui
