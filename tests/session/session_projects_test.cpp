// Projects through the session with scripted dialogs: creation and opening with the recent-project
// list, the busy guard, removal of held images, and import of files and of a folder tree with
// non-ASCII names through the upload thread.

#include <cstdlib>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "oxpproject.h"
#include "session/sessiontestutil.h"
#include "sessionthreads.h"
#include "xalruntime.h"
#include "xalstrings.h"

using namespace xalsessiontest;

namespace {

const char* const kBusyTitle = "Xalmira is still busy";

QString sample(const char* name)
{
    return sourcePath(QStringLiteral("runtime/samples/") + name);
}

// The locations of the recent-project entries, in the order they were recorded.
QStringList recentLocations(XalSession* session)
{
    QStringList out;
    for (const QString& key : session->getAppSettings("recent_projects"))
        out << session->getAppSetting(key);
    return out;
}

// The family ids of the open project, cleaned (the kernel's folder listing may double a "/").
QStringList families(XalSession* session)
{
    QStringList out;
    for (const std::string& id : session->getProject()->getSourceIds())
        out << QDir::cleanPath(fromKernel(id));
    return out;
}

// A started session over the reference plug-ins in a fresh folder.
struct Started
{
    SessionTestFolder folder;
    SessionUnderTest s;
    Started()
    {
        folder.linkReferencePlugins();
        QCOMPARE(s.start(), QString("ok"));
        // The monitor's first report (idle) reloads the pages when a project is open: let it
        // arrive now, unless it went out before the session was connected to the monitor.
        QSignalSpy status(s.session.get(), &XalSession::computationStatusChange);
        status.wait(300);
    }
};

} // namespace

class SessionProjectsTest : public QObject
{
    Q_OBJECT

private slots:
    // A created project is recorded each time (the same place twice gives two entries); an
    // opened one only when it is not listed yet. Cancelled and blank choices do nothing.
    void createAndOpen()
    {
        Started t;
        XalSession* session = t.s.session.get();
        QSignalSpy loaded(session, &XalSession::projectLoaded);
        const QString place = t.folder.file("first");

        t.s.dialogs->answerFile(QString());    // cancelled
        session->handleCreateProject();
        t.s.dialogs->answerFile("   ");        // blank
        session->handleCreateProject();
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(t.s.dialogs->last("getSaveFileName")->title, QString("Choose the project location"));

        t.s.dialogs->answerFile(place);
        session->handleCreateProject();
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.at(0).at(0).toBool(), true);
        QVERIFY(QFile::exists(place + "/project.xml"));
        QVERIFY(session->getProject());
        t.s.dialogs->answerFile(place);
        session->handleCreateProject();
        QCOMPARE(recentLocations(session), (QStringList{place, place}));

        const QString second = t.folder.file("second");
        t.s.dialogs->answerFile(second);
        session->handleCreateProject();
        t.s.dialogs->answerFile(place);
        session->handleLoadExistingProject(); // listed already: nothing added
        QCOMPARE(t.s.dialogs->last("getExistingDirectory")->title, QString("Specify the project directory"));
        QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()), place + "/project.xml");
        session->handleLoadProject(XalExternalRef{"a name that is not used", second});
        QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()), second + "/project.xml");
        QCOMPARE(recentLocations(session), (QStringList{place, place, second}));
        QCOMPARE(loaded.count(), 5);

        // A path with blanks around it is used as it stands.
        const QString spaced = t.folder.file(" spaced ");
        t.s.dialogs->answerFile(spaced);
        session->handleCreateProject();
        QVERIFY(QFile::exists(spaced + "/project.xml"));
        QCOMPARE(t.s.dialogs->count("warning"), 0);
    }

    // Opening a folder without a project shows the kernel's text; nothing is recorded or sent.
    void openFailure()
    {
        Started t;
        XalSession* session = t.s.session.get();
        QSignalSpy loaded(session, &XalSession::projectLoaded);
        QDir(t.folder.path()).mkpath("empty");
        t.s.dialogs->answerFile(t.folder.file("empty"));
        session->handleLoadExistingProject();
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("Internal error"));
        QCOMPARE(t.s.dialogs->last("warning")->text, fromKernel(session->getRuntime()->getLastError()));
        QVERIFY(!t.s.dialogs->last("warning")->text.isEmpty());
        QVERIFY(recentLocations(session).isEmpty());
    }

    // A new recent-project key never replaces an entry that holds the same number.
    void recentKeysDoNotCollide()
    {
        Started t;
        XalSession* session = t.s.session.get();
        std::srand(4242);
        const QString first = QString::number(std::rand());
        session->setAppSetting("recent_projects", first, "/earlier/project");
        std::srand(4242); // the next key drawn is `first` again
        t.s.dialogs->answerFile(t.folder.file("p"));
        session->handleCreateProject();
        QCOMPARE(recentLocations(session), (QStringList{"/earlier/project", t.folder.file("p")}));
        QCOMPARE(session->getAppSetting(first), QString("/earlier/project"));
    }

    // While a run is busy, project changes, import and removal are refused with the busy box and
    // no dialog opens.
    void busyGuard()
    {
        Started t;
        XalSession* session = t.s.session.get();
        session->handleComputationStatusChanged(300, 20);
        QVERIFY(session->isBusy());
        session->handleCreateProject();
        session->handleLoadExistingProject();
        session->handleLoadProject(XalExternalRef{"x", t.folder.path()});
        session->handleUploadImages();
        session->handleUploadFolders();
        QCOMPARE(t.s.dialogs->count("warning"), 5);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString(kBusyTitle));
        QCOMPARE(t.s.dialogs->last("warning")->text,
                 QString("Please wait until previously assigned task is being executed..."));
        QCOMPARE(t.s.dialogs->count("getSaveFileName") + t.s.dialogs->count("getExistingDirectory")
                     + t.s.dialogs->count("getOpenPaths"),
                 0);

        session->handleComputationStatusChanged(1000, 0);
        QVERIFY(!session->isBusy());
        t.s.dialogs->answerFile(t.folder.file("p"));
        session->handleCreateProject();
        QVERIFY(session->getProject());
        session->handleComputationStatusChanged(300, 20);
        session->handleRemoveSelected();
        QCOMPARE(t.s.dialogs->count("question"), 0);
        QCOMPARE(t.s.dialogs->count("warning"), 6);
    }

    // Chosen files are queued in order, one reload each; a cancelled choice queues nothing.
    void importFiles()
    {
        Started t;
        XalSession* session = t.s.session.get();
        t.s.dialogs->answerFile(t.folder.file("p"));
        session->handleCreateProject();
        QSignalSpy loaded(session, &XalSession::projectLoaded);

        session->handleUploadImages(); // cancelled
        QCOMPARE(t.s.dialogs->last("getOpenPaths")->title, QString("Specify raw images to import"));
        QCOMPARE(t.s.dialogs->last("getOpenPaths")->text, QString("files"));
        const QStringList files{sample("B_osr_0101.jpg"), sample("B_osr_0091.jpg"), sample("B_osr_0095.jpg")};
        t.s.dialogs->answerPaths(files);
        session->handleUploadImages();
        QTRY_COMPARE(loaded.count(), 3);
        for (const QList<QVariant>& signal : loaded)
            QCOMPARE(signal.at(0).toBool(), false);
        QStringList sorted = files;
        sorted.sort();
        QCOMPARE(families(session), sorted);
    }

    // A folder tree with non-ASCII names: every image of the tree is imported under its UTF-8
    // path, takes the name of its folder as its sequence, and gets its thumbnail.
    void importFolderTree()
    {
        Started t;
        XalSession* session = t.s.session.get();
        t.s.dialogs->answerFile(t.folder.file("projekt-ä"));
        session->handleCreateProject();
        QVERIFY(session->getProject());

        const QString tree = t.folder.file("Wurzeln é");
        QVERIFY(QDir().mkpath(tree + "/Serie ü"));
        QVERIFY(QDir().mkpath(tree + "/Reihe ß/tiefer"));
        QVERIFY(QFile::copy(sample("B_osr_0091.jpg"), tree + "/Serie ü/bild 1.jpg"));
        QVERIFY(QFile::copy(sample("B_osr_0095.jpg"), tree + "/Reihe ß/tiefer/bild ø.jpg"));

        QSignalSpy loaded(session, &XalSession::projectLoaded);
        t.s.dialogs->answerPaths({tree});
        session->handleUploadFolders();
        QCOMPARE(t.s.dialogs->last("getOpenPaths")->title, QString("Specify folder structure with images to import"));
        QCOMPARE(t.s.dialogs->last("getOpenPaths")->text, QString("folder"));
        QTRY_COMPARE(loaded.count(), 1);
        QTRY_COMPARE(families(session).size(), 2);
        QCOMPARE(families(session), (QStringList{tree + "/Reihe ß/tiefer/bild ø.jpg", tree + "/Serie ü/bild 1.jpg"}));

        Orvex::Kernel::OxProject* project = session->getProject();
        std::string family;
        for (const std::string& id : project->getSourceIds())
            if (QDir::cleanPath(fromKernel(id)) == tree + "/Serie ü/bild 1.jpg")
                family = id;
        const std::string raw = project->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod);
        QCOMPARE(fromKernel(project->getDataCriteriaValue(raw, "metadata:sequence")), QString("Serie ü"));

        QList<QImage> thumbnails;
        QObject context;
        connect(session->getThumbnailComputationThread(), &GenericImageProviderThread::imageComputed, &context,
                [&thumbnails](QString, QImage image, bool) { thumbnails.append(image); }, Qt::QueuedConnection);
        session->getThumbnailComputationThread()->computeImage(fromKernel(raw), true);
        QTRY_COMPARE(thumbnails.size(), 1);
        QCOMPARE(thumbnails[0].size(), QSize(76, 100));
        QVERIFY(QFile::exists(t.folder.file("projekt-ä/_") + fromKernel(raw) + ".bmp"));
    }

    // Removal of the held images asks first, names their number, and saves.
    void removeHeldImages()
    {
        Started t;
        XalSession* session = t.s.session.get();
        session->handleRemoveSelected(); // no project: nothing, no question
        QCOMPARE(t.s.dialogs->count("question"), 0);

        t.s.dialogs->answerFile(t.folder.file("p"));
        session->handleCreateProject();
        Orvex::Kernel::OxProject* project = session->getProject();
        QVERIFY(session->getRuntime()->uploadImages({toKernel(sample("B_osr_0091.jpg")), toKernel(sample("B_osr_0095.jpg"))}));
        const std::string held =
            project->getProperDataFromFamily(toKernel(sample("B_osr_0091.jpg")), "rawimage", Orvex::dr_prod);
        QVERIFY(project->trackData(held));
        QSignalSpy tracked(session, &XalSession::trackedDataChanged);
        QSignalSpy loaded(session, &XalSession::projectLoaded);

        t.s.dialogs->answerButton(QMessageBox::Cancel);
        session->handleRemoveSelected();
        QCOMPARE(t.s.dialogs->last("question")->title, QString("Confirm Removal"));
        QCOMPARE(t.s.dialogs->last("question")->text,
                 QString("Do you really want to remove 1 images? You can not undo this action later."));
        // An action that cannot be undone is not what Enter does.
        QCOMPARE(t.s.dialogs->last("question")->defaultButton, QMessageBox::Cancel);
        QCOMPARE(tracked.count(), 0);
        QCOMPARE(families(session).size(), 2);

        t.s.dialogs->answerButton(QMessageBox::Ok);
        session->handleRemoveSelected();
        QCOMPARE(families(session), QStringList{sample("B_osr_0095.jpg")});
        QCOMPARE(tracked.count(), 1);
        QCOMPARE(loaded.count(), 1);
        QVERIFY(project->trackedData().empty());
        QVERIFY(!t.folder.readFile("p/project.xml").contains("B_osr_0091.jpg\" ")); // saved

        // Nothing held: no question, the user is told there is nothing to remove, nothing changes.
        const int questions = t.s.dialogs->count("question");
        session->handleRemoveSelected();
        QCOMPARE(t.s.dialogs->count("question"), questions);
        QCOMPARE(t.s.dialogs->last("information")->title, QString("Remove test images"));
        QCOMPARE(t.s.dialogs->last("information")->text,
                 QString("No image is held as a test image: there is nothing to remove."));
        QCOMPARE(families(session), QStringList{sample("B_osr_0095.jpg")});
        QCOMPARE(tracked.count(), 1);
        QCOMPARE(loaded.count(), 1);
    }
};

QTEST_MAIN(SessionProjectsTest)
#include "session_projects_test.moc"
