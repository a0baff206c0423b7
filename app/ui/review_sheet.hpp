// The two sheets over the main window: the whole-device review (which runs the rescue and turns
// into its receipt) and the receipt of an extract.
#pragma once

#include <array>

#include <QDialog>
#include <QWidget>

#include <functional>

#include "app/model/rescue_session.hpp"
#include "core/rescue/rescue_model.hpp"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace lumenor::ui {

// What a receipt can do besides closing.
struct ReceiptActions {
    // Copies the unreadable items again; no "Try Again" button without it.
    std::function<void()> tryAgain;
    // The artist of a track, for the list of unreadable items.
    std::function<QString(std::int64_t trackID)> artistOf;
    // Why the run stopped early, in one plain sentence under the title; empty for a run that
    // ended. A stop the user asked for is ordinary text, any other a warning; the system's
    // account of it (stopDetail) is behind Details.
    QString stopReason;
    QString stopDetail;
    bool stoppedByUser = false;
    // Of a stopped run: how many of the tracks handed to it it never reached.
    std::int64_t notYetCopied = 0;
    // Tracks the damaged database no longer lists (declared but not read), when the catalog
    // came from a damaged read.
    std::int64_t lostWithDatabase = 0;
    // With items that could not be read off a mounted iPod: the command that images its disk,
    // and where the window can open the disk itself, what makes the image here.
    QString imagingCommand;
    std::function<void()> makeCarefulImage;
};

// The receipt of a finished copy: badge, title, summary, detail line, the items that could not
// be read (with "Try Again" and "Copy List"), "Saved to", buttons.
class RescueReceiptView : public QWidget {
    Q_OBJECT
public:
    RescueReceiptView(const RescueCopyResult& result, const QString& title,
                      std::function<void()> dismiss, QWidget* parent = nullptr,
                      const ReceiptActions& actions = {});

    // One line per unreadable item: "Title — Artist: reason", with where a damaged copy went.
    static QStringList unreadableLines(const RescueCopyResult& result,
                                       const std::function<QString(std::int64_t)>& artistOf);
    // One line per missing item: "Title — Artist (path on the device)".
    static QStringList missingLines(const RescueCopyResult& result,
                                    const std::function<QString(std::int64_t)>& artistOf);

    // Opens a folder with the desktop's file manager; tests replace it.
    static std::function<void(const QString&)> openFolder;

private:
    // The parts of the receipt, top to bottom.
    void addHeader(QVBoxLayout* column, const RescueCopyResult& result, const QString& title,
                   const ReceiptActions& actions);
    void addStopReason(QVBoxLayout* header, const ReceiptActions& actions);
    // What the receipt says under its summary; nothingNew leaves out the counts, which the
    // summary then says.
    static QString detailText(const RescueCopyResult& result, const ReceiptActions& actions,
                              bool stopped, bool nothingNew);
    void addUnreadable(QVBoxLayout* column, const RescueCopyResult& result,
                       const ReceiptActions& actions);
    void addImagingAdvice(QVBoxLayout* unreadable, const ReceiptActions& actions);
    void addMissing(QVBoxLayout* column, const RescueCopyResult& result,
                    const ReceiptActions& actions);
    void addSavedTo(QVBoxLayout* column, const QString& destination,
                    const std::function<void()>& dismiss);
};

// Window-modal review of a whole-device rescue, driven by the session.
class RescueReviewSheet : public QDialog {
    Q_OBJECT
public:
    RescueReviewSheet(RescueSession& session, QWidget* parent);

    void refresh();
    // Where a careful image goes is asked by this (tests); by default the desktop's save panel.
    void setImageFileChooser(std::function<std::optional<std::filesystem::path>(QWidget*)> choose) {
        chooseImageFile_ = std::move(choose);
    }
    // The progress bar and line only.
    void refreshProgress();

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    RescueSession& session_;
    std::function<std::optional<std::filesystem::path>(QWidget*)> chooseImageFile_;
    QStackedLayout* pages_ = nullptr;
    QWidget* review_ = nullptr;
    QWidget* receiptHolder_ = nullptr;
    QLabel* counts_ = nullptr;
    QWidget* deviceRow_ = nullptr;
    QLabel* deviceName_ = nullptr;
    QLabel* model_ = nullptr;
    QLabel* volumeName_ = nullptr;
    QLabel* volumePath_ = nullptr;
    QLabel* destinationName_ = nullptr;
    QLabel* destinationPath_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* errorLine_ = nullptr;
    // The run's choices, one box per row of the copy's choices and in their order: the session's,
    // told to it when the person ticks one.
    void addChoices(QVBoxLayout* column);
    void showChoices();
    std::array<QCheckBox*, engine::kCopyChoices.size()> choiceBoxes_{};
    QLabel* space_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* rescue_ = nullptr;
    bool showingReceipt_ = false;
};

// Window-modal receipt of an extract.
class ExtractReceiptSheet : public QDialog {
    Q_OBJECT
public:
    ExtractReceiptSheet(RescueSession& session, QWidget* parent);
    void refresh();

protected:
    void reject() override;

private:
    RescueSession& session_;
    QWidget* body_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace lumenor::ui
