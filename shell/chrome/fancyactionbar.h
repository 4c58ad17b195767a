#pragma once
// A centred column of skinned tool buttons under the side bar's tabs; it paints no background.

#include <QWidget>

class QAction;
class QMenu;
class QVBoxLayout;

namespace Core {
namespace Internal {

class FancyActionBar : public QWidget
{
    Q_OBJECT
public:
    explicit FancyActionBar(QWidget* parent = nullptr);

    // A new button for action at index; with a menu it pops up after a press-and-hold.
    void insertAction(int index, QAction* action, QMenu* menu = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* actionsLayout;
};

} // namespace Internal
} // namespace Core
