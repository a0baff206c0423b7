// The folder chooser.
#include "app/ui/folder_picker.hpp"

#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/model/folders.hpp"
#include "app/ui/style.hpp"

namespace lumenor::ui {
namespace {

using Kind = folders::Entry::Kind;

// kNameRole holds an entry's bare name in list_, since the text shown can have "not responding"
// added to it; kPathRole holds the full path of a row in places_.
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole + 2;

// Work the dialog never waits for: it runs on a thread of its own, left behind if it hangs.
void runAside(std::function<void()> work) {
    // Nothing joins the thread, so the work may outlive the dialog. It must own what it uses: the
    // callers capture copies and a shared mailbox, never this.
    std::thread(std::move(work)).detach();
}

}  // namespace

// Where the threads' answers go: the chooser while it is open, nowhere once it has gone. An answer
// is posted under the lock, so the chooser cannot go while one is on its way; one posted and not
// yet delivered goes with the chooser.
struct FolderPicker::Mailbox {
    // Guards picker. post() holds it while it checks and queues, and the destructor while it
    // clears the pointer.
    std::mutex mutex;
    FolderPicker* picker = nullptr;

    // Calls done(picker) on the chooser's thread, if the chooser is still open.
    template <class Done>
    void post(Done done) {
        std::lock_guard lock(mutex);
        if (picker == nullptr) return;
        // Queued with the chooser as its context, done runs later from the event loop of the
        // chooser's thread, so it can change widgets and entries_ without a lock.
        QMetaObject::invokeMethod(
            picker, [picker = picker, done = std::move(done)]() mutable { done(*picker); },
            Qt::QueuedConnection);
    }
};

namespace {

// The mounted volumes being looked at, process-wide: a volume that does not answer is looked at
// once, however often its folder is opened again, so a hung share never gathers threads.
struct Looks {
    std::mutex mutex;
    // Paths with a look under way. resolve() inserts one before it starts the thread, and the
    // thread takes it out when the answer comes; a volume that never answers stays in, which is
    // what prevents a second thread.
    std::set<std::string> paths;
};
// Made on first use and shared by all choosers and their threads; hold its mutex for any access to
// paths.
Looks& looks() {
    static Looks running;
    return running;
}

QString text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::filesystem::path pathOf(const QString& text) {
    return std::filesystem::path(text.toStdString());
}

// "Disk images (*.img *.dd)" gives its patterns; "*" matches everything.
std::vector<QRegularExpression> patternsOf(const QString& filter) {
    std::vector<QRegularExpression> patterns;
    // The last pair of parentheses counts, so "Images (old) (*.img *.dd)" gives *.img and *.dd. A
    // text without parentheses is split as it stands, and an empty one gives no patterns, which
    // shows() takes as no restriction.
    const auto open = filter.lastIndexOf('('), close = filter.lastIndexOf(')');
    const auto list = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    for (const auto& glob : list.split(' ', Qt::SkipEmptyParts)) {
        // The converted pattern is anchored to the whole name: "*.img" matches "IPOD.IMG", since
        // case is ignored, but not "ipod.img.bak".
        patterns.emplace_back(QRegularExpression::wildcardToRegularExpression(glob),
                              QRegularExpression::CaseInsensitiveOption);
    }
    return patterns;
}

}  // namespace

namespace {

// Returns a reference so that setAnswerDeadline() can replace the stored function. The timer is
// put in whenever the function is empty, on first use or after an empty one was set.
FolderPicker::AnswerDeadline& answerDeadline() {
    static FolderPicker::AnswerDeadline deadline;
    if (!deadline) {
        deadline = [](QObject* context, std::function<void()> expire) {
            // The context ties the timer to the chooser: if the chooser is destroyed first, expire
            // is not called.
            QTimer::singleShot(FolderPicker::kAnswerWaitMs, context, std::move(expire));
        };
    }
    return deadline;
}

}  // namespace

// Holds for the whole process, including choosers already open, from the next deadline they ask
// for. An empty function brings the timer back.
void FolderPicker::setAnswerDeadline(AnswerDeadline deadline) {
    answerDeadline() = std::move(deadline);
}

// Builds the widgets, then opens the first folder. The mailbox is shared with the worker threads,
// which keep it alive after the chooser has gone; setting its picker here is what lets their
// answers through.
FolderPicker::FolderPicker(const FolderChooser::Request& request, QWidget* parent)
    : QDialog(parent), request_(request), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->picker = this;
    setObjectName("folderPicker");
    // A request without a title uses its prompt, the text of the accept button, as the window
    // title.
    setWindowTitle(QString::fromStdString(request.title.empty() ? request.prompt : request.title));
    setAccessibleDescription(QString::fromStdString(request.message));
    setSizeGripEnabled(true);

    auto* message = new QLabel(QString::fromStdString(request.message), this);
    message->setObjectName("chooserMessage");
    message->setWordWrap(true);
    message->setVisible(!request.message.empty());

    up_ = new QToolButton(this);
    up_->setObjectName("chooserUp");
    up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    up_->setToolTip(tr("Enclosing Folder (Alt+Up)"));
    up_->setAccessibleName(tr("Enclosing Folder"));
    up_->setFocusPolicy(Qt::StrongFocus);
    connect(up_, &QToolButton::clicked, this, &FolderPicker::goUp);
    auto* upKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), this);
    connect(upKey, &QShortcut::activated, this, &FolderPicker::goUp);

    path_ = new QLineEdit(this);
    path_->setObjectName("chooserPath");
    path_->setAccessibleName(tr("Location"));
    path_->installEventFilter(this);

    newFolder_ = new QPushButton(tr("New Folder\u2026"), this);
    newFolder_->setObjectName("chooserNewFolder");
    // Push buttons in a dialog are auto-default. Without this, the button would take over Return
    // from the accept button while it has the focus.
    newFolder_->setAutoDefault(false);
    newFolder_->setVisible(request.canCreateFolders);
    connect(newFolder_, &QPushButton::clicked, this, &FolderPicker::makeNewFolder);

    QFileIconProvider icons;
    places_ = new QListWidget(this);
    places_->setObjectName("chooserPlaces");
    places_->setAccessibleName(tr("Places"));
    auto addPlace = [&](const QIcon& icon, const QString& name, const QString& path) {
        auto* item = new QListWidgetItem(icon, name, places_);
        item->setData(kPathRole, path);
        item->setToolTip(path);
    };
    addPlace(icons.icon(QAbstractFileIconProvider::Folder), tr("Home"),
             QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    addPlace(icons.icon(QAbstractFileIconProvider::Computer), tr("Computer"), "/");
    // The volumes the desktop mounted, from the mount table: none of them is touched here.
    for (const auto& mount : folders::desktopVolumes()) {
        const std::filesystem::path point(mount.mountPoint);
        // Named by the last part of the mount point: /media/user/IPOD shows as "IPOD", with the
        // full path in the tooltip and in kPathRole.
        addPlace(icons.icon(QAbstractFileIconProvider::Drive),
                 QString::fromStdString(point.filename().string()), text(point));
    }
    connect(places_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        openFolder(pathOf(item->data(kPathRole).toString()));
    });
    // A single click is enough to open a place; itemActivated above serves the keyboard. When one
    // gesture sends both, the second opening simply replaces the first.
    connect(places_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        openFolder(pathOf(item->data(kPathRole).toString()));
    });

    list_ = new QListWidget(this);
    list_->setObjectName("chooserEntries");
    list_->setAccessibleName(request.file ? tr("Files and folders") : tr("Folders"));
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemActivated, this, &FolderPicker::activated);
    connect(list_, &QListWidget::currentItemChanged, this, &FolderPicker::updateButtons);
    // A click makes an entry current before it selects it: the buttons follow the selection too.
    connect(list_, &QListWidget::itemSelectionChanged, this, &FolderPicker::updateButtons);

    filter_ = new QComboBox(this);
    filter_->setObjectName("chooserFilter");
    filter_->setAccessibleName(tr("Show"));
    for (const auto& filter : request.filters) filter_->addItem(QString::fromStdString(filter));
    // A single filter is not worth a choice and stays hidden, but rebuildList() still reads its
    // text, so it applies all the same.
    filter_->setVisible(request.file && filter_->count() > 1);
    // Connected only after the filters are in: adding the first one changes the current index,
    // which would run rebuildList() before status_ and accept_ exist.
    connect(filter_, &QComboBox::currentIndexChanged, this, &FolderPicker::rebuildList);

    status_ = new QLabel(this);
    status_->setObjectName("chooserStatus");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    accept_ =
        buttons->addButton(QString::fromStdString(request.prompt), QDialogButtonBox::AcceptRole);
    accept_->setObjectName("chooserAccept");
    accept_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderPicker::choose);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(up_);
    top->addWidget(path_, 1);
    top->addWidget(newFolder_);
    auto* middle = new QSplitter(this);
    middle->setChildrenCollapsible(false);
    middle->addWidget(places_);
    middle->addWidget(list_);
    middle->setStretchFactor(0, 0);
    middle->setStretchFactor(1, 1);
    middle->setSizes({style::characterWidth(18), style::characterWidth(70)});
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(filter_);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addLayout(top);
    layout->addWidget(middle, 1);
    layout->addWidget(status_);
    layout->addLayout(bottom);

    // At most nine tenths of the parent's screen each way: with 800 × 600 available, no more than
    // 720 × 540. Without a parent the size is not limited here.
    QSize size(style::characterWidth(90), style::characterWidth(55));
    if (const auto* screen = parent ? parent->screen() : nullptr)
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);

    const auto start = request.startIn.value_or(
        pathOf(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)));
    // Must follow the creation of all the widgets, because openFolder() fills the location, the
    // list, the status and the buttons straight away.
    openFolder(start);
    list_->setFocus();
}

// Waits for a post under way; later ones find a null picker and are dropped. The threads do not
// hold this lock while they read a disk, so closing never waits for a volume that hangs.
FolderPicker::~FolderPicker() {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->picker = nullptr;
}

// Each opening takes the same path: the state is reset, a thread lists the folder, showListing()
// takes the entries, and resolve() and resolved() settle those whose kind is not known yet.
// Nothing here touches the disk on the chooser's own thread.
void FolderPicker::openFolder(const std::filesystem::path& folder) {
    // Works on the text of the path alone. "/media/ipod/.." becomes "/media/", and the next step
    // drops the final slash; with it left on, filename() would be empty and goUp() would have no
    // name to select.
    folder_ = folder.lexically_normal();
    if (folder_.has_parent_path() && !folder_.has_filename() && folder_ != folder_.root_path())
        folder_ = folder_.parent_path();
    path_->setText(text(folder_));
    up_->setEnabled(folder_ != folder_.root_path() && folder_.has_parent_path());
    // Marks everything asked for this folder. An answer or deadline that carries an older number
    // is ignored, so a slow folder left behind cannot fill the list of the present one.
    const auto generation = ++generation_;
    reading_ = true;
    listingSilent_ = false;
    readError_.clear();
    entries_.clear();
    // Comes after the resets: it empties the list and, as reading_ is set, shows "Reading…" until
    // the listing arrives.
    rebuildList();
    runAside([mailbox = mailbox_, generation, folder = folder_] {
        auto listing = folders::list(folder);
        mailbox->post([generation, listing = std::move(listing)](FolderPicker& picker) {
            picker.showListing(generation, listing);
        });
    });
    // A folder that does not answer (a stalled share typed as the location) is said to, rather
    // than read for ever; its listing is shown should it answer after all.
    answerDeadline()(this, [this, generation] {
        // Nothing to say if the listing came in time or another folder was opened since.
        if (generation != generation_ || !reading_) return;
        listingSilent_ = true;
        rebuildList();
    });
}

void FolderPicker::showListing(std::uint64_t generation, const folders::Listing& listing) {
    if (generation != generation_) return;
    reading_ = false;
    // A file typed as the location, where a file is asked for: that is the choice.
    if (listing.errorCode == ENOTDIR && request_.file) {
        // folder_ holds what was typed, here the path of a file, and is returned as it is; the
        // filters are not applied to it.
        chosen_ = folder_;
        accept();
        return;
    }
    readError_ = QString::fromStdString(listing.error);
    std::vector<QString> unresolved;
    for (const auto& found : listing.entries) {
        const auto name = QString::fromStdString(found.name);
        const bool known = found.kind == Kind::folder || found.kind == Kind::file;
        // Folders and files can be chosen at once. Mount points and unresolved entries start as
        // pending and cannot be chosen until their kind is known.
        entries_.push_back({name, found.kind, known ? State::known : State::pending});
        if (found.kind == Kind::mountPoint) {
            // Each mount point gets a call, and so a thread, of its own: one that hangs does not
            // hold up the others. The unresolved entries go together to a single thread below.
            resolve(generation, {name}, true);
        } else if (found.kind == Kind::unresolved) {
            unresolved.push_back(name);
        }
    }
    if (!unresolved.empty()) resolve(generation, unresolved, false);
    if (std::any_of(entries_.begin(), entries_.end(),
                    [](const Entry& e) { return e.state == State::pending; })) {
        answerDeadline()(this, [this, generation] { markNotResponding(generation); });
    }
    // Must run before selectAfterListing_ is cleared, since it reads the name to select from
    // there.
    rebuildList();
    selectAfterListing_.clear();  // found or not, it was for this listing only
}

// Finds out on a thread what each name is. With oneByOne set, names must hold exactly one name,
// because only the first path is entered in looks(). The paths are built here because folder_
// belongs to the chooser's thread.
void FolderPicker::resolve(std::uint64_t generation, const std::vector<QString>& names,
                           bool oneByOne) {
    std::vector<std::filesystem::path> paths;
    for (const auto& name : names) paths.push_back(folder_ / pathOf(name));
    if (oneByOne) {
        // A volume mounted here: looked at once at a time, process-wide.
        const std::lock_guard lock(looks().mutex);
        // A failed insertion means that a look at this volume is still running, so no second
        // thread is started.
        if (!looks().paths.insert(paths.front().string()).second) return;
    }
    runAside([mailbox = mailbox_, generation, names, paths, oneByOne] {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto kind = folders::resolve(paths[i]);
            // Taken out before the answer is posted, so the volume can be looked at again by the
            // time the chooser hears of it. The lock ends with this block and is never held
            // together with the mailbox's.
            if (oneByOne) {
                const std::lock_guard lock(looks().mutex);
                looks().paths.erase(paths[i].string());
            }
            // Posted one by one: the links already settled show up even if a later one in the same
            // batch hangs.
            mailbox->post([generation, name = names[i], kind](FolderPicker& picker) {
                picker.resolved(generation, name, kind);
            });
        }
    });
}

void FolderPicker::resolved(std::uint64_t generation, const QString& name,
                            std::optional<Kind> kind) {
    if (generation != generation_) return;
    // Found by name rather than by position, because erasing an entry shifts those after it.
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.name == name; });
    if (entry == entries_.end()) return;
    if (kind) {
        entry->kind = *kind;
        entry->state = State::known;
    } else {
        entries_.erase(entry);  // a broken link, a volume that refuses: nothing to choose
    }
    // A folder of many links answers one by one: the list is rebuilt once for those that came
    // together.
    if (rebuildDue_) return;
    rebuildDue_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildDue_ = false;
        rebuildList();
    });
}

// Only changes what is shown: the look goes on, and an answer that still comes makes the entry
// known through resolved().
void FolderPicker::markNotResponding(std::uint64_t generation) {
    if (generation != generation_) return;
    bool changed = false;
    for (auto& entry : entries_) {
        if (entry.state != State::pending) continue;
        entry.state = State::notResponding;
        changed = true;
    }
    if (changed) rebuildList();
}

bool FolderPicker::shows(const Entry& entry,
                         const std::vector<QRegularExpression>& patterns) const {
    // An entry not settled yet is shown even where only folders are asked for, since it may turn
    // out to be one. Folders are shown whatever the filter, so that one can go into them; the
    // patterns apply to files alone.
    if (entry.state != State::known || entry.kind == Kind::folder) return true;
    if (!request_.file) return false;
    return patterns.empty() ||
           std::any_of(patterns.begin(), patterns.end(), [&](const QRegularExpression& pattern) {
               return pattern.match(entry.name).hasMatch();
           });
}

void FolderPicker::rebuildList() {
    // Read before clear() deletes the items. A name left by goUp() or by a new folder comes before
    // the entry that was current.
    const auto* current = list_->currentItem();
    const QString keep =
        !selectAfterListing_.isEmpty()
            ? selectAfterListing_
            : (current != nullptr ? current->data(kNameRole).toString() : QString());
    const auto patterns = patternsOf(filter_->currentText());
    // Points into entries_, which must not change before the items are made.
    std::vector<const Entry*> shown;
    for (const auto& entry : entries_) {
        if (shows(entry, patterns)) shown.push_back(&entry);
    }
    QCollator collator{QLocale()};
    // Digits compare as numbers: "Disc 2" comes before "Disc 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(shown.begin(), shown.end(), [&](const Entry* a, const Entry* b) {
        const bool aFile = a->kind == Kind::file, bFile = b->kind == Kind::file;
        // Files go after all other entries: when just one of the two is a file, a comes first
        // exactly if b is the file.
        if (aFile != bFile) return bFile;
        return collator.compare(a->name, b->name) < 0;
    });

    QFileIconProvider icons;
    // Clearing and selecting would otherwise call updateButtons() on a half-built list. As the
    // signals are held back, it is called once by hand at the end.
    const QSignalBlocker quiet(list_);
    list_->clear();
    QListWidgetItem* again = nullptr;
    for (const auto* entry : shown) {
        auto* item = new QListWidgetItem(list_);
        item->setData(kNameRole, entry->name);
        const bool volume = entry->kind == Kind::mountPoint;
        switch (entry->state) {
            case State::known:
                item->setText(entry->name);
                item->setIcon(icons.icon(entry->kind == Kind::file
                                             ? QAbstractFileIconProvider::File
                                             : QAbstractFileIconProvider::Folder));
                if (entry->name == keep) again = item;
                break;
            case State::pending:
            case State::notResponding:
                // Shown, and left alone until it answers.
                item->setText(entry->state == State::pending
                                  ? entry->name
                                  : tr("%1 \u2014 not responding").arg(entry->name));
                item->setIcon(icons.icon(volume ? QAbstractFileIconProvider::Drive
                                                : QAbstractFileIconProvider::File));
                // Enabled but not selectable, so selectedEntry() gives null for it and neither
                // Return nor the accept button can act on it.
                item->setFlags(Qt::ItemIsEnabled);
                item->setForeground(style::dimmedListText());
                item->setToolTip(entry->state == State::pending
                                     ? tr("Waiting for it to answer\u2026")
                                     : tr("It does not answer; it is left alone."));
                break;
        }
    }
    if (again != nullptr) {
        list_->setCurrentItem(again);
        list_->scrollToItem(again);
    }

    QStringList silent;
    for (const auto& entry : entries_) {
        if (entry.state == State::notResponding) silent << entry.name;
    }
    QString status;
    // One message at a time, the most pressing first: a folder still being read, then one that
    // failed, then single entries that do not answer.
    if (reading_ && listingSilent_) {
        status = tr("This folder does not answer. It is left alone; choose another.");
    } else if (reading_) {
        status = tr("Reading\u2026");
    } else if (!readError_.isEmpty()) {
        status = tr("This folder cannot be read: %1.").arg(readError_);
    } else if (!silent.isEmpty()) {
        status = tr("Not responding: %1. It is left alone; the rest can be chosen as usual.")
                     .arg(silent.join(", "));
    }
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
    updateButtons();
}

// Gives null unless a settled entry is both current and selected, as an item can be current
// without being selected. The pointer leads into entries_ and holds only until that changes.
const FolderPicker::Entry* FolderPicker::selectedEntry() const {
    const auto* item = list_->currentItem();
    if (item == nullptr || !item->isSelected()) return nullptr;
    const auto name = item->data(kNameRole).toString();
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.name == name; });
    return entry != entries_.end() && entry->state == State::known ? &*entry : nullptr;
}

void FolderPicker::updateButtons() {
    const auto* entry = selectedEntry();
    // For a file something must be selected; a folder counts too, as choose() then opens it. For a
    // folder the open one will do without a selection, unless it could not be read.
    accept_->setEnabled(request_.file ? entry != nullptr : readError_.isEmpty() || entry);
}

void FolderPicker::activated(QListWidgetItem* item) {
    // Return in an empty list arrives here with no current item.
    if (item == nullptr) return;
    list_->setCurrentItem(item);
    const auto* entry = selectedEntry();
    if (entry == nullptr) return;
    if (entry->kind == Kind::folder) {
        // The path is complete before openFolder() clears entries_; entry must not be used after
        // this call.
        openFolder(folder_ / pathOf(entry->name));
    } else {
        choose();
    }
}

void FolderPicker::goUp() {
    if (folder_ == folder_.root_path() || !folder_.has_parent_path()) return;
    // Selects the folder just left: going up from /media/ipod marks "ipod" in /media. Set before
    // the opening, and kept until its listing has been shown.
    selectAfterListing_ = QString::fromStdString(folder_.filename().string());
    openFolder(folder_.parent_path());
}

void FolderPicker::pathEntered() {
    auto typed = path_->text().trimmed();
    if (typed.isEmpty()) return;
    // Only a bare "~" or one followed by a slash stands for the home folder; "~music" is taken as
    // an ordinary name.
    if (typed == "~" || typed.startsWith("~/"))
        typed.replace(0, 1, QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    auto path = pathOf(typed);
    // Taken from the folder shown, not from the process's working folder: "Music" typed in
    // /media/ipod opens /media/ipod/Music. Whether it exists shows only when the listing comes
    // back.
    if (path.is_relative()) path = folder_ / path;
    openFolder(path);
}

void FolderPicker::makeNewFolder() {
    // Asked without a loop of its own: the chooser goes on answering while the name is typed.
    auto* asking = new QInputDialog(this);
    asking->setObjectName("chooserNewFolderName");
    asking->setWindowTitle(tr("New Folder"));
    asking->setLabelText(tr("Name of the new folder:"));
    asking->setTextValue(tr("New Folder"));
    asking->setAttribute(Qt::WA_DeleteOnClose);
    // Sent only when the name is confirmed, so cancelling makes nothing.
    connect(asking, &QInputDialog::textValueSelected, this,
            [this](const QString& typed) { makeFolderNamed(typed.trimmed()); });
    asking->open();
}

void FolderPicker::makeFolderNamed(const QString& name) {
    if (name.isEmpty()) return;
    status_->setText(tr("Making \u201C%1\u201D\u2026").arg(name));
    status_->setVisible(true);
    // Made on a thread as well, since the disk may hang. The parent is copied because folder_ can
    // change meanwhile.
    runAside([mailbox = mailbox_, parent = folder_, name] {
        const auto refused = folders::makeFolder(parent, name.toStdString());
        mailbox->post([parent, name, refused](FolderPicker& picker) {
            // The person has moved to another folder: neither the message nor a reopening belongs
            // there.
            if (picker.folder_ != parent) return;
            if (refused) {
                picker.status_->setText(
                    tr("The folder was not made: %1").arg(QString::fromStdString(*refused)));
                picker.status_->setVisible(true);
                return;
            }
            // Reads the folder again so that the new one is listed, and has it selected, ready to
            // be chosen.
            picker.selectAfterListing_ = name;
            picker.openFolder(parent);
        });
    });
}

// Sets chosen_ just before accepting, so the ways out that return early leave it alone. A selected
// folder is opened where a file is asked for, and is itself the answer where a folder is.
void FolderPicker::choose() {
    const auto* entry = selectedEntry();
    if (request_.file) {
        if (entry == nullptr) return;
        if (entry->kind == Kind::folder) {
            openFolder(folder_ / pathOf(entry->name));
            return;
        }
        chosen_ = folder_ / pathOf(entry->name);
    } else {
        if (entry != nullptr && entry->kind != Kind::folder) return;
        // A selected subfolder goes before the open folder: with "Backup" selected in /home the
        // choice is /home/Backup, with nothing selected it is /home.
        chosen_ = entry != nullptr ? folder_ / pathOf(entry->name) : folder_;
    }
    accept();
}

// Watches the location field and the list. Returning true ends the key press here; every other
// event takes QDialog's usual course.
bool FolderPicker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Return opens what it is on; it does not also press the dialog's button.
    if (watched == list_ && enter) {
        activated(list_->currentItem());
        return true;
    }
    if (watched == list_ && key->key() == Qt::Key_Backspace) {
        goUp();
        return true;
    }
    if (watched == path_ && enter) {
        pathEntered();
        // Moves the focus to the list, so the keyboard can go on in the folder just opened.
        list_->setFocus();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace lumenor::ui
