// The program: the application object, the style sheet, the main window (which starts the kernel
// and runs the welcome dialog), then the event loop. It runs in its working directory, which holds
// settings.xml, qss/, images/, info/, manual/ and the plug-ins in algorithms/.

#include "mainwindow.h"
#include "myapp.h"
#include "oxplibrarytrials.h"
#include "oxplogger.h"
#include "xalsession.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <clocale>
#include <iostream>

int main(int argc, char** argv)
{
    // The library check's process is forked first, while this is one thread with the libraries the
    // plug-ins build on loaded: the first trials of the start-up need no program started. Before it,
    // the standard descriptors are held (on /dev/null where the program was started with one
    // closed), so that nothing opened later takes their numbers.
    Orvex::Kernel::LibraryTrials::startEarly();
    MyApp app(argc, argv);
    // Numbers in files and in the kernel use the C notation, whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    QFile styleSheet(QStringLiteral("qss/default.qss"));
    styleSheet.open(QFile::ReadOnly); // a missing file gives an empty style sheet
    app.setStyleSheet(QString::fromLatin1(styleSheet.readAll()));

    MainWindow window(nullptr);
    if (!window.isKernelStarted())
        return 1;
    // A first size that shows the pages at work: most of the screen, up to 1400 x 900.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        window.resize(qMin(1400, free.width() * 9 / 10), qMin(900, free.height() * 9 / 10));
    }
    window.setVisible(true);
    // Said once the window is up (after the welcome dialog), on the output at once: the check of
    // the run command waits for this line.
    Orvex::Kernel::logTo(window.getSession()->getLogger(), "shell", Orvex::LogLevel::LLREPORT, "Main window shown");
    std::cout.flush();
    return app.exec();
}
