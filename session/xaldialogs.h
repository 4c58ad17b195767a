#pragma once
// The one seam through which the interface asks the user something modally: file and folder
// choosers and message boxes. The session owns one (Qt's own dialogs by default); tests install a
// scripted one so that every slot runs headless. GUI thread only.

#include <vector>

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

class XalDialogs
{
public:
    virtual ~XalDialogs() = default;

    // File and folder choosers: an empty (null) string or list means "cancelled".
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
    // Several existing files (filesOnly) or one existing folder (!filesOnly), read-only, detail
    // view, starting in `dir`; files are offered by `filter` ("Images (*.jpg *.png);;All files
    // (*)"; empty: all files).
    virtual QStringList getOpenPaths(QWidget* parent, const QString& title, const QString& dir, bool filesOnly,
                                     const QString& filter) = 0;

    // Message boxes: the button the user pressed.
    virtual QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;
    virtual QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok) = 0;
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok | QMessageBox::Cancel,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;
    virtual QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok) = 0;
    virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning that asks before something is done: a button `acceptText` and "Cancel" (the
    // default). True when the user chose `acceptText`. Without an own box this asks with Ok/Cancel.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& acceptText)
    {
        (void)acceptText;
        return question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
               QMessageBox::Ok;
    }
    // A message box of `icon`'s kind with `details` the user can open below `text` (a scrolling
    // field of a few lines), so that the box keeps its size however long the details are. Without
    // an own box this shows the details after the text in the box of that kind.
    virtual QMessageBox::StandardButton withDetails(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                    const QString& text, const QString& details,
                                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
};

// Qt's modal dialogs.
class XalQtDialogs : public XalDialogs
{
public:
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    QStringList getOpenPaths(QWidget* parent, const QString& title, const QString& dir, bool filesOnly,
                             const QString& filter) override;
    QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) override;
    QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) override;
    QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons) override;
    void about(QWidget* parent, const QString& title, const QString& text) override;
    bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& acceptText) override;
    QMessageBox::StandardButton withDetails(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, const QString& details,
                                            QMessageBox::StandardButtons buttons) override;

    // The window a dialog asked with `parent` opens over, centred: the parent's window when it
    // is shown, else the open modal dialog, the active window or the shown main window; null when
    // no window is shown.
    static QWidget* owner(QWidget* parent);
};

// ---- boxes that name images ----------------------------------------------------------------------
// However many images a box names, it says how many, names the first kImagesNamedInBox of them in
// the order of their labels and keeps every one in its details: it never grows taller than the
// screen, and its buttons stay in view.

constexpr int kImagesNamedInBox = 10;

// A line of such a box: the image's label (OxHelper::imageLabels), by which the lines are ordered,
// and the line itself (the label alone when empty). An image may have several lines.
struct XalImageLine
{
    QString label;
    QString line;
};

struct XalImageBoxText
{
    QString text;    // `text` of imageBoxText, then the lines of the first images
    QString details; // every line; empty when the text holds them all
};

// The box's text: `text` (what happened to the images, with how many), then the lines of the
// first kImagesNamedInBox images in label order (each image's lines in the order given) and, when
// there are more, how many more the details name. A line too long for the box is cut there (it
// stays whole in the details).
XalImageBoxText imageBoxText(const QString& text, std::vector<XalImageLine> lines);

// Shows that box through `dialogs`; the button pressed.
QMessageBox::StandardButton showImageBox(XalDialogs& dialogs, QWidget* parent, QMessageBox::Icon icon,
                                         const QString& title, const QString& text,
                                         std::vector<XalImageLine> lines,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok);
