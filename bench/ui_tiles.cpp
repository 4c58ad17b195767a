// Thumbnail tile layout at scale: a project of 10,000 small generated images (10 folders) is
// shown as tiles, 10 groups of 1,000, in a view as the data page builds it. Prints the time to
// build and lay out every tile and paint the view once, the time of a relayout when the view is
// resized (mean and worst of a series of widths), the memory the tiles take, and the time until
// the thumbnails of the tiles near the view have arrived from the session's thumbnail thread.
// Targets: under 1 s to show, under 100 ms per relayout, under 500 MB.
//
// Thumbnails are held in memory by the provider's cache (30 KB each for these 160 x 120 images)
// and by the tiles near the view.
//
// Usage: bench_ui_tiles [tiles=10000] [groups=10]   (offscreen; a scratch folder in /tmp)

#include "graphicsscenedata.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "uibench.h"

#include "oxpproject.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using xalbench::memoryMb;
using xalbench::pumpFor;

int main(int argc, char** argv)
{
    xalbench::useOffscreenQt();
    QApplication app(argc, argv);
    const int tileCount = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int groupCount = std::max(1, argc > 2 ? std::atoi(argv[2]) : 10);

    QTemporaryDir scratch;
    const QString work = xalbench::enterWorkFolder(scratch);
    QDir().mkpath(work + "/info");

    // The fixture: small images in groupCount folders, imported into a new project.
    QElapsedTimer timer;
    timer.start();
    for (int g = 0; g < groupCount; ++g)
        QDir().mkpath(QString("%1/images/g%2").arg(work).arg(g, 2, 10, QChar('0')));
    for (int i = 0; i < tileCount; ++i) {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 7) % 360, 180, 200));
        image.save(QString("%1/images/g%2/img%3.png").arg(work).arg(i % groupCount, 2, 10, QChar('0')).arg(i, 5, 10, QChar('0')));
    }
    XalSession session;
    if (session.initRuntime() != "ok") {
        std::fprintf(stderr, "the kernel did not start\n");
        return 1;
    }
    if (!session.getRuntime()->createProject((work + "/project").toStdString())
        || !session.getRuntime()->uploadImages({(work + "/images").toStdString()})) {
        std::fprintf(stderr, "the fixture project was not made: %s\n", session.getRuntime()->getLastError().c_str());
        return 1;
    }
    Orvex::Kernel::OxProject* project = session.getProject();
    std::map<std::string, std::vector<std::string>> groups; // folder -> raw image ids
    for (const std::string& family : project->getSourceIds()) {
        const std::string folder = QFileInfo(QString::fromStdString(family)).dir().dirName().toStdString();
        groups[folder].push_back(project->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod));
    }
    std::printf("fixture: %d images in %d folders, made and imported in %.1f s\n", tileCount, groupCount,
                timer.elapsed() / 1000.0);

    // Showing: every tile made, laid out, and the view painted once.
    QGraphicsView view;
    view.resize(1200, 800);
    view.show();
    pumpFor(200);
    const double rssBefore = memoryMb("VmRSS:");
    timer.restart();
    auto* manager = new PageDatasNS::GraphicsViewLayoutManager(&session, &view, true);
    session.setThumbnailProvider(manager->getThumbnailsProvider());
    for (const auto& group : groups) {
        manager->addGroup(group.first, QString::fromStdString(group.first));
        manager->addData(group.first, group.second); // a group at a time, as the data page does
    }
    manager->setWidth(view.width());
    const double built = timer.nsecsElapsed() / 1e6;
    view.viewport()->repaint();
    const double shown = timer.nsecsElapsed() / 1e6;
    const double rssShown = memoryMb("VmRSS:");

    // Relayout on resize: the view's resize events reach setWidth through the event filter; the
    // time includes the repaint that follows.
    auto relayout = [&](double& mean, double& worst) {
        const int widths[] = {900, 1500, 700, 1300, 1000, 1600, 800, 1200};
        double total = 0;
        worst = 0;
        for (int w : widths) {
            QElapsedTimer r;
            r.start();
            view.resize(w, 800); // a shown widget gets its resize event at once
            view.viewport()->repaint();
            const double ms = r.nsecsElapsed() / 1e6;
            if (manager->getWidth() != w)
                std::fprintf(stderr, "the resize did not reach the layout\n");
            total += ms;
            worst = std::max(worst, ms);
        }
        mean = total / std::size(widths);
    };
    double placeholderMean = 0, placeholderWorst = 0;
    relayout(placeholderMean, placeholderWorst);

    // Thumbnails from the session's thumbnail thread for the tiles near the view, the only ones
    // that keep theirs (informational).
    timer.restart();
    int arrived = 0, inReach = 0;
    while (timer.elapsed() < 300000) {
        pumpFor(250);
        arrived = inReach = 0;
        for (const std::string& g : manager->getGroups())
            for (PageDatasNS::GraphicsSceneData* tile : manager->getGroup(g)->getTiles()) {
                inReach += tile->isInReach();
                arrived += tile->isInReach() && tile->hasThumbnail();
            }
        if (arrived == inReach)
            break;
    }
    const double thumbnails = timer.elapsed() / 1000.0;
    const double rssThumbnails = memoryMb("VmRSS:");
    double thumbnailMean = 0, thumbnailWorst = 0;
    relayout(thumbnailMean, thumbnailWorst);

    std::printf("tiles: %d in %zu groups\n", tileCount, groups.size());
    std::printf("build and lay out: %.1f ms; shown (first paint): %.1f ms   [target < 1000 ms]\n", built, shown);
    std::printf("relayout on resize, with repaint: mean %.1f ms, worst %.1f ms (placeholders); mean %.1f ms, "
                "worst %.1f ms (thumbnails)   [target < 100 ms]\n",
                placeholderMean, placeholderWorst, thumbnailMean, thumbnailWorst);
    std::printf("memory: %.1f MB before, +%.1f MB with the tiles shown, +%.1f MB with %d thumbnails; peak %.1f MB   [target < 500 MB]\n",
                rssBefore, rssShown - rssBefore, rssThumbnails - rssBefore, arrived, memoryMb("VmHWM:"));
    std::printf("thumbnails: %d of the %d tiles near the view (of %d) arrived in %.1f s\n", arrived, inReach,
                tileCount, thumbnails);
    delete manager;
    return 0;
}
