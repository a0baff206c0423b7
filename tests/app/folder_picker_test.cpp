// The folder chooser over real folders: what it lists and how it is chosen from, New Folder, and a
// stalled mount beside the folder shown (the tests' FUSE file system, as root).
#include "app/ui/folder_picker.hpp"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/faulty_mount.hpp"
#include "tests/support/mount_guards.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/sample_ipod.hpp"

using namespace lumenor;
using namespace lumenor::testing;
using lumenor::ui::FolderPicker;

namespace {

void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

template <class T>
T* part(const FolderPicker& picker, const char* name) {
    auto* found = picker.findChild<T*>(name);
    if (found == nullptr) qFatal("no %s in the chooser", name);
    return found;
}

// The list's rows as shown.
QStringList rows(const FolderPicker& picker) {
    QStringList texts;
    const auto* list = part<QListWidget>(picker, "chooserEntries");
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// The row the keyboard is on; empty when there is none (while a folder is read again).
QString current(const FolderPicker& picker) {
    const auto* item = part<QListWidget>(picker, "chooserEntries")->currentItem();
    return item != nullptr ? item->text() : QString();
}

bool reading(const FolderPicker& picker) {
    return part<QLabel>(picker, "chooserStatus")->text() == "Reading\u2026";
}

void select(FolderPicker& picker, const QString& text) {
    auto* list = part<QListWidget>(picker, "chooserEntries");
    const auto found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(text));
    list->setCurrentItem(found.front());
}

void press(FolderPicker& picker, Qt::Key key) {
    QTest::keyClick(part<QListWidget>(picker, "chooserEntries"), key);
}

FolderChooser::Request folderRequest(const std::filesystem::path& start) {
    return {"Choose Folder", "Choose the folder that will receive rescued files.", true, start};
}

// Answers the New Folder question with name.
void answerNewFolder(FolderPicker& picker, const QString& name) {
    part<QPushButton>(picker, "chooserNewFolder")->click();
    auto* asking = part<QInputDialog>(picker, "chooserNewFolderName");
    QTRY_VERIFY_WITH_TIMEOUT(asking->isVisible(), 30000);
    asking->setTextValue(name);
    asking->accept();
}

}  // namespace

class FolderPickerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Folders first in a natural order, files only when a file is asked for and among those the
    // filter names, hidden names and broken links left out, links followed.
    void listsWhatCanBeChosen() {
        TempFolder folder;
        for (const char* name : {"b10", "B2", "a", ".hidden"})
            std::filesystem::create_directory(folder.path() / name);
        touch(folder.path() / "disk.IMG");
        touch(folder.path() / "notes.txt");
        std::filesystem::create_directory_symlink(folder.path() / "a", folder.path() / "link");
        std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "broken");

        FolderPicker folders(folderRequest(folder.path()));
        QTRY_COMPARE_WITH_TIMEOUT(rows(folders), QStringList({"a", "B2", "b10", "link"}), 30000);
        QVERIFY(!reading(folders));

        FolderChooser::Request request{
            "Open", "", false, folder.path(), true, {"Disk images (*.img *.dd)", "All files (*)"}};
        FolderPicker files(request);
        QTRY_COMPARE_WITH_TIMEOUT(rows(files), QStringList({"a", "B2", "b10", "link", "disk.IMG"}),
                                  30000);
        part<QComboBox>(files, "chooserFilter")->setCurrentIndex(1);
        QCOMPARE(rows(files), QStringList({"a", "B2", "b10", "link", "disk.IMG", "notes.txt"}));
    }

    // Return enters a folder, Backspace goes back to the one it came from; Choose takes the
    // selected folder, or the folder shown when none is; a file is chosen from its row or typed.
    void choosesByKeyboardAndButton() {
        TempFolder folder;
        for (const char* name : {"Alpha", "Beta"})
            std::filesystem::create_directory(folder.path() / name);
        touch(folder.path() / "Alpha" / "ipod.img");

        FolderPicker picker(folderRequest(folder.path()));
        QTRY_COMPARE_WITH_TIMEOUT(rows(picker), QStringList({"Alpha", "Beta"}), 30000);
        select(picker, "Alpha");
        press(picker, Qt::Key_Return);
        QCOMPARE(picker.folder(), folder.path() / "Alpha");
        QTRY_VERIFY_WITH_TIMEOUT(!reading(picker), 30000);
        QVERIFY(rows(picker).isEmpty());  // the image is a file; folders are asked for
        press(picker, Qt::Key_Backspace);
        QTRY_COMPARE_WITH_TIMEOUT(rows(picker), QStringList({"Alpha", "Beta"}), 30000);
        QCOMPARE(current(picker), QString("Alpha"));
        select(picker, "Beta");
        part<QPushButton>(picker, "chooserAccept")->click();
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QCOMPARE(picker.chosen(), std::optional(folder.path() / "Beta"));

        FolderPicker shown(folderRequest(folder.path() / "Alpha"));
        QTRY_VERIFY_WITH_TIMEOUT(!reading(shown), 30000);
        part<QPushButton>(shown, "chooserAccept")->click();
        QCOMPARE(shown.chosen(), std::optional(folder.path() / "Alpha"));

        // A single click on an entry is enough: the accept button takes it.
        FolderPicker clicked(folderRequest(folder.path()));
        clicked.show();
        QTRY_COMPARE_WITH_TIMEOUT(rows(clicked), QStringList({"Alpha", "Beta"}), 30000);
        auto* entries = part<QListWidget>(clicked, "chooserEntries");
        auto* beta = entries->findItems("Beta", Qt::MatchExactly).front();
        QTest::mouseClick(entries->viewport(), Qt::LeftButton, {},
                          entries->visualItemRect(beta).center());
        QVERIFY(part<QPushButton>(clicked, "chooserAccept")->isEnabled());
        part<QPushButton>(clicked, "chooserAccept")->click();
        QCOMPARE(clicked.chosen(), std::optional(folder.path() / "Beta"));

        FolderChooser::Request request{
            "Open", "", false, folder.path() / "Alpha", true, {"Disk images (*.img)"}};
        FolderPicker file(request);
        QTRY_COMPARE_WITH_TIMEOUT(rows(file), QStringList({"ipod.img"}), 30000);
        // A file too: one click, then Open.
        auto* files = part<QListWidget>(file, "chooserEntries");
        file.show();
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                          files->visualItemRect(files->item(0)).center());
        QVERIFY(part<QPushButton>(file, "chooserAccept")->isEnabled());
        select(file, "ipod.img");
        press(file, Qt::Key_Return);
        QCOMPARE(file.chosen(), std::optional(folder.path() / "Alpha" / "ipod.img"));

        FolderPicker typed(request);
        auto* location = part<QLineEdit>(typed, "chooserPath");
        location->setText(QString::fromStdString((folder.path() / "Alpha" / "ipod.img").string()));
        QTest::keyClick(location, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(typed.result(), int(QDialog::Accepted), 30000);
        QCOMPARE(typed.chosen(), std::optional(folder.path() / "Alpha" / "ipod.img"));
    }

    // New Folder makes the folder and selects it; a name that is taken is refused in words.
    void makesANewFolder() {
        TempFolder folder;
        std::filesystem::create_directory(folder.path() / "Taken");
        FolderPicker picker(folderRequest(folder.path()));
        picker.show();
        QTRY_VERIFY_WITH_TIMEOUT(!reading(picker), 30000);
        answerNewFolder(picker, "Rescued Music");
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::is_directory(folder.path() / "Rescued Music"),
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(current(picker), QString("Rescued Music"), 30000);
        answerNewFolder(picker, "Taken");
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(picker, "chooserStatus")->text(),
                                  QString("The folder was not made: \u201CTaken\u201D already "
                                          "exists."),
                                  30000);
    }

    // New Folder inside a mounted iPod is refused: nothing is written to the device.
    void makesNoFolderOnAnIPod() {
        TempFolder ipod, mounts;
        sample::writeSampleIPod(ipod.path(), {});
        const auto point = mounts.path() / "IPOD";
        std::filesystem::create_directory(point);
        if (::mount(ipod.path().c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("mounting is not permitted here");
        const UnmountedAtEnd unmount{point};

        FolderPicker picker(folderRequest(point));
        picker.show();
        QTRY_VERIFY_WITH_TIMEOUT(!reading(picker), 30000);
        answerNewFolder(picker, "Backup");
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(picker, "chooserStatus")->text(),
                                  QString("The folder was not made: Nothing is written to the "
                                          "iPod: choose a folder on another disk."),
                                  30000);
        QVERIFY(!std::filesystem::exists(ipod.path() / "Backup"));
    }

    // A stalled mount beside the folder shown: listed as not responding and left alone, while
    // everything else lists, is chosen, and the chooser closes, all with the mount still stalled.
    void aStalledMountStopsNothing() {
#ifndef LUMENOR_FAULTY_FS_PATH
        QSKIP("the tests' FUSE file system is not built here (no libfuse3)");
#else
        if (::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("/dev/fuse is not available here");
        TempFolder shown, served, control;
        for (const char* name : {"Music", "Videos"})
            std::filesystem::create_directory(shown.path() / name);
        const auto stall = control.path() / "stall";
        const auto waiting = control.path() / "stall.waiting";
        struct Unstalled {  // at the end, so that the stalled calls and the file system finish
            std::filesystem::path stall;
            ~Unstalled() { std::filesystem::remove(stall); }
        };
        FaultyMount share(served.path(), shown.path() / "Share", {"--stall", stall.string()});
        const Unstalled unstall{stall};
        QVERIFY2(share.mounted(), share.whyNot().c_str());
        touch(stall);
        // The wait for an answer ends when the test says, not after a time that a loaded machine
        // may overrun.
        std::vector<std::pair<QPointer<QObject>, std::function<void()> > > deadlines;
        FolderPicker::setAnswerDeadline(
            [&deadlines](QObject* context, std::function<void()> expire) {
                deadlines.emplace_back(context, std::move(expire));
            });
        struct Restored {
            ~Restored() { FolderPicker::setAnswerDeadline({}); }
        } restored;
        auto expireDeadlines = [&deadlines] {
            QTRY_VERIFY_WITH_TIMEOUT(!deadlines.empty(), 30000);
            for (auto& [context, expire] : std::exchange(deadlines, {})) {
                if (context) expire();
            }
        };

        {
            FolderPicker picker(folderRequest(shown.path()));
            picker.show();
            QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(waiting), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(rows(picker), QStringList({"Music", "Share", "Videos"}),
                                      30000);
            expireDeadlines();
            QCOMPARE(rows(picker), QStringList({"Music", "Share \u2014 not responding", "Videos"}));
            QVERIFY(
                part<QLabel>(picker, "chooserStatus")->text().startsWith("Not responding: Share."));
            // Not to be chosen while it does not answer.
            auto* list = part<QListWidget>(picker, "chooserEntries");
            QVERIFY(!(list->item(1)->flags() & Qt::ItemIsSelectable));
            select(picker, "Videos");
            part<QPushButton>(picker, "chooserAccept")->click();
            QCOMPARE(picker.chosen(), std::optional(shown.path() / "Videos"));
        }
        {
            // Opened again, the stalled share is not looked at a second time.
            FolderPicker picker(folderRequest(shown.path()));
            QTRY_COMPARE_WITH_TIMEOUT(rows(picker), QStringList({"Music", "Share", "Videos"}),
                                      30000);
            expireDeadlines();
            QCOMPARE(rows(picker), QStringList({"Music", "Share \u2014 not responding", "Videos"}));
            picker.reject();
        }
        {
            // The share itself typed as the location: said not to answer, not read for ever.
            FolderPicker picker(folderRequest(shown.path()));
            part<QLineEdit>(picker, "chooserPath")
                ->setText(QString::fromStdString((shown.path() / "Share").string()));
            QTest::keyClick(part<QLineEdit>(picker, "chooserPath"), Qt::Key_Return);
            auto* status = part<QLabel>(picker, "chooserStatus");
            QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Reading\u2026"), 30000);
            expireDeadlines();
            QCOMPARE(status->text(),
                     QString("This folder does not answer. It is left alone; choose another."));
            picker.reject();
        }
        // The choosers are gone, and the look at the share still waits on it.
        QVERIFY(std::filesystem::exists(waiting));
#endif
    }
};

QTEST_MAIN(FolderPickerTest)
#include "folder_picker_test.moc"
