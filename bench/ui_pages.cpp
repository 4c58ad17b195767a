// The data page and the outputs page on a large project: 10,000 small generated images in 10
// folders, with the network area computed for every image. Prints the time until the data page
// shows its tree and the first screen of tiles, the time per keystroke of a search, the time until
// the outputs page shows the value table of one feature, and the memory the pages take.
// Targets: under 1 s to show, under 100 ms per keystroke, under 500 MB.
//
// Usage: bench_ui_pages [images=10000] [folders=10] [results=1]   (offscreen; a scratch folder in /tmp)

#include "executionroadmap.h"
#include "oxpconfiguration.h"
#include "oxpproject.h"
#include "pagedatas.h"
#include "pageoutputs.h"
#include "thumbnailcomputationthread.h"
#include "defaultasyncimageprovider.h"
#include "uibench.h"
#include "xalruntime.h"
#include "xalsession.h"

#include <QApplication>
#include <QGraphicsView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTreeWidget>

#include <algorithm>
#include <list>
#include <map>
#include <cstdio>
#include <memory>
#include <vector>

using namespace xalbench;

int main(int argc, char** argv)
{
    useOffscreenQt();
    QApplication app(argc, argv);
    const int imageCount = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int folderCount = std::max(1, argc > 2 ? std::atoi(argv[2]) : 10);
    const bool withResults = argc > 3 ? std::atoi(argv[3]) != 0 : true;

    QTemporaryDir scratch;
    const QString work = enterWorkFolder(scratch);
    QDir().mkpath(work + "/info");
    QFile::copy(QStringLiteral(XAL_SOURCE_DIR "/runtime/info/root_mask_traits.xml"), work + "/info/root_mask_traits.xml");

    QElapsedTimer timer;
    timer.start();
    for (int g = 0; g < folderCount; ++g)
        QDir().mkpath(QString("%1/images/g%2").arg(work).arg(g, 2, 10, QChar('0')));
    for (int i = 0; i < imageCount; ++i) {
        QImage image(48, 36, QImage::Format_RGB32);
        image.fill(QColor(235, 230, 220));
        QPainter p(&image);
        p.setPen(QPen(QColor(40, 30, 20), 3));
        p.drawLine(10 + i % 20, 2, 24, 34);
        p.end();
        image.save(QString("%1/images/g%2/img%3.png").arg(work).arg(i % folderCount, 2, 10, QChar('0')).arg(i, 5, 10, QChar('0')));
    }
    XalSession session;
    if (session.initRuntime() != "ok") {
        std::fprintf(stderr, "the kernel did not start\n");
        return 1;
    }
    session.getConfiguration().setParameter<int>("core", "thread_pool_size", 8);
    Orvex::XalRuntime* runtime = session.getRuntime();
    if (!runtime->createProject((work + "/project").toStdString())
        || !runtime->uploadImages({(work + "/images").toStdString()})) {
        std::fprintf(stderr, "the fixture project was not made: %s\n", runtime->getLastError().c_str());
        return 1;
    }
    if (withResults) {
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(session.createRoadmap());
        roadmap->setScopeAll();
        roadmap->compute(std::list<std::string>{"networkarea"}, std::map<std::string, std::string>());
        session.computeOutput(roadmap.get());
        while (runtime->getCoreJobsRunning() > 0)
            pumpFor(100);
        runtime->saveChanges();
    }
    std::printf("fixture: %d images in %d folders with their network area, made in %.1f s\n", imageCount,
                folderCount, timer.elapsed() / 1000.0);

    const double rssBefore = memoryMb("VmRSS:");

    // The data page: tree, tiles and the first screen painted.
    PageDatasNS::PageDatas datas(&session, nullptr);
    datas.getPageDatasWidget()->setTypeNameCriteria("rawimage");
    datas.resize(1400, 900);
    datas.show();
    pumpFor(100);
    timer.restart();
    datas.getPageDatasWidget()->handleProjectLoaded();
    datas.getPageDatasWidget()->tileView()->viewport()->repaint();
    const double dataShown = timer.nsecsElapsed() / 1e6;
    pumpFor(50);
    const int rows = datas.getPageDatasWidget()->dataTree()->topLevelItemCount();

    // Search: one keystroke at a time, then back to everything.
    const QString typed = QStringLiteral("img0042");
    std::vector<double> keystrokes;
    QString text;
    for (QChar c : typed) {
        text += c;
        QElapsedTimer k;
        k.start();
        datas.getPageDatasWidget()->searchLine()->setText(text);
        datas.getPageDatasWidget()->tileView()->viewport()->repaint();
        keystrokes.push_back(k.nsecsElapsed() / 1e6);
        pumpFor(50); // the user types the next key a moment later
    }
    QElapsedTimer k;
    k.start();
    datas.getPageDatasWidget()->searchLine()->clear();
    datas.getPageDatasWidget()->tileView()->viewport()->repaint();
    keystrokes.push_back(k.nsecsElapsed() / 1e6);
    pumpFor(50);
    std::sort(keystrokes.begin(), keystrokes.end());
    const double rssData = memoryMb("VmRSS:");

    // The outputs page: its tiles of every image type, then the value table of the network area.
    PageDatasNS::PageOutputs outputs(&session, nullptr);
    outputs.resize(1400, 900);
    outputs.show();
    pumpFor(100);
    timer.restart();
    outputs.getPageOutputsWidget()->handleProjectLoaded();
    outputs.getPageOutputsWidget()->layoutManager();
    const double outputsShown = timer.nsecsElapsed() / 1e6;
    pumpFor(50);
    timer.restart();
    outputs.getPageOutputsWidget()->selectTypeName("networkarea");
    outputs.getPageOutputsWidget()->valueTable()->viewport()->repaint();
    const double tableShown = timer.nsecsElapsed() / 1e6;
    const int tableRows = outputs.getPageOutputsWidget()->valueTable()->rowCount();
    const double rssOutputs = memoryMb("VmRSS:");

    // A moment later, as the user sees the pages: every thumbnail computed and delivered, the
    // tiles near the views holding theirs and the provider's cache the most recent ones.
    QElapsedTimer settle;
    settle.start();
    do
        pumpFor(100);
    while (session.getThumbnailComputationThread()->isRunning() && settle.elapsed() < 600000);
    pumpFor(DefaultAsyncImageProvider::kTrimDelayMs + 300); // the providers give back what the burst freed
    QThreadPool::globalInstance()->waitForDone();
    const double settled = settle.nsecsElapsed() / 1e9;
    const double rssSettled = memoryMb("VmRSS:");

    std::printf("data page shown (tree of %d groups, tiles, first screen): %.0f ms (target < 1000)\n", rows, dataShown);
    std::printf("search keystrokes: median %.1f ms, worst %.1f ms over %zu (target < 100)\n",
                keystrokes[keystrokes.size() / 2], keystrokes.back(), keystrokes.size());
    std::printf("outputs page refreshed (tiles of every image type): %.0f ms\n", outputsShown);
    std::printf("outputs value table of %d rows shown: %.0f ms (target < 1000)\n", tableRows, tableShown);
    std::printf("memory: %.0f MB before the pages, +%.0f MB data page, +%.0f MB outputs page, peak %.0f MB\n",
                rssBefore, rssData - rssBefore, rssOutputs - rssData, memoryMb("VmHWM:"));
    std::printf("memory of both pages once every thumbnail arrived (%.1f s later): +%.0f MB (target < 500)\n",
                settled, rssSettled - rssBefore);
    return 0;
}
