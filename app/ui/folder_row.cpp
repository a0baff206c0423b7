// A folder row.
#include "app/ui/folder_row.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/style.hpp"
#include "app/ui/texts.hpp"

namespace lumenor::ui {

using style::Text;

FolderRow::FolderRow(const QString& label, QString placeholder, const QString& button,
                     const QString& objectName, std::function<void()> action)
    : placeholder_(std::move(placeholder)) {
    setObjectName(objectName);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* heading = style::label(label, Text::caption, true, true);
    column->addWidget(heading);
    name_ = style::label(placeholder_, Text::callout);
    name_->setObjectName(objectName + "Name");
    // A long folder name is cut short on screen rather than widening the column; the full path
    // is below it.
    name_->setMinimumWidth(1);
    column->addWidget(name_);
    path_ = style::label("", Text::caption, false, true);
    path_->setObjectName(objectName + "Path");
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_->setWordWrap(true);
    column->addWidget(path_);
    button_ = new QPushButton(button);
    button_->setObjectName(objectName + "Button");
    button_->setAccessibleDescription(label);
    connect(button_, &QPushButton::clicked, this, [action] { action(); });
    column->addWidget(button_, 0, Qt::AlignLeft);
    column->addStretch();  // any height to spare goes below the row, not between its lines
}

void FolderRow::show(const std::optional<std::filesystem::path>& folder) {
    name_->setText(folder ? lastPathComponent(QString::fromStdString(folder->string()))
                          : placeholder_);
    path_->setVisible(folder.has_value());
    if (folder) path_->setText(QString::fromStdString(folder->string()));
}

void FolderRow::setChoosable(bool choosable) {
    button_->setEnabled(choosable);
}

}  // namespace lumenor::ui
