// The background saver of the progress reports: nothing that changed before a save request is
// lost, requests made during a save fold into one more, an unchanged project is not rewritten,
// and saving goes on while other threads add data (as the job threads do during a run).

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "oxpproject.h"
#include "oxpserializationinfo.h"
#include "sessiontestutil.h"
#include "xalprojectsaver.h"
#include "xalruntime.h"

using namespace xalsessiontest;
using Orvex::Kernel::OxProject;

namespace {

void addItem(OxProject* project, int i)
{
    auto header = std::make_shared<Orvex::XalDataHeader>();
    header->setObjectId("item" + std::to_string(i));
    header->setSourceId("family" + std::to_string(i % 7));
    header->setTypeName("testvalue");
    header->setDataRole(Orvex::dr_prod);
    header->properties["value"] = std::to_string(i);
    project->addHeader(header, false);
}

bool allOnDisk(const QByteArray& file, int count)
{
    for (int i = 0; i < count; ++i)
        if (!file.contains("\"item" + QByteArray::number(i) + "\""))
            return false;
    return true;
}

// A started session with a new project and a saver of its own.
struct SaverProject
{
    SessionTestFolder folder;
    SessionUnderTest s;
    OxProject* project = nullptr;
    std::unique_ptr<XalProjectSaver> saver;

    bool open()
    {
        if (s.start() != "ok" || !s->getRuntime()->createProject(folder.file("project").toStdString()))
            return false;
        project = s->getProject();
        saver = std::make_unique<XalProjectSaver>(s->getRuntime());
        return true;
    }
    QByteArray file() const { return folder.readFile("project/project.xml"); }
};

} // namespace

class SessionSaverTest : public QObject
{
    Q_OBJECT

private slots:
    void requestsFoldAndNothingIsLost()
    {
        SaverProject p;
        QVERIFY(p.open());
        XalProjectSaver& saver = *p.saver;
        for (int i = 0; i < 200; ++i) {
            addItem(p.project, i);
            saver.requestSave();
        }
        saver.waitUntilSaved();
        QVERIFY(!saver.lastSaveFailed());
        const int written = saver.savesWritten();
        QVERIFY(written >= 1 && written <= 200);
        QVERIFY(allOnDisk(p.file(), 200));
        saver.requestSave(); // nothing changed: not rewritten
        saver.waitUntilSaved();
        QCOMPARE(saver.savesWritten(), written);
    }

    // The progress of a run: a paced request every 10 ms while results come in. The saves keep
    // their distance (the gap, or ten times a save's length), so progress still reaches the disk
    // during the run, and the last request is written without anyone waiting for it. The requests
    // go on for two seconds and until three saves were written: a loaded machine writes slower,
    // and its saves keep ten times their length apart.
    void pacedRequestsSaveProgressAtAPace()
    {
        SaverProject p;
        QVERIFY(p.open());
        XalProjectSaver& saver = *p.saver;
        const int gap = 400;
        saver.setMinimumGap(std::chrono::milliseconds(gap));
        QElapsedTimer clock;
        clock.start();
        int added = 0;
        bool savedDuringTheRun = false;
        while ((clock.elapsed() < 2000 || saver.savesWritten() < 3) && clock.elapsed() < 60000) {
            addItem(p.project, added++);
            saver.requestSave(true);
            QTest::qWait(10);
            // A save after the first (which came at once, with one result) holds the results of then.
            savedDuringTheRun = savedDuringTheRun || (saver.savesWritten() >= 2 && allOnDisk(p.file(), 2));
        }
        const qint64 ran = clock.elapsed();
        QVERIFY(savedDuringTheRun);
        // Far fewer saves than requests: no two closer than the gap.
        QVERIFY2(saver.savesWritten() >= 3 && saver.savesWritten() <= ran / gap + 2,
                 qPrintable(QString("%1 saves of %2 requests in %3 ms").arg(saver.savesWritten()).arg(added).arg(ran)));
        QTRY_VERIFY_WITH_TIMEOUT(allOnDisk(p.file(), added), 30000);
        QVERIFY(!saver.lastSaveFailed());
    }

    // Progress reports while another thread adds results; the session's saver writes in the
    // background and the session waits for it before it goes.
    void progressSavesWhileJobsAddData()
    {
        SessionTestFolder folder;
        {
            SessionUnderTest s;
            QCOMPARE(s.start(), QString("ok"));
            QVERIFY(s->getRuntime()->createProject(folder.file("project").toStdString()));
            OxProject* project = s->getProject();
            std::atomic<int> added{0};
            std::thread job([&] {
                for (int i = 0; i < 300; ++i) {
                    addItem(project, i);
                    added.store(i + 1);
                }
            });
            s->handleComputationStatusChanged(0, -1);
            for (int permille = 1; permille <= 100; ++permille)
                s->handleComputationStatusChanged(permille, 10);
            job.join();
            s->handleComputationStatusChanged(1000, 0);
            s->waitForProjectSaves();
            QVERIFY(allOnDisk(folder.readFile("project/project.xml"), added.load()));
            for (int i = 300; i < 320; ++i)
                addItem(project, i);
            s->handleComputationStatusChanged(0, -1);
            s->handleComputationStatusChanged(500, 1);
        } // the session finishes the requested save before the runtime goes
        QVERIFY(allOnDisk(folder.readFile("project/project.xml"), 320));
    }
};

QTEST_MAIN(SessionSaverTest)
#include "session_saver_test.moc"
