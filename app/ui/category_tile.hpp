// One category total (Music, Videos, Audiobooks, Podcasts, Playlists) with its accent bar when
// the category holds something.
#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;

namespace lumenor::ui {

class CategoryTile : public QWidget {
    Q_OBJECT
public:
    CategoryTile(const QString& symbol, const QString& title, const QString& objectName);

    void setValue(std::int64_t value);
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    QLabel* value_;
    bool highlighted_ = false;
};

}  // namespace lumenor::ui
