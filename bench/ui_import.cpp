// Import of 10,000 files through the session's upload thread while the interface thread keeps
// running: a timer ticks every 2 ms in the interface thread and the longest gap between two ticks
// is the longest stall. The files (small JPEG copies; nothing is decoded at import) lie in 100
// folders; they are imported once as one folder tree and once as 100 folders queued one by one,
// each time with a reload on every announcement that lists the project's families, as the pages
// do. Prints the import time and the longest stall of each.
//
// Usage: bench_ui_import [files=10000] [folders=100]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include "oxplogger.h"
#include "oxpproject.h"
#include "xaldialogs.h"
#include "uibench.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace {

// Answers every folder chooser with the queued paths; everything else is cancelled.
class BenchDialogs : public XalDialogs
{
public:
    QStringList paths;
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString getExistingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QStringList getOpenPaths(QWidget*, const QString&, const QString&, bool, const QString&) override { return paths; }
    QMessageBox::StandardButton warning(QWidget*, const QString&, const QString& text, QMessageBox::StandardButtons,
                                        QMessageBox::StandardButton) override
    {
        std::printf("warning: %s\n", qPrintable(text));
        return QMessageBox::Ok;
    }
    QMessageBox::StandardButton critical(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons) override
    {
        return QMessageBox::Ok;
    }
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton) override
    {
        return QMessageBox::Ok;
    }
    QMessageBox::StandardButton information(QWidget*, const QString&, const QString&,
                                            QMessageBox::StandardButtons) override
    {
        return QMessageBox::Ok;
    }
    void about(QWidget*, const QString&, const QString&) override {}
};

struct Outcome
{
    double seconds = 0;
    qint64 longestStallMs = 0;
    int reloads = 0;
    size_t families = 0;
};

// Imports `paths` through the session's folder import and measures the interface thread.
Outcome importAndWatch(XalSession& session, BenchDialogs& dialogs, const QStringList& paths, size_t expected)
{
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        outcome.longestStallMs = std::max(outcome.longestStallMs, now - lastTick);
        lastTick = now;
    });
    QMetaObject::Connection reload = QObject::connect(&session, &XalSession::projectLoaded, [&](bool) {
        ++outcome.reloads;
        outcome.families = session.getProject()->getSourceIds().size();
    });
    ticker.start();
    dialogs.paths = paths;
    session.handleUploadFolders();
    while (outcome.families < expected && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    outcome.seconds = clock.elapsed() / 1000.0;
    ticker.stop();
    QObject::disconnect(reload);
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    xalbench::useOffscreenQt();
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int folders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

    QTemporaryDir work;
    const QString root = xalbench::enterWorkFolder(work);
    if (root.isEmpty())
        return 1;

    // Small photographs: import reads nothing, so their size does not matter.
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(qRgb(90, 60, 30));
    const QString model = root + "/model.jpg";
    small.save(model, "JPG");
    QStringList folderPaths;
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/tree/series%1").arg(f, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        folderPaths << folder;
    }
    for (int i = 0; i < files; ++i)
        QFile::copy(model, folderPaths[i % folders] + QStringLiteral("/root%1.jpg").arg(i, 5, 10, QLatin1Char('0')));

    auto* session = new XalSession();
    auto dialogs = std::make_unique<BenchDialogs>();
    BenchDialogs* answers = dialogs.get();
    session->setDialogs(std::move(dialogs));
    const std::string started = session->initRuntime();
    if (started != "ok") {
        std::printf("kernel did not start: %s\n", started.c_str());
        return 1;
    }
    session->getRuntime()->getLogger()->setVerboseLevel(Orvex::LogLevel::LLERROR);

    session->getRuntime()->createProject(toKernel(root + "/project-tree"));
    Outcome tree = importAndWatch(*session, *answers, {root + "/tree"}, static_cast<size_t>(files));
    std::printf("one folder tree of %d files: %.2f s, %d reload(s), %zu families, longest stall %lld ms\n", files,
                tree.seconds, tree.reloads, tree.families, static_cast<long long>(tree.longestStallMs));

    session->getRuntime()->createProject(toKernel(root + "/project-folders"));
    Outcome queued = importAndWatch(*session, *answers, folderPaths, static_cast<size_t>(files));
    std::printf("%d folders queued one by one: %.2f s, %d reloads, %zu families, longest stall %lld ms\n", folders,
                queued.seconds, queued.reloads, queued.families, static_cast<long long>(queued.longestStallMs));
    delete session;
    return 0;
}
