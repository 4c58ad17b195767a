// The pages through a run: N generated small photographs (500 and 2,000 by default) in 40 folders,
// four traits computed on all of them (every trait, both categories ticked, for the tiles), with the pages of the window built as the window builds
// them (data, parameters, Compute!, output, export) and one of them shown: the Output page with
// Total root length chosen, the Output page showing the tiles of every image type, the Data page,
// the Compute! page. The first page's run is the project's first run, the others re-run it; the
// tiles' run computes every trait (both categories ticked), to show computed images. Another thread posts an event to the
// interface thread every 10 ms; the time each takes to be answered is how long the window held
// the user waiting. For every size and page it prints the longest hold during the run and around
// its end (from one second before the end until three seconds after it), and how many holds lasted
// 100 ms or more. Targets: at the largest
// size at most 100 ms on every page, and from the smallest size to the largest the hold grows no
// faster than the photographs (a hold under one tick counts as one tick, 10 ms).
//
// Usage: bench_ui_runend [sizes=500,2000] [pages=output,tiles,data,compute]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "executionroadmap.h"
#include "generatedplates.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "pagedatas.h"
#include "pageexport.h"
#include "pageoutputs.h"
#include "pageparameterswidget.h"
#include "pagerunreportwidget.h"
#include "session/sessiontestutil.h"
#include "uibench.h"
#include "xalfeaturetreenode.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace {

constexpr int kTickMs = xalbench::HoldProbe::kTickMs;

struct Holds
{
    double seconds = 0;
    qint64 duringRun = 0;
    qint64 atEnd = 0;
    int longDuringRun = 0; // holds of 100 ms or more
    int longAtEnd = 0;
};

const std::map<std::string, const char*> kPageNames = {{"output", "Output page (Total root length)"},
                                                       {"tiles", "Output page (tiles of every image type)"},
                                                       {"data", "Data page"},
                                                       {"compute", "Compute! page"}};

} // namespace

int main(int argc, char** argv)
{
    xalbench::useOffscreenQt();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> sizes;
    for (const QString& s : QString(argc > 1 ? argv[1] : "500,2000").split(',', Qt::SkipEmptyParts))
        sizes.push_back(std::max(1, s.toInt()));
    std::vector<std::string> pages;
    for (const QString& s : QString(argc > 2 ? argv[2] : "output,tiles,data,compute").split(',', Qt::SkipEmptyParts))
        if (kPageNames.count(s.toStdString()))
            pages.push_back(s.toStdString());
    if (sizes.empty() || pages.empty()) {
        std::printf("usage: bench_ui_runend [sizes=500,2000] [pages=output,tiles,data,compute]\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    xalbench::HoldProbe probe(clock);
    std::map<std::pair<int, std::string>, Holds> results;

    for (const int photographs : sizes) {
        xalbench::GeneratedExperiment experiment;
        if (!experiment.start(photographs))
            return 1;
        xalsessiontest::SessionUnderTest& under = experiment.under;
        XalSession* session = under.session.get();

        // The pages the window has, in a window of the size of a laptop's screen; one is shown.
        QWidget window;
        window.resize(1400, 900);
        auto* stack = new QStackedWidget(&window);
        stack->resize(window.size());
        auto* dataPage = new PageDatasNS::PageDatas(session, nullptr);
        auto* outputsPage = new PageDatasNS::PageOutputs(session, nullptr);
        dataPage->getPageDatasWidget()->setTypeNameCriteria("rawimage");
        // The list of traits does not take the focus (which would choose its first trait): the
        // Output page shows the tiles until a trait is chosen.
        outputsPage->getPageOutputsWidget()->typeList()->setFocusPolicy(Qt::NoFocus);
        auto* parametersPage = new PageParametersNS::PageParametersWidget(session, nullptr);
        auto* runPage = new PageRunReportNS::PageRunReportWidget(session, nullptr);
        auto* exportPage = new PageExport(session, nullptr);
        for (QWidget* page : std::initializer_list<QWidget*>{dataPage, parametersPage, runPage, outputsPage, exportPage})
            stack->addWidget(page);
        window.show();

        if (!experiment.makeProject())
            return 1;
        session->doReloadProject(); // the pages show the imported photographs
        xalbench::selectRunTraits(*session);
        xalbench::pumpFor(500);
        std::printf("%zu photographs in 40 folders, 4 traits\n", session->getProject()->getSourceIds().size());

        for (const std::string& page : pages) {
            std::vector<std::string> extraTraits;
            if (page == "tiles") {
                stack->setCurrentWidget(outputsPage);
                for (XalFeatureTreeNode* node : session->getAllFeatures())
                    if (node->getChecked() != Qt::Checked) {
                        extraTraits.push_back(node->getNodeId());
                        session->selectFeature(node->getNodeId());
                    }
            } else if (page == "output") {
                stack->setCurrentWidget(outputsPage);
                QListWidget* list = outputsPage->getPageOutputsWidget()->typeList();
                for (int i = 0; i < list->count(); ++i)
                    if (list->item(i)->data(Qt::UserRole).toString() == "totalrootlength")
                        list->setCurrentItem(list->item(i));
            } else if (page == "data") {
                stack->setCurrentWidget(dataPage);
            } else {
                stack->setCurrentWidget(runPage);
            }
            xalbench::pumpFor(1000); // the page settles (thumbnails of the first screen)

            qint64 endedAt = -1;
            const QMetaObject::Connection ended =
                QObject::connect(session, &XalSession::busyStatusChanged, [&](bool busy, int) {
                    if (!busy)
                        endedAt = clock.elapsed();
                });
            const qint64 start = clock.elapsed();
            Holds holds;
            probe.start();
            session->handleRunStopComputation();
            for (const auto& call : under.dialogs->calls)
                std::printf("box: %s\n", qPrintable(call.text));
            under.dialogs->calls.clear();
            {
                QEventLoop loop;
                QTimer check;
                check.setInterval(50);
                QObject::connect(&check, &QTimer::timeout, [&] {
                    if ((endedAt >= 0 && clock.elapsed() > endedAt + 3000) || clock.elapsed() - start > 3600000)
                        loop.quit();
                });
                check.start();
                loop.exec();
                holds.seconds = ((endedAt >= 0 ? endedAt : clock.elapsed()) - start) / 1000.0;
            }
            probe.stop();
            QObject::disconnect(ended);
            const qint64 endFrom = endedAt >= 0 ? endedAt - 1000 : clock.elapsed();
            const xalbench::HoldProbe::Holds during = probe.holds(start, endFrom - 1);
            const xalbench::HoldProbe::Holds end = probe.holds(endFrom, clock.elapsed());
            holds.duringRun = during.longest;
            holds.longDuringRun = during.count;
            holds.atEnd = end.longest;
            holds.longAtEnd = end.count;
            for (const std::string& trait : extraTraits)
                session->deselectFeature(trait);
            if (page == "tiles") {
                const PageDatasNS::PageOutputsWidget* w = outputsPage->getPageOutputsWidget();
                std::printf("  (the page shows %s:", w->viewStack()->currentIndex() == 0 ? "tiles" : "no tiles");
                if (w->layoutManager())
                    for (const std::string& group : w->layoutManager()->getGroups())
                        std::printf(" %s %zu", group.c_str(), w->layoutManager()->getGroup(group)->getTiles().size());
                std::printf(")\n");
            }
            if (page == "output") {
                const QTableWidget* table = outputsPage->getPageOutputsWidget()->valueTable();
                int values = 0;
                for (int r = 0; r < table->rowCount(); ++r)
                    values += table->item(r, 1) ? 1 : 0;
                std::printf("  (the table shows %d values in %d rows)\n", values, table->rowCount());
            }
            std::printf("%d photographs, %s: run %.1f s; the window held at most %lld ms during the run "
                        "(%d times 100 ms or more), %lld ms at its end (%d times 100 ms or more)\n",
                        photographs, kPageNames.at(page), holds.seconds, static_cast<long long>(holds.duringRun),
                        holds.longDuringRun, static_cast<long long>(holds.atEnd), holds.longAtEnd);
            results[{photographs, page}] = holds;
        }
        session->waitForProjectSaves();
        delete stack; // the pages go before the session
        xalbench::pumpFor(100);
        QDir::setCurrent(QDir::tempPath());
    }

    int status = 0;
    const int smallest = *std::min_element(sizes.begin(), sizes.end());
    const int largest = *std::max_element(sizes.begin(), sizes.end());
    for (const std::string& page : pages) {
        const Holds& big = results[{largest, page}];
        const qint64 held = std::max(big.duringRun, big.atEnd);
        bool met = held <= 100;
        std::printf("%s at %d photographs: held at most %lld ms (target: at most 100 ms)", kPageNames.at(page),
                    largest, static_cast<long long>(held));
        if (largest > smallest) {
            const Holds& small = results[{smallest, page}];
            const double growth = static_cast<double>(std::max<qint64>(held, kTickMs))
                                  / std::max<qint64>(std::max(small.duringRun, small.atEnd), kTickMs);
            const double photos = static_cast<double>(largest) / smallest;
            std::printf("; %.1f times the hold at %d photographs (target: at most %.1f)", growth, smallest, photos);
            met = met && growth <= photos;
        }
        std::printf(": %s\n", met ? "met" : "NOT met");
        if (!met)
            status = 2;
    }
    return status;
}
