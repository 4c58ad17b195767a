/*
 * Catches any exception that escapes event delivery and reports it in a warning box through the
 * current dialogs, so the event loop keeps running.
 */
#include "myapp.h"

#include "oxerror.h"
#include "xaldialogs.h"
#include "xalstrings.h"

#include <string>

MyApp::MyApp(int& argc, char** argv)
    : QApplication(argc, argv)
    , ownDialogs(new XalQtDialogs)
    , dialogs(ownDialogs)
{
}

MyApp::~MyApp()
{
    delete ownDialogs;
}

void MyApp::setDialogs(XalDialogs* replacement)
{
    // A null replacement restores the own dialogs, so dialogs is never null.
    dialogs = replacement ? replacement : ownDialogs;
}

bool MyApp::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::string& text) {
        dialogs->warning(nullptr, tr("An error occurred"), fromKernel(text), QMessageBox::Ok, QMessageBox::NoButton);
    } catch (...) {
        // Kernel errors and texts thrown by plug-ins read like a thrown string.
        std::string text;
        if (Orvex::currentErrorText(text))
            dialogs->warning(nullptr, tr("An error occurred"), fromKernel(text), QMessageBox::Ok,
                             QMessageBox::NoButton);
        else
            dialogs->warning(nullptr, tr("An unexpected error occurred"), tr("This is likely a bug."),
                             QMessageBox::Ok, QMessageBox::NoButton);
    }
    // Reached only after a caught exception; the event counts as not handled.
    return false;
}
