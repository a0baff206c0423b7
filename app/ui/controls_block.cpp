// The shared controls.
#include "app/ui/controls_block.hpp"

#include <QCommandLinkButton>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/ui/folder_row.hpp"
#include "app/ui/help.hpp"
#include "app/ui/model_chooser.hpp"
#include "app/ui/style.hpp"
#include "app/ui/widgets.hpp"

namespace lumenor::ui {
namespace {

// A command link draws itself flat, and under several styles nothing shows that it has the
// keyboard focus: this one is outlined in the palette's highlight while it has it.
class ConnectedIPodButton : public QCommandLinkButton {
public:
    using QCommandLinkButton::QCommandLinkButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        QCommandLinkButton::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
};

}  // namespace

using style::Text;

ControlsBlock::ControlsBlock(RescueSession& session, const QString& prefix) : session_(session) {
    setObjectName(prefix + "Controls");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // The iPods mounted now, each one click from being chosen with its recognised model.
    mounted_ = new QWidget;
    mounted_->setObjectName("mountedIPods");
    mountedList_ = new QVBoxLayout(mounted_);
    mountedList_->setContentsMargins(0, 0, 0, 0);
    mountedList_->setSpacing(6);
    mountedList_->addWidget(style::label(tr("Connected iPods"), Text::caption, true, true));
    volume_ = new FolderRow(tr("iPod volume"), tr("No volume selected"), tr("Choose iPod\u2026"),
                            "volume", [this] { session_.chooseIPodVolume(); });
    column->addWidget(volume_);
    evidence_ = wrapped(style::label("", Text::caption, false, true));
    evidence_->setObjectName("detectionEvidence");
    column->addWidget(evidence_);
    // What is wrong with the chosen folder (no iPod database there), said under it.
    volumeProblem_ = wrapped(style::label("", Text::callout));
    volumeProblem_->setObjectName("volumeProblem");
    style::setColor(volumeProblem_, style::error());
    column->addWidget(volumeProblem_);

    auto* model = new QWidget;
    auto* modelColumn = new QVBoxLayout(model);
    modelColumn->setContentsMargins(0, 0, 0, 0);
    modelColumn->setSpacing(6);
    auto* modelLabel = style::label(tr("Model"), Text::caption, true, true);
    modelColumn->addWidget(modelLabel);
    models_ = new ModelChooser([this](const std::string& id) { session_.selectProfile(id); });
    modelLabel->setBuddy(models_);
    modelColumn->addWidget(models_);
    choiceNote_ = wrapped(style::label(tr("A 7th-generation nano is recognised by its database. %1")
                                           .arg(tr(RescueSession::kModelsShareDatabases)),
                                       Text::caption, false, true));
    choiceNote_->setObjectName("modelChoiceNote");
    modelColumn->addWidget(choiceNote_);
    auto* learn = new QPushButton(tr("* Not hardware-verified. Learn more\u2026"));
    learn->setObjectName("learnMore");
    style::makeLink(learn, Text::caption);
    connect(learn, &QPushButton::clicked, this, [] { openHelp(HelpTopic::unverifiedModels); });
    learnMore_ = learn;
    modelColumn->addWidget(learn, 0, Qt::AlignLeft);
    column->addWidget(model);

    destination_ =
        new FolderRow(tr("Destination"), tr("No folder selected"), tr("Choose Folder\u2026"),
                      "destination", [this] { session_.chooseDestination(); });
    column->addWidget(destination_);
    read_ = new QPushButton(tr("Read Catalog"));
    read_->setObjectName("readCatalog");
    read_->setMinimumHeight(32);
    connect(read_, &QPushButton::clicked, this, [this] { session_.startCatalogRead(); });
    column->addWidget(read_, 0, Qt::AlignLeft);
    error_ = wrapped(style::label("", Text::callout));
    error_->setObjectName("controlsError");
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    style::setColor(error_, style::error());
    column->addWidget(error_);
    // The technical account of a failed read, for those who ask.
    details_ = new QPushButton(tr("Details"));
    details_->setObjectName("errorDetailsButton");
    details_->setCheckable(true);
    style::makeLink(details_, Text::caption);
    column->addWidget(details_, 0, Qt::AlignLeft);
    detail_ = wrapped(style::label("", Text::caption, false, true));
    detail_->setObjectName("errorDetail");
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(detail_);
    connect(details_, &QPushButton::toggled, this, [this] { refresh(); });

    recovery_ = new QWidget;
    recovery_->setObjectName("readRecovery");
    auto* recovery = new QVBoxLayout(recovery_);
    recovery->setContentsMargins(0, 0, 0, 0);
    recovery->setSpacing(8);
    recoveryText_ = wrapped(style::label("", Text::callout));
    recoveryText_->setObjectName("readRecoveryText");
    recovery->addWidget(recoveryText_);
    auto way = [&](const QString& label, const char* name, const QString& tip,
                   CatalogReadMode mode) {
        auto* button = new QPushButton(label);
        button->setObjectName(name);
        button->setToolTip(tip);
        connect(button, &QPushButton::clicked, this,
                [this, mode] { session_.startCatalogRead(mode); });
        recovery->addWidget(button, 0, Qt::AlignLeft);
        return button;
    };
    readDamaged_ = way(tr("Read What Can Be Read"), "readDamaged",
                       tr("Keep every track and playlist entry of the damaged database that still "
                          "checks out"),
                       CatalogReadMode::damaged);
    readFromFiles_ = way(tr("Read the Files' Own Tags"), "readFromFiles",
                         tr("Leave the database aside and name each music file by its own tags; "
                            "playlists are not kept"),
                         CatalogReadMode::fromFiles);
    column->addWidget(recovery_);
    // Last: iPods that come and go never move the controls under the pointer. (Where there is
    // room, the page puts the list in a column of its own beside them: takeConnectedList.)
    column->addWidget(mounted_);
    column_ = column;
    // Return presses whichever button has the focus.
    for (auto* button : findChildren<QPushButton*>()) button->setAutoDefault(true);
}

void ControlsBlock::placeConnectedList(QBoxLayout* beside) {
    if (beside != nullptr) {
        column_->removeWidget(mounted_);
        beside->insertWidget(0, mounted_);
    } else if (column_->indexOf(mounted_) < 0) {
        if (auto* holder = mounted_->parentWidget(); holder && holder->layout())
            holder->layout()->removeWidget(mounted_);
        column_->addWidget(mounted_);
    }
    mounted_->setVisible(!session_.mountedIPods().empty());
}

void ControlsBlock::refresh() {
    refreshMounted();
    const auto evidence = QString::fromStdString(session_.detectionText());
    evidence_->setText(evidence);
    evidence_->setVisible(!evidence.isEmpty());
    // Texts that hold only without recognition, or only for an unverified model, show only then.
    choiceNote_->setVisible(evidence.isEmpty());
    const auto profile = session_.selectedProfile();
    learnMore_->setVisible(profile && !profile->isHardwareVerified);
    const bool noDatabase = session_.volumeLacksDatabase() && !session_.isReadingCatalog();
    volumeProblem_->setVisible(noDatabase);
    volumeProblem_->setText(noDatabase ? QString::fromStdString(session_.statusText()) : QString());
    volume_->show(session_.ipodVolume());
    destination_->show(session_.destinationFolder());
    // A running copy keeps its volume, destination and model: nothing here changes them.
    volume_->setChoosable(!session_.isCopying());
    destination_->setChoosable(!session_.isCopying());
    for (auto* button : mountedButtons_) button->setEnabled(!session_.isCopying());
    models_->setEnabled(session_.ipodVolume() && !session_.isReadingCatalog() &&
                        !session_.isCopying());
    models_->showProfile(session_.profileID());
    read_->setEnabled(session_.canReadCatalog());
    const bool showError =
        session_.lastReadFailed() && !session_.isCopying() && !session_.catalog();
    error_->setVisible(showError);
    error_->setText(QString::fromStdString(session_.statusText()));
    const auto detail = QString::fromStdString(session_.errorDetail());
    details_->setVisible(showError && !detail.isEmpty());
    if (detail.isEmpty()) details_->setChecked(false);
    detail_->setVisible(showError && details_->isChecked());
    detail_->setText(detail);

    const bool damaged = session_.canReadDamaged();
    const bool fromFiles = session_.canReadFromFiles();
    recovery_->setVisible(damaged || fromFiles);
    readDamaged_->setVisible(damaged);
    readFromFiles_->setVisible(fromFiles);
    recoveryText_->setText(
        damaged ? tr("The iPod's database is damaged or unreadable, so its library cannot be "
                     "listed as a whole. Its music files may still be intact. You can read what "
                     "can still be read of the database, or leave the database aside and name "
                     "each file from its own tags (playlists are then lost).")
                : tr("The iPod's database is gone, but its music folder is still there. Each "
                     "file can be named from its own tags (playlists are lost)."));
}

void ControlsBlock::refreshMounted() {
    const auto& ipods = session_.mountedIPods();
    std::vector<std::string> roots;
    for (const auto& ipod : ipods)
        roots.push_back(ipod.mountRoot + "\n" + ipod.detection.profileID.value_or(""));
    mounted_->setVisible(!ipods.empty());
    if (roots == shownRoots_) return;
    shownRoots_ = roots;
    // The list is made again; the keyboard's place in it is kept by the volume it names.
    QString focusedRoot;
    for (auto* button : mountedButtons_) {
        if (button->hasFocus()) focusedRoot = button->toolTip();
    }
    for (auto* button : mountedButtons_) delete button;
    mountedButtons_.clear();
    for (const auto& ipod : ipods) {
        const auto profile = ipod.detection.isConfident()
                                 ? DeviceProfile::supportedProfile(*ipod.detection.profileID)
                                 : std::nullopt;
        auto model =
            profile ? QString::fromStdString(profile->displayName) : tr("model not recognised");
        // The name it is read by, and the hardware it was recognised as.
        if (const auto hardware = recognisedHardware(ipod.detection); profile && hardware) {
            model += tr(" \u00B7 recognised as %1").arg(QString::fromStdString(*hardware));
        }
        const auto label = QString::fromStdString(ipod.volumeLabel) + " \u2014 " + model;
        // A command link wraps its text: a long model name never widens the column.
        auto* button = new ConnectedIPodButton(QString::fromStdString(ipod.volumeLabel), model);
        button->setObjectName("mountedIPod");
        button->setAutoDefault(true);
        button->setEnabled(!session_.isCopying());
        button->setToolTip(QString::fromStdString(ipod.mountRoot));
        button->setAccessibleName(tr("Choose the iPod %1").arg(label));
        connect(button, &QPushButton::clicked, this,
                [this, ipod] { session_.useMountedIPod(ipod); });
        mountedList_->addWidget(button);
        // Shown now rather than when the layout next runs, so that it can take the focus at once.
        button->show();
        mountedButtons_.push_back(button);
    }
    if (focusedRoot.isEmpty()) return;
    // The same iPod, else the first one listed, else the control that chooses a volume.
    QWidget* next = mountedButtons_.empty() ? volume_->button() : mountedButtons_.front();
    for (auto* button : mountedButtons_) {
        if (button->toolTip() == focusedRoot) next = button;
    }
    if (next != nullptr) next->setFocus(Qt::OtherFocusReason);
}

}  // namespace lumenor::ui
