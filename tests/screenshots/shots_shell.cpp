// Screenshots of the finished main window, one per side-bar tab, and of the welcome dialog, with
// the program's style sheet and images, over the tool's session and sample project.

#include "screenshots.h"

#include "mainwindow.h"
#include "welcomewidget.h"
#include "xalsession.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QTreeWidget>

namespace {

// Copies a folder tree of runtime/ into the working folder, where the window reads it.
void copyRuntimeFolder(const QString& name)
{
    const QString from = QStringLiteral(XAL_SOURCE_DIR) + "/runtime/" + name;
    QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir()) {
            copyRuntimeFolder(name + "/" + entry.fileName());
        } else {
            QDir().mkpath(name);
            QFile::remove(name + "/" + entry.fileName());
            QFile::copy(entry.absoluteFilePath(), name + "/" + entry.fileName());
        }
    }
}

// The program's look for as long as it lives: style sheet, images and manual in the working
// folder.
class ProgramLook
{
public:
    ProgramLook()
        : previous(qApp->styleSheet())
    {
        for (const char* folder : {"images", "qss", "manual"})
            copyRuntimeFolder(QString::fromLatin1(folder));
        QFile styleSheet(QStringLiteral("qss/default.qss"));
        if (styleSheet.open(QFile::ReadOnly))
            qApp->setStyleSheet(QString::fromLatin1(styleSheet.readAll()));
    }
    ~ProgramLook() { qApp->setStyleSheet(previous); }

private:
    QString previous;
};

std::unique_ptr<MainWindow> makeWindow(xalshots::Context& ctx)
{
    MainWindowOptions options;
    options.session = ctx.session;
    options.welcomeModal = false;
    auto window = std::make_unique<MainWindow>(nullptr, std::move(options));
    window->getWelcomeDialog()->accept();
    // The pages show the open project as after opening it.
    emit ctx.session->projectLoaded(true);
    return window;
}

const QSize windowSize(1200, 760);

void mainWindowPages(xalshots::Context& ctx)
{
    ProgramLook look;
    std::unique_ptr<MainWindow> window = makeWindow(ctx);

    window->handleModeChanged(QStringLiteral("page_data"));
    ctx.save(window.get(), QStringLiteral("main_data"), windowSize, 3000);

    window->handleModeChanged(QStringLiteral("page_algos"));
    if (auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("featureTree"))) {
        const QList<QTreeWidgetItem*> found =
            tree->findItems(QStringLiteral("Total root length"), Qt::MatchExactly | Qt::MatchRecursive, 0);
        if (!found.isEmpty())
            tree->setCurrentItem(found.first());
    }
    ctx.save(window.get(), QStringLiteral("main_algorithms"), windowSize);

    window->handleModeChanged(QStringLiteral("page_params"));
    if (auto* steps = window->findChild<QTableWidget*>(QStringLiteral("stepsTable"))) {
        if (steps->rowCount() > 0)
            steps->selectRow(0);
    }
    ctx.save(window.get(), QStringLiteral("main_parameters"), windowSize, 3000);

    window->handleModeChanged(QStringLiteral("page_run"));
    ctx.save(window.get(), QStringLiteral("main_run"), windowSize);

    window->handleModeChanged(QStringLiteral("page_output"));
    ctx.save(window.get(), QStringLiteral("main_output"), windowSize, 3000);

    window->handleModeChanged(QStringLiteral("page_export"));
    ctx.save(window.get(), QStringLiteral("main_export"), windowSize);
    window->hide();
}

void welcomeDialog(xalshots::Context& ctx)
{
    ProgramLook look;
    std::vector<XalExternalRef>* recent = ctx.session->getRecentProjects();
    if (recent->empty())
        recent->push_back({ctx.projectFolder, ctx.projectFolder});
    WelcomeWidgetNS::WelcomeWidget dialog(ctx.session, nullptr);
    ctx.save(&dialog, QStringLiteral("welcome_dialog"), QSize(620, 420), 300);
}

} // namespace

XAL_SCREENSHOT(main_window, mainWindowPages);
XAL_SCREENSHOT(welcome_dialog, welcomeDialog);
