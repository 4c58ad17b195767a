#pragma once
// Helpers of the shell's tests: settings files, a main window that does not quit the test, built
// with scripted dialogs in a folder where the kernel starts, menu entries by caption, folder copies.

#include "fancytabbar.h"
#include "fancytabwidget.h"
#include "mainwindow.h"

#include "session/sessiontestutil.h"

#include <QAction>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPair>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

namespace xalshelltest {

// A settings.xml holding these settings, in this order.
inline QByteArray settingsWith(const QList<QPair<QString, QString>>& settings)
{
    QByteArray xml = "<?xml version='1.0'?><appSettings>";
    for (const auto& s : settings)
        xml += "<setting id=\"" + s.first.toUtf8() + "\">" + s.second.toUtf8() + "</setting>";
    return xml + "</appSettings>";
}

// Counts its requests to quit instead of quitting, unless told to quit for real.
class TestWindow : public MainWindow
{
public:
    using MainWindow::MainWindow;
    int quits = 0;
    bool quitForReal = false;

protected:
    void quitApplication() override
    {
        ++quits;
        if (quitForReal)
            MainWindow::quitApplication();
    }
};

// The entry of the menu bar's menu with that caption, or null.
inline QAction* menuEntry(QMainWindow& window, const QString& menu, const QString& entry)
{
    for (QAction* m : window.menuBar()->actions()) {
        if (m->text() != menu || !m->menu())
            continue;
        for (QAction* a : m->menu()->actions())
            if (a->text() == entry)
                return a;
    }
    return nullptr;
}

// Copies a folder tree.
inline void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copyTree(entry.absoluteFilePath(), to + "/" + entry.fileName());
        else
            QVERIFY(QFile::copy(entry.absoluteFilePath(), to + "/" + entry.fileName()));
    }
}

// A window built in the current folder with scripted dialogs; the welcome dialog, when due,
// shows without blocking unless `modal`.
struct WindowUnderTest
{
    xalsessiontest::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<TestWindow> window;

    explicit WindowUnderTest(bool modal = false, std::function<std::string(XalSession&)> startKernel = {})
    {
        MainWindowOptions options;
        options.startKernel = std::move(startKernel);
        auto scripted = std::make_unique<xalsessiontest::ScriptedDialogs>();
        dialogs = scripted.get();
        options.dialogs = std::move(scripted);
        options.welcomeModal = modal;
        window = std::make_unique<TestWindow>(nullptr, std::move(options));
    }
    TestWindow* operator->() const { return window.get(); }
    Core::Internal::FancyTabWidget* tabs() const { return window->getTabWidget(); }
    QString currentTabId() const
    {
        return tabs()->getTabBar()->tab(tabs()->currentIndex()).id;
    }
};

// A folder where the kernel starts with the reference plug-ins.
struct StartFolder : xalsessiontest::SessionTestFolder
{
    StartFolder()
    {
        linkReferencePlugins();
        copyReferenceInfo();
        copyTree(xalsessiontest::runFolder() + "/images", file("images"));
    }
};

} // namespace xalshelltest
