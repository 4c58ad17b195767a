// Parameters page: time from a parameter edit to the refreshed "after" image, with the reference
// plug-ins on one sample photograph at full size. The page is shown offscreen over a started
// session with the shared image provider; every edit changes a value, which discards the preview
// data of the edited algorithm and recomputes the output side (cropping, segmentation and, for the
// skeleton, skeletonization), then the provider converts the result into an image.
//
//   bench_ui_pages_preview [photograph] [edits per case]
//
// Prints, per case, the median and the worst time over the edits (with XAL_BENCH_PHASES set, also
// when each run was reported finished). Target: under 0.5 s.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <vector>

#include "datagraphicsview.h"
#include "oxpproject.h"
#include "pageparameterswidget.h"
#include "session/sessiontestutil.h"
#include "simpledeferredimageprovider.h"
#include "thumbnailcomputationthread.h"
#include "uibench.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalruntime.h"

namespace {

// Processes events until ready() or timeoutMs; returns ready().
template <typename Ready>
bool waitFor(Ready ready, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// The shipped metadata files, so that the algorithms have their parameters.
bool copyInfo(const QString& work)
{
    QDir(work).mkpath("info");
    for (const QFileInfo& info : QDir(QString(XAL_SOURCE_DIR) + "/runtime/info").entryInfoList(QDir::Files))
        if (!QFile::copy(info.absoluteFilePath(), work + "/info/" + info.fileName()))
            return false;
    return true;
}

XalAlgorithmParameterInfo* parameter(XalSession& session, const char* algorithm, const char* id)
{
    if (XalAlgorithmTreeNode* node = session.getAlgorithmTreeNode(algorithm))
        for (XalAlgorithmParameterInfo* info : node->parameters)
            if (info->id == id)
                return info;
    return nullptr;
}

struct Case
{
    const char* name;
    int row;  // of the step table
    const char* outputType;
    const char* algorithm;
    const char* parameterId;
    const char* values[2];  // alternated
};

} // namespace

int main(int argc, char** argv)
{
    xalbench::useOffscreenQt();
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QString photo = argc > 1 ? QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()
                                   : QString(XAL_SOURCE_DIR) + "/runtime/samples/B_osr_0091.jpg";
    const int edits = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (!QFileInfo::exists(photo)) {
        std::fprintf(stderr, "no photograph %s\n", qPrintable(photo));
        return 2;
    }

    QTemporaryDir scratch;
    const QString work = xalbench::enterWorkFolder(scratch);
    if (work.isEmpty() || !copyInfo(work))
        return 2;
    std::printf("photograph: %s, %d edits per case\n", qPrintable(QFileInfo(photo).fileName()), edits);
    {
        xalsessiontest::SessionUnderTest s;
        XalSession& session = *s.session;
        if (session.initRuntime() != "ok")
            return 3;
        session.getLogger()->setVerboseLevel(Orvex::LogLevel::LLFATAL);
        s.dialogs->answerFile(work + "/project");
        session.handleCreateProject();
        if (!session.getProject() || !session.getRuntime()->uploadImages({photo.toStdString()}))
            return 3;
        SimpleDeferredImageProvider provider(&session, session.getThumbnailComputationThread());
        session.setThumbnailProvider(&provider);
        session.selectFeature("totalrootlength");

        PageParametersNS::PageParametersWidget page(&session);
        page.resize(1100, 750);
        page.show();
        auto* after = page.findChild<DataGraphicsView*>("outputView");
        auto* output = page.findChild<QComboBox*>("outputCombo");
        if (!waitFor([&] { return after->getPixmapItem() != nullptr; }, 120000)) {
            std::fprintf(stderr, "the first preview did not arrive\n");
            return 4;
        }

        // Runs the action and returns the seconds until the "after" view shows a new image (-1 on
        // time-out); then lets the page settle (no job left, no further image for a while).
        auto refresh = [&](const std::function<void()>& action) {
            QGraphicsPixmapItem* shown = after->getPixmapItem();
            QElapsedTimer clock;
            clock.start();
            qint64 familyAt = -1;
            auto probe = QObject::connect(&session, &XalSession::familyComputed, &session,
                                          [&] { if (familyAt < 0) familyAt = clock.nsecsElapsed(); });
            action();
            if (!waitFor([&] { return after->getPixmapItem() && after->getPixmapItem() != shown; }, 60000))
                return -1.0;
            const double seconds = clock.nsecsElapsed() / 1e9;
            QObject::disconnect(probe);
            if (qEnvironmentVariableIsSet("XAL_BENCH_PHASES"))
                std::printf("  family computed after %.3f s, image shown after %.3f s\n", familyAt / 1e9, seconds);
            waitFor([&] { return session.getRuntime()->getCoreJobsRunning() == 0; }, 60000);
            QGraphicsPixmapItem* settled = after->getPixmapItem();
            waitFor([&] { return after->getPixmapItem() != settled; }, 400);
            return seconds;
        };
        auto* steps = page.findChild<QTableWidget*>("stepsTable");
        const std::vector<Case> cases = {
            {"segmentation edit, mask shown", 0, "rootmaskimage", "root_segmentation", "min_particle_size",
             {"200", "300"}},
            {"segmentation edit, skeleton shown", 0, "skeletonimage", "root_segmentation", "min_particle_size",
             {"200", "300"}},
            {"skeleton edit, skeleton shown", 1, "skeletonimage", "root_skeletonization", "min_spur_length",
             {"10", "15"}},
        };
        int failures = 0;
        for (const Case& c : cases) {
            // The step whose parameters are edited, then the image type shown on the right.
            steps->setCurrentCell(c.row, 0);
            const int wanted = output->findData(QString::fromLatin1(c.outputType));
            if (output->currentIndex() != wanted)
                refresh([&] { output->setCurrentIndex(wanted); });
            XalAlgorithmParameterInfo* info = parameter(session, c.algorithm, c.parameterId);
            if (!info)
                return 5;
            std::vector<double> seconds;
            for (int i = 0; i < edits; ++i) {
                // Each edit changes the value.
                const char* value = info->value == c.values[0] ? c.values[1] : c.values[0];
                const double s = refresh([&] { info->handleValueChanged(QString(value)); });
                if (s < 0)
                    ++failures;
                else
                    seconds.push_back(s);
            }
            std::sort(seconds.begin(), seconds.end());
            if (seconds.empty())
                continue;
            std::printf("%-36s median %.3f s, worst %.3f s, best %.3f s\n", c.name, seconds[seconds.size() / 2],
                        seconds.back(), seconds.front());
        }
        session.setThumbnailProvider(nullptr);
        if (failures) {
            std::printf("%d edits without a refreshed image\n", failures);
            return 6;
        }
    }
    return 0;
}
