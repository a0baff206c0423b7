// The folder (or file) chooser. It reads every folder aside from the window, and a volume mounted
// in the folder shown is looked at on its own: a stalled network share or a hung disk beside the
// folder the user wants is listed as not responding and left alone, and the chooser still lists,
// answers and closes at once. New Folder never writes on an iPod.
#pragma once

#include <QDialog>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/folder_chooser.hpp"
#include "app/model/folders.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

namespace lumenor::ui {

class FolderPicker : public QDialog {
    Q_OBJECT
public:
    // How long a mounted volume may take to answer before it is shown as not responding.
    static constexpr int kAnswerWaitMs = 1500;
    // How a listing gives up on the volumes that have not answered: kAnswerWaitMs later on the
    // event loop, unless a test sets a deadline of its own, which is handed each expiry to call
    // when the test likes (with context still there); an empty one puts the event loop's back.
    using AnswerDeadline = std::function<void(QObject* context, std::function<void()> expire)>;
    static void setAnswerDeadline(AnswerDeadline deadline);

    FolderPicker(const FolderChooser::Request& request, QWidget* parent = nullptr);
    ~FolderPicker() override;

    // The folder (or file) chosen; set once the dialog is accepted.
    const std::optional<std::filesystem::path>& chosen() const { return chosen_; }
    // The folder shown, and showing another (read aside; the list says "Reading…" meanwhile).
    const std::filesystem::path& folder() const { return folder_; }
    void openFolder(const std::filesystem::path& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Mailbox;
    enum class State { pending, notResponding, known };
    struct Entry {
        QString name;
        folders::Entry::Kind kind = folders::Entry::Kind::unresolved;
        State state = State::known;
    };

    void showListing(std::uint64_t generation, const folders::Listing& listing);
    void resolve(std::uint64_t generation, const std::vector<QString>& names, bool oneByOne);
    void resolved(std::uint64_t generation, const QString& name,
                  std::optional<folders::Entry::Kind> kind);
    void markNotResponding(std::uint64_t generation);
    void rebuildList();
    // Whether the list shows entry, files only when asked for and matching the filter's patterns.
    bool shows(const Entry& entry, const std::vector<QRegularExpression>& patterns) const;
    void activated(QListWidgetItem* item);
    void goUp();
    void pathEntered();
    void makeNewFolder();
    void makeFolderNamed(const QString& name);
    void updateButtons();
    void choose();
    const Entry* selectedEntry() const;

    FolderChooser::Request request_;
    std::filesystem::path folder_;
    std::uint64_t generation_ = 0;
    bool reading_ = false;
    // The folder itself has not answered within the wait: said so, and left alone.
    bool listingSilent_ = false;
    bool rebuildDue_ = false;
    QString readError_;
    QString selectAfterListing_;
    std::vector<Entry> entries_;
    std::optional<std::filesystem::path> chosen_;
    std::shared_ptr<Mailbox> mailbox_;

    QToolButton* up_ = nullptr;
    QLineEdit* path_ = nullptr;
    QPushButton* newFolder_ = nullptr;
    QListWidget* places_ = nullptr;
    QListWidget* list_ = nullptr;
    QComboBox* filter_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* accept_ = nullptr;
};

}  // namespace lumenor::ui
