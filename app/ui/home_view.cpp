// The home screen.
#include "app/ui/home_view.hpp"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ui/review_sheet.hpp"
#include "app/ui/style.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/track_table_model.hpp"

namespace lumenor::ui {
namespace {

using style::Text;

QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}

QWidget* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A spinning indicator with its label.
QWidget* readingIndicator(const QString& objectName) {
    auto* widget = new QWidget;
    widget->setObjectName(objectName);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setFixedWidth(80);
    spinner->setTextVisible(false);
    row->addWidget(spinner);
    row->addWidget(style::label("Reading catalog\u2026", Text::callout, false, true));
    row->addStretch();
    return widget;
}

QWidget* emptyState(const QString& objectName, const QString& title, const QString& description) {
    auto* widget = new QWidget;
    widget->setObjectName(objectName);
    auto* column = new QVBoxLayout(widget);
    column->addStretch();
    auto* symbol = style::label("\u266B", Text::title2, false, true);
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto* heading = style::label(title, Text::title3, true);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* text = wrapped(style::label(description, Text::callout, false, true));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch();
    return widget;
}

// A labelled folder row: label, folder name or placeholder, full path, button.
class FolderRow : public QWidget {
public:
    FolderRow(const QString& label, QString placeholder, const QString& button,
              const QString& objectName, std::function<void()> action)
        : placeholder_(std::move(placeholder)) {
        setObjectName(objectName);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(style::label(label, Text::caption, true, true));
        name_ = style::label(placeholder_, Text::callout);
        name_->setObjectName(objectName + "Name");
        column->addWidget(name_);
        path_ = style::label("", Text::caption, false, true);
        path_->setObjectName(objectName + "Path");
        path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        path_->setWordWrap(true);
        column->addWidget(path_);
        button_ = new QPushButton(button);
        button_->setObjectName(objectName + "Button");
        button_->setAutoDefault(false);
        connect(button_, &QPushButton::clicked, this, [action] { action(); });
        column->addWidget(button_, 0, Qt::AlignLeft);
    }

    void show(const std::optional<std::filesystem::path>& folder) {
        name_->setText(folder ? lastPathComponent(QString::fromStdString(folder->string()))
                              : placeholder_);
        path_->setVisible(folder.has_value());
        if (folder) path_->setText(QString::fromStdString(folder->string()));
    }

private:
    QString placeholder_;
    QLabel* name_;
    QLabel* path_;
    QPushButton* button_;
};

// One model tile: picture and short name; selected look when it is the session's model.
class ModelTile : public QToolButton {
public:
    ModelTile(const DeviceProfile& profile, std::function<void()> action) {
        setObjectName(QString::fromStdString("tile." + profile.id));
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        setAutoRaise(true);
        setFixedWidth(84);
        setMinimumHeight(92);
        setIconSize(QSize(44, 44));
        if (profile.hasArtwork) {
            setIcon(QIcon(style::image(QString::fromStdString(profile.imageName()), 44, 44)));
        }
        setText(QString::fromStdString(profile.shortName) + (profile.isHardwareVerified ? "" : "*"));
        setFont(style::font(Text::caption2));
        setToolTip(QString::fromStdString(profile.displayName));
        connect(this, &QToolButton::clicked, this, [action] { action(); });
    }

    void setSelectedLook(bool selected) {
        if (selected_ == selected && !styleSheet().isEmpty()) return;
        selected_ = selected;
        const auto accent = style::accent();
        const auto fill = selected
                              ? QString("rgba(%1,%2,%3,46)").arg(accent.red()).arg(accent.green()).arg(accent.blue())
                              : style::controlBackground().name();
        const auto border = selected ? accent.name() : QString("transparent");
        const auto text = selected ? palette().color(QPalette::WindowText).name() : style::secondary().name();
        setStyleSheet(QString("QToolButton{background:%1;border:2px solid %2;border-radius:10px;"
                              "padding:8px;color:%3;}")
                          .arg(fill, border, text));
    }
    bool selectedLook() const { return selected_; }

private:
    bool selected_ = false;
};

// One category total with its accent bar.
}  // namespace

class CategoryTile : public QWidget {
public:
    CategoryTile(const QString& symbol, const QString& title, const QString& objectName) {
        setObjectName(objectName);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 10, 10, 10);
        column->setSpacing(3);
        auto* head = new QHBoxLayout;
        head->setSpacing(4);
        head->addWidget(style::label(symbol, Text::caption, false, true));
        head->addWidget(style::label(title, Text::caption, true, true));
        head->addStretch();
        column->addLayout(head);
        value_ = style::label("0", Text::headline, true);
        value_->setObjectName(objectName + "Value");
        column->addWidget(value_);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setValue(std::int64_t value) {
        value_->setText(formattedCount(value));
        highlighted_ = value >= 1;
        style::setColor(value_, highlighted_ ? style::accent()
                                             : palette().color(QPalette::WindowText));
        update();
    }
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(style::controlBackground());
        p.drawRoundedRect(rect(), 8, 8);
        if (highlighted_) {
            QColor bar = style::accent();
            bar.setAlphaF(0.9f);
            p.setBrush(bar);
            p.drawRoundedRect(QRectF(0, 8, 3, height() - 16), 1.5, 1.5);
        }
    }

private:
    QLabel* value_;
    bool highlighted_ = false;
};

// The controls shared by both layouts: volume, model tiles, destination, "Read Catalog", error.
class ControlsBlock : public QWidget {
public:
    ControlsBlock(RescueSession& session, const QString& prefix) : session_(session) {
        setObjectName(prefix + "Controls");
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(22);
        // The iPods mounted now, each one click from being chosen with its recognised model.
        mounted_ = new QWidget;
        mounted_->setObjectName("mountedIPods");
        mountedList_ = new QVBoxLayout(mounted_);
        mountedList_->setContentsMargins(0, 0, 0, 0);
        mountedList_->setSpacing(6);
        mountedList_->addWidget(style::label("Connected iPods", Text::caption, true, true));
        column->addWidget(mounted_);
        volume_ = new FolderRow("iPod volume", "No volume selected", "Choose iPod\u2026", "volume",
                                [this] { session_.chooseIPodVolume(); });
        column->addWidget(volume_);
        evidence_ = style::label("", Text::caption, false, true);
        evidence_->setObjectName("detectionEvidence");
        column->addWidget(evidence_);

        auto* model = new QWidget;
        auto* modelColumn = new QVBoxLayout(model);
        modelColumn->setContentsMargins(0, 0, 0, 0);
        modelColumn->setSpacing(8);
        modelColumn->addWidget(style::label("Model", Text::caption, true, true));
        tilesArea_ = new QScrollArea;
        tilesArea_->setObjectName("modelTiles");
        tilesArea_->setFrameShape(QFrame::NoFrame);
        tilesArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        tilesArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tilesArea_->setWidgetResizable(true);
        tilesArea_->setFixedHeight(120);
        auto* strip = new QWidget;
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(10);
        for (const auto& profile : DeviceProfile::supported()) {
            auto* tile = new ModelTile(profile, [this, id = profile.id] { session_.selectProfile(id); });
            tiles_.push_back({profile.id, tile});
            row->addWidget(tile);
        }
        row->addStretch();
        strip->setAutoFillBackground(false);
        tilesArea_->viewport()->setAutoFillBackground(false);
        strip->setObjectName("tileStrip");
        tilesArea_->setStyleSheet(
            "QScrollArea#modelTiles, QWidget#tileStrip { background: transparent; }");
        tilesArea_->setWidget(strip);
        opacity_ = new QGraphicsOpacityEffect(tilesArea_);
        tilesArea_->setGraphicsEffect(opacity_);
        modelColumn->addWidget(tilesArea_);
        modelColumn->addWidget(wrapped(style::label(
            "A 7th-generation nano is selected automatically. Other models need a choice, because "
            "they share one database file.",
            Text::caption, false, true)));
        auto* learn = new QPushButton("* Not hardware-verified. Learn more\u2026");
        learn->setObjectName("learnMore");
        learn->setFlat(true);
        learn->setFont(style::font(Text::caption));
        learn->setAutoDefault(false);
        connect(learn, &QPushButton::clicked, this, [] { RescueHomeView::openHelpTopic(); });
        modelColumn->addWidget(learn, 0, Qt::AlignLeft);
        column->addWidget(model);

        destination_ = new FolderRow("Destination", "No folder selected", "Choose Folder\u2026",
                                     "destination", [this] { session_.chooseDestination(); });
        column->addWidget(destination_);
        read_ = new QPushButton("Read Catalog");
        read_->setObjectName("readCatalog");
        read_->setAutoDefault(false);
        read_->setMinimumHeight(32);
        connect(read_, &QPushButton::clicked, this, [this] { session_.startCatalogRead(); });
        column->addWidget(read_, 0, Qt::AlignLeft);
        error_ = wrapped(style::label("", Text::callout));
        error_->setObjectName("controlsError");
        style::setColor(error_, style::error());
        column->addWidget(error_);
    }

    void refresh() {
        refreshMounted();
        const auto evidence = QString::fromStdString(session_.detectionText());
        evidence_->setText(evidence);
        evidence_->setVisible(!evidence.isEmpty());
        volume_->show(session_.ipodVolumeURL());
        destination_->show(session_.destinationURL());
        const bool tilesEnabled =
            session_.ipodVolumeURL() && !session_.isReadingCatalog() && !session_.isCopying();
        tilesArea_->setEnabled(tilesEnabled);
        opacity_->setOpacity(tilesEnabled ? 1.0 : 0.5);
        for (const auto& [id, tile] : tiles_) tile->setSelectedLook(session_.profileID() == id);
        read_->setEnabled(session_.canReadCatalog());
        const bool showError =
            session_.lastReadFailed() && !session_.isCopying() && !session_.catalog();
        error_->setVisible(showError);
        error_->setText(QString::fromStdString(session_.statusText()));
    }

private:
    // One button per mounted iPod; rebuilt only when the iPods mounted change.
    void refreshMounted() {
        const auto& ipods = session_.mountedIPods();
        std::vector<std::string> roots;
        for (const auto& ipod : ipods) roots.push_back(ipod.mountRoot + "\n" + ipod.detection.profileID.value_or(""));
        mounted_->setVisible(!ipods.empty());
        if (roots == shownRoots_) return;
        shownRoots_ = roots;
        for (auto* button : mountedButtons_) delete button;
        mountedButtons_.clear();
        for (const auto& ipod : ipods) {
            const auto profile = ipod.detection.isConfident()
                                     ? DeviceProfile::supportedProfile(*ipod.detection.profileID)
                                     : std::nullopt;
            const auto label = QString::fromStdString(ipod.volumeLabel) + " \u2014 " +
                               (profile ? QString::fromStdString(profile->displayName)
                                        : QString("model not recognised"));
            auto* button = new QPushButton(label);
            button->setObjectName("mountedIPod");
            button->setAutoDefault(false);
            button->setToolTip(QString::fromStdString(ipod.mountRoot));
            button->setAccessibleName("Choose the iPod " + label);
            connect(button, &QPushButton::clicked, this, [this, ipod] { session_.useMountedIPod(ipod); });
            mountedList_->addWidget(button);
            mountedButtons_.push_back(button);
        }
    }

    RescueSession& session_;
    QWidget* mounted_;
    QVBoxLayout* mountedList_;
    std::vector<QPushButton*> mountedButtons_;
    std::vector<std::string> shownRoots_;
    QLabel* evidence_;
    FolderRow* volume_;
    FolderRow* destination_;
    QScrollArea* tilesArea_;
    QGraphicsOpacityEffect* opacity_;
    std::vector<std::pair<std::string, ModelTile*>> tiles_;
    QPushButton* read_;
    QLabel* error_;
};

std::function<void()> RescueHomeView::openHelpTopic = [] {
    // The help page is bundled; a browser needs it as a file, so it is copied into a folder of
    // this process's own (created private, removed when the program ends), never a fixed path
    // under /tmp that another user could have made first.
    static QTemporaryDir folder(QDir::tempPath() + "/lumenor-rescue-help-XXXXXX");
    if (!folder.isValid()) return;
    const auto file = folder.filePath("index.html");
    if (!QFile::exists(file)) QFile::copy(":/help/index.html", file);
    QUrl url = QUrl::fromLocalFile(file);
    url.setFragment("UnverifiedModels");
    QDesktopServices::openUrl(url);
};

RescueHomeView::RescueHomeView(RescueSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName("home");
    layouts_ = new QStackedLayout(this);
    setupPage_ = buildSetupPage();
    browserPage_ = buildBrowserPage();
    layouts_->addWidget(setupPage_);
    layouts_->addWidget(browserPage_);
    connect(&session_, &RescueSession::stateChanged, this, &RescueHomeView::refresh);
    // Progress comes in bursts of thousands of snapshots: at most one redraw per frame.
    progressTimer_ = new QTimer(this);
    progressTimer_->setSingleShot(true);
    progressTimer_->setInterval(16);
    connect(progressTimer_, &QTimer::timeout, this, &RescueHomeView::refreshProgress);
    connect(&session_, &RescueSession::copyProgressChanged, this, [this] {
        if (!progressTimer_->isActive()) progressTimer_->start();
    });
    connect(&session_, &RescueSession::catalogChanged, this, &RescueHomeView::catalogChanged);
    connect(&session_, &RescueSession::selectedTrackIDsChanged, this,
            &RescueHomeView::sessionSelectionChanged);
    catalogChanged();
    refresh();
}

RescueHomeView::~RescueHomeView() = default;

void RescueHomeView::refreshProgress() {
    const auto fraction = session_.progressFraction();
    const bool showProgress =
        !session_.isPresentingRescueReview() && session_.isCopying() && fraction.has_value();
    progress_->setVisible(showProgress);
    progressLabel_->setVisible(showProgress);
    if (showProgress) {
        progress_->setValue(static_cast<int>(*fraction * 1000));
        progressLabel_->setText(progressLabel(*session_.copyProgress()));
    }
    if (reviewSheet_ != nullptr) reviewSheet_->refreshProgress();
}

QWidget* RescueHomeView::buildSetupPage() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName("setupLayout");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->addStretch();
    auto* column = new QWidget;
    column->setMaximumWidth(460 + 56);
    column->setMinimumWidth(460);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(22);

    // Hero row: four models, overlapping, each turned a little: the first verified model of three
    // product lines, and the nano that keeps its library in SQLite.
    struct Hero {
        std::string id;
        double angle;
        int offset;
    };
    auto firstVerified = [](const std::string& family) {
        for (const auto& profile : DeviceProfile::supported()) {
            if (profile.isHardwareVerified && profile.family() == family) return profile.id;
        }
        return DeviceProfile::supported().front().id;
    };
    const Hero heroes[] = {{firstVerified("iPod shuffle"), -10, 14},
                           {firstVerified("iPod nano"), -4, 4},
                           {firstVerified("iPod classic"), 0, -6},
                           {DeviceProfile::firstReading(lumenor::CatalogReader::nano7G).id, 5, 6}};
    auto* heroRow = new QLabel;
    heroRow->setObjectName("heroRow");
    QPixmap hero(4 * 92 - 3 * 18 + 40, 92 + 40);
    hero.fill(Qt::transparent);
    {
        QPainter painter(&hero);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        int x = 20;
        for (const auto& h : heroes) {
            const auto picture = style::image(QString::fromStdString("device." + h.id), 92, 92);
            // The shadow is the picture's own outline in black, a little lower.
            QPixmap shadow = picture;
            {
                QPainter tint(&shadow);
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tint.fillRect(shadow.rect(), Qt::black);
            }
            painter.save();
            painter.translate(x + 46, 20 + 46 + h.offset);
            painter.rotate(h.angle);
            painter.setOpacity(0.25);
            painter.drawPixmap(QPointF(-46, -46 + 6), shadow);
            painter.setOpacity(1.0);
            painter.drawPixmap(QPointF(-46, -46), picture);
            painter.restore();
            x += 92 - 18;
        }
    }
    heroRow->setPixmap(hero);
    heroRow->setContentsMargins(0, 8, 0, 4);
    layout->addWidget(heroRow, 0, Qt::AlignHCenter);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(style::label("Copy music and video off an iPod.", Text::title2, true));
    header->addWidget(style::label(RescueSession::kInitialStatus,
                                   Text::callout, false, true));
    layout->addLayout(header);
    setupControls_ = new ControlsBlock(session_, "setup");
    layout->addWidget(setupControls_);
    setupReading_ = readingIndicator("setupReading");
    layout->addWidget(setupReading_);
    setupStatus_ = wrapped(style::label("", Text::callout));
    setupStatus_->setObjectName("setupStatus");
    layout->addWidget(setupStatus_);
    layout->addStretch();
    centre->addWidget(column, 0, Qt::AlignTop);
    centre->addStretch();
    scroll->setWidget(outer);
    return scroll;
}

QWidget* RescueHomeView::buildBrowserPage() {
    auto* page = new QWidget;
    page->setObjectName("browserLayout");
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QScrollArea;
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(280);
    sidebar->setWidgetResizable(true);
    sidebar->setFrameShape(QFrame::NoFrame);
    auto* sideContent = new QWidget;
    sideContent->setAutoFillBackground(true);
    auto palette = sideContent->palette();
    palette.setColor(QPalette::Window, style::controlBackground());
    sideContent->setPalette(palette);
    auto* side = new QVBoxLayout(sideContent);
    side->setContentsMargins(22, 22, 22, 22);
    side->setSpacing(22);

    deviceCard_ = new QWidget;
    deviceCard_->setObjectName("deviceCard");
    auto* card = new QVBoxLayout(deviceCard_);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(10);
    deviceImage_ = new QLabel;
    deviceImage_->setFixedSize(64, 64);
    auto* shadow = new QGraphicsDropShadowEffect(deviceImage_);
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    deviceImage_->setGraphicsEffect(shadow);
    card->addWidget(deviceImage_, 0, Qt::AlignHCenter);
    deviceName_ = wrapped(style::label("", Text::callout, true));
    deviceName_->setObjectName("deviceName");
    deviceName_->setAlignment(Qt::AlignCenter);
    card->addWidget(deviceName_);
    auto* unverified = new QPushButton("\u24D8 Not hardware-verified");
    unverified->setObjectName("notHardwareVerified");
    unverified->setFlat(true);
    unverified->setFont(style::font(Text::caption));
    unverified->setAutoDefault(false);
    connect(unverified, &QPushButton::clicked, this, [] { openHelpTopic(); });
    unverifiedLink_ = unverified;
    card->addWidget(unverified, 0, Qt::AlignHCenter);
    card->addWidget(divider());
    side->addWidget(deviceCard_);
    browserControls_ = new ControlsBlock(session_, "browser");
    side->addWidget(browserControls_);
    sidebarStatus_ = wrapped(style::label("", Text::caption, false, true));
    sidebarStatus_->setObjectName("sidebarStatus");
    side->addWidget(sidebarStatus_);
    side->addStretch();
    sidebar->setWidget(sideContent);
    row->addWidget(sidebar);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    row->addWidget(line);

    auto* detail = new QWidget;
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    detailLine_ = wrapped(style::label("", Text::callout, false, true));
    detailLine_->setObjectName("detailLine");
    column->addWidget(detailLine_);
    auto* categories = new QHBoxLayout;
    categories->setSpacing(8);
    const std::pair<const char*, const char*> kinds[] = {
        {"\u266A", "Music"}, {"\u25A3", "Videos"}, {"\u260A", "Audiobooks"},
        {"\u25CE", "Podcasts"}, {"\u2630", "Playlists"}};
    for (const auto& [symbol, title] : kinds) {
        auto* tile = new CategoryTile(symbol, title, QString("category") + title);
        tiles_.push_back(tile);
        categories->addWidget(tile);
    }
    column->addLayout(categories);
    column->addWidget(buildTrackBrowser(), 1);
    row->addWidget(detail, 1);
    return page;
}

QWidget* RescueHomeView::buildTrackBrowser() {
    auto* browser = new QWidget;
    auto* column = new QVBoxLayout(browser);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(style::label("Individual items", Text::headline));
    browserStates_ = new QStackedWidget;
    readingPanel_ = new QWidget;
    readingPanel_->setObjectName("browserReading");
    auto* readingLayout = new QVBoxLayout(readingPanel_);
    readingLayout->addStretch();
    readingLayout->addWidget(readingIndicator("browserReadingIndicator"), 0, Qt::AlignCenter);
    readingLayout->addStretch();
    noItemsYetPanel_ = emptyState("noItemsYet", "No items yet",
                                  "Choose an iPod volume and model to read the on-device catalog.");
    noItemsPanel_ =
        emptyState("noItems", "No items", "The device database opened and contained no tracks.");

    listPanel_ = new QWidget;
    listPanel_->setObjectName("trackList");
    auto* list = new QVBoxLayout(listPanel_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    trackModel_ = new TrackTableModel(this);
    trackView_ = new QTableView;
    trackView_->setObjectName("trackView");
    trackView_->setModel(trackModel_);
    trackView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    trackView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    trackView_->setAlternatingRowColors(true);
    trackView_->setShowGrid(false);
    trackView_->setWordWrap(false);
    trackView_->setContextMenuPolicy(Qt::CustomContextMenu);
    trackView_->verticalHeader()->hide();
    // Fixed row heights keep scrolling through tens of thousands of rows cheap.
    trackView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    trackView_->verticalHeader()->setDefaultSectionSize(trackView_->fontMetrics().height() + 8);
    trackView_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    trackView_->horizontalHeader()->setStretchLastSection(true);
    trackView_->setColumnWidth(0, 240);
    trackView_->setColumnWidth(1, 160);
    trackView_->setColumnWidth(2, 160);
    connect(trackView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RescueHomeView::viewSelectionChanged);
    connect(trackView_, &QTableView::customContextMenuRequested, this,
            &RescueHomeView::showContextMenu);
    list->addWidget(trackView_, 1);
    progress_ = new QProgressBar;
    progress_->setObjectName("listProgress");
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    list->addWidget(progress_);
    progressLabel_ = wrapped(style::label("", Text::caption, false, true));
    progressLabel_->setObjectName("listProgressLabel");
    list->addWidget(progressLabel_);
    errorLine_ = wrapped(style::label("", Text::callout));
    errorLine_->setObjectName("listError");
    style::setColor(errorLine_, style::error());
    list->addWidget(errorLine_);
    extractButton_ = new QPushButton("Extract");
    extractButton_->setObjectName("extract");
    extractButton_->setAutoDefault(false);
    extractButton_->setMinimumHeight(32);
    connect(extractButton_, &QPushButton::clicked, this,
            [this] { session_.extract(session_.selectedTrackIDs()); });
    list->addWidget(extractButton_, 0, Qt::AlignLeft);

    browserStates_->addWidget(readingPanel_);
    browserStates_->addWidget(noItemsYetPanel_);
    browserStates_->addWidget(noItemsPanel_);
    browserStates_->addWidget(listPanel_);
    column->addWidget(browserStates_, 1);
    return browser;
}

void RescueHomeView::installToolbar(QMainWindow* window) {
    auto* toolbar = window->addToolBar("Rescue");
    toolbar->setObjectName("toolbar");
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(42, 42));
    auto* logo = new QLabel;
    logo->setObjectName("appLogo");
    logo->setPixmap(style::image("AppLogo", 42, 42));
    toolbar->addWidget(logo);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    rescueAction_ = new QAction("Rescue Entire Device\u2026", window);
    rescueAction_->setObjectName("rescueEntireDevice");
    // The window's default action: Return presses it.
    rescueAction_->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    rescueAction_->setShortcutContext(Qt::WindowShortcut);
    connect(rescueAction_, &QAction::triggered, this, [this] { session_.reviewWholeDeviceRescue(); });
    toolbar->addAction(rescueAction_);
    refresh();
}

QString RescueHomeView::windowSubtitle(const RescueSession& session) {
    const auto& catalog = session.catalog();
    if (catalog && catalog->deviceDisplayName) {
        return QString::fromStdString(*catalog->deviceDisplayName);
    }
    return QStringLiteral("Copy music and video off an iPod");
}

void RescueHomeView::catalogChanged() {
    const auto& catalog = session_.catalog();
    trackModel_->setTracks(catalog ? catalog->tracks : std::vector<IPodDeviceCatalogTrack>{});
    sessionSelectionChanged();
}

void RescueHomeView::viewSelectionChanged() {
    if (syncingSelection_) return;
    std::set<std::int64_t> ids;
    for (const auto& range : trackView_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) ids.insert(trackModel_->trackID(row));
    }
    session_.setSelectedTrackIDs(ids);
}

void RescueHomeView::sessionSelectionChanged() {
    // Mirror the session's selection into the view when it differs (a new catalog, a reset).
    std::set<std::int64_t> shown;
    for (const auto& range : trackView_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) shown.insert(trackModel_->trackID(row));
    }
    const auto& wanted = session_.selectedTrackIDs();
    std::set<std::int64_t> present;
    for (const auto& track : trackModel_->tracks()) {
        if (wanted.contains(track.itunesTrackID)) present.insert(track.itunesTrackID);
    }
    if (shown == present) return;
    syncingSelection_ = true;
    QItemSelection selection;
    const auto& tracks = trackModel_->tracks();
    for (int row = 0; row < static_cast<int>(tracks.size()); ++row) {
        if (present.contains(tracks[static_cast<std::size_t>(row)].itunesTrackID)) {
            selection.select(trackModel_->index(row, 0),
                             trackModel_->index(row, TrackTableModel::columns - 1));
        }
    }
    trackView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

void RescueHomeView::showContextMenu(const QPoint& position) {
    const auto clicked = trackView_->indexAt(position);
    std::set<std::int64_t> ids;
    if (clicked.isValid()) {
        if (trackView_->selectionModel()->isRowSelected(clicked.row(), {})) {
            ids = session_.selectedTrackIDs();
        } else {
            ids.insert(trackModel_->trackID(clicked.row()));
        }
    }
    QMenu menu(this);
    auto* extract = menu.addAction("Extract");
    extract->setEnabled(!ids.empty() && !session_.isCopying());
    if (menu.exec(trackView_->viewport()->mapToGlobal(position)) == extract) session_.extract(ids);
}

namespace {

// Opens a sheet of type Sheet while presenting holds and closes it when it stops. A sheet that
// closes deletes itself later; the view lets go of it at once, so that it can reopen straight away.
template <typename Sheet>
void keepSheet(Sheet*& slot, bool presenting, RescueSession& session, QWidget* window,
               QObject* owner) {
    if (presenting && slot == nullptr) {
        auto* sheet = new Sheet(session, window);
        slot = sheet;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(sheet, &QObject::destroyed, owner, [&slot, sheet] {
            if (slot == sheet) slot = nullptr;
        });
        sheet->open();
    } else if (!presenting && slot != nullptr) {
        std::exchange(slot, nullptr)->close();
    }
}

}  // namespace

void RescueHomeView::updateSheets() {
    keepSheet(reviewSheet_, session_.isPresentingRescueReview(), session_, window(), this);
    keepSheet(extractSheet_, session_.isPresentingExtractReceipt(), session_, window(), this);
}

void RescueHomeView::refresh() {
    const auto& catalog = session_.catalog();
    layouts_->setCurrentWidget(catalog ? browserPage_ : setupPage_);
    if (window() != nullptr) {
        window()->setWindowTitle("Lumenor Rescue \u2014 " + windowSubtitle(session_));
    }
    if (rescueAction_) {
        rescueAction_->setVisible(catalog.has_value());
        rescueAction_->setEnabled(catalog.has_value() && session_.canRescue());
    }

    const auto status = QString::fromStdString(session_.statusText());
    setupControls_->refresh();
    browserControls_->refresh();

    // Setup layout's status line.
    setupReading_->setVisible(session_.isReadingCatalog());
    const bool quiet = !session_.ipodVolumeURL() && !session_.destinationURL() && !session_.lastReadFailed();
    setupStatus_->setVisible(!session_.isReadingCatalog() && !quiet);
    setupStatus_->setText(status);
    style::setColor(setupStatus_, session_.lastReadFailed() ? style::error() : style::secondary());

    // Sidebar.
    const auto profile = session_.selectedProfile();
    deviceCard_->setVisible(profile.has_value());
    if (profile) {
        deviceImage_->setPixmap(profile->hasArtwork
                                    ? style::image(QString::fromStdString(profile->imageName()), 64, 64)
                                    : QPixmap());
        deviceName_->setText(QString::fromStdString(profile->displayName));
        unverifiedLink_->setVisible(!profile->isHardwareVerified);
    }
    sidebarStatus_->setVisible(!session_.isCopying() && !session_.lastReadFailed());
    sidebarStatus_->setText(status);

    // Detail pane.
    if (session_.isReadingCatalog()) {
        detailLine_->setText("Reading the on-device database.");
    } else if (session_.isCopying()) {
        detailLine_->setText("Copying files into the destination folder.");
    } else if (catalog) {
        detailLine_->setText(
            "The iPod's catalog was read. Browse it here, then rescue everything or extract a "
            "selection.");
    } else {
        detailLine_->setText(
            "Choose the iPod volume and model. The list is the device database, not a folder scan.");
    }
    const std::int64_t counts[] = {session_.musicCount(), session_.videoCount(),
                                   session_.audiobookCount(), session_.podcastCount(),
                                   session_.playlistCount()};
    for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setValue(counts[i]);

    if (session_.isReadingCatalog()) {
        browserStates_->setCurrentWidget(readingPanel_);
    } else if (!catalog) {
        browserStates_->setCurrentWidget(noItemsYetPanel_);
    } else if (catalog->tracks.empty()) {
        browserStates_->setCurrentWidget(noItemsPanel_);
    } else {
        browserStates_->setCurrentWidget(listPanel_);
    }
    refreshProgress();
    errorLine_->setVisible(session_.lastReadFailed() && !session_.isCopying() &&
                           !session_.isPresentingRescueReview());
    errorLine_->setText(status);
    const auto selected = session_.selectedTrackIDs().size();
    extractButton_->setText(extractLabel(selected));
    extractButton_->setEnabled(selected > 0 && !session_.isCopying());
    updateSheets();
}

}  // namespace lumenor::ui
