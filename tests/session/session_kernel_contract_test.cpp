// The kernel services the interface relies on, checked through the runtime facade as the session
// uses them (reference plug-ins, small sample photographs).

#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "executionroadmap.h"
#include "loglevel.h"
#include "oxerror.h"
#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "oxphelper.h"
#include "oxpprocessingcore.h"
#include "oxpproject.h"
#include "sessiontestutil.h"
#include "xalruntime.h"

using namespace xalsessiontest;
using Orvex::OxConfiguration;
using Orvex::XalRuntime;
using Orvex::Kernel::OxExecutionRoadMap;
using Orvex::Kernel::OxHelper;

namespace {

// Checks, through the runtime facade, the kernel services the session uses: path helpers, key
// joining and log levels, configuration errors and merging reads, roadmap scopes and copies, and a
// whole run on a reduced sample photograph. thrown runs an action and returns the message of the
// Orvex::OxError it throws, or a fixed marker if nothing is thrown, so expected error texts
// compare as plain strings; exceptions of any other type pass through. Each slot builds its own
// objects, and runtimeFacade links the reference plug-ins before it constructs the runtime that
// loads them.
QString thrown(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Orvex::OxError& error) {
        return QString::fromStdString(error.what());
    }
    return "<nothing thrown>";
}

} // namespace

class KernelContractTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a path with its expected folder and file name. Backslashes become slashes and
    // a doubled separator collapses. A path with no folder gives ".", and with a trailing slash
    // the last folder becomes the name.
    void helpers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/a/b/c.xml" << "/a/b" << "c.xml";
        // As C++ text this is C:\x\\y.xml, so one doubled backslash sits before the name.
        QTest::newRow("backslashes and doubles") << "C:\\x\\\\y.xml" << "C:/x" << "y.xml";
        QTest::newRow("no folder") << "c.xml" << "." << "c.xml";
        QTest::newRow("trailing slash") << "/a/b/" << "/a" << "b";
    }
    void helpers()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(OxHelper::extractPath(path.toStdString())), folder);
        QCOMPARE(QString::fromStdString(OxHelper::extractFileName(path.toStdString())), name);
    }

    void keysAndLevels()
    {
        QCOMPARE(OxHelper::combineKeys(std::list<std::string>{"a", "b"}, ';'), std::string("a;b"));
        QCOMPARE(OxHelper::combineKeys(std::list<std::string>{}, ';'), std::string());
        // Splitting keeps empty fields: "a;;b;" gives four entries, the empty ones coming from the
        // doubled and the trailing separator.
        QCOMPARE(stringList(OxHelper::splitKeys("a;;b;", ';')), (QStringList{"a", "", "b", ""}));
        // The levels are pinned to exact numbers: error 75, report 60, info 25, debug 10.
        QCOMPARE(Orvex::LogLevel::LLERROR.getLevel(), 75);
        QCOMPARE(Orvex::LogLevel::LLREPORT.getLevel(), 60);
        QCOMPARE(Orvex::LogLevel::LLINFO.getLevel(), 25);
        QCOMPARE(Orvex::LogLevel::LLDEBUG.getLevel(), 10);
    }

    void configuration()
    {
        SessionTestFolder folder;
        OxConfiguration c;
        // A missing section and a missing parameter inside an existing section throw different
        // messages. The overload that takes a default returns that default instead of throwing.
        QCOMPARE(thrown([&] { c.getParameter<std::string>("s", "k"); }),
                 QString("Configuration Exception: configuration section for algorithm [s] not found!"));
        c.setParameter<std::string>("s", "x", "1");
        QCOMPARE(thrown([&] { c.getParameter<std::string>("s", "k"); }),
                 QString("Configuration Exception: configuration parameter [k] for algorithm [s] not found!"));
        QCOMPARE(c.getParameter<int>("s", "k", 7), 7);
        c.setParameter<float>("s", "f", 1.0f / 3.0f);
        // Floats are written with enough digits to read back as the same float: 1/3 as a float
        // gives "0.33333334".
        QCOMPARE(c.getParameterString("s", "f"), std::string("0.33333334")); // reads back as the same float
        c.setParameter<bool>("s", "b", true);
        QCOMPARE(c.getParameterString("s", "b"), std::string("true"));
        QVERIFY(!c.hasParameter("t", "x"));
        // getSection adds no parameter, so hasParameter stays false afterwards.
        c.getSection("t");
        QVERIFY(!c.hasParameter("t", "x"));
        // Reading a file that does not exist throws, with the path in the message.
        QCOMPARE(thrown([&] { c.read(folder.file("none.xml").toStdString(), nullptr); }),
                 QString("Configuration (%1) could not be loaded.").arg(folder.file("none.xml")));
        // Reading merges: entries the file lacks keep their values; empty values are not read.
        OxConfiguration file;
        file.setParameter<std::string>("s", "x", "2");
        file.setParameter<std::string>("s", "empty", "");
        // The file holds s/x = "2" and an empty s/empty. After the read, x is overwritten, b keeps
        // its earlier value and empty is not added.
        file.write(folder.file("c.xml").toStdString(), nullptr);
        c.read(folder.file("c.xml").toStdString(), nullptr);
        QCOMPARE(c.getParameterString("s", "x"), std::string("2"));
        QCOMPARE(c.getParameterString("s", "b"), std::string("true"));
        QVERIFY(!c.hasParameter("s", "empty"));
    }

    void roadmapsAndScopes()
    {
        // A default roadmap has no steps, no project and no algorithm manager, and compute throws
        // until a manager is set.
        OxExecutionRoadMap empty;
        QVERIFY(empty.getSteps().empty());
        QVERIFY(empty.getProject() == nullptr && empty.getAlgorithmManager() == nullptr);
        QCOMPARE(thrown([&] { empty.compute(std::list<std::string>{"x"}, {}); }), QString("Algorithm manager not set"));
        empty.setScopeFamilies({"a", "b"});
        // The scope is "family=" followed by the names joined with commas, so an empty list leaves
        // just "family=". setScopeAll later gives "query=all".
        QCOMPARE(empty.getScope(), std::string("family=a,b"));
        empty.setScopeFamilies({});
        QCOMPARE(empty.getScope(), std::string("family="));
        empty.setScopeAll();
        empty.setTicket("job-1");
        empty.setDataRole(Orvex::dr_preview);
        empty.getSteps().push_back(Orvex::Kernel::ExecutionStep("alg"));
        // The copy carries the scope, ticket, data role and steps of the original.
        OxExecutionRoadMap copy(empty);
        QCOMPARE(copy.getScope(), std::string("query=all"));
        QCOMPARE(copy.getTicket(), std::string("job-1"));
        QCOMPARE(copy.getDataRole(), Orvex::dr_preview);
        QCOMPARE(copy.getSteps().front().getOperatorId(), std::string("alg"));
    }

    void runtimeFacade()
    {
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        QDir().mkpath(folder.file("samples"));
        // A fifth-size copy of the sample photograph is written into a folder of its own.
        // Uploading that folder imports its single file.
        cv::Mat photo = cv::imread(sourcePath("runtime/samples/B_osr_0095.jpg").toStdString(), cv::IMREAD_COLOR);
        cv::Mat small;
        cv::resize(photo, small, cv::Size(), 0.2, 0.2, cv::INTER_AREA);
        QVERIFY(cv::imwrite(folder.file("samples/p.jpg").toStdString(), small));

        XalRuntime runtime;
        // With no project, upload and save both fail and the last error says so. createRoadmap
        // still returns a roadmap, but one without a project.
        QVERIFY(!runtime.uploadImages({folder.file("samples").toStdString()}));
        QCOMPARE(runtime.getLastError(), std::string("No active project"));
        std::unique_ptr<OxExecutionRoadMap> unbound(runtime.createRoadmap());
        QVERIFY(unbound && unbound->getProject() == nullptr);
        QVERIFY(!runtime.saveChanges());
        QCOMPARE(runtime.getCoreJobsRunning(), 0);

        // Registries.
        Orvex::Kernel::OxAlgorithmManager* manager = runtime.getCore()->getAlgorithmManager();
        // The registries come from the reference plug-ins. networkarea is produced only by
        // root_mask_traits, which takes rootmaskimage, and exactly three transforms are listed.
        QVERIFY(stringList(manager->getOutputs()).contains("networkarea"));
        QCOMPARE(stringList(manager->getProducers("networkarea")), QStringList{"root_mask_traits"});
        QCOMPARE(stringList(manager->getAlgorithmInputs("root_mask_traits")), QStringList{"rootmaskimage"});
        QCOMPARE(stringList(manager->getAllTransforms()),
                 (QStringList{"transform_manual_cropping", "transform_scaling", "transform_setscale"}));

        QVERIFY(runtime.createProject(folder.file("project").toStdString()));
        Orvex::Kernel::OxProject* project = runtime.getProject();
        // The connection string is project.xml inside the project folder.
        QCOMPARE(QString::fromStdString(project->getConnectionString()), folder.file("project/project.xml"));
        QVERIFY(runtime.uploadImages({folder.file("samples").toStdString()}));
        // The folder holds one file, so it yields one family. Its raw image maps back to that
        // family, and an unknown id gives an empty string.
        QCOMPARE(project->getSourceIds().size(), size_t(1));
        const std::string family = project->getSourceIds().front();
        const std::string raw = project->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod);
        QVERIFY(!raw.empty());
        QCOMPARE(project->getDataFamilyId(raw), family);
        QCOMPARE(project->getDataFamilyId("unknown"), std::string());

        // Tracking (held test images).
        QVERIFY(project->trackData(raw));
        QVERIFY(!project->trackData(raw));
        QVERIFY(project->isTracked(raw));
        QCOMPARE(stringList(project->trackedData()), QStringList{QString::fromStdString(raw)});
        project->emptyTracked();
        QVERIFY(project->trackedData().empty());

        // A run: registered ticket, completed family reported once, results recorded.
        std::unique_ptr<OxExecutionRoadMap> roadmap(runtime.createRoadmap());
        roadmap->setScopeAll();
        roadmap->compute(std::list<std::string>{"croppedimage"}, {});
        // registerRoadmap issues a ticket beginning with "job" and also stores it in the roadmap.
        const std::string ticket = runtime.registerRoadmap(roadmap.get());
        QVERIFY(QString::fromStdString(ticket).startsWith("job"));
        QCOMPARE(roadmap->getTicket(), ticket);
        QVERIFY(runtime.computeOutput(*roadmap));
        std::list<std::pair<std::string, std::string>> done;
        // collect moves newly reported pairs into done and returns how many have been gathered so
        // far. Each poll of getCompletedFamilyIds fills only the list it is given.
        auto collect = [&] {
            std::list<std::pair<std::string, std::string>> more;
            runtime.getCompletedFamilyIds(more);
            done.splice(done.end(), more);
            return done.size();
        };
        // Waits up to 120 seconds until no core job runs and at least one completion has been
        // gathered.
        QTRY_VERIFY_WITH_TIMEOUT(runtime.getCoreJobsRunning() == 0 && collect() > 0, 120000);
        QCOMPARE(done.size(), size_t(1));
        QCOMPARE(done.front(), std::make_pair(ticket, family));
        // Called on the filled list, it leaves the list empty. The output is replaced, not
        // appended to, and a family is reported only once.
        runtime.getCompletedFamilyIds(done);
        QVERIFY(done.empty());
        std::list<std::string> results;
        // The run's results for this ticket and family are a single croppedimage item.
        runtime.getResults(ticket, family, results);
        QCOMPARE(results.size(), size_t(1));
        QCOMPARE(project->getTypeName(results.front()), std::string("croppedimage"));
    }
};

QTEST_MAIN(KernelContractTest)
#include "session_kernel_contract_test.moc"
