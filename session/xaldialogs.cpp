#include "xaldialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QPushButton>

QWidget* XalQtDialogs::owner(QWidget* parent)
{
    // A widget that is not shown (the session is one) would put the dialog at the screen's
    // corner: the dialog goes over the window the user works in.
    if (parent != nullptr && parent->window()->isVisible())
        return parent->window();
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && qobject_cast<QMainWindow*>(top) != nullptr)
            return top;
    return nullptr;
}

QString XalQtDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter)
{
    return QFileDialog::getSaveFileName(owner(parent), caption, dir, filter);
}

QString XalQtDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter)
{
    return QFileDialog::getOpenFileName(owner(parent), caption, dir, filter);
}

QString XalQtDialogs::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(owner(parent), caption, dir, QFileDialog::ShowDirsOnly);
}

QStringList XalQtDialogs::getOpenPaths(QWidget* parent, const QString& title, const QString& dir, bool filesOnly,
                                       const QString& filter)
{
    QFileDialog dialog(owner(parent), QString(), dir);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setOption(QFileDialog::ReadOnly, true);
    if (filesOnly) {
        dialog.setFileMode(QFileDialog::ExistingFiles);
        if (!filter.isEmpty())
            dialog.setNameFilter(filter);
    } else {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    }
    dialog.setWindowTitle(title);
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}

QMessageBox::StandardButton XalQtDialogs::warning(QWidget* parent, const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::warning(owner(parent), title, text, buttons, defaultButton);
}

QMessageBox::StandardButton XalQtDialogs::critical(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons)
{
    return QMessageBox::critical(owner(parent), title, text, buttons);
}

QMessageBox::StandardButton XalQtDialogs::question(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::question(owner(parent), title, text, buttons, defaultButton);
}

QMessageBox::StandardButton XalQtDialogs::information(QWidget* parent, const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons)
{
    return QMessageBox::information(owner(parent), title, text, buttons);
}

void XalQtDialogs::about(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::about(owner(parent), title, text);
}

bool XalQtDialogs::confirm(QWidget* parent, const QString& title, const QString& text, const QString& acceptText)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, owner(parent));
    QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == accept;
}
