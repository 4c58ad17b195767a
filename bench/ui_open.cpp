// Opening a large project from the welcome list, as the window does it: N generated small
// photographs (default 2,000) in 40 folders, four traits computed on all of them and saved, then
// the program is started again (this program, in a process of its own for each round) and opens
// the project through the session with the data page shown and the outputs page behind it, as
// the window shows them. A timer ticks every 2 ms in the interface thread; the gaps between its
// ticks are the holds of the window. For each round it prints the longest hold and the number of
// holds of 100 ms or more from the opening until the check of the photographs that follows it is
// done, and the time until the window answers with the project shown (the first tick after the
// data page lists the open project).
//
// Usage: bench_ui_open [photographs=2000] [rounds=3] [results=1]
//        bench_ui_open --open <project folder>   (one round, in the working folder of the fixture)

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QTreeWidget>

#include "generatedplates.h"
#include "oxpproject.h"
#include "pagedatas.h"
#include "pageoutputs.h"
#include "session/sessiontestutil.h"
#include "uibench.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace {

struct Round {
    qint64 longest = 0;
    int holds100 = 0;
    int holds50 = 0;
    qint64 answering = -1; // ms from the opening until the window answers with the project shown
    qint64 settled = 0;    // ms until the check of the photographs was done
    qint64 called = 0;     // ms until the opening's call returned
    qint64 shown = 0;      // ms until the pages had heard of the open project
    std::string holds;     // the holds of 100 ms or more, as "<length> ms ending at <time> ms"
    size_t families = 0;
};

// Opens `folder` in a new session with the two pages shown, and watches the interface thread.
Round openAndWatch(const QString& folder)
{
    Round round;
    xalsessiontest::SessionUnderTest under;
    if (!xalbench::startQuietly(under))
        return round;
    XalSession* session = under.session.get();
    PageDatasNS::PageDatas datas(session, nullptr);
    datas.getPageDatasWidget()->setTypeNameCriteria("rawimage");
    datas.resize(1366, 700);
    datas.show();
    // The outputs page is made as the window makes it, behind the data page (not shown).
    PageDatasNS::PageOutputs outputs(session, nullptr);
    outputs.resize(1366, 700);
    xalbench::pumpFor(300);

    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<qint64, qint64>> gaps; // (tick time, gap before it)
    qint64 lastTick = 0;
    qint64 shownAt = -1;
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        gaps.emplace_back(now, now - lastTick);
        lastTick = now;
        if (shownAt >= 0 && round.answering < 0)
            round.answering = now;
    });
    // The project is shown once the data page's tree lists it (its tiles are made with it): looked
    // at after what the pages queued, and again at each turn until then.
    std::function<void()> markShown = [&] {
        if (datas.getPageDatasWidget()->dataTree()->topLevelItemCount() > 0)
            shownAt = clock.elapsed();
        else
            QMetaObject::invokeMethod(&ticker, markShown, Qt::QueuedConnection);
    };
    // Connected after the pages: the reloads they queue are done before what it queues.
    QObject::connect(session, &XalSession::projectLoaded, [&](bool userInitiated) {
        if (!userInitiated || session->getProject() == nullptr || shownAt >= 0)
            return;
        round.families = session->getProject()->getSourceIds().size();
        QMetaObject::invokeMethod(&ticker, markShown, Qt::QueuedConnection);
    });
    ticker.start();
    lastTick = clock.elapsed();
    session->handleLoadProject(XalExternalRef{folder, folder});
    round.called = clock.elapsed();
    // Until the project is shown and the check of its photographs is done (and a moment more, for
    // what the pages do then).
    while ((shownAt < 0 || round.answering < 0 || session->isCheckingFiles()) && clock.elapsed() < 600000)
        // As the window's event loop: it sleeps until an event comes (the ticks come every 2 ms).
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    round.settled = clock.elapsed();
    xalbench::pumpFor(500);
    ticker.stop();
    round.shown = shownAt;
    for (const auto& tick : gaps) {
        const qint64 gap = tick.second;
        round.longest = std::max(round.longest, gap);
        round.holds100 += gap >= 100 ? 1 : 0;
        round.holds50 += gap >= 50 ? 1 : 0;
        if (gap >= 100)
            round.holds += (round.holds.empty() ? "" : ", ") + std::to_string(gap) + " ms ending at "
                + std::to_string(tick.first) + " ms";
    }
    for (const auto& call : under.dialogs->calls)
        std::printf("box: %s: %s\n", qPrintable(call.title), qPrintable(call.text));
    return round;
}

} // namespace

// One round in this process: the program started again opens the project.
int openOnce(const QString& folder)
{
    const Round round = openAndWatch(folder);
    std::printf("%zu photographs open; window answering with the project shown after %lld ms; longest hold %lld "
                "ms, %d hold(s) of 100 ms or more, %d of 50 ms or more (until the check of the photographs was "
                "done, %.1f s)\n",
                round.families, static_cast<long long>(round.answering), static_cast<long long>(round.longest),
                round.holds100, round.holds50, round.settled / 1000.0);
    std::printf("  the opening's call returned after %lld ms, the pages showed the project after %lld ms%s%s\n",
                static_cast<long long>(round.called), static_cast<long long>(round.shown),
                round.holds.empty() ? "" : "; holds: ", round.holds.c_str());
    return round.families > 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    xalbench::useOffscreenQt();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && std::string(argv[1]) == "--open")
        return openOnce(QString::fromLocal8Bit(argv[2]));
    const int photographs = xalbench::countArg(argc, argv, 1, 2000);
    const int rounds = xalbench::countArg(argc, argv, 2, 3);
    const bool withResults = argc > 3 ? std::atoi(argv[3]) != 0 : true;

    QString folder;
    QElapsedTimer made;
    made.start();
    xalbench::GeneratedExperiment experiment;
    {
        if (!experiment.start(photographs) || !experiment.makeProject())
            return 1;
        if (qEnvironmentVariableIsSet("XAL_BENCH_KEEP")) {
            experiment.work.setAutoRemove(false);
            std::printf("fixture kept in %s\n", qPrintable(experiment.root));
        }
        XalSession* session = experiment.under.session.get();
        if (withResults) {
            xalbench::selectRunTraits(*session);
            bool ended = false;
            QObject::connect(session, &XalSession::busyStatusChanged, [&](bool busy, int) { ended = !busy; });
            session->handleRunStopComputation();
            QElapsedTimer run;
            run.start();
            while ((!ended || session->getRuntime()->getCoreJobsRunning() > 0) && run.elapsed() < 3600000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            session->waitForProjectSaves();
        }
        session->getRuntime()->saveChanges();
        folder = experiment.root + "/project";
        experiment.under.session.reset(); // the program ends
    }
    struct stat st{};
    ::stat(toKernel(folder + "/project.xml").c_str(), &st);
    std::printf("fixture: %d photographs in 40 folders%s, project.xml %.1f MB, made in %.0f s\n", photographs,
                withResults ? " with 4 traits computed" : "", st.st_size / 1e6, made.elapsed() / 1000.0);

    for (int r = 1; r <= rounds; ++r) {
        QProcess again;
        again.setWorkingDirectory(experiment.root);
        again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        again.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open"), folder});
        again.waitForFinished(-1);
        for (const QByteArray& line : again.readAllStandardOutput().split('\n'))
            if (line.contains("photographs open") || line.startsWith("  ") || line.startsWith("box:"))
                std::printf("%s%s\n", line.startsWith("  ") ? "" : qPrintable(QStringLiteral("round %1: ").arg(r)),
                            line.constData());
    }
    return 0;
}
