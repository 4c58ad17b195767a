// Projects through the session with scripted dialogs: creation and opening with the recent-project
// list, the busy guard, removal of held images, and import of files and of a folder tree with
// non-ASCII names through the upload thread.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QProcess>
#include <QSysInfo>
#include <QSignalSpy>
#include <QTest>

#include "filefaults.h"
#include "oxerror.h"
#include "oxpdigest.h"
#include "oxpfiles.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "oxpserializationinfo.h"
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

// Frees whatever waits in open() for a writer of the named pipe at `path` (a reader of a pipe
// waits so) once `seconds` passed before stop(): a program that hangs there makes the test fail
// instead of hanging it.
class PipeWatchdog
{
public:
    PipeWatchdog(const QString& path, int seconds) : path_(QFile::encodeName(path))
    {
        thread_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopped_; }))
                return;
            fired_ = true;
            while (!stopped_) {
                // Opened for writing while a reader waits, and closed: the reader reads nothing.
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                done_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopped_; });
            }
        });
    }
    ~PipeWatchdog() { stop(); }
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;
    // Whether it had to free a waiting reader.
    bool stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        done_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return fired_;
    }

private:
    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;
};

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
    // Creates the project folder p through the session; its path.
    QString createProject(const QString& name = QStringLiteral("p"))
    {
        const QString place = folder.file(name);
        s.dialogs->answerFile(place);
        s->handleCreateProject();
        return place;
    }
};

// A result of a run in a family of the project.
void addResult(Orvex::Kernel::OxProject* project, int i)
{
    auto header = std::make_shared<Orvex::XalDataHeader>();
    header->setObjectId("value" + std::to_string(i));
    header->setSourceId(toKernel(sample("B_osr_0091.jpg")));
    header->setTypeName("testvalue");
    header->setDataRole(Orvex::dr_prod);
    header->properties["value"] = std::to_string(i);
    project->addHeader(header, false);
}

// A result of a run, and the save that follows the end of a run.
void addResultAndSave(XalSession* session)
{
    addResult(session->getProject(), 1);
    session->handleComputationStatusChanged(1000, 10);
    session->waitForProjectSaves();
    QCoreApplication::processEvents();
}

// Makes the project folder unwritable for anyone, root included: project.xml becomes a folder.
void blockProjectFile(const QString& project)
{
    QVERIFY(QFile::remove(project + "/project.xml"));
    QVERIFY(QDir().mkpath(project + "/project.xml/in-the-way"));
}
void unblockProjectFile(const QString& project)
{
    QVERIFY(QDir(project + "/project.xml").removeRecursively());
}

// Holds the upload thread at its first "Uploaded" line until released, so that an import is in
// progress (and more are queued) for as long as a test needs.
struct ImportGate
{
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool reached = false;
    static inline bool open = true;

    static void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        reached = false;
        open = false;
    }
    static void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    static bool isReached()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reached;
    }
    static void subscriber(std::string line)
    {
        if (line.find("Uploaded") == std::string::npos)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [] { return open; });
    }
    // Whatever a test does, the upload thread is let go before the session is destroyed.
    ~ImportGate() { release(); }
};

// Scripted dialogs that let the held import go on once a box is answered.
class GateReleasingDialogs : public ScriptedDialogs
{
public:
    QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        const QMessageBox::StandardButton answer = ScriptedDialogs::warning(parent, title, text, buttons, defaultButton);
        ImportGate::release();
        return answer;
    }
};

// A folder of `count` copies of a sample photograph.
QString photoFolder(SessionTestFolder& folder, const QString& name, int count)
{
    const QString path = folder.file(name);
    QDir().mkpath(path);
    for (int i = 0; i < count; ++i)
        QFile::copy(sample("B_osr_0091.jpg"), path + QStringLiteral("/photo%1.jpg").arg(i));
    return path;
}

// Holds the reading of one project file on the thread that reads it: the kernel logs "Connecting
// to (<file>)..." as it begins to read. A reading on the window's thread is only recorded (held,
// it would wait on itself).
namespace readinggate {
std::mutex mutex;
std::condition_variable changed;
std::string file;
bool reached = false;
bool released = false;
std::thread::id reader;
std::thread::id window;

void onLogLine(std::string html)
{
    const std::string line = xaltest::withoutMarkup(html);
    std::unique_lock<std::mutex> lock(mutex);
    if (file.empty() || reached || line.find("Connecting to (" + file + ")") == std::string::npos)
        return;
    reached = true;
    reader = std::this_thread::get_id();
    changed.notify_all();
    if (reader != window)
        changed.wait_for(lock, std::chrono::seconds(60), [] { return released; });
}

bool hasReached()
{
    std::lock_guard<std::mutex> lock(mutex);
    return reached;
}

void release()
{
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
}

// Holds the reading of `projectFile` from construction until release() or destruction.
struct Hold {
    Orvex::Kernel::OxLogger* logger;
    Hold(Orvex::Kernel::OxLogger* logger, const QString& projectFile) : logger(logger)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            file = toKernel(projectFile);
            reached = released = false;
            reader = std::thread::id();
            window = std::this_thread::get_id();
        }
        logger->subscribe(&onLogLine, Orvex::LogLevel::LLDEBUG);
    }
    ~Hold()
    {
        release();
        logger->unsubscribe(&onLogLine);
        std::lock_guard<std::mutex> lock(mutex);
        file.clear();
    }
};
} // namespace readinggate

} // namespace

class SessionProjectsTest : public QObject
{
    Q_OBJECT

private slots:
    // A created or opened project becomes the most recent entry, once per folder. Cancelled and
    // blank choices do nothing.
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
        QCOMPARE(recentLocations(session), (QStringList{place}));

        const QString second = t.folder.file("second");
        t.s.dialogs->answerFile(second);
        session->handleCreateProject();
        t.s.dialogs->answerFile(place);
        session->handleLoadExistingProject(); // listed already: it moves to the end
        session->waitForProjectOpening();
        QCOMPARE(t.s.dialogs->last("getExistingDirectory")->title, QString("Specify the project directory"));
        QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()), place + "/project.xml");
        session->handleLoadProject(XalExternalRef{"a name that is not used", second});
        session->waitForProjectOpening();
        QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()), second + "/project.xml");
        QCOMPARE(recentLocations(session), (QStringList{place, second}));
        // An opening tells the pages first that the project open before is closed.
        QCOMPARE(loaded.count(), 7);
        QCOMPARE(loaded.at(3).at(0).toBool(), false);
        QCOMPARE(loaded.at(4).at(0).toBool(), true);

        // A path with blanks around it is used as it stands.
        const QString spaced = t.folder.file(" spaced ");
        t.s.dialogs->answerFile(spaced);
        session->handleCreateProject();
        QVERIFY(QFile::exists(spaced + "/project.xml"));
        QCOMPARE(t.s.dialogs->count("warning"), 0);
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
        session->waitForProjectOpening();
        session->handleLoadProject(XalExternalRef{"x", t.folder.path()});
        session->waitForProjectOpening();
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

    // Every chooser starts in the home folder until the user has chosen something, then in the
    // folder that held the last choice (a chosen folder's parent); never in the working folder,
    // which moves into the open project. A remembered folder that is gone sends them home again.
    // The import choosers start where the last import was chosen once there was one, whatever
    // was chosen since, and after a restart too.
    void choosersStartWhereTheUserIs()
    {
        Started t;
        XalSession* session = t.s.session.get();
        struct Chooser
        {
            const char* name;
            void (XalSession::*slot)();
            const char* kind;
            const char* file; // the name proposed in the start folder
        };
        const Chooser choosers[] = {
            {"New Project", &XalSession::handleCreateProject, "getSaveFileName", ""},
            {"Open Project", &XalSession::handleLoadExistingProject, "getExistingDirectory", ""},
            {"Import Few Images", &XalSession::handleUploadImages, "getOpenPaths", ""},
            {"Import Bundle of Images", &XalSession::handleUploadFolders, "getOpenPaths", ""},
            {"Open Configuration", &XalSession::handleOpenConfiguration, "getOpenFileName", ""},
            {"Save Configuration", &XalSession::handleSaveConfiguration, "getSaveFileName", "/configuration.xml"},
        };
        // The choosers that did not start in `folder` (the import choosers: in `imports`, when
        // given), with where they started.
        auto wrongStarts = [&](const QString& folder, const QString& imports = QString()) {
            QStringList wrong;
            for (const Chooser& c : choosers) {
                const bool import = QString(c.kind) == QLatin1String("getOpenPaths");
                // With no project open the imports are refused before a chooser opens.
                if (!session->getProject() && import)
                    continue;
                (session->*c.slot)(); // nothing queued: cancelled
                const ScriptedDialogs::Call& call = t.s.dialogs->calls.back();
                const QString expected = (import && !imports.isEmpty() ? imports : folder) + c.file;
                if (call.kind != c.kind || call.dir != expected)
                    wrong << QString("%1: %2 at \"%3\"").arg(c.name, call.kind, call.dir);
            }
            return wrong;
        };

        QCOMPARE(wrongStarts(QDir::homePath()), QStringList());
        QVERIFY(QDir::homePath() != QDir::currentPath());

        // A new project in a folder of the user's: the choosers start there, not inside it.
        QVERIFY(QDir().mkpath(t.folder.file("studies")));
        t.s.dialogs->answerFile(t.folder.file("studies/p"));
        session->handleCreateProject();
        QVERIFY(session->getProject());
        QCOMPARE(wrongStarts(t.folder.file("studies")), QStringList());

        // Photographs imported from the samples: the next chooser shows the samples again.
        QSignalSpy loaded(session, &XalSession::projectLoaded);
        t.s.dialogs->answerPaths({sample("B_osr_0091.jpg")});
        session->handleUploadImages();
        QTRY_COMPARE(loaded.count(), 1);
        QTRY_COMPARE(families(session).size(), 1);
        QTRY_VERIFY(!session->isBusy());
        QCOMPARE(wrongStarts(QFileInfo(sample("B_osr_0091.jpg")).absolutePath()), QStringList());

        // A configuration saved elsewhere; then that folder is removed.
        QVERIFY(QDir().mkpath(t.folder.file("configs")));
        t.s.dialogs->answerFile(t.folder.file("configs/mine.xml"));
        session->handleSaveConfiguration();
        QVERIFY(QFile::exists(t.folder.file("configs/mine.xml")));
        const QString samples = QFileInfo(sample("B_osr_0091.jpg")).absolutePath();
        QCOMPARE(wrongStarts(t.folder.file("configs"), samples), QStringList());
        QVERIFY(QDir(t.folder.file("configs")).removeRecursively());
        QCOMPARE(wrongStarts(QDir::homePath(), samples), QStringList());

        // Started again: the import choosers still start where the last import was chosen.
        t.s.session.reset();
        SessionUnderTest again;
        QCOMPARE(again.start(), QString("ok"));
        again.dialogs->answerFile(t.folder.file("studies/q"));
        again->handleCreateProject();
        again->handleUploadImages();
        QCOMPARE(again.dialogs->last("getOpenPaths")->dir, samples);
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
        // The image files the project imports, in either case, and all files as the second choice.
        QCOMPARE(t.s.dialogs->last("getOpenPaths")->filter,
                 QString("Images (*.bmp *.BMP *.jpeg *.JPEG *.jpg *.JPG *.png *.PNG *.tif *.TIF *.tiff *.TIFF);;"
                         "All files (*)"));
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
                 QString("Do you really want to remove 1 image? You cannot undo this action later."));
        // An action that cannot be undone is not what Enter does.
        QCOMPARE(t.s.dialogs->last("question")->defaultButton, QMessageBox::Cancel);
        QCOMPARE(tracked.count(), 0);
        QCOMPARE(families(session).size(), 2);

        // The status line says what was removed, in place of what it said before.
        QSignalSpy status(session, &XalSession::statusMessage);
        t.s.dialogs->answerButton(QMessageBox::Ok);
        session->handleRemoveSelected();
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.last().at(0).toString(), QString("Removed 1 test image from the project: samples/B_osr_0091.jpg"));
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

    // A save that fails is told once, with the kernel's text, until a save succeeds again; the
    // status line says the project is not saved meanwhile. Exit then asks before it quits.
    void failedSaveIsTold()
    {
        Started t;
        XalSession* session = t.s.session.get();
        const QString place = t.createProject();
        QVERIFY(session->getProject());
        QVERIFY(session->getRuntime()->uploadImages({toKernel(sample("B_osr_0091.jpg")), toKernel(sample("B_osr_0095.jpg"))}));
        QSignalSpy notes(session, &XalSession::statusNoteChanged);

        blockProjectFile(place);
        // A run's progress reports, each asking for a save.
        for (int permille = 0; permille <= 1000; permille += 100) {
            addResult(session->getProject(), permille); // a change to save
            session->handleComputationStatusChanged(permille, 10);
            session->waitForProjectSaves();
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(session->isProjectUnsaved());
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("Project not saved"));
        QVERIFY(t.s.dialogs->last("warning")->text.startsWith("The project could not be saved: (" + place + "/project.xml) was not saved properly!"));
        QVERIFY(session->getStatusNote().contains("not saved"));
        QVERIFY(!notes.isEmpty());

        // Saved again: the status line says nothing more, and a later failure is told anew.
        unblockProjectFile(place);
        QVERIFY(session->getRuntime()->uploadImages({toKernel(sample("B_osr_0101.jpg")), toKernel(sample("B_osr_0091.jpg"))}));
        session->handleComputationStatusChanged(0, 10);
        session->handleComputationStatusChanged(500, 10);
        QTRY_VERIFY(!session->isProjectUnsaved());
        QCOMPARE(session->getStatusNote(), QString());
        QVERIFY(t.folder.readFile("p/project.xml").contains("B_osr_0101.jpg"));

        // Exit with changes that cannot be saved asks; No stays, Yes quits.
        blockProjectFile(place);
        addResult(session->getProject(), 5000);
        session->handleComputationStatusChanged(1000, 0); // the run ends
        t.s.dialogs->answerButton(QMessageBox::No);
        session->handleExit();
        QCOMPARE(t.s.session->quitRequests, 0);
        QCOMPARE(t.s.dialogs->count("question"), 1);
        QCOMPARE(t.s.dialogs->last("question")->title, QString("Project not saved"));
        QVERIFY(t.s.dialogs->last("question")->text.startsWith("The project could not be saved: ("));
        QVERIFY(t.s.dialogs->last("question")->text.endsWith("Quit anyway?"));
        t.s.dialogs->answerButton(QMessageBox::Yes);
        session->handleExit();
        QCOMPARE(t.s.session->quitRequests, 1);
        QTRY_COMPARE(t.s.dialogs->count("warning"), 2); // the failure after the good save was told
        unblockProjectFile(place);
    }

    // A result whose data file cannot be written (a full disk) makes the save fail like any other:
    // the box, the status line and the question at exit; with room again exit saves it.
    void unwrittenDataFileIsAFailedSave()
    {
        Started t;
        XalSession* session = t.s.session.get();
        t.createProject();
        QVERIFY(session->getProject());
        const std::string family = toKernel(sample("B_osr_0091.jpg"));
        session->getProject()->setResult("job", std::make_shared<xaltest::FileData>("blob", "blob1", family, 20000));
        {
            xaltest::FileSizeLimit full(10000);
            session->handleComputationStatusChanged(0, -1);
            session->handleComputationStatusChanged(1000, 0); // the run ends
            session->waitForProjectSaves();
            QTRY_VERIFY(session->isProjectUnsaved());
            QCOMPARE(t.s.dialogs->count("warning"), 1);
            QCOMPARE(t.s.dialogs->last("warning")->title, QString("Project not saved"));
            const QString told = "The project could not be saved: The data file of [blob1] could not be written: the disk is full";
            QVERIFY2(t.s.dialogs->last("warning")->text.startsWith(told), qPrintable(t.s.dialogs->last("warning")->text));
            QVERIFY(session->getStatusNote().contains("not saved"));
            t.s.dialogs->answerButton(QMessageBox::No);
            session->handleExit();
            QCOMPARE(t.s.session->quitRequests, 0);
            QCOMPARE(t.s.dialogs->count("question"), 1);
            QVERIFY(t.s.dialogs->last("question")->text.startsWith(told));
            QVERIFY(!t.folder.readFile("p/project.xml").contains("blob1"));
        }
        session->handleExit();
        QCOMPARE(t.s.session->quitRequests, 1);
        QCOMPARE(t.s.dialogs->count("question"), 1);
        QVERIFY(t.folder.readFile("p/project.xml").contains("<value>B_osr_0091.jpg_blob1.dat</value>"));
        QVERIFY(QFileInfo::exists(t.folder.file("p/B_osr_0091.jpg_blob1.dat")));
    }

    // Import without a project is refused before the chooser; an import says it runs, leaves out
    // what is not an image (one log line each, named on the status line) and is saved at its end.
    void importIsToldAndSaved()
    {
        Started t;
        XalSession* session = t.s.session.get();
        session->handleUploadImages();
        session->handleUploadFolders();
        QCOMPARE(t.s.dialogs->count("getOpenPaths"), 0);
        QCOMPARE(t.s.dialogs->count("warning"), 2);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("No project open"));

        const QString place = t.folder.file("p");
        t.s.dialogs->answerFile(place);
        session->handleCreateProject();
        t.folder.writeFile("notes.txt", "not an image");
        t.folder.writeFile("empty.jpg", "");
        QSignalSpy importing(session, &XalSession::importStatusChanged);
        t.s.dialogs->answerPaths({sample("B_osr_0091.jpg"), t.folder.file("notes.txt"), t.folder.file("empty.jpg"),
                                  t.folder.file("missing.jpg")});
        session->handleUploadImages();
        QVERIFY(session->isImporting());
        QCOMPARE(importing.count(), 1);
        QCOMPARE(importing.at(0).at(0).toBool(), true);
        QCOMPARE(session->getStatusNote(), QString("Importing images..."));
        QTRY_COMPARE(importing.count(), 2);
        QCOMPARE(importing.at(1).at(0).toBool(), false);
        QVERIFY(!session->isImporting());
        QCOMPARE(families(session), QStringList{sample("B_osr_0091.jpg")});
        QCOMPARE(session->getStatusNote(),
                 QString("Imported 1 image; skipped 3 that cannot be imported: notes.txt (not an image), empty.jpg (empty), missing.jpg (missing)"));
        for (const char* name : {"notes.txt", "empty.jpg", "missing.jpg"}) {
            QCOMPARE(logged("Uploaded", name), 0);
            QCOMPARE(logged("is not imported", name), 1);
        }
        session->waitForProjectSaves();
        QVERIFY(t.folder.readFile("p/project.xml").contains("B_osr_0091.jpg"));

        // An import into a folder that cannot be written is told.
        blockProjectFile(place);
        t.s.dialogs->answerPaths({sample("B_osr_0095.jpg")});
        session->handleUploadImages();
        QTRY_COMPARE(t.s.dialogs->count("warning"), 3);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("Project not saved"));
        QVERIFY(session->getStatusNote().startsWith("The project is not saved!"));
        unblockProjectFile(place);
    }

    // Importing a folder again says how many of its images the project held already, and the
    // note of an import goes when another project opens.
    void reimportTellsWhatWasThere()
    {
        Started t;
        XalSession* session = t.s.session.get();
        t.s.dialogs->answerFile(t.folder.file("p"));
        session->handleCreateProject();
        const QString plate = photoFolder(t.folder, "plate", 3);
        const auto importPlate = [&]() -> QString {
            t.s.dialogs->answerPaths({plate});
            session->handleUploadFolders();
            if (!QTest::qWaitFor([&] { return !session->isImporting(); }, 20000))
                return QStringLiteral("(still importing)");
            return session->getStatusNote();
        };
        QCOMPARE(importPlate(), QString("Imported 3 images"));
        QCOMPARE(importPlate(), QString("Imported 0 images; 3 were already in the project"));
        QFile::copy(sample("B_osr_0095.jpg"), plate + "/photo3.jpg");
        QCOMPARE(importPlate(), QString("Imported 1 image; 3 were already in the project"));
        t.s.dialogs->answerFile(t.folder.file("q"));
        session->handleCreateProject();
        QCOMPARE(session->getStatusNote(), QString());
    }

    // However many photographs changed on disk since their import, the box that tells them at the
    // opening says how many, names the first few by their labels in order and holds every one in
    // its details; it fits the screen, its OK button in view, also with the details shown.
    void manyChangedPhotographsFitOneBox()
    {
        Started t;
        XalSession* session = t.s.session.get();
        const QString place = t.createProject();
        const QString plate = t.folder.file("plate");
        QVERIFY(QDir().mkpath(plate));
        const int count = 500;
        // Each photograph differs from the others, and from what it was before (`shade`); its time
        // moves on too, as a file system may keep whole seconds.
        const auto writePhotographs = [&](int shade, int secondsLater) {
            for (int i = 0; i < count; ++i) {
                QImage image(8, 8, QImage::Format_RGB32);
                image.fill(QColor(shade, i % 256, i / 256));
                const QString path = plate + QStringLiteral("/photo%1.png").arg(i);
                if (!image.save(path, "PNG"))
                    return false;
                QFile file(path);
                if (!file.open(QIODevice::ReadWrite) ||
                    !file.setFileTime(QDateTime::currentDateTime().addSecs(secondsLater), QFileDevice::FileModificationTime))
                    return false;
            }
            return true;
        };
        QVERIFY(writePhotographs(0, 0));
        QVERIFY(session->getRuntime()->uploadImages({toKernel(plate)}));
        QCOMPARE(session->getProject()->getSourceIds().size(), size_t(count));
        QStringList labels;
        for (const auto& entry : Orvex::Kernel::OxHelper::imageLabels(session->getProject()->getSourceIds()))
            labels << fromKernel(entry.second);
        labels.sort();

        QVERIFY(writePhotographs(255, 10));
        session->handleLoadProject(XalExternalRef{place, place});
        session->waitForProjectOpening();
        QTRY_VERIFY_WITH_TIMEOUT(t.s.dialogs->last("information") != nullptr, 60000);
        const auto* box = t.s.dialogs->last("information");
        QCOMPARE(box->title, QString("Photographs changed on disk"));
        QStringList expected{"500 photographs changed on disk since they were imported. What was computed from them "
                             "is dropped; the next run computes it again.",
                             ""};
        expected += labels.mid(0, 10);
        expected << "... and 490 more images: the details list all 500.";
        QCOMPARE(box->text.split('\n'), expected);
        QCOMPARE(box->details.split('\n'), labels);

        // The box as Qt shows it.
        session->setDialogs(std::make_unique<XalQtDialogs>());
        int heightShut = 0;
        int heightOpen = 0;
        bool okInView = false;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (shown == nullptr || !shown->isVisible())
                return;
            watch.stop();
            heightShut = shown->frameGeometry().height();
            for (QAbstractButton* button : shown->buttons())
                if (shown->buttonRole(button) == QMessageBox::ActionRole)
                    button->click(); // "Show Details..."
            QApplication::processEvents();
            shown->adjustSize();
            heightOpen = shown->frameGeometry().height();
            QAbstractButton* ok = shown->button(QMessageBox::Ok);
            okInView = ok != nullptr && shown->rect().contains(QRect(ok->mapTo(shown, QPoint(0, 0)), ok->size()));
            ok->click();
        });
        watch.start();
        QVERIFY(writePhotographs(128, 20));
        session->handleLoadProject(XalExternalRef{place, place});
        session->waitForProjectOpening();
        QTRY_VERIFY_WITH_TIMEOUT(heightOpen > 0, 60000);
        qInfo("The box is %d px tall, %d px with its details shown", heightShut, heightOpen);
        QVERIFY(heightShut <= 1000 && heightOpen <= 1000);
        QVERIFY(okInView);
    }

    // Exit while an import runs and another is queued asks first. Cancel: both are imported.
    // Ok: what was imported is saved before the program quits.
    void exitDuringImport_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("cancel") << int(QMessageBox::Cancel);
        QTest::newRow("ok") << int(QMessageBox::Ok);
    }
    void exitDuringImport()
    {
        QFETCH(int, answer);
        Started t;
        ImportGate gate;
        XalSession* session = t.s.session.get();
        const QString place = t.folder.file("p");
        t.s.dialogs->answerFile(place);
        session->handleCreateProject();
        const QString first = photoFolder(t.folder, "first", 3);
        const QString second = photoFolder(t.folder, "second", 3);
        auto scripted = std::make_unique<GateReleasingDialogs>();
        GateReleasingDialogs* dialogs = scripted.get();
        session->setDialogs(std::move(scripted));

        ImportGate::close();
        session->getLogger()->subscribe(&ImportGate::subscriber, Orvex::LogLevel::LLDEBUG);
        dialogs->answerPaths({first});
        session->handleUploadFolders();
        dialogs->answerPaths({second});
        session->handleUploadFolders();
        QTRY_VERIFY(ImportGate::isReached());

        dialogs->answerButton(QMessageBox::StandardButton(answer));
        session->handleExit();
        QCOMPARE(dialogs->count("warning"), 1);
        QCOMPARE(dialogs->last("warning")->title, QString("Confirm Exit"));
        // What OK leaves out: the folder queued behind the one being imported.
        QCOMPARE(dialogs->last("warning")->text,
                 QString("OK ends the import: what is being imported now is finished, and 1 more file or folder "
                         "chosen for import is not imported. The project is saved before the program closes."));
        if (answer == QMessageBox::Cancel) {
            QCOMPARE(t.s.session->quitRequests, 0);
            QTRY_COMPARE(families(session).size(), 6);
            QTRY_VERIFY(!session->isImporting());
            session->waitForProjectSaves();
            for (int i = 0; i < 3; ++i)
                QVERIFY(t.folder.readFile("p/project.xml").contains(QStringLiteral("/second/photo%1.jpg").arg(i).toUtf8()));
        } else {
            QCOMPARE(t.s.session->quitRequests, 1);
            for (int i = 0; i < 3; ++i) {
                QVERIFY(t.folder.readFile("p/project.xml").contains(QStringLiteral("/first/photo%1.jpg").arg(i).toUtf8()));
                QVERIFY(!t.folder.readFile("p/project.xml").contains(QStringLiteral("/second/photo%1.jpg").arg(i).toUtf8()));
            }
        }
        session->getLogger()->unsubscribe(&ImportGate::subscriber);
    }

    // A project that cannot be opened or created is told in plain words, and the open one stays;
    // one the kernel fails to read after closing the open one leaves no project behind, and the
    // pages are told.
    // A project received from someone else whose record of the program's files names a file of
    // the opener's outside the folder: opening it removes nothing, and the window tells that the
    // program cannot tell its files there, what that leaves and what to do.
    void aRecordThatIsNotTheProgramsIsToldAtOpening()
    {
        Started t;
        XalSession* session = t.s.session.get();
        t.folder.writeFile("victims/thesis.txt", "the opener's thesis");
        t.folder.writeFile("received/project.xml", "<?xml version=\"1.0\"?><orvex-project></orvex-project>");
        t.folder.writeFile("received/b.jpg_croppedimage_gone.dat", "a file the program wrote");
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(t.folder.file("victims/thesis.txt")).constData(), &st), 0);
        const Orvex::Kernel::FileIdentity id = Orvex::Kernel::fileIdentity(st);
        t.folder.writeFile("received/written_files.txt",
                           QByteArray("# xalmira: the files the program wrote in this folder; it removes no file this "
                                      "does not name\nw - x ../victims/thesis.txt\n")
                               + Orvex::formatText("f - %llu %lld %lld %lld ../victims/thesis.txt\n", id.inode, id.size,
                                                   id.modifiedNs, id.changedNs)
                                     .c_str());
        t.s.dialogs->answerFile(t.folder.file("received"));
        session->handleLoadExistingProject();
        session->waitForProjectOpening();
        QVERIFY(session->getProject());
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        const ScriptedDialogs::Call* told = t.s.dialogs->last("warning");
        QCOMPARE(told->title, QString("Files of the project folder are not removed"));
        QVERIFY2(told->text.contains("1 file(s) (24 bytes)"), qPrintable(told->text));
        QVERIFY2(told->text.contains("move (written_files.txt) out of the project folder"), qPrintable(told->text));
        QCOMPARE(t.folder.readFile("victims/thesis.txt"), QByteArray("the opener's thesis"));
        QVERIFY(QFile::exists(t.folder.file("received/b.jpg_croppedimage_gone.dat")));
        // Saves tell it no more.
        QVERIFY(session->getRuntime()->saveChanges());
        QCOMPARE(t.s.dialogs->count("warning"), 1);
    }

    // A project received as a tar whose record names, with their true size, time and digest but
    // another inode and change time, a photograph the opener copied in (cp -a), a note, a name
    // holding a line end and another project's thumbnail: opening it removes none of them, and the
    // window tells once how many stay.
    void aReceivedRecordRemovesNoFileByItsContent()
    {
        Started t;
        XalSession* session = t.s.session.get();
        t.folder.writeFile("received/project.xml", "<?xml version=\"1.0\"?><orvex-project></orvex-project>");
        const QByteArray photograph = [] {
            QFile f(sourcePath("runtime/samples/B_osr_0091.jpg"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!photograph.isEmpty());
        const QList<QPair<QString, QByteArray>> users = {
            {"B_osr_0091.jpg", photograph},
            {"note.txt", "the opener's note"},
            {"two\nlines.txt", "a name holding a line end"},
            {"_rawimage_0other001.bmp", "another project's thumbnail"},
        };
        QByteArray record = "# xalmira: the files the program wrote in this folder; it removes no file this does not "
                            "name\n";
        for (const auto& u : users) {
            const QString path = t.folder.file("received/" + u.first);
            t.folder.writeFile("received/" + u.first, u.second);
            struct stat st;
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            const Orvex::Kernel::FileIdentity id = Orvex::Kernel::fileIdentity(st);
            QByteArray name = QFile::encodeName(u.first);
            name.replace('\n', "\\n");
            record += "w - nobody_000000000 " + name + "\n"
                      + QByteArray(Orvex::formatText("f - %llu %lld %lld %lld %s ", id.inode + 7, id.size, id.modifiedNs,
                                                     id.changedNs - 3,
                                                     Orvex::Kernel::fileContentDigest(QFile::encodeName(path).toStdString())
                                                         .c_str())
                                       .c_str())
                      + name + "\n";
        }
        t.folder.writeFile("received/written_files.txt", record);
        t.s.dialogs->answerFile(t.folder.file("received"));
        session->handleLoadExistingProject();
        session->waitForProjectOpening();
        QVERIFY(session->getProject());
        for (const auto& u : users)
            QVERIFY2(t.folder.readFile("received/" + u.first) == u.second, qPrintable(u.first));
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        const ScriptedDialogs::Call* told = t.s.dialogs->last("warning");
        QCOMPARE(told->title, QString("Files of the project folder are not removed"));
        QVERIFY2(told->text.contains("names 4 file(s) (1.2 MB)"), qPrintable(told->text));
        // Saves tell it no more.
        QVERIFY(session->getRuntime()->saveChanges());
        session->handleProjectSaveOutcome(true, QString());
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        for (const auto& u : users)
            QVERIFY2(t.folder.readFile("received/" + u.first) == u.second, qPrintable(u.first));
    }

    // A project folder others can write (a lab's shared folder) whose record of the program's files
    // names the opener's notes with their true identities: written by another user, or by the
    // opener but left writable by others, it is not acted on; nor is a named pipe at its name (the
    // opening does not wait on it) or a record larger than any the program writes (not read). The
    // notes stay byte for byte, and the window tells once why nothing is removed.
    void aRecordOthersCouldHaveWrittenIsNotActedOn_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another user's") << "chown" << "belongs to another user (user id 65534)";
        QTest::newRow("the opener's, group-writable") << "g+w" << "can be written by other users (its permissions are 0664)";
        QTest::newRow("a named pipe") << "fifo" << "is not a plain file";
        QTest::newRow("250 MB") << "large" << "is larger than any the program writes (262144000 bytes)";
    }
    void aRecordOthersCouldHaveWrittenIsNotActedOn()
    {
        QFETCH(QString, made);
        QFETCH(QString, reason);
        if (made == "chown" && ::geteuid() != 0)
            QSKIP("a file of another user is made by root alone");
        Started t;
        XalSession* session = t.s.session.get();
        t.folder.writeFile("received/project.xml", "<?xml version=\"1.0\"?><orvex-project></orvex-project>");
        const QList<QPair<QString, QByteArray>> users = {{"note.txt", "the opener's note"},
                                                         {"b.jpg_croppedimage_gone.dat", "the opener's copy"}};
        QByteArray record = "# xalmira: the files the program wrote in this folder; it removes no file this does not "
                            "name\n";
        for (const auto& u : users) {
            t.folder.writeFile("received/" + u.first, u.second);
            struct stat st;
            QCOMPARE(::lstat(QFile::encodeName(t.folder.file("received/" + u.first)).constData(), &st), 0);
            const Orvex::Kernel::FileIdentity id = Orvex::Kernel::fileIdentity(st);
            const QByteArray name = QFile::encodeName(u.first);
            record += "w - x " + name + "\n" +
                      QByteArray(Orvex::formatText("f - %llu %lld %lld %lld - ", id.inode, id.size, id.modifiedNs,
                                                   id.changedNs)
                                     .c_str()) +
                      name + "\n";
        }
        const QByteArray listPath = QFile::encodeName(t.folder.file("received/written_files.txt"));
        if (made == "fifo") {
            QCOMPARE(::mkfifo(listPath.constData(), 0600), 0);
        } else {
            t.folder.writeFile("received/written_files.txt", record);
            if (made == "chown")
                QCOMPARE(::chown(listPath.constData(), 65534, 65534), 0);
            if (made == "g+w")
                QCOMPARE(::chmod(listPath.constData(), 0664), 0);
            if (made == "large") {
                QCOMPARE(::chmod(listPath.constData(), 0644), 0);
                QCOMPARE(::truncate(listPath.constData(), 250LL << 20), 0);
            }
        }
        struct stat before;
        QCOMPARE(::lstat(listPath.constData(), &before), 0);
        t.s.dialogs->answerFile(t.folder.file("received"));
        session->handleLoadExistingProject();
        QTRY_VERIFY(session->getProject());
        QTRY_COMPARE(t.s.dialogs->count("warning"), 1);
        const ScriptedDialogs::Call* told = t.s.dialogs->last("warning");
        QCOMPARE(told->title, QString("Files of the project folder are not removed"));
        QVERIFY2(told->text.contains("(" + t.folder.file("received/written_files.txt") + ") " + reason),
                 qPrintable(told->text));
        for (const auto& u : users)
            QVERIFY2(t.folder.readFile("received/" + u.first) == u.second, qPrintable(u.first));
        // The record as it was; saves tell it no more.
        QVERIFY(session->getRuntime()->saveChanges());
        session->handleProjectSaveOutcome(true, QString());
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        struct stat after;
        QCOMPARE(::lstat(listPath.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        for (const auto& u : users)
            QVERIFY2(t.folder.readFile("received/" + u.first) == u.second, qPrintable(u.first));
    }

    void failedOpenOrCreate_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("folder gone") << "gone" << false << "Project not opened"
                                     << "The project folder %1 is not there any more." << true;
        QTest::newRow("no project.xml") << "empty" << false << "Project not opened"
                                        << "The folder %1 holds no project: there is no project.xml in it." << true;
        QTest::newRow("project.xml is a folder") << "dirfile" << false << "Project not opened"
                                                 << "%1/project.xml is not a project file." << true;
        QTest::newRow("create over a folder") << "dirfile" << true << "Project not created"
                                              << "%1/project.xml is in the way: it is not a project file." << true;
        QTest::newRow("damaged project.xml") << "damaged" << false << "Internal error" << QString() << false;
    }
    void failedOpenOrCreate()
    {
        QFETCH(QString, target);
        QFETCH(bool, create);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, kept);
        Started t;
        XalSession* session = t.s.session.get();
        const QString place = t.folder.file("p");
        t.s.dialogs->answerFile(place);
        session->handleCreateProject();
        QDir(t.folder.path()).mkpath("empty");
        QDir(t.folder.path()).mkpath("dirfile/project.xml");
        t.folder.writeFile("damaged/project.xml", "<?xml version='1.0'?><project><data id=");
        const QString folder = t.folder.file(target);
        QSignalSpy loaded(session, &XalSession::projectLoaded);

        t.s.dialogs->answerFile(folder);
        if (create)
            session->handleCreateProject();
        else
            session->handleLoadExistingProject();
        session->waitForProjectOpening();
        QCOMPARE(t.s.dialogs->count("warning"), 1);
        QCOMPARE(t.s.dialogs->last("warning")->title, title);
        if (!text.isEmpty())
            QVERIFY2(t.s.dialogs->last("warning")->text.startsWith(text.arg(folder)),
                     qPrintable(t.s.dialogs->last("warning")->text));
        QCOMPARE(recentLocations(session), QStringList{place});
        if (kept) {
            QVERIFY(session->getProject());
            QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()), place + "/project.xml");
            QCOMPARE(loaded.count(), 0);
        } else {
            QVERIFY(session->getProject() == nullptr);
            QCOMPARE(loaded.count(), 1);
            QCOMPARE(loaded.at(0).at(0).toBool(), false);
        }
    }

    // A project file that is a link (relative, absolute, to another link) is never written
    // through: the project opens, a box says at once that its changes will not be saved and why,
    // the failed saves show on the status line only, and the file the link leads to stays as it
    // was. One that leads nowhere is told as such, and nothing is made where it leads, by opening
    // or by creating a project there. A project file that becomes a link while the project is open
    // fails the save with that cause and what to do, not with a full disk.
    void aProjectFileThatIsALinkIsNeverWrittenThrough()
    {
        struct Case
        {
            const char* name;
            QString link;       // what the link says
            QString middle;     // when not empty: the link leads to this link in the same folder first
            bool opens;
        };
        const std::vector<Case> cases = {
            {"an absolute link", "%1/p/project.xml", QString(), true},
            {"a relative link", "../p/project.xml", QString(), true},
            {"a link to a link", "middle.xml", "../p/project.xml", true},
            {"a link to nothing", "../gone/project.xml", QString(), false},
        };
        for (const Case& c : cases) {
            qInfo("%s", c.name);
            Started t;
            XalSession* session = t.s.session.get();
            const QString place = t.createProject();
            const QString other = t.createProject(QStringLiteral("other"));
            const QByteArray original = t.folder.readFile("p/project.xml");
            const QString linked = t.folder.file("linked");
            QVERIFY(QDir().mkpath(linked));
            const QString said = c.link.contains("%1") ? c.link.arg(t.folder.path()) : c.link;
            QVERIFY(QFile::link(said, linked + "/project.xml"));
            if (!c.middle.isEmpty())
                QVERIFY(QFile::link(c.middle, linked + "/" + c.link));
            const size_t calls = t.s.dialogs->calls.size();
            session->handleLoadProject(XalExternalRef{linked, linked});
            session->waitForProjectOpening();
            QStringList boxes;
            for (size_t i = calls; i < t.s.dialogs->calls.size(); ++i)
                boxes << t.s.dialogs->calls[i].title + ": " + t.s.dialogs->calls[i].text;
            if (c.opens) {
                QCOMPARE(boxes, QStringList{
                    "Project changes not saved: " +
                    QStringLiteral("The project file %1/project.xml is a symbolic link to %2. Xalmira does not write "
                                   "through a link, so changes to this project will not be saved. To work on the "
                                   "project, replace the link with a copy of the file it leads to, then open the "
                                   "project again.")
                        .arg(linked, said)});
                QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()),
                         linked + "/project.xml");
                addResultAndSave(session);
                QTRY_VERIFY(session->isProjectUnsaved());
                QCOMPARE(t.s.dialogs->calls.size(), calls + 1);
                QVERIFY(session->getStatusNote().contains("not saved"));
            } else {
                QCOMPARE(boxes, QStringList{"Project not opened: " +
                                            QStringLiteral("The project file %1/project.xml is a link to %2, which "
                                                           "is not there.")
                                                .arg(linked, said)});
                QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()),
                         other + "/project.xml");
                t.s.dialogs->answerFile(linked);
                session->handleCreateProject();
                QCOMPARE(t.s.dialogs->last("warning")->title, QString("Project not created"));
                QCOMPARE(t.s.dialogs->last("warning")->text,
                         QStringLiteral("%1/project.xml is in the way: it is a link, not a project file.").arg(linked));
                QVERIFY(!QFileInfo::exists(t.folder.file("gone")));
            }
            // The link, and what it leads to, as they were; no temporary file anywhere.
            QVERIFY(QFileInfo(linked + "/project.xml").isSymLink());
            QCOMPARE(t.folder.readFile("p/project.xml"), original);
            QCOMPARE(QDir(place).entryList({"project.xml*"}, QDir::Files | QDir::System), QStringList{"project.xml"});
            QCOMPARE(QDir(linked).entryList({"project.xml.*"}, QDir::Files | QDir::System), QStringList{});
        }

        // A project file that becomes a link while the project is open.
        Started t;
        XalSession* session = t.s.session.get();
        const QString place = t.createProject();
        t.folder.writeFile("elsewhere/project.xml", t.folder.readFile("p/project.xml"));
        const QByteArray copy = t.folder.readFile("elsewhere/project.xml");
        QVERIFY(QFile::remove(place + "/project.xml"));
        QVERIFY(QFile::link(t.folder.file("elsewhere/project.xml"), place + "/project.xml"));
        const size_t calls = t.s.dialogs->calls.size();
        addResultAndSave(session);
        QTRY_VERIFY(session->isProjectUnsaved());
        QCOMPARE(t.s.dialogs->calls.size(), calls + 1);
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("Project not saved"));
        QCOMPARE(t.s.dialogs->last("warning")->text,
                 QStringLiteral("The project could not be saved: (%1/project.xml) was not saved properly! It is a "
                                "symbolic link, which is not written through.\nThe results stay in memory, and every "
                                "change tries to save them again: replace the link %1/project.xml with a copy of the "
                                "file it leads to (%2), then open the project again.")
                     .arg(place, t.folder.file("elsewhere/project.xml")));
        QCOMPARE(t.folder.readFile("elsewhere/project.xml"), copy);
    }

    // One program per project: while another program holds a project's folder locked, opening it
    // from the welcome list or with File > Open, or creating a project over it, is refused with a
    // box that names that program, and the open project stays. A lock that a killed program left
    // is taken over. A project's lock goes when it closes, and when the session ends.
    void aProjectOpenInAnotherProgramIsNotOpened()
    {
        Started t;
        XalSession* session = t.s.session.get();
        const QString place = t.createProject();
        QVERIFY(QFile::exists(place + "/project.lock"));
        const QString other = t.createProject(QStringLiteral("other"));
        QVERIFY(QFile::exists(other + "/project.lock"));
        QVERIFY(!QFile::exists(place + "/project.lock"));

        QProcess holder;
        holder.start(QStringLiteral(XAL_LOCK_HOLDER), {place + "/project.lock"});
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readAll(), QByteArray("locked\n"));
        const QString refusal = QStringLiteral("The project in %1 is open in session_lockholder (process %2 on %3, "
                                               "this computer): it holds project.lock in that folder. A project is "
                                               "open in one program at a time: close it there first.")
                                    .arg(place)
                                    .arg(holder.processId())
                                    .arg(QSysInfo::machineHostName());
        QSignalSpy loaded(session, &XalSession::projectLoaded);
        const QByteArray projectFile = t.folder.readFile("p/project.xml");
        session->handleLoadProject(XalExternalRef{place, place}); // the welcome list
        session->waitForProjectOpening();
        t.s.dialogs->answerFile(place);
        session->handleLoadExistingProject(); // File > Open
        session->waitForProjectOpening();
        t.s.dialogs->answerFile(place);
        session->handleCreateProject(); // New Project
        QCOMPARE(t.s.dialogs->count("warning"), 3);
        QStringList titles;
        for (const ScriptedDialogs::Call& call : t.s.dialogs->calls)
            if (call.kind == "warning") {
                titles << call.title;
                QCOMPARE(call.text, refusal);
            }
        QCOMPARE(titles, (QStringList{"Project not opened", "Project not opened", "Project not created"}));
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()), other + "/project.xml");
        QCOMPARE(t.folder.readFile("p/project.xml"), projectFile);
        QCOMPARE(recentLocations(session), (QStringList{place, other}));
        QCOMPARE(logged("Project not opened: " + toKernel(refusal)), 2);

        // The other program is killed: its lock is left behind, and taken over.
        holder.kill();
        QVERIFY(holder.waitForFinished(20000));
        QVERIFY(QFile::exists(place + "/project.lock"));
        session->handleLoadProject(XalExternalRef{place, place});
        session->waitForProjectOpening();
        QCOMPARE(t.s.dialogs->count("warning"), 3);
        QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()), place + "/project.xml");
        QLockFile probe(place + "/project.lock");
        probe.setStaleLockTime(0);
        QVERIFY(!probe.tryLock(0));
        qint64 pid = 0;
        QString host, application;
        QVERIFY(probe.getLockInfo(&pid, &host, &application));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        QVERIFY(!QFile::exists(other + "/project.lock"));

        // Opened again from the list, it stays locked; the session's end releases it.
        session->handleLoadProject(XalExternalRef{place, place});
        session->waitForProjectOpening();
        QCOMPARE(t.s.dialogs->count("warning"), 3);
        QVERIFY(QFile::exists(place + "/project.lock"));
        t.s.session.reset();
        QVERIFY(!QFile::exists(place + "/project.lock"));
        QVERIFY(probe.tryLock(0));
    }

    // What is in the place of a project's lock file when the lock cannot simply be taken, opened
    // from the welcome list: a lock that no program holds any more (its process ended, or the file
    // came along with a copy of a folder that another program has open) is taken over, even when
    // QLockFile could not remove it itself; a damaged one, anything else in its place, one of
    // another computer and one that cannot be removed refuse the project with what was found and
    // what the user can do; a folder that cannot be written opens without a lock, and a box says
    // so, also when a lock that no program holds any more stays there. What is no lock file (a
    // named pipe, a link to one, a socket, a file of 2 GB) is told at once: nothing waits on a
    // pipe nor reads such a file (a watchdog frees a reader that waits, and the case fails).
    // Permissions are met as an ordinary user meets them (the tests may run as root).
    void whatIsInTheLockPlaceIsTold()
    {
        Started t;
        XalSession* session = t.s.session.get();
        const QString place = t.createProject();
        const QString other = t.createProject(QStringLiteral("other"));
        const QString lockFile = place + "/project.lock";
        QVERIFY(!QFile::exists(lockFile));
        // The ordinary user reaches the folders and the settings, and saves the project that closes.
        QVERIFY(::chmod(QFile::encodeName(t.folder.path()).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(other).constData(), 0777) == 0);
        // The project's record of its files is the ordinary user's, as the project is (a record of
        // another user's is not acted on).
        if (::geteuid() == 0 && QFile::exists(place + "/written_files.txt"))
            QVERIFY(::chown(QFile::encodeName(place + "/written_files.txt").constData(), 65534, 65534) == 0);

        // A process that has ended, and a program that holds a project of its own.
        QProcess ended;
        ended.start(QStringLiteral(XAL_LOCK_HOLDER), {t.folder.file("ended.lock")});
        QVERIFY(ended.waitForReadyRead(20000));
        const qint64 endedPid = ended.processId();
        ended.kill();
        QVERIFY(ended.waitForFinished(20000));
        const QString held = t.folder.file("held");
        QVERIFY(QDir().mkpath(held));
        QProcess holder;
        holder.start(QStringLiteral(XAL_LOCK_HOLDER), {held + "/project.lock"});
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readAll(), QByteArray("locked\n"));

        const QString host = QSysInfo::machineHostName();
        const auto lockOf = [](qint64 pid, const QString& computer, const QByteArray& computerId) {
            return QByteArray::number(pid) + "\nxalmira\n" + computer.toUtf8() + "\n" + computerId + "\n" +
                   QSysInfo::bootUniqueId() + "\n";
        };
        const auto write = [&](const QByteArray& content) {
            QFile out(lockFile);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(content), content.size());
        };
        const QString deleteIt = QStringLiteral(
            "If no program has the project open, on this computer or on another one that shares the folder, delete "
            "project.lock in that folder and try again.");
        int heldFd = -1; // the lock file held open and locked by this test, as a program does

        enum Outcome { refused, locked, unlocked };
        struct Case
        {
            const char* name;
            std::function<void()> make; // puts it in the lock's place
            mode_t folderMode;
            Outcome outcome;
            QString text; // the refusal, or the box of a project open without a lock
            QString pipe = QString(); // a named pipe that a reader could wait on, freed after 10 s
        };
        const QString pipe = t.folder.file("pipe");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0666) == 0);
        const auto notALock = [&](const QString& what) {
            return QStringLiteral("Where the project's lock file belongs, %1 holds %2 named project.lock, not a "
                                  "lock file: no program has the project open through it. Remove it or rename it, "
                                  "then try again.")
                .arg(place, what);
        };
        const QString killedBy = QStringLiteral("xalmira (process %1 on %2, this computer), which has ended")
                                     .arg(endedPid)
                                     .arg(host);
        const std::vector<Case> cases = {
            {"an empty lock file", [&] { write(""); }, 0777, refused,
             QStringLiteral("The lock file project.lock in %1 is damaged: it is empty (a power loss can leave it so) "
                            "and does not say which program has the project open. No program on this computer holds "
                            "it. If no program on another computer that shares the folder has the project open, "
                            "delete project.lock in that folder and try again.")
                 .arg(place)},
            {"a lock file that names no process", [&] { write("xalmira\n"); }, 0777, refused,
             QStringLiteral("The lock file project.lock in %1 is damaged: it does not say which program has the "
                            "project open. No program on this computer holds it. If no program on another computer "
                            "that shares the folder has the project open, delete project.lock in that folder and try "
                            "again.")
                 .arg(place)},
            {"an empty lock file that a program holds",
             [&] {
                 write("");
                 heldFd = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC);
                 QVERIFY(heldFd >= 0 && ::flock(heldFd, LOCK_EX | LOCK_NB) == 0);
             },
             0777, refused,
             QStringLiteral("The project in %1 is open in another program on this computer: it holds project.lock in "
                            "that folder, which does not say which program it is. A project is open in one program at "
                            "a time: close it there first.")
                 .arg(place)},
            {"a folder", [&] { QVERIFY(QDir().mkpath(lockFile + "/inside")); }, 0777, refused,
             QStringLiteral("Where the project's lock file belongs, %1 holds a folder named project.lock, not a "
                            "lock file: no program has the project open through it. Remove it or rename it, then try "
                            "again.")
                 .arg(place)},
            {"a link", [&] { QVERIFY(QFile::link(t.folder.file("nowhere"), lockFile)); }, 0777, refused,
             QStringLiteral("Where the project's lock file belongs, %1 holds a link named project.lock, not a "
                            "lock file: no program has the project open through it. Remove it or rename it, then try "
                            "again.")
                 .arg(place)},
            {"the lock of another computer",
             [&] { write(lockOf(endedPid, "faraway", "0123456789abcdef0123456789abcdef")); }, 0777, refused,
             QStringLiteral("The lock file project.lock in %1 says that the project is open in xalmira (process %2) "
                            "on faraway, another computer that shares the folder; whether that program still runs "
                            "cannot be told from here. Close the project there first. If no program on faraway has it "
                            "open any more (it ended without closing the project), delete project.lock in that folder "
                            "and try again.")
                 .arg(place)
                 .arg(endedPid)},
            {"a lock left by a process that ended",
             [&] { write(lockOf(endedPid, host, QSysInfo::machineUniqueId())); }, 0777, locked, QString()},
            {"a lock file that cannot be read",
             [&] {
                 write(lockOf(endedPid, host, QSysInfo::machineUniqueId()));
                 QVERIFY(QFile::setPermissions(lockFile, QFileDevice::Permissions()));
             },
             0777, refused,
             QStringLiteral("The lock file project.lock in %1 cannot be read (Permission denied): which program has "
                            "the project open cannot be told. ")
                     .arg(place) +
                 deleteIt},
            {"a read-only lock left by a process that ended",
             [&] {
                 write(lockOf(endedPid, host, QSysInfo::machineUniqueId()));
                 QVERIFY(QFile::setPermissions(lockFile, QFileDevice::ReadOwner | QFileDevice::ReadOther));
             },
             0777, locked, QString()},
            {"a copy of the lock of a folder that a program has open",
             [&] { QVERIFY(QFile::copy(held + "/project.lock", lockFile)); }, 0777, locked, QString()},
            {"a lock left by a process that ended, in a folder that cannot be written",
             [&] { write(lockOf(endedPid, host, QSysInfo::machineUniqueId())); }, 0555, unlocked,
             QStringLiteral("The project in %1 is open without a lock: its folder cannot be written (no permission, "
                            "or a read-only disk), so project.lock, left there by %2, cannot be replaced by this "
                            "program's lock. Changes to the project cannot be saved, and another program could open "
                            "the project at the same time.")
                 .arg(place, killedBy)},
            {"a named pipe", [&] { QVERIFY(::mkfifo(QFile::encodeName(lockFile).constData(), 0666) == 0); }, 0777,
             refused, notALock("a special file (a named pipe)"), lockFile},
            {"a link to a named pipe", [&] { QVERIFY(QFile::link(pipe, lockFile)); }, 0777, refused,
             notALock("a link"), pipe},
            {"a socket",
             [&] {
                 const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                 QVERIFY(fd >= 0);
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 const QByteArray name = QFile::encodeName(lockFile);
                 QVERIFY(name.size() < qsizetype(sizeof address.sun_path));
                 std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
                 QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
                 ::close(fd);
             },
             0777, refused, notALock("a special file (a socket)")},
            {"a file of 2 GB with nothing in it",
             [&] {
                 const int fd = ::open(QFile::encodeName(lockFile).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                 QVERIFY(fd >= 0 && ::ftruncate(fd, 2000000000) == 0);
                 ::close(fd);
             },
             0777, refused, notALock("a file of 2.0 GB")},
            {"a lock left by a process that ended, and a named pipe where its removal is guarded",
             [&] {
                 write(lockOf(endedPid, host, QSysInfo::machineUniqueId()));
                 QVERIFY(::mkfifo(QFile::encodeName(lockFile + ".rmlock").constData(), 0666) == 0);
             },
             0777, refused,
             QStringLiteral("Beside the project's lock file, %1 holds a special file (a named pipe) named "
                            "project.lock.rmlock, where programs guard the removal of a lock file that no program "
                            "holds: no program can take the project's lock while it is there. Remove it or rename "
                            "it, then try again.")
                 .arg(place),
             lockFile + ".rmlock"},
            {"nothing, in a folder that cannot be written", [] {}, 0555, unlocked,
             QStringLiteral("The project in %1 is open without a lock: its folder cannot be written (no permission, "
                            "or a read-only disk), so project.lock cannot be made there. Changes to the project cannot "
                            "be saved, and another program could open the project at the same time.")
                 .arg(place)},
        };
        const QByteArray placeName = QFile::encodeName(place);
        for (const Case& c : cases) {
            qInfo("%s", c.name);
            c.make();
            QFileInfo before(lockFile);
            const bool plain = before.isFile() && !before.isSymLink() && before.size() <= 4096;
            const QByteArray content = plain ? t.folder.readFile("p/project.lock") : QByteArray();
            struct stat beforeStat = {};
            const bool stood = ::lstat(QFile::encodeName(lockFile).constData(), &beforeStat) == 0;
            QVERIFY(::chmod(placeName.constData(), c.folderMode) == 0);
            const size_t calls = t.s.dialogs->calls.size();
            {
                PipeWatchdog watchdog(c.pipe.isEmpty() ? t.folder.file("no pipe") : c.pipe, 10);
                {
                    xaltest::OrdinaryUserFiles user;
                    session->handleLoadProject(XalExternalRef{place, place});
                    session->waitForProjectOpening();
                }
                QVERIFY2(!watchdog.stop(), "the opening waited for 10 s (on a named pipe, or reading a file)");
            }
            QVERIFY(::chmod(placeName.constData(), 0755) == 0);
            // What stood there is left as it was, whatever the outcome.
            struct stat afterStat = {};
            QCOMPARE(::lstat(QFile::encodeName(lockFile).constData(), &afterStat) == 0, stood);
            if (stood && c.outcome != locked) {
                QCOMPARE(afterStat.st_ino, beforeStat.st_ino);
                QCOMPARE(afterStat.st_mode, beforeStat.st_mode);
                QCOMPARE(afterStat.st_size, beforeStat.st_size);
            }
            QStringList boxes;
            for (size_t i = calls; i < t.s.dialogs->calls.size(); ++i)
                boxes << t.s.dialogs->calls[i].title + ": " + t.s.dialogs->calls[i].text;
            const QString opened = QString::fromStdString(session->getProject()->getConnectionString());
            switch (c.outcome) {
            case refused:
                QCOMPARE(boxes, QStringList{"Project not opened: " + c.text});
                QCOMPARE(opened, other + "/project.xml");
                // What was there is left as it was.
                QCOMPARE(QFileInfo(lockFile).isSymLink(), before.isSymLink());
                QCOMPARE(QFileInfo(lockFile).isDir(), before.isDir());
                if (plain)
                    QCOMPARE(t.folder.readFile("p/project.lock"), content);
                break;
            case locked: {
                QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
                QCOMPARE(opened, place + "/project.xml");
                QLockFile probe(lockFile);
                qint64 pid = 0;
                QString computer, application;
                QVERIFY(probe.getLockInfo(&pid, &computer, &application));
                QCOMPARE(pid, QCoreApplication::applicationPid());
                break;
            }
            case unlocked:
                QCOMPARE(boxes, QStringList{"Project opened without a lock: " + c.text});
                QCOMPARE(opened, place + "/project.xml");
                QCOMPARE(QFileInfo::exists(lockFile), before.exists());
                if (plain)
                    QCOMPARE(t.folder.readFile("p/project.lock"), content);
                break;
            }
            // The other project again (which releases this one's lock), and the place cleared.
            session->handleLoadProject(XalExternalRef{other, other});
            session->waitForProjectOpening();
            QCOMPARE(QString::fromStdString(session->getProject()->getConnectionString()), other + "/project.xml");
            if (heldFd >= 0) {
                ::close(heldFd);
                heldFd = -1;
            }
            if (QFileInfo(lockFile).isDir() && !QFileInfo(lockFile).isSymLink())
                QVERIFY(QDir(lockFile).removeRecursively());
            else
                QFile::remove(lockFile);
            ::unlink(QFile::encodeName(lockFile + ".rmlock").constData());
            QVERIFY(!QFileInfo(lockFile).exists() && !QFileInfo(lockFile).isSymLink());
        }
        // The copied lock was taken over in this folder only: the program that holds the
        // original still has it.
        const QString takenOver = QStringLiteral("The lock file project.lock in %1 was left by session_lockholder "
                                                 "(process %2 on %3, this computer), which does not hold it (the file "
                                                 "was copied along with the folder, or left behind): taken over")
                                      .arg(place)
                                      .arg(holder.processId())
                                      .arg(host);
        QCOMPARE(logged(toKernel(takenOver)), 1);
        QLockFile original(held + "/project.lock");
        original.setStaleLockTime(0);
        QVERIFY(!original.tryLock(0));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));
    }

    // One entry per project folder, the newest 20; a recent project whose folder is gone is told
    // as such.
    void recentProjectsAreBounded()
    {
        Started t;
        XalSession* session = t.s.session.get();
        QStringList places;
        for (int i = 0; i < 25; ++i) {
            places << t.folder.file(QStringLiteral("p%1").arg(i));
            t.s.dialogs->answerFile(places.last());
            session->handleCreateProject();
        }
        t.s.dialogs->answerFile(places[10] + "/"); // the same folder spelled otherwise
        session->handleCreateProject();
        QStringList expected = places.mid(5);
        expected.removeAll(places[10]);
        expected << places[10] + "/";
        QCOMPARE(recentLocations(session), expected);
        // The entries that went are gone from the file too.
        QCOMPARE(t.folder.readFile("settings.xml").count("<setting "), 21);

        QVERIFY(QDir(places[24]).removeRecursively());
        session->handleLoadProject(XalExternalRef{places[24], places[24]});
        session->waitForProjectOpening();
        QCOMPARE(t.s.dialogs->last("warning")->title, QString("Project not opened"));
        QVERIFY(t.s.dialogs->last("warning")->text.startsWith("The project folder " + places[24] + " is not there any more."));
    }

    // A project is read on a worker thread: while its project.xml is being read the window's
    // thread turns its event loop, the status line says that the project opens, no project is
    // open, and what needs one (a run, an import, an export, another opening) is refused as while
    // the program is busy. Once read, the project is open, listed and shown.
    void openingReadsOffTheWindowThread()
    {
        Started t;
        XalSession* session = t.s.session.get();
        const QString place = t.createProject();
        QVERIFY(session->getRuntime()->uploadImages({toKernel(sample("B_osr_0091.jpg")), toKernel(sample("B_osr_0095.jpg"))}));
        QVERIFY(session->getRuntime()->saveChanges());
        const QString other = t.createProject(QStringLiteral("other"));
        QSignalSpy loaded(session, &XalSession::projectLoaded);
        readinggate::Hold hold(session->getLogger(), place + "/project.xml");
        int turns = 0;
        QTimer ticker;
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, this, [&turns] { ++turns; });
        ticker.start();

        session->handleLoadProject(XalExternalRef{place, place});
        QTRY_VERIFY_WITH_TIMEOUT(readinggate::hasReached(), 20000);
        QVERIFY2(readinggate::reader != std::this_thread::get_id(), "project.xml is read on the window's thread");
        const int before = turns;
        QTRY_VERIFY(turns > before + 3); // the window answers while the file is read
        QVERIFY(session->getProject() == nullptr);
        QCOMPARE(loaded.count(), 1); // the pages let the closed project go
        QCOMPARE(loaded.at(0).at(0).toBool(), false);
        QCOMPARE(session->getStatusNote(), "Opening the project " + place + "...");

        const int boxes = t.s.dialogs->count("warning");
        session->handleRunStopComputation();
        t.s.dialogs->answerPaths({sample("B_osr_0101.jpg")});
        session->handleUploadImages();
        QVERIFY(session->refuseWhileBusy()); // the export asks so
        session->handleLoadProject(XalExternalRef{other, other});
        t.s.dialogs->answerFile(t.folder.file("third"));
        session->handleCreateProject();
        QCOMPARE(t.s.dialogs->count("warning"), boxes + 5);
        for (const ScriptedDialogs::Call& call : t.s.dialogs->calls)
            if (call.kind == "warning")
                QCOMPARE(call.title, QString(kBusyTitle));
        QVERIFY(!QFileInfo::exists(t.folder.file("third")));

        readinggate::release();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() == 2, 20000);
        QCOMPARE(loaded.at(1).at(0).toBool(), true);
        QVERIFY(session->getProject() != nullptr);
        QCOMPARE(fromKernel(session->getProject()->getConnectionString()), place + "/project.xml");
        QCOMPARE(session->getProject()->getSourceIds().size(), size_t(2));
        QCOMPARE(recentLocations(session).last(), place);
        QCOMPARE(session->getStatusNote(), QString());
        QCOMPARE(t.s.dialogs->count("warning"), boxes + 5);

        // The program's end during an opening: the project opens first, and is saved.
        session->handleLoadProject(XalExternalRef{other, other});
        QVERIFY(session->confirmQuit());
        QCOMPARE(fromKernel(session->getProject()->getConnectionString()), other + "/project.xml");
        QCOMPARE(recentLocations(session).last(), other);
        QCOMPARE(t.s.dialogs->count("warning"), boxes + 5);
    }

    // A settings file with thousands of entries shows the newest 20; one that is no regular file
    // (a named pipe) is moved aside without being opened.
    void settingsFileAtStartUp()
    {
        {
            SessionTestFolder folder;
            QByteArray file = "<?xml version='1.0'?><appSettings>";
            QStringList keys;
            for (int i = 0; i < 2000; ++i) {
                file += "<setting id=\"" + QByteArray::number(i) + "\">/data/p" + QByteArray::number(i % 1000) + "</setting>";
                keys << QString::number(i);
            }
            file += "<setting id=\"recent_projects\">" + keys.join(';').toUtf8() + "</setting></appSettings>";
            folder.writeFile("settings.xml", file);
            SessionUnderTest s;
            QCOMPARE(int(s->getRecentProjects()->size()), 20);
            QCOMPARE(s->getRecentProjects()->front().location, QString("/data/p999"));
            QCOMPARE(s->getRecentProjects()->back().location, QString("/data/p980"));
        }
        {
            SessionTestFolder folder;
            QVERIFY(::mkfifo(QFile::encodeName(folder.file("settings.xml")).constData(), 0600) == 0);
            SessionUnderTest s;
            QVERIFY(s->getRecentProjects()->empty());
            QCOMPARE(QDir(folder.path()).entryList({"settings.xml.damaged-*"}, QDir::System | QDir::Files).size(), 1);
            s->setAppSetting("general", "dont_log", "true");
            QCOMPARE(s->getAppSetting("dont_log"), QString("true"));
        }
    }
};

QTEST_MAIN(SessionProjectsTest)
#include "session_projects_test.moc"
