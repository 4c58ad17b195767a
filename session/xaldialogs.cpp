/*
 * Wraps Qt's file dialogs and message boxes so that each one opens over the window the user works
 * in, found by owner. XalDialogs::withDetails appends the details to the text and goes through its
 * own critical, question, information or warning calls. XalQtDialogs::withDetails instead shows
 * the details in the box's expandable area, as plain text. imageBoxText groups lines by image
 * label, names only the first images in the text and moves every line into the details when any
 * were left out or cut. showImageBox passes that result to the dialogs' withDetails.
 */
#include "xaldialogs.h"

#include <algorithm>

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
    // Otherwise an open modal dialog, then the active window, then the first visible main window;
    // nullptr leaves the dialog without a parent.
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
    // A dialog object rather than the static call, so that the file mode, the view and the
    // read-only option can be set.
    QFileDialog dialog(owner(parent), QString(), dir);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setOption(QFileDialog::ReadOnly, true);
    if (filesOnly) {
        dialog.setFileMode(QFileDialog::ExistingFiles);
        if (!filter.isEmpty())
            dialog.setNameFilter(filter);
    } else {
        // In Directory mode the user picks a folder rather than files, so any filter is not
        // applied.
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    }
    dialog.setWindowTitle(title);
    // Cancelling gives an empty list.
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
    // The box has no standard buttons, so the custom accept button can carry the caller's text.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, owner(parent));
    QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so neither Enter nor Escape accepts.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Escape or closing the window counts as Cancel, so only a click on the accept button returns
    // true.
    return box.clickedButton() == accept;
}

QMessageBox::StandardButton XalDialogs::withDetails(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                    const QString& text, const QString& details,
                                                    QMessageBox::StandardButtons buttons)
{
    // These calls have no details area, so the details follow the text after a blank line.
    const QString all = details.isEmpty() ? text : text + QStringLiteral("\n\n") + details;
    switch (icon) {
    case QMessageBox::Critical:
        return critical(parent, title, all, buttons);
    case QMessageBox::Question:
        // NoButton as the default lets Qt choose one.
        return question(parent, title, all, buttons, QMessageBox::NoButton);
    case QMessageBox::Information:
    case QMessageBox::NoIcon:
        return information(parent, title, all, buttons);
    // Warning, and any icon value the switch does not name, ends in warning below.
    case QMessageBox::Warning:
        break;
    }
    return warning(parent, title, all, buttons, QMessageBox::NoButton);
}

QMessageBox::StandardButton XalQtDialogs::withDetails(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                      const QString& text, const QString& details,
                                                      QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, owner(parent));
    // Names of files may hold what reads as markup.
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
    // When no standard button was clicked, NoButton comes back and is mapped to Cancel.
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    return pressed != QMessageBox::NoButton ? pressed : QMessageBox::Cancel;
}

namespace {
// A line of a box's text longer than this is cut there: it would wrap into many rows.
constexpr int kLongestLineInBox = 200;

// Gives "1 more image" for one, and "%1 more images" with the count for any other number.
QString imagesText(int count)
{
    return count == 1 ? QStringLiteral("1 more image") : QStringLiteral("%1 more images").arg(count);
}
} // namespace

XalImageBoxText imageBoxText(const QString& text, std::vector<XalImageLine> lines)
{
    // The stable sort puts each label's lines together and keeps them in the caller's order within
    // each label.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const XalImageLine& a, const XalImageLine& b) { return a.label < b.label; });
    QStringList all;
    QStringList shown;
    int images = 0;       // so far, each label once (the lines of an image are together now)
    int imagesShown = 0;  // of which a line is in the text
    bool cut = false;     // a line of the text is cut short
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line with no text shows its label instead.
        const QString whole = lines[i].line.isEmpty() ? lines[i].label : lines[i].line;
        all << whole;
        if (i == 0 || lines[i].label != lines[i - 1].label)
            ++images;
        // The first images' lines, but never more lines than images named: one image may have many.
        if (images > kImagesNamedInBox || shown.size() >= kImagesNamedInBox)
            continue;
        // A 250-character line becomes its first 199 characters plus an ellipsis: 200 in all.
        const bool tooLong = whole.size() > kLongestLineInBox;
        cut = cut || tooLong;
        shown << (tooLong ? whole.left(kLongestLineInBox - 1) + QChar(0x2026) : whole);
        // The number of images counted so far, all of them with a line in the text.
        imagesShown = images;
    }
    XalImageBoxText box;
    box.text = text;
    if (!shown.isEmpty())
        box.text += QStringLiteral("\n\n") + shown.join(QLatin1Char('\n'));
    // If kImagesNamedInBox were 3 and five labels came with one line each, three are named and the
    // text ends "... and 2 more images: the details list all 5."
    if (imagesShown < images)
        box.text += QStringLiteral("\n... and %1: the details list all %2.").arg(imagesText(images - imagesShown)).arg(images);
    else if (shown.size() < all.size() || cut)
        box.text += QStringLiteral("\n... the details list every line in full.");
    else
        return box;
    box.details = all.join(QLatin1Char('\n'));
    return box;
}

QMessageBox::StandardButton showImageBox(XalDialogs& dialogs, QWidget* parent, QMessageBox::Icon icon,
                                         const QString& title, const QString& text, std::vector<XalImageLine> lines,
                                         QMessageBox::StandardButtons buttons)
{
    // The lines are moved in because imageBoxText sorts its own copy.
    const XalImageBoxText box = imageBoxText(text, std::move(lines));
    return dialogs.withDetails(parent, icon, title, box.text, box.details, buttons);
}
