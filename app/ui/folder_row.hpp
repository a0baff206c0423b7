// A labelled folder row: label, folder name or placeholder, full path, and the button that
// chooses the folder.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace lumenor::ui {

class FolderRow : public QWidget {
    Q_OBJECT
public:
    FolderRow(const QString& label, QString placeholder, const QString& button,
              const QString& objectName, std::function<void()> action);

    void show(const std::optional<std::filesystem::path>& folder);
    // Whether its Choose button can be pressed.
    void setChoosable(bool choosable);
    QPushButton* button() const { return button_; }

private:
    QString placeholder_;
    QLabel* name_;
    QLabel* path_;
    QPushButton* button_;
};

}  // namespace lumenor::ui
