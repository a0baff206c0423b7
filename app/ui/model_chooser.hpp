// The model choice: one list grouped by family (iPod, iPod classic, iPod mini, iPod nano, iPod
// shuffle), each model with its picture and its full name, the models not verified on hardware
// marked with "*". Family headings cannot be chosen. The chosen name wraps instead of being cut
// short when the control is narrow.
#pragma once

#include <QComboBox>

#include <functional>
#include <optional>
#include <string>

namespace lumenor::ui {

class ModelChooser : public QComboBox {
    Q_OBJECT
public:
    static constexpr int profileIDRole = Qt::UserRole + 1;

    explicit ModelChooser(std::function<void(const std::string&)> choose,
                          QWidget* parent = nullptr);

    // Shows the session's model; none shows the placeholder.
    void showProfile(const std::optional<std::string>& id);
    // The row of a model, -1 when it is not listed.
    int rowOf(const std::string& id) const;

    // Room for a name in two lines: a narrow column shows it whole, wrapped.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Only a chooser with the focus takes the wheel (one the pointer merely passes over while the
    // column scrolls is left alone), and only while the keyboard brought the focus to it (Tab):
    // never after a click on it, or its list opened and closed with Escape.
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::function<void(const std::string&)> choose_;
    bool wheelAllowed_ = false;
};

}  // namespace lumenor::ui
