#pragma once

#include "models/FavoriteFolder.h"

#include <QAbstractButton>

#include <functional>

class HomeCardStyle;
class HomeTextLabel;

// A favourite folder on the home page: the whole card, margin included, is
// one button that hands the favourite on. The folder is not checked: a
// favourite that no longer exists keeps its card.
class HomeFavoriteCard : public QAbstractButton
{
    Q_OBJECT
public:
    HomeFavoriteCard(const FavoriteFolder &favorite, std::function<void()> action, QWidget *parent = nullptr);

    FavoriteFolder favorite() const { return m_favorite; }
    HomeCardStyle *cardStyle() const { return m_style; }
    HomeTextLabel *nameLabel() const { return m_name; }
    HomeTextLabel *pathLabel() const { return m_path; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FavoriteFolder m_favorite;
    HomeCardStyle *m_style;
    HomeTextLabel *m_name;
    HomeTextLabel *m_path;
};
