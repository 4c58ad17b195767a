#pragma once
// The one seam through which the interface asks the user something modally: file and folder
// choosers and message boxes. The session owns one (Qt's own dialogs by default); tests install a
// scripted one so that every slot runs headless. GUI thread only.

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

    // The window a dialog asked with `parent` opens over, centred: the parent's window when it
    // is shown, else the open modal dialog, the active window or the shown main window; null when
    // no window is shown.
    static QWidget* owner(QWidget* parent);
};
