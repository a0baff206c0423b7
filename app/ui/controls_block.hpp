// The controls both layouts share: the connected iPods, the volume, the model, the destination,
// "Read Catalog", the read error and the ways forward when the database cannot be read. Each part
// follows the session values it shows.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "app/model/rescue_session.hpp"

class QLabel;
class QPushButton;
class QBoxLayout;
class QVBoxLayout;

namespace lumenor::ui {

class FolderRow;
class ModelChooser;

class ControlsBlock : public QWidget {
    Q_OBJECT
public:
    ControlsBlock(RescueSession& session, const QString& prefix);

    void refresh();
    // The ways forward after a failed read, for a scroll area to bring into view.
    QWidget* recovery() const { return recovery_; }

    // Puts the list of connected iPods at the top of beside (a column the page keeps next to
    // these controls where it has the width), or back at the end of the controls when null.
    void placeConnectedList(QBoxLayout* beside);

private:
    // One button per mounted iPod; rebuilt only when the iPods mounted change.
    void refreshMounted();

    RescueSession& session_;
    QWidget* mounted_;
    QVBoxLayout* mountedList_;
    std::vector<QPushButton*> mountedButtons_;
    std::vector<std::string> shownRoots_;
    QLabel* evidence_;
    QLabel* volumeProblem_;
    QVBoxLayout* column_ = nullptr;
    FolderRow* volume_;
    FolderRow* destination_;
    ModelChooser* models_;
    QWidget* learnMore_;
    QLabel* choiceNote_;
    QPushButton* read_;
    QLabel* error_;
    QPushButton* details_;
    QLabel* detail_;
    // The ways forward when no catalog can be read, with what happened in plain words.
    QWidget* recovery_;
    QLabel* recoveryText_;
    QPushButton* readDamaged_;
    QPushButton* readFromFiles_;
};

}  // namespace lumenor::ui
