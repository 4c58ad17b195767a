// The session's worker threads: the monitor's progress reports, the thumbnail thread's sizes,
// cache files, request order and failure handling, draining, a 1,000-request stress run, and the
// import thread. The images come from a stand-in source, so that no plug-in is needed (this test
// also runs under ThreadSanitizer).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "monitorprogress.h"
#include "oxerror.h"
#include "sessionthreads.h"
#include "xalimages.h"
#include "xalruntime.h"

using MonitorSteps = QList<QPair<int, int>>;  // (jobs, seconds)
using MonitorReports = QList<QList<int>>;      // per step: per mille, seconds left, ...

namespace {

// Images of the ids "img_<width>x<height>[_anything]"; "none" has no image; "throw" fails. A
// request for the gate id blocks until the gate opens. Counts every image it is asked for.
class StandInThread : public ThumbnailComputationThread
{
public:
    explicit StandInThread(Orvex::XalRuntime* runtime) : ThumbnailComputationThread(runtime, nullptr) {}
    ~StandInThread() override
    {
        openGate();
        drain(); // before this class's part goes: the worker calls loadDataImage
    }

    std::atomic<int> loads{0};

    void closeGate(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateId = id;
        gateClosed = true;
        gateEntered = false;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateClosed = false;
        gateChanged.notify_all();
    }
    bool waitUntilGateEntered()
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        return gateChanged.wait_for(lock, std::chrono::seconds(10), [this] { return gateEntered; });
    }
    // Asks for the id and waits until the worker is held at the gate with it.
    bool holdWorkerOn(const char* id, bool thumbnail)
    {
        closeGate(id);
        computeImage(QString::fromLatin1(id), thumbnail);
        return waitUntilGateEntered();
    }

    // The worker lingers on its way out of run() (after it gave up the empty queue).
    std::atomic<bool> slowExit{false};
    bool waitUntilLeaving()
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        return gateChanged.wait_for(lock, std::chrono::seconds(10), [this] { return leaving; });
    }

protected:
    QImage loadDataImage(const std::string& id, std::string& refusal) override
    {
        ++loads;
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            if (gateClosed && id == gateId) {
                gateEntered = true;
                gateChanged.notify_all();
                gateChanged.wait(lock, [this] { return !gateClosed; });
            }
        }
        if (id == "throw")
            throw Orvex::OxError("no image today");
        int width = 0;
        int height = 0;
        if (std::sscanf(id.c_str(), "img_%dx%d", &width, &height) != 2) {
            refusal = "no image for " + id;
            return QImage();
        }
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(qRgb(40, 120, 200));
        return image;
    }
    void leavingRun() override
    {
        if (!slowExit)
            return;
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            leaving = true;
            gateChanged.notify_all();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // Draining opens the gate, so that the request in hand can finish.
    void clearRequests() override
    {
        ThumbnailComputationThread::clearRequests();
        std::lock_guard<std::mutex> lock(gateMutex);
        gateClosed = false;
        gateChanged.notify_all();
    }

private:
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    std::string gateId;
    bool gateClosed = false;
    bool gateEntered = false;
    bool leaving = false;
};

// Receives the thread's images in the GUI thread (a spy on the thread itself would be written to
// from the worker).
class Deliveries : public QObject
{
    Q_OBJECT
public:
    struct Item
    {
        QString id;
        QSize size;
        bool thumbnail;
    };
    QList<Item> items;
    QStringList refusals; // "id (full|thumbnail): message"

    explicit Deliveries(GenericImageProviderThread* thread)
    {
        connect(thread, &GenericImageProviderThread::imageComputed, this, &Deliveries::take, Qt::QueuedConnection);
        connect(thread, &GenericImageProviderThread::imageRefused, this, &Deliveries::refused, Qt::QueuedConnection);
    }
    QStringList ids() const
    {
        QStringList list;
        for (const Item& item : items)
            list << item.id;
        return list;
    }

public slots:
    void take(QString id, QImage image, bool thumbnail) { items.append({id, image.size(), thumbnail}); }
    void refused(QString id, QString message, bool thumbnail)
    {
        refusals << id + (thumbnail ? " (thumbnail): " : " (full): ") + message;
    }
};

class Counter : public QObject
{
    Q_OBJECT
public:
    int count = 0;
public slots:
    void hit() { ++count; }
};

} // namespace

class SessionThreadsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString previousFolder;
    std::unique_ptr<Orvex::XalRuntime> runtime;

    QString projectFolder() const { return folder->path() + "/project"; }
    void openProject() { QVERIFY(runtime->createProject(projectFolder().toStdString())); }
    QString cacheFile(const QString& id) const { return projectFolder() + "/_" + id + ".bmp"; }

private slots:
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        previousFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder->path()));
        QDir(folder->path()).mkpath(QStringLiteral("algorithms"));
        runtime = std::make_unique<Orvex::XalRuntime>();
    }
    void cleanup()
    {
        runtime.reset();
        QDir::setCurrent(previousFolder);
        folder.reset();
    }

    // ---- monitor --------------------------------------------------------------------------------

    void monitorReports_data()
    {
        QTest::addColumn<MonitorSteps>("steps");
        QTest::addColumn<MonitorReports>("expected");
        using Steps = MonitorSteps;
        using Reports = MonitorReports;
        QTest::newRow("idle start reports done once")
            << Steps{{0, 0}, {0, 1}, {0, 2}} << Reports{{1000, 0}, {}, {}};
        QTest::newRow("one job") << Steps{{0, 0}, {1, 1}, {1, 2}, {0, 3}} << Reports{{1000, 0}, {0, -1}, {}, {1000, 0}};
        QTest::newRow("four jobs, one done after 20 s")
            << Steps{{0, 0}, {4, 100}, {4, 110}, {3, 120}, {0, 130}}
            << Reports{{1000, 0}, {0, -1}, {}, {250, 60}, {1000, 0}};
        QTest::newRow("grows from 2 to 5 before any finishes")
            << Steps{{0, 0}, {2, 10}, {5, 11}, {5, 12}, {4, 20}}
            << Reports{{1000, 0}, {0, -1}, {}, {}, {200, 40}};
        QTest::newRow("jobs added mid-run lower the per mille")
            << Steps{{0, 0}, {4, 0}, {2, 10}, {6, 12}, {0, 20}}
            << Reports{{1000, 0}, {0, -1}, {500, 10}, {0, -1}, {1000, 0}};
        QTest::newRow("busy from the start: timed from the monitor's start")
            << Steps{{3, 50}, {2, 53}} << Reports{{0, -1}, {333, 106}};
    }
    void monitorReports()
    {
        QFETCH(MonitorSteps, steps);
        QFETCH(MonitorReports, expected);
        MonitorProgress progress(0);
        for (int i = 0; i < steps.size(); ++i) {
            QList<int> got;
            for (const MonitorReport& report : progress.step(steps[i].first, steps[i].second))
                got << report.perMille << report.secondsLeft;
            QCOMPARE(got, expected[i]);
        }
    }

    // A run that began and ended between two polls: reported as begun and done; the monitor
    // then goes on as after any run. Before the first poll no job was seen either: a run that
    // ended before it (the monitor's thread started late on a loaded machine) is one too.
    void monitorUnseenRun()
    {
        MonitorProgress progress(0);
        QVERIFY(progress.idle());
        QCOMPARE(progress.step(0, 0).size(), size_t(1)); // (1000, 0) at start
        QVERIFY(progress.idle());
        const std::vector<MonitorReport> reports = progress.unseenRun();
        QCOMPARE(reports.size(), size_t(2));
        QCOMPARE(reports[0], (MonitorReport{0, -1}));
        QCOMPARE(reports[1], (MonitorReport{1000, 0}));
        QVERIFY(progress.step(0, 1).empty());
        const std::vector<MonitorReport> next = progress.step(2, 10); // the next run is seen
        QCOMPARE(next.size(), size_t(1));
        QCOMPARE(next[0], (MonitorReport{0, -1}));
    }

    // The running monitor reports the idle kernel once, then nothing; it stops promptly.
    void monitorThreadFirstReport()
    {
        QList<QPair<int, int>> reports;
        QObject context;
        auto* monitor = new CoreMonitorThread(runtime.get());
        connect(monitor, &CoreMonitorThread::computationStatusChanged, &context,
                [&reports](int perMille, int secondsLeft) { reports.append({perMille, secondsLeft}); },
                Qt::QueuedConnection);
        // The connection may come after the first pass: only what arrives afterwards is checked.
        QTest::qWait(300);
        monitor->fullStop();
        QVERIFY(monitor->wait(2000));
        delete monitor;
        QVERIFY(reports.size() <= 1);
        if (!reports.isEmpty())
            QCOMPARE(reports.first(), qMakePair(1000, 0));
    }

    // ---- thumbnails -----------------------------------------------------------------------------

    void thumbnailSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("landscape") << 4000 << 3000 << QSize(100, 75);
        QTest::newRow("portrait") << 3000 << 4000 << QSize(75, 100);
        QTest::newRow("square") << 500 << 500 << QSize(100, 100);
        QTest::newRow("narrow landscape takes the height rule") << 100 << 50 << QSize(200, 100);
        QTest::newRow("small is enlarged") << 50 << 30 << QSize(166, 100);
        QTest::newRow("photograph") << 1916 << 2500 << QSize(76, 100);
        QTest::newRow("very wide keeps a pixel") << 10000 << 50 << QSize(100, 1);
        QTest::newRow("empty") << 0 << 30 << QSize();
    }
    void thumbnailSizes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, expected);
        QCOMPARE(XalImages::thumbnailSize(width, height), expected);
    }

    // A thumbnail is computed once, written as "_<id>.bmp" in the project folder at the
    // thumbnail size, and read back from there the next time.
    void thumbnailCacheFile()
    {
        openProject();
        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        thread.computeImage(QStringLiteral("img_400x300"), true);
        QTRY_COMPARE(got.items.size(), 1);
        QCOMPARE(got.items[0].size, QSize(100, 75));
        QVERIFY(got.items[0].thumbnail);
        QCOMPARE(thread.loads.load(), 1);
        const QImage cached(cacheFile(QStringLiteral("img_400x300")));
        QCOMPARE(cached.size(), QSize(100, 75));
        QCOMPARE(QFileInfo(cacheFile(QStringLiteral("img_400x300"))).suffix(), QStringLiteral("bmp"));

        thread.computeImage(QStringLiteral("img_400x300"), true);
        QTRY_COMPARE(got.items.size(), 2);
        QCOMPARE(got.items[1].size, QSize(100, 75));
        QCOMPARE(thread.loads.load(), 1); // served from the file

        // Full-size requests are never cached.
        thread.computeImage(QStringLiteral("img_400x300"), false);
        QTRY_COMPARE(got.items.size(), 3);
        QCOMPARE(got.items[2].size, QSize(400, 300));
        QVERIFY(!got.items[2].thumbnail);
        QCOMPARE(thread.loads.load(), 2);
    }

    // A file named as a thumbnail's cache file that the program did not write (damaged, a picture
    // of the user's, a link to one) is neither read as the thumbnail nor written over: the
    // thumbnail is kept under the spare name and read from there afterwards, and the file stays
    // byte for byte; a link that leads nowhere takes the name all the same. Where the spare name is
    // taken by such a file too, the thumbnail is computed each time and both files stay.
    void aCacheFileTheProgramDidNotWriteIsNeitherReadNorReplaced()
    {
        openProject();
        QImage picture(10, 10, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(folder->path() + "/picture.bmp", "BMP"));
        const QStringList ids{QStringLiteral("img_300x400_broken"), QStringLiteral("img_300x400_picture"),
                              QStringLiteral("img_300x400_linked"), QStringLiteral("img_300x400_both"),
                              QStringLiteral("img_300x400_dangling")};
        const auto spareFile = [this](const QString& id) { return projectFolder() + "/thumbnail_" + id + ".bmp"; };
        QFile broken(cacheFile(ids[0]));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("BM this is not a bitmap");
        broken.close();
        QVERIFY(QFile::copy(folder->path() + "/picture.bmp", cacheFile(ids[1])));
        QVERIFY(QFile::link(folder->path() + "/picture.bmp", cacheFile(ids[2])));
        QVERIFY(QFile::copy(folder->path() + "/picture.bmp", cacheFile(ids[3])));
        QVERIFY(QFile::link(folder->path() + "/picture.bmp", spareFile(ids[3])));
        QVERIFY(QFile::link(folder->path() + "/gone.bmp", cacheFile(ids[4])));
        const QStringList files = ids.mid(0, 4); // those with a file at the cache file's name
        QMap<QString, QByteArray> before;
        for (const QString& id : files) {
            QFile file(cacheFile(id));
            QVERIFY(file.open(QIODevice::ReadOnly));
            before[id] = file.readAll();
        }
        const QByteArray pictureBytes = before[ids[1]];

        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        for (int round = 1; round <= 2; ++round) {
            for (const QString& id : ids)
                thread.computeImage(id, true);
            QTRY_COMPARE(got.items.size(), 5 * round);
        }
        for (const auto& item : got.items)
            QCOMPARE(item.size, QSize(75, 100));
        QCOMPARE(thread.loads.load(), 6); // each computed once, the one without a name to keep it twice
        for (const QString& id : files) {
            QFile file(cacheFile(id));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before[id]);
        }
        for (int i : {0, 1, 2, 4})
            QCOMPARE(QImage(spareFile(ids[i])).size(), QSize(75, 100));
        QVERIFY(QFileInfo(cacheFile(ids[4])).isSymLink());
        QVERIFY(!QFileInfo::exists(folder->path() + "/gone.bmp"));
        QVERIFY(QFileInfo(cacheFile(ids[2])).isSymLink());
        QVERIFY(QFileInfo(spareFile(ids[3])).isSymLink());
        QFile original(folder->path() + "/picture.bmp");
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), pictureBytes);
    }

    // While the folder's record is not the program's, no thumbnail is kept: it would be a file the
    // program could never tell as its own again, under either name.
    void noThumbnailIsKeptWhileTheRecordCannotBeUsed()
    {
        openProject();
        const QString record = projectFolder() + "/written_files.txt";
        QVERIFY(QFile::remove(record));
        QFile foreign(record);
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("a list of mine\n");
        foreign.close();
        QVERIFY(runtime->loadProject(projectFolder().toStdString()));

        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        thread.computeImage(QStringLiteral("img_300x400_kept"), true);
        QTRY_COMPARE(got.items.size(), 1);
        QCOMPARE(got.items.front().size, QSize(75, 100));
        QVERIFY(!QFileInfo::exists(cacheFile(QStringLiteral("img_300x400_kept"))));
        QVERIFY(!QFileInfo::exists(projectFolder() + "/thumbnail_img_300x400_kept.bmp"));
        QVERIFY(foreign.open(QIODevice::ReadOnly));
        QCOMPARE(foreign.readAll(), QByteArray("a list of mine\n"));
    }

    // Full-size requests go before the waiting thumbnails, the later one first.
    void fullSizeRequestsGoFirst()
    {
        openProject();
        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        QVERIFY(thread.holdWorkerOn("img_10x10_blocker", false));
        QStringList expected{QStringLiteral("img_10x10_blocker"), QStringLiteral("img_20x20_full2"),
                             QStringLiteral("img_20x20_full1")};
        for (int i = 0; i < 10; ++i) {
            const QString id = QStringLiteral("img_30x30_thumb%1").arg(i);
            thread.computeImage(id, true);
            expected << id;
        }
        thread.computeImage(QStringLiteral("img_20x20_full1"), false);
        thread.computeImage(QStringLiteral("img_20x20_full2"), false);
        thread.openGate();
        QTRY_COMPARE(got.items.size(), 13);
        QCOMPARE(got.ids(), expected);
    }

    // Requests for an image already queued are served once; a request withdrawn by every one who
    // made it leaves the queue, one still wanted by someone stays. A full-size request asked for
    // again moves to the front.
    void repeatedAndWithdrawnRequests()
    {
        openProject();
        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        QVERIFY(thread.holdWorkerOn("img_10x10_blocker", true));
        thread.computeImage(QStringLiteral("img_10x10_twice"), true);
        thread.computeImage(QStringLiteral("img_10x10_gone"), true);
        thread.computeImage(QStringLiteral("img_10x10_twice"), true);
        thread.computeImage(QStringLiteral("img_10x10_kept"), true);
        thread.computeImage(QStringLiteral("img_10x10_kept"), true);
        thread.computeImage(QStringLiteral("img_10x10_full1"), false);
        thread.computeImage(QStringLiteral("img_10x10_full2"), false);
        thread.computeImage(QStringLiteral("img_10x10_full1"), false);
        thread.cancelImage(QStringLiteral("img_10x10_gone"), true);
        thread.cancelImage(QStringLiteral("img_10x10_kept"), true);
        thread.cancelImage(QStringLiteral("img_10x10_full2"), true); // another kind: nothing
        thread.cancelImage(QStringLiteral("img_10x10_unknown"), true);
        thread.cancelImage(QStringLiteral("img_10x10_blocker"), true); // being served: goes on
        thread.openGate();
        const QStringList expected{QStringLiteral("img_10x10_blocker"), QStringLiteral("img_10x10_full1"),
                                   QStringLiteral("img_10x10_full2"), QStringLiteral("img_10x10_twice"),
                                   QStringLiteral("img_10x10_kept")};
        QTRY_COMPARE(got.items.size(), expected.size());
        QTest::qWait(50);
        QCOMPARE(got.ids(), expected);
    }

    // Requests without an image, failing requests and thumbnails without a project are answered
    // with the reason instead of an image; the thread goes on with the next request.
    void failedRequestsAreAnsweredWithTheReason()
    {
        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        thread.computeImage(QStringLiteral("img_50x50_noproject"), true); // no project: no image
        thread.computeImage(QStringLiteral("img_50x50_full"), false);     // needs no project
        QTRY_COMPARE(got.items.size(), 1);
        QCOMPARE(got.items[0].id, QStringLiteral("img_50x50_full"));
        QTRY_COMPARE(got.refusals, QStringList{"img_50x50_noproject (thumbnail): No project is open"});

        thread.drain(); // as the session does before the project changes
        openProject();
        thread.computeImage(QStringLiteral("throw"), true);
        thread.computeImage(QStringLiteral("none"), true);
        thread.computeImage(QStringLiteral("throw"), false);
        thread.computeImage(QStringLiteral("none"), false);
        thread.computeImage(QStringLiteral("img_60x60"), true);
        QTRY_COMPARE(got.items.size(), 2);
        QCOMPARE(got.items[1].id, QStringLiteral("img_60x60"));
        QTRY_COMPARE(got.refusals.size(), 5);
        QStringList answered = got.refusals.mid(1); // full-size requests may overtake thumbnails
        answered.sort();
        QCOMPARE(answered, QStringList({"none (full): no image for none", "none (thumbnail): no image for none",
                                        "throw (full): no image today", "throw (thumbnail): no image today"}));
        QVERIFY(!QFile::exists(cacheFile(QStringLiteral("none"))));
        QVERIFY(!QFile::exists(cacheFile(QStringLiteral("throw"))));
    }

    // Draining drops the queue and waits for the request in hand.
    void drainDropsTheQueue()
    {
        openProject();
        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        QVERIFY(thread.holdWorkerOn("img_10x10_first", true));
        for (int i = 0; i < 50; ++i)
            thread.computeImage(QStringLiteral("img_10x10_%1").arg(i), true);
        thread.drain(); // opens the gate (see StandInThread::clearRequests)
        QVERIFY(thread.isFinished());
        QCOMPARE(thread.loads.load(), 1);
        QTRY_COMPARE(got.items.size(), 1);
        QTest::qWait(50);
        QCOMPARE(got.items.size(), 1);
        // The next request starts the thread again.
        thread.computeImage(QStringLiteral("img_10x10_again"), true);
        QTRY_COMPARE(got.items.size(), 2);
    }

    // A request queued while the worker is on its way out of run() is still served.
    void requestWhileWorkerLeavesIsServed()
    {
        openProject();
        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        thread.slowExit = true;
        thread.computeImage(QStringLiteral("img_10x10_a"), false);
        QVERIFY(thread.waitUntilLeaving());
        thread.slowExit = false;
        thread.computeImage(QStringLiteral("img_10x10_b"), false);
        QTRY_COMPARE(got.items.size(), 2);
        QCOMPARE(got.items[1].id, QStringLiteral("img_10x10_b"));
    }

    // 1,000 requests, queued in bursts while the worker keeps ending and starting, are all
    // served: no request is left behind by a worker on its way out.
    void thousandRequestsAreAllServed()
    {
        openProject();
        StandInThread thread(runtime.get());
        Deliveries got(&thread);
        std::mt19937 random(12345);
        int queued = 0;
        while (queued < 1000) {
            const int burst = std::min(1000 - queued, 1 + static_cast<int>(random() % 7));
            for (int i = 0; i < burst; ++i, ++queued) {
                const int n = queued % 40; // every request for an image of its own
                thread.computeImage(QStringLiteral("img_%1x%2_%3").arg(20 + n).arg(30 + n % 5).arg(queued),
                                    queued % 3 != 0);
            }
            if (random() % 2)
                QCoreApplication::processEvents();
            if (random() % 4 == 0)
                QThread::yieldCurrentThread();
        }
        QTRY_COMPARE_WITH_TIMEOUT(got.items.size(), 1000, 60000);
        QTest::qWait(20);
        QCOMPARE(got.items.size(), 1000);
    }

    // ---- import ---------------------------------------------------------------------------------

    // Every queued path is imported by its own call, and each success is announced.
    void importQueue()
    {
        ImageUploadThread upload(runtime.get());
        Counter announced;
        connect(&upload, &ImageUploadThread::uploadedImages, &announced, &Counter::hit, Qt::QueuedConnection);

        upload.uploadImages(folder->path() + "/nothing-here"); // no project: fails, not announced
        QTRY_VERIFY(!upload.isImporting());
        QTest::qWait(20);
        QCOMPARE(announced.count, 0);

        openProject();
        for (int i = 0; i < 20; ++i)
            upload.uploadImages(folder->path() + QStringLiteral("/missing%1.xyz").arg(i));
        QTRY_COMPARE(announced.count, 20);
        QTRY_VERIFY(!upload.isImporting());
    }
};

QTEST_MAIN(SessionThreadsTest)
#include "session_threads_test.moc"
