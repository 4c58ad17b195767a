#pragma once
// The application object. An exception that escapes an event handler ends in notify, which tells
// the user in a warning box and lets the event loop go on.

#include <QApplication>

class XalDialogs;

class MyApp : public QApplication
{
public:
    MyApp(int& argc, char** argv);
    ~MyApp() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The boxes notify shows go through these dialogs (Qt's unless a test installs others; not
    // owned when installed).
    void setDialogs(XalDialogs* dialogs);

private:
    XalDialogs* ownDialogs;
    XalDialogs* dialogs;
};
