// The program: the application object, the style sheet, the main window (which starts the kernel
// and runs the welcome dialog), then the event loop. It runs in its working directory, which holds
// settings.xml, qss/, images/, info/, manual/ and the plug-ins in algorithms/.

#include "mainwindow.h"
#include "myapp.h"

#include <QFile>

#include <clocale>

int main(int argc, char** argv)
{
    MyApp app(argc, argv);
    // Numbers in files and in the kernel use the C notation, whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    QFile styleSheet(QStringLiteral("qss/default.qss"));
    styleSheet.open(QFile::ReadOnly); // a missing file gives an empty style sheet
    app.setStyleSheet(QString::fromLatin1(styleSheet.readAll()));

    MainWindow window(nullptr);
    if (!window.isKernelStarted())
        return 1;
    window.setVisible(true);
    return app.exec();
}
