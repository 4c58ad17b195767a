// The run page and the export page: status reports, the run report, the export tree and its
// destinations, failures, and a run started with the run page's button on the sample photographs
// followed by an export of the CSV table and the image copies.

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include "executionroadmap.h"
#include "pageexport.h"
#include "pageoutputs.h"
#include "pagerunreportwidget.h"
#include "pagestestutil.h"
#include "xalfeaturetreenode.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <thread>

#include "filefaults.h"

using namespace pagestest;
using PageRunReportNS::PageRunReportWidget;

namespace {

template <typename T>
T* child(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qWarning("no widget %s", name);
    return widget;
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

struct RecordedUrls
{
    QList<QUrl> urls;
    bool answer = true;
    PageExport::UrlOpener opener()
    {
        return [this](const QUrl& url) {
            urls << url;
            return answer;
        };
    }
};

void check(PageExport& page, const char* id, Qt::CheckState state)
{
    QTreeWidgetItem* item = page.getItem(QString::fromLatin1(id));
    QVERIFY(item);
    item->setCheckState(0, state);
}

// The last confirmation asked, the `count`th: its title, its accepting button and its text.
void checkAsked(const ScriptedDialogs& dialogs, int count, const QString& title, const QString& button,
                const QString& text)
{
    QCOMPARE(dialogs.count("confirm"), count);
    const ScriptedDialogs::Call* asked = dialogs.last("confirm");
    QVERIFY(asked);
    QCOMPARE(asked->title, title);
    QCOMPARE(asked->filter, button);
    QCOMPARE(asked->text, text);
}

// What stands below a folder, byte for byte: each file's content (a link's target for a link)
// and where it is on disk, by its path relative to the folder; temporary files included.
struct FileState
{
    QByteArray bytes;
    quint64 inode = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileState& other) const
    {
        return bytes == other.bytes && inode == other.inode && modifiedNs == other.modifiedNs;
    }
};

FileState fileState(const QString& path)
{
    FileState state;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return state;
    state.inode = st.st_ino;
    state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
        state.bytes = "link to " + QFile::encodeName(QFile::symLinkTarget(path));
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            state.bytes = file.readAll();
    }
    return state;
}

QMap<QString, FileState> folderState(const QString& folder)
{
    QMap<QString, FileState> states;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isDir() || it.fileInfo().isSymLink())
            states.insert(QDir(folder).relativeFilePath(path), fileState(path));
    }
    return states;
}

// Whether the statuses the session told since a run was started show that run busy and then
// ended. The results can be in the project before the session hears of the run's end (its monitor
// looks every quarter of a second, and an idle report of before the run can come after it began),
// and an export is refused until it has.
bool ranToItsEnd(const QSignalSpy& statuses)
{
    bool busy = false;
    for (const QList<QVariant>& told : statuses)
        busy = busy || told.at(0).toBool();
    return busy && statuses.last().at(1).toInt() == 1000;
}

// Runs the selected features on every photograph and waits for the run's end as the session hears
// it, with `done` true.
template <typename Done>
void runToItsEnd(XalSession* s, Done done)
{
    QSignalSpy statuses(s, &XalSession::computationStatusChange);
    s->handleRunStopComputation();
    QTRY_VERIFY_WITH_TIMEOUT(ranToItsEnd(statuses) && s->getRuntime()->getCoreJobsRunning() == 0 && !s->isBusy() &&
                                 done(),
                             kRunTimeoutMs);
}

// runToItsEnd, with new results of `feature` for the last photograph.
void runAndWait(SampleProject& p, const char* feature)
{
    const std::string family = p.project()->getSourceIds().back();
    const std::string before = p.project()->getProperDataFromFamily(family, feature, Orvex::dr_prod);
    runToItsEnd(p.session(), [&] {
        const std::string now = p.project()->getProperDataFromFamily(family, feature, Orvex::dr_prod);
        return !now.empty() && now != before;
    });
}

// A sample project whose masks were computed, then exported from its export page: the images
// only, or everything (`all`).
struct ExportedProject
{
    SampleProject p;
    std::unique_ptr<QSignalSpy> status;
    std::unique_ptr<PageExport> page;
    QString folder;

    void make(bool all)
    {
        QVERIFY(p.open());
        status = std::make_unique<QSignalSpy>(p.session(), &XalSession::statusMessage);
        p.session()->selectFeature("rootmaskimage");
        runAndWait(p, "rootmaskimage");
        if (QTest::currentTestFailed())
            return;
        page = std::make_unique<PageExport>(p.session());
        page->handleProjectLoaded();
        if (all) {
            check(*page, "all", Qt::Checked);
        } else {
            check(*page, "numerical", Qt::Unchecked);
            check(*page, "images", Qt::Checked);
        }
        folder = page->getExportFolder();
        page->handleExport();
    }

    // make(true) with nothing asked, its six files in `folder` kept in `exported`; the project
    // then saved.
    QMap<QString, FileState> exported;
    void makeAllAndSave()
    {
        make(true);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(p.s.dialogs->count("confirm"), 0);
        exported = folderState(folder);
        QCOMPARE(exported.size(), 6);
        QVERIFY(p.session()->getRuntime()->saveChanges());
        p.session()->waitForProjectSaves();
    }
};

// How many of the boxes shown from the `from`-th call on `matches` takes.
int boxesSince(const ScriptedDialogs& dialogs, int from,
               const std::function<bool(const ScriptedDialogs::Call&)>& matches)
{
    int n = 0;
    for (int k = from; k < int(dialogs.calls.size()); ++k)
        n += matches(dialogs.calls.at(k)) ? 1 : 0;
    return n;
}

// The box that tells the record of the project's exports is not read.
bool isRecordNotRead(const ScriptedDialogs::Call& call)
{
    return call.title == "Export record not read";
}

// The faults a table of cases found, each shown (cut to `width` characters): there are none.
void verifyNoFaults(const QStringList& faults, int width)
{
    for (const QString& found : faults)
        qWarning("%s", qPrintable(found.left(width)));
    QVERIFY2(faults.isEmpty(), qPrintable(QString("%1 fault(s)").arg(faults.size())));
}

} // namespace

class PagesRunExportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>(); }

    void runPageFollowsStatusReports()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        PageRunReportWidget page(s.session.get());
        QCOMPARE(page.getId(), QString("page_run"));
        QCOMPARE(page.getLabel(), QString("Compute!"));
        auto* runAll = child<QPushButton>(&page, "runAllButton");
        auto* runTest = child<QPushButton>(&page, "runTestButton");
        auto* bar = child<QProgressBar>(&page, "progressBar");
        auto* label = child<QLabel>(&page, "timeLabel");
        QCOMPARE(bar->maximum(), 1000);
        QVERIFY(label->text().isEmpty());
        // Before any run: an empty bar without "0%", and no "Finished", also after the monitor's
        // first report that nothing runs.
        QCOMPARE(bar->text(), QString());
        emit s->computationStatusChange(false, 1000, 0);
        emit s->runStatusChange(false, 1000, 0);
        QCOMPARE(bar->text(), QString());
        QCOMPARE(label->text(), QString());

        // A computation that is no run (a preview) moves neither the bar nor its label, and
        // leaves the buttons enabled.
        emit s->computationStatusChange(true, 0, -1);
        emit s->computationStatusChange(true, 500, 3);
        QVERIFY(runAll->isEnabled() && runTest->isEnabled());
        page.updateTimeEstimate();
        emit s->computationStatusChange(false, 1000, 0);
        QCOMPARE(bar->text(), QString());
        QCOMPARE(label->text(), QString());

        // A run.
        emit s->runStatusChange(true, 0, -1);
        page.updateTimeEstimate();
        QCOMPARE(label->text(), QString("Calculating..."));
        emit s->runStatusChange(true, 4, -1);
        page.updateTimeEstimate();
        QCOMPARE(label->text(), QString("Calculating..."));
        QCOMPARE(bar->value(), 4);
        // Progress within the first second gives no estimate yet (not "00:00 left").
        emit s->runStatusChange(true, 700, -1);
        QCOMPARE(label->text(), QString("Calculating..."));
        // 1000 while still running: nothing left.
        emit s->runStatusChange(true, 1000, 0);
        page.updateTimeEstimate();
        QCOMPARE(label->text(), QString("00:00 left"));
        emit s->runStatusChange(false, 1000, 0);
        QCOMPARE(label->text(), QString("Finished"));
        // A finished run reads as finished: the full bar beside "Finished".
        QCOMPARE(bar->value(), 1000);
        QCOMPARE(bar->text(), QString("100%"));
        // Idle: the estimate is not touched.
        page.updateTimeEstimate();
        QCOMPARE(label->text(), QString("Finished"));
        // A preview after it leaves the run's state as it is.
        emit s->computationStatusChange(true, 0, -1);
        emit s->computationStatusChange(false, 1000, 0);
        QCOMPARE(label->text(), QString("Finished"));
        QCOMPARE(bar->text(), QString("100%"));
        // The next run's first report replaces "Finished" at once, before the timer's first tick.
        emit s->runStatusChange(true, 0, -1);
        QCOMPARE(label->text(), QString("Calculating..."));
        emit s->runStatusChange(true, 120, -1);
        QVERIFY(label->text() != QString("Finished"));
        emit s->runStatusChange(false, 1000, 0);
        QCOMPARE(label->text(), QString("Finished"));

        // The button sets the run mode before the session runs (no project: the session does
        // nothing); from then on every computation disables both buttons until it ends.
        runTest->click();
        QCOMPARE(page.getRunMode(), 1);
        emit s->computationStatusChange(true, 0, -1);
        QVERIFY(!runAll->isEnabled() && !runTest->isEnabled());
        emit s->computationStatusChange(false, 1000, 0);
        QVERIFY(runAll->isEnabled() && runTest->isEnabled());
        QCOMPARE(runAll->text(), QString("Compute on all images"));
        QCOMPARE(runTest->text(), QString("Compute on test images"));
        runAll->click();
        QCOMPARE(page.getRunMode(), 2);
    }

    // The bar and its label tell the open project's last run: a preview is no run, and a project
    // created after a run starts without one.
    void runPageTellsOnlyThisProjectsLastRun()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.session();
        PageRunReportWidget page(s);
        page.show();
        auto* bar = child<QProgressBar>(&page, "progressBar");
        auto* label = child<QLabel>(&page, "timeLabel");
        QSignalSpy busy(s, &XalSession::busyStatusChanged);
        const auto idleAgain = [&] {
            return busy.count() >= 2 && !busy.last().at(0).toBool() && s->getRuntime()->getCoreJobsRunning() == 0;
        };

        // A preview of a crop, as the transform panel makes one.
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> preview(s->createRoadmap());
        QVERIFY(preview);
        const std::string raw =
            p.project()->getProperDataFromFamily(p.project()->getSourceIds().front(), "rawimage", Orvex::dr_prod);
        preview->setScopeData(raw);
        preview->setDataRole(Orvex::dr_preview);
        preview->transformData("transform_manual_cropping", raw, false);
        QVERIFY(!s->computeOutput(preview.get()).empty());
        QTRY_VERIFY_WITH_TIMEOUT(idleAgain(), kRunTimeoutMs);
        QCOMPARE(bar->text(), QString());
        QCOMPARE(label->text(), QString());

        // A run: "100%" and "Finished" at its end.
        busy.clear();
        s->selectFeature("networkarea");
        child<QPushButton>(&page, "runAllButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(idleAgain(), kRunTimeoutMs);
        QCOMPARE(bar->text(), QString("100%"));
        QCOMPARE(label->text(), QString("Finished"));

        // Another project: nothing ran in it.
        p.s.dialogs->answerFile(p.folder.file("another"));
        s->handleCreateProject();
        QVERIFY(s->getProject());
        QCOMPARE(bar->text(), QString());
        QCOMPARE(label->text(), QString());
    }

    void runReportIsShownOnEveryShow()
    {
        SampleProject p;
        QVERIFY(p.open());
        PageRunReportWidget page(p.session());
        auto* activities = child<QTextBrowser>(&page, "activitiesView");
        auto* warnings = child<QTextBrowser>(&page, "warningsView");
        page.show();
        QVERIFY(activities->toPlainText().contains("3 images of which 0 are test images"));
        QVERIFY(activities->toPlainText().contains("No activities"));
        QVERIFY(warnings->toPlainText().contains("Not all input data has scale assigned!"));
        page.hide();
        p.session()->selectFeature("networkarea");
        page.show();  // rebuilt: the roadmap changed while hidden
        QVERIFY(!activities->toPlainText().contains("No activities"));
    }

    // A run's progress reports and its end change nothing the report shows: it is not made again
    // for them; any other reload of the project makes it again.
    void runReportIsNotRebuiltByARunsReports()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.session();
        s->selectFeature("networkarea");
        PageRunReportWidget page(s);
        page.show();
        QSignalSpy rebuilt(child<QTextBrowser>(&page, "activitiesView"), &QTextBrowser::textChanged);
        QSignalSpy reloads(s, &XalSession::projectLoaded);
        s->handleComputationStatusChanged(0, -1);
        s->handleComputationStatusChanged(500, 10);
        s->handleComputationStatusChanged(1000, 0);
        QCOMPARE(reloads.count(), 2);
        QCOMPARE(rebuilt.count(), 0);
        s->doReloadProject();
        QCOMPARE(rebuilt.count(), 1);
    }

    void runReportWithoutProject()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        PageRunReportWidget page(s.session.get());
        page.show();
        QCOMPARE(child<QTextBrowser>(&page, "activitiesView")->toPlainText(), QString("No opened project"));
        QVERIFY(child<QTextBrowser>(&page, "warningsView")->toPlainText().isEmpty());
    }

    void exportTreeAndEmptyDestinations()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        PageExport page(s.session.get());
        QCOMPARE(page.getId(), QString("page_export"));
        const struct {
            const char* id;
            const char* text;
            int state;
        } rows[] = {{"all", "All Data", Qt::Unchecked},
                    {"numerical", "Numerical Data", Qt::Checked},
                    {"images", "All Images", Qt::Unchecked},
                    {"features", "Features", -1}};
        for (const auto& row : rows) {
            QTreeWidgetItem* item = page.getItem(QString::fromLatin1(row.id));
            QVERIFY2(item, row.id);
            QCOMPARE(item->text(0), QString::fromLatin1(row.text));
            QCOMPARE(item->isExpanded(), true);
            if (row.state < 0) {
                QCOMPARE(item->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
                QVERIFY(!item->data(0, Qt::CheckStateRole).isValid());
            } else {
                QCOMPARE(int(item->checkState(0)), row.state);
                QVERIFY(item->flags() & Qt::ItemIsUserCheckable);
            }
        }
        QVERIFY(!page.getItem("nothing"));
        QVERIFY(!child<QRadioButton>(&page, "formatExcel")->isEnabled());
        QVERIFY(child<QRadioButton>(&page, "scopeAll")->isChecked());

        // Before any project: both destinations are empty.
        page.handleExport();
        QCOMPARE(s.dialogs->count("critical"), 1);
        QCOMPARE(s.dialogs->last("critical")->title, QString("Export failed!"));
        QCOMPARE(s.dialogs->last("critical")->text, QString("Export destination invalid or not specified."));

        // Typed destinations, still no project: the same box with the kernel's reason.
        child<QLineEdit>(&page, "fileField")->setText(folder.file("out.csv"));
        child<QLineEdit>(&page, "folderField")->setText(folder.file("images"));
        RecordedUrls opened;
        page.setUrlOpener(opened.opener());
        child<QCheckBox>(&page, "openAfterExport")->setChecked(true);
        page.handleExport();
        QCOMPARE(s.dialogs->count("critical"), 2);
        QCOMPARE(s.dialogs->last("critical")->title, QString("Export failed!"));
        QVERIFY(!s.dialogs->last("critical")->text.isEmpty());
        QVERIFY(opened.urls.isEmpty());
        QVERIFY(!QFile::exists(folder.file("out.csv")));

        // The choosers: a cancelled one keeps the field, an answer replaces it.
        page.handleSelectExportFile();
        QCOMPARE(s.dialogs->last("getSaveFileName")->title, QString("Specify Filename to Save Data"));
        QCOMPARE(s.dialogs->last("getSaveFileName")->text, folder.file("out.csv"));
        QCOMPARE(s.dialogs->last("getSaveFileName")->filter, QString("*.csv"));
        QCOMPARE(page.getExportFile(), folder.file("out.csv"));
        s.dialogs->answerFile("/elsewhere/table");
        page.handleSelectExportFile();
        QCOMPARE(page.getExportFile(), QString("/elsewhere/table.csv"));
        s.dialogs->answerFile("/elsewhere/pictures");
        page.handleSelectExportFolder();
        QCOMPARE(s.dialogs->last("getExistingDirectory")->title, QString("Specify Destination Folder to Export Data"));
        QCOMPARE(page.getExportFolder(), QString("/elsewhere/pictures/"));
    }

    void destinationsAndFeatureRowsFollowTheProject()
    {
        SampleProject p;
        QVERIFY(p.open({}, 0.2, false));
        PageExport page(p.session());
        page.handleProjectLoaded();
        const QString base = p.folder.path() + "/";
        QCOMPARE(child<QLineEdit>(&page, "fileField")->text(), base + "xalmira_results.csv");
        QCOMPARE(page.getExportFolder(), base + "xalmira_results/");
        // Only image features get a row.
        QTreeWidgetItem* features = page.getItem("features");
        QStringList rowIds;
        for (int i = 0; i < features->childCount(); ++i)
            rowIds << features->child(i)->data(0, Qt::UserRole).toString();
        QVERIFY(rowIds.contains("rootmaskimage"));
        QVERIFY(rowIds.contains("skeletonimage"));
        for (const QString& id : rowIds)
            QVERIFY2(id.contains("image"), qPrintable(id));
        QCOMPARE(page.getItem("skeletonimage")->text(0),
                 p.session()->getFeatureTreeNode("skeletonimage")->screenName);

        // A reload of the same project (as during a run) keeps what the user typed and checked.
        child<QLineEdit>(&page, "fileField")->setText("/typed/table");
        check(page, "skeletonimage", Qt::Checked);
        emit p.session()->projectLoaded(false);
        QCOMPARE(child<QLineEdit>(&page, "fileField")->text(), QString("/typed/table"));
        QCOMPARE(page.getItem("skeletonimage")->checkState(0), Qt::Checked);

        // Another project resets both.
        p.s.dialogs->answerFile(p.folder.file("second"));
        p.session()->handleCreateProject();
        QCOMPARE(child<QLineEdit>(&page, "fileField")->text(), base + "xalmira_results.csv");
        QCOMPARE(page.getItem("skeletonimage")->checkState(0), Qt::Unchecked);
    }

    // The export page as a careless user meets it: an export during a run, a table into a folder
    // not made yet, numerical data only, and a result that no program opens.
    void exportRefusedWhileBusyFoldersMadeAndEveryOutcomeTold()
    {
        SampleProject p;
        QVERIFY(p.open({}, 0.2, false));
        XalSession* s = p.session();
        PageExport page(s);
        page.handleProjectLoaded();
        RecordedUrls opened;
        opened.answer = false;
        page.setUrlOpener(opened.opener());
        QSignalSpy status(s, &XalSession::statusMessage);
        child<QLineEdit>(&page, "fileField")->setText(p.folder.file("out/tables/table.csv"));
        child<QLineEdit>(&page, "folderField")->setText(p.folder.file("pictures"));

        // While a run is busy: the session's busy box, nothing written.
        s->handleComputationStatusChanged(300, 20);
        QVERIFY(s->isBusy());
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("warning"), 1);
        QCOMPARE(p.s.dialogs->last("warning")->title, QString("Xalmira is still busy"));
        QCOMPARE(p.s.dialogs->last("warning")->text,
                 QString("Please wait until previously assigned task is being executed..."));
        QVERIFY(!QFile::exists(p.folder.file("out")));
        QCOMPARE(status.count(), 0);
        s->handleComputationStatusChanged(1000, 0);
        QVERIFY(!s->isBusy());

        // Numerical data only: the table's folder is made, no image folder; the status line says
        // what was written where; the table that can't be opened is told in a box.
        child<QCheckBox>(&page, "openAfterExport")->setChecked(true);
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("critical"), 0);
        QVERIFY(QFile::exists(p.folder.file("out/tables/table.csv")));
        QVERIFY(!QFileInfo::exists(p.folder.file("pictures")));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.last().at(0).toString(),
                 QString("Exported an empty table (no computed values) to %1").arg(p.folder.file("out/tables/table.csv")));
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(p.folder.file("out/tables/table.csv"))});
        QCOMPARE(p.s.dialogs->count("warning"), 2);
        QCOMPARE(p.s.dialogs->last("warning")->title, QString("Open after export"));
        QVERIFY(p.s.dialogs->last("warning")->text.contains(p.folder.file("out/tables/table.csv")));

        // Images asked for: their folder is made and the copies are counted in the status line;
        // a result that opens needs no box.
        opened.answer = true;
        check(page, "images", Qt::Checked);
        page.handleExport();
        QVERIFY(QFileInfo(p.folder.file("pictures")).isDir());
        QCOMPARE(status.count(), 2);
        QVERIFY(status.last().at(0).toString().endsWith(
            QString("; 0 image file(s) copied to %1").arg(p.folder.file("pictures/"))));
        QCOMPARE(p.s.dialogs->count("warning"), 2);
    }

    // A metric scale on one photograph of four, and one photograph whose analysis fails: the
    // table still holds every image, and the status line and the log say which cells are empty.
    void exportKeepsEveryImage()
    {
        SampleProject p;
        // Photographs large enough for roots to be found in each: in one where none is found the
        // ratios have no value, and its row has empty cells too.
        QVERIFY(p.open({}, 0.4));
        XalSession* s = p.session();
        Orvex::Kernel::OxProject* project = p.project();
        // A photograph cut short: it is imported, its analysis fails.
        QByteArray photo = p.folder.readFile(QStringLiteral("samples/") +
                                             QDir(p.folder.file("samples")).entryList({"*.jpg"}, QDir::Files).first());
        QVERIFY(photo.size() > 1000);
        p.folder.writeFile(QStringLiteral("broken/broken.jpg"), photo.left(photo.size() / 2));
        const std::string broken = p.folder.file("broken/broken.jpg").toStdString();
        QVERIFY(s->getRuntime()->uploadImages({broken}));
        QCOMPARE(project->getSourceIds().size(), size_t(4));

        // The scale set on the first photograph, as the transform panel sets it.
        const std::string scaled = project->getSourceIds().back();
        QVERIFY(scaled != broken);
        const std::string raw = project->getProperDataFromFamily(scaled, "rawimage", Orvex::dr_prod);
        QVERIFY(!raw.empty());
        s->getConfiguration().setParameter<int>("transform_setscale", "metric_scale", 50);
        // Each run waited for to its end as the session hears it.
        QSignalSpy statuses(s, &XalSession::computationStatusChange);
        const auto ended = [&] { return ranToItsEnd(statuses); };
        {
            std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(s->createRoadmap());
            QVERIFY(roadmap);
            roadmap->setScopeData(raw);
            roadmap->transformData("transform_setscale", raw, true);
            s->computeOutput(roadmap.get());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!project->getProperDataFromFamily(scaled, "metricscaleparameter", Orvex::dr_prod).empty() &&
                                     ended() && s->getRuntime()->getCoreJobsRunning() == 0 && !s->isBusy(),
                                 kRunTimeoutMs);
        statuses.clear();

        PageRunReportWidget runPage(s);
        PageExport exportPage(s);
        exportPage.handleProjectLoaded();
        for (const char* feature : {"networkarea", "totalrootlength"})
            s->selectFeature(feature);
        child<QPushButton>(&runPage, "runAllButton")->click();
        const auto traitsDone = [&] {
            for (const std::string& family : project->getSourceIds())
                if (family != broken &&
                    project->getProperDataFromFamily(family, "totalrootlength", Orvex::dr_prod).empty())
                    return false;
            return ended() && s->getRuntime()->getCoreJobsRunning() == 0 && !s->isBusy();
        };
        QTRY_VERIFY_WITH_TIMEOUT(traitsDone(), kRunTimeoutMs);
        QVERIFY(project->getProperDataFromFamily(broken, "totalrootlength", Orvex::dr_prod).empty());

        QSignalSpy status(s, &XalSession::statusMessage);
        xaltest::clearLog();
        exportPage.handleExport();
        QCOMPARE(p.s.dialogs->count("critical"), 0);
        const QList<QStringList> table = readTable(exportPage.getExportFile());
        QCOMPARE(table.size(), 5);  // the header and every photograph
        const QStringList header = table.first();
        XalFeatureTreeNode* scaleNode = s->getFeatureTreeNode("metricscaleparameter");
        const int scaleColumn =
            header.indexOf(scaleNode ? scaleNode->screenName : QString("metricscaleparameter"));
        QVERIFY(scaleColumn > 0);
        const int lengthColumn = header.indexOf(s->getFeatureTreeNode("totalrootlength")->screenName);
        QVERIFY(lengthColumn > 0);
        int emptyValues = 0;
        QStringList families;
        for (int r = 1; r < table.size(); ++r) {
            const QStringList& row = table[r];
            QCOMPARE(row.size(), header.size());
            families << row[0];
            // The scale cell tells centimetres from pixels.
            QCOMPARE(row[scaleColumn].isEmpty(), row[0].toStdString() != scaled);
            QCOMPARE(row[lengthColumn].isEmpty(), row[0].toStdString() == broken);
            for (int c = 1; c < row.size(); ++c)
                emptyValues += c != scaleColumn && row[c].isEmpty() ? 1 : 0;
        }
        QStringList expected;
        for (const std::string& family : project->getSourceIds())
            expected << QString::fromStdString(family);
        expected.sort();
        QCOMPARE(families, expected);
        QVERIFY(emptyValues >= 2);

        QCOMPARE(status.count(), 1);
        const QString told = status.last().at(0).toString();
        QVERIFY2(told.startsWith(QString("Exported 4 row(s) to %1").arg(exportPage.getExportFile())), qPrintable(told));
        QVERIFY2(told.contains(QString("%1 empty cell(s) where values are missing").arg(emptyValues)), qPrintable(told));
        QVERIFY2(told.contains("3 row(s) without a metric scale"), qPrintable(told));
        // A log line for each row with empty cells, naming them.
        QCOMPARE(xaltest::countLog("Row (" + broken + ")", "empty cell(s)"), 1);
        QCOMPARE(xaltest::countLog("Row (" + scaled + ")"), 0);
        QVERIFY(!QFileInfo::exists(exportPage.getExportFolder()));
    }

    // The main road: features chosen, the run started with the run page's button, then the
    // results exported.
    void runFromThePageThenExport()
    {
        SampleProject p;
        // Photographs large enough for roots to be found in each, so that every row is complete.
        QVERIFY(p.open({}, 0.4));
        XalSession* s = p.session();
        PageRunReportWidget runPage(s);
        PageExport exportPage(s);
        exportPage.handleProjectLoaded();
        RecordedUrls opened;
        exportPage.setUrlOpener(opened.opener());
        for (const char* feature : {"networkarea", "totalrootlength", "rootmaskimage", "skeletonimage"})
            s->selectFeature(feature);

        auto* runAll = child<QPushButton>(&runPage, "runAllButton");
        bool disabledWhileRunning = false;
        connect(s, &XalSession::computationStatusChange, this, [&](bool running, int, int) {
            if (running)
                disabledWhileRunning = !runAll->isEnabled();
        });
        QSignalSpy busy(s, &XalSession::busyStatusChanged);
        QSignalSpy status(s, &XalSession::statusMessage);
        runAll->click();
        QTRY_VERIFY_WITH_TIMEOUT(busy.count() >= 2 && !busy.last().at(0).toBool(), kRunTimeoutMs);
        QVERIFY(disabledWhileRunning);
        QVERIFY(runAll->isEnabled());
        QCOMPARE(child<QLabel>(&runPage, "timeLabel")->text(), QString("Finished"));
        // The status line says that the run finished, on how many images and how fast.
        QCOMPARE(status.count(), 1);
        const QString finished = status.last().at(0).toString();
        QVERIFY2(QRegularExpression("^Computed 3 images in [0-9]+(\\.[0-9])? s$").match(finished).hasMatch(),
                 qPrintable(finished));

        // Everything: one complete row per photograph, and the image outputs copied.
        check(exportPage, "all", Qt::Checked);
        child<QCheckBox>(&exportPage, "openAfterExport")->setChecked(true);
        exportPage.handleExport();
        QCOMPARE(p.s.dialogs->count("critical"), 0);
        const QList<QStringList> table = readTable(exportPage.getExportFile());
        QCOMPARE(table.size(), 4);
        const QStringList header = table.first();
        QVERIFY(header.contains(s->getFeatureTreeNode("networkarea")->screenName));
        QVERIFY(header.contains(s->getFeatureTreeNode("totalrootlength")->screenName));
        for (int r = 1; r < table.size(); ++r) {
            QCOMPARE(table[r].size(), header.size());
            for (const QString& cell : table[r])
                QVERIFY2(!cell.isEmpty(), qPrintable(table[r].join(",")));
        }
        const QStringList copies = filesBelow(exportPage.getExportFolder());
        for (const char* type : {"rootmaskimage", "skeletonimage"}) {
            for (const std::string& family : p.project()->getSourceIds()) {
                const std::string id = p.project()->getProperDataFromFamily(family, type, Orvex::dr_prod);
                QVERIFY2(!id.empty(), type);
                const QString value =
                    QString::fromStdString(p.project()->getHeader(id, false)->getProperty<std::string>("value"));
                // In the folder of the photograph's sequence.
                QVERIFY2(copies.contains(exportPage.getExportFolder() + "samples/" + value), qPrintable(value));
            }
        }
        QCOMPARE(opened.urls, (QList<QUrl>{QUrl::fromLocalFile(exportPage.getExportFile()),
                                           QUrl::fromLocalFile(exportPage.getExportFolder())}));

        // The held test image only, its skeleton only, into a folder typed without separator;
        // only the table is wanted open, but no numerical data is checked: nothing is opened.
        const std::string held = p.project()->getSourceDataIds(p.project()->getSourceIds().back(), Orvex::dr_prod).front();
        QVERIFY(p.project()->trackData(held));
        check(exportPage, "all", Qt::Unchecked);
        check(exportPage, "numerical", Qt::Unchecked);
        check(exportPage, "skeletonimage", Qt::Checked);
        child<QRadioButton>(&exportPage, "scopeSelected")->setChecked(true);
        child<QLineEdit>(&exportPage, "folderField")->setText(p.folder.file("held"));
        opened.urls.clear();
        exportPage.handleExport();
        const std::string heldSkeleton =
            p.project()->getProperDataFromFamily(p.project()->getDataFamilyId(held), "skeletonimage", Orvex::dr_prod);
        const QString value =
            QString::fromStdString(p.project()->getHeader(heldSkeleton, false)->getProperty<std::string>("value"));
        QCOMPARE(filesBelow(p.folder.file("held")), QStringList{p.folder.file("held/samples/") + value});
        QVERIFY(opened.urls.isEmpty());

        // Nothing checked at all: nothing is written, and the user is told what to check.
        check(exportPage, "skeletonimage", Qt::Unchecked);
        child<QRadioButton>(&exportPage, "scopeAll")->setChecked(true);
        child<QLineEdit>(&exportPage, "folderField")->setText(p.folder.file("none"));
        child<QLineEdit>(&exportPage, "fileField")->setText(p.folder.file("none.CSV"));
        const int warnings = p.s.dialogs->count("warning");
        exportPage.handleExport();
        QVERIFY(!QFile::exists(p.folder.file("none.CSV.csv")));
        QVERIFY(!QFileInfo::exists(p.folder.file("none")));
        QCOMPARE(p.s.dialogs->count("warning"), warnings + 1);
        QCOMPARE(p.s.dialogs->last("warning")->title, QString("Nothing to export"));
        QCOMPARE(p.s.dialogs->last("warning")->text,
                 QString("Nothing is exported: check \"Numerical Data\", \"All Images\" or \"All Data\", or an "
                         "image under \"Features\"."));
        child<QLineEdit>(&exportPage, "fileField")->setText(p.folder.file("none.CSV"));
        check(exportPage, "numerical", Qt::Checked);
        exportPage.handleExport();
        QVERIFY(QFile::exists(p.folder.file("none.CSV.csv")));
        check(exportPage, "numerical", Qt::Unchecked);
        opened.urls.clear();

        // A table that cannot be written: the box, and nothing opened.
        check(exportPage, "all", Qt::Checked);
        p.folder.writeFile("plainfile", "not a folder");
        child<QLineEdit>(&exportPage, "fileField")->setText(p.folder.file("plainfile/table.csv"));
        exportPage.handleExport();
        QCOMPARE(p.s.dialogs->count("critical"), 1);
        QCOMPARE(p.s.dialogs->last("critical")->title, QString("Export failed!"));
        QVERIFY(opened.urls.isEmpty());
    }

    // An export writes only what was asked, and replaces nothing unasked: the table the user
    // added a line to, another project's table and another project's image folder (two projects
    // made in one folder share the default destinations).
    void exportReplacesNothingUnasked()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.session();
        PageExport page(s);
        page.handleProjectLoaded();
        QSignalSpy status(s, &XalSession::statusMessage);
        s->selectFeature("rootmaskimage");
        runToItsEnd(s, [&] {
            return !p.project()->getProperDataFromFamily(p.project()->getSourceIds().back(), "rootmaskimage",
                                                         Orvex::dr_prod).empty();
        });
        const QString table = page.getExportFile();
        const QString folder = page.getExportFolder();

        // Everything, then again: this project's own last export is replaced without a word.
        check(page, "all", Qt::Checked);
        page.handleExport();
        QVERIFY(QFile::exists(table));
        const QStringList copies = filesBelow(folder);
        QVERIFY(copies.size() >= 3);
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 0);
        QCOMPARE(p.s.dialogs->count("critical"), 0);

        // The user adds a line to the table; an export of the images alone leaves it as it is.
        {
            QFile file(table);
            QVERIFY(file.open(QIODevice::Append));
            file.write("my note,\r\n");
        }
        auto tableBytes = [&] {
            QFile file(table);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray withNote = tableBytes();
        QVERIFY(withNote.endsWith("my note,\r\n"));
        check(page, "all", Qt::Unchecked);
        check(page, "numerical", Qt::Unchecked);
        check(page, "images", Qt::Checked);
        page.handleExport();
        QCOMPARE(tableBytes(), withNote);
        QCOMPARE(filesBelow(folder), copies);
        QVERIFY2(QRegularExpression("^[1-9][0-9]* image file\\(s\\) copied to " + QRegularExpression::escape(folder) + "$")
                     .match(status.last().at(0).toString())
                     .hasMatch(),
                 qPrintable(status.last().at(0).toString()));
        QCOMPARE(p.s.dialogs->count("confirm"), 0);

        // Numerical data now: the changed table is not this page's any more; Cancel keeps it.
        check(page, "images", Qt::Unchecked);
        check(page, "numerical", Qt::Checked);
        p.s.dialogs->answerButton(QMessageBox::Cancel);
        page.handleExport();
        checkAsked(*p.s.dialogs, 1, "Replace the changed table?", "Replace",
                   QString("The table %1 was written by this project's last export and was changed since. It would "
                           "be replaced.\n\nTo keep it, cancel and choose another file.").arg(table));
        QVERIFY(!QTest::currentTestFailed());
        const ScriptedDialogs::Call* asked = p.s.dialogs->last("confirm");
        QCOMPARE(tableBytes(), withNote);
        QCOMPARE(status.last().at(0).toString(), QString("Export cancelled: nothing was written"));

        // A second project made in the same folder has the same default destinations.
        p.s.dialogs->answerFile(p.folder.file("second"));
        s->handleCreateProject();
        QCOMPARE(page.getExportFile(), table);
        QCOMPARE(page.getExportFolder(), folder);
        check(page, "all", Qt::Checked);
        p.s.dialogs->answerButton(QMessageBox::Cancel);
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 2);
        asked = p.s.dialogs->last("confirm");
        // Whose table it is: the first project's, changed since its export.
        QCOMPARE(asked->title, QString("Replace another project's table?"));
        QVERIFY2(asked->text.contains(QString("The table %1 was written by the export of another project, %2, and was "
                                              "changed since. It would be replaced.")
                                          .arg(table, p.folder.file("project"))),
                 qPrintable(asked->text));
        QVERIFY2(asked->text.contains(QString("The folder %1 holds %2 file(s) that this project's last export did not "
                                              "write there (or that changed since)").arg(folder).arg(copies.size())),
                 qPrintable(asked->text));
        QVERIFY2(asked->text.endsWith("\n\nTo keep them, cancel and choose another file and folder."),
                 qPrintable(asked->text));
        QCOMPARE(tableBytes(), withNote);
        QCOMPARE(filesBelow(folder), copies);

        // Replace: the second project's table is written; its own re-export then asks no more.
        p.s.dialogs->answerButton(QMessageBox::Ok);
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 3);
        QVERIFY(tableBytes() != withNote);
        check(page, "all", Qt::Unchecked);
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 3);
        QCOMPARE(p.s.dialogs->count("critical"), 0);
    }

    // Run, export the images, run again, export again: the second export replaces the first
    // without a question, also from a page made anew (a restart); a file put there by hand is
    // asked about, named for what it is, and stays.
    void exportingAgainReplacesTheLastExport()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.session();
        QSignalSpy status(s, &XalSession::statusMessage);
        s->selectFeature("rootmaskimage");
        auto runAgain = [&] { runAndWait(p, "rootmaskimage"); };
        // The copies the project's images of now make (the cropped images and the masks), under
        // their photographs' sequence.
        auto expected = [&](const QString& folder) {
            QStringList files;
            for (const std::string& f : p.project()->getSourceIds()) {
                for (const char* type : {"croppedimage", "rootmaskimage"}) {
                    const std::string id = p.project()->getProperDataFromFamily(f, type, Orvex::dr_prod);
                    files << folder + "samples/" +
                                 QString::fromStdString(p.project()->getHeader(id, false)->getProperty<std::string>("value"));
                }
            }
            files.sort();
            return files;
        };
        runAgain();
        QString folder;
        {
            PageExport page(s);
            page.handleProjectLoaded();
            check(page, "numerical", Qt::Unchecked);
            check(page, "images", Qt::Checked);
            folder = page.getExportFolder();
            page.handleExport();
            QCOMPARE(filesBelow(folder), expected(folder));
            runAgain();
            page.handleExport();
            QCOMPARE(p.s.dialogs->count("confirm"), 0);
            QCOMPARE(filesBelow(folder), expected(folder)); // was both exports' files
            qInfo("status: %s", qPrintable(status.last().at(0).toString()));
            QVERIFY2(status.last().at(0).toString().endsWith("(replacing 6 file(s) of the previous export)"),
                     qPrintable(status.last().at(0).toString()));
        }
        // Remembered with the project: a page made anew, as after a restart, replaces them too.
        QVERIFY(QFile::exists(p.folder.file("project/last_export.json")));
        runAgain();
        {
            PageExport page(s);
            page.handleProjectLoaded();
            check(page, "numerical", Qt::Unchecked);
            check(page, "images", Qt::Checked);
            page.handleExport();
            QCOMPARE(p.s.dialogs->count("confirm"), 0);
            QCOMPARE(filesBelow(folder), expected(folder));

            // A file the project did not write: asked, named as what it is, and kept.
            p.folder.writeFile("xalmira_results/samples/my notes.txt", "mine");
            runAgain();
            p.s.dialogs->answerButton(QMessageBox::Ok);
            page.handleExport();
            checkAsked(*p.s.dialogs, 1, "Export among other files?", "Export",
                       QString("The folder %1 holds 1 file(s) that this project's last export did not write there (or "
                               "that changed since), such as samples/my notes.txt. They stay as they are, and this "
                               "project's images would be put among them.\n\nTo keep them apart, cancel and choose "
                               "another folder.").arg(folder));
            QVERIFY(!QTest::currentTestFailed());
            QStringList withNotes = expected(folder) << folder + "samples/my notes.txt";
            withNotes.sort();
            QCOMPARE(filesBelow(folder), withNotes);
        }
    }

    // Exporting again with no new run after the user painted on a copy: the box says plainly that
    // it would be replaced, Cancel keeps it, a full disk keeps it, and only "Replace" replaces it
    // (the status line says so); then it is this project's export again.
    void exportingAgainReplacesAChangedCopyOnlyAsAsked()
    {
        ExportedProject e;
        e.make(false);
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        QSignalSpy& status = *e.status;
        PageExport& page = *e.page;
        const QString folder = e.folder;
        const QMap<QString, FileState> exported = folderState(folder);
        QCOMPARE(exported.size(), 6);
        QString painted;
        for (const QString& relative : exported.keys()) {
            if (relative.contains("_rootmaskimage_"))
                painted = relative;
        }
        QVERIFY(!painted.isEmpty());
        const QByteArray programs = exported.value(painted).bytes;
        cv::Mat mask = cv::imread((folder + painted).toStdString(), cv::IMREAD_UNCHANGED);
        QVERIFY(!mask.empty());
        cv::rectangle(mask, cv::Rect(0, 0, mask.cols / 2, mask.rows / 2), cv::Scalar::all(255), cv::FILLED);
        QVERIFY(cv::imwrite((folder + painted).toStdString(), mask));
        const QMap<QString, FileState> before = folderState(folder);
        QVERIFY(before.value(painted).bytes != programs);

        // Asked, and told plainly; Cancel writes nothing.
        p.s.dialogs->answerButton(QMessageBox::Cancel);
        page.handleExport();
        checkAsked(*p.s.dialogs, 1, "Replace files in the export folder?", "Replace",
                   QString("The folder %1 holds 1 file(s) that this project's last export did not write there (or that "
                           "changed since). 1 of them would be replaced by this export's copies of the same names: "
                           "%2.\n\nTo keep them, cancel and choose another folder.").arg(folder, painted));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(folderState(folder), before);
        QCOMPARE(status.last().at(0).toString(), QString("Export cancelled: nothing was written"));

        // "Replace" on a full disk: every copy fails, and every file stays as it was.
        qint64 smallest = LLONG_MAX;
        for (const QString& relative : before.keys())
            smallest = qMin(smallest, QFileInfo(folder + relative).size());
        {
            xaltest::FileSizeLimit full(rlim_t(smallest / 2));
            page.handleExport();
        }
        QCOMPARE(p.s.dialogs->count("confirm"), 2);
        QCOMPARE(p.s.dialogs->count("critical"), 1);
        QCOMPARE(p.s.dialogs->last("critical")->title, QString("Export failed!"));
        QVERIFY2(p.s.dialogs->last("critical")->text.endsWith("was not written completely"),
                 qPrintable(p.s.dialogs->last("critical")->text));
        QCOMPARE(folderState(folder), before);

        // "Replace": the painted copy is the program's again, and the status line says so.
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 3);
        QCOMPARE(p.s.dialogs->count("critical"), 1);
        QCOMPARE(folderState(folder).keys(), before.keys());
        QCOMPARE(folderState(folder).value(painted).bytes, programs);
        const QString told = status.last().at(0).toString();
        QVERIFY2(told.endsWith("; 1 other file(s) replaced, as asked: " + painted), qPrintable(told));
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 3);
    }

    // The export runs while the window answers: the Export button is disabled meanwhile, and a
    // click on Export then starts nothing; afterwards the button is back and one export was made.
    void aClickDuringAnExportStartsNothing()
    {
        ExportedProject e;
        e.make(true);
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        PageExport& page = *e.page;
        auto* button = child<QPushButton>(&page, "exportButton");
        QSignalSpy& status = *e.status;
        status.clear();
        // The user's clicks while the export runs: on the button, and as its handler would be.
        struct ClickWhileDisabled : QObject
        {
            PageExport* page = nullptr;
            QPushButton* button = nullptr;
            int clicks = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::EnabledChange && !button->isEnabled()) {
                    ++clicks;
                    button->click();
                    page->handleExport();
                }
                return false;
            }
        } clicker;
        clicker.page = &page;
        clicker.button = button;
        button->installEventFilter(&clicker);
        page.handleExport();
        QTest::qWait(50);
        button->removeEventFilter(&clicker);
        QCOMPARE(clicker.clicks, 1);
        QVERIFY(button->isEnabled());
        int exports = 0;
        for (const QList<QVariant>& told : status)
            exports += told.at(0).toString().startsWith("Exported") ? 1 : 0;
        QCOMPARE(exports, 1);
        QCOMPARE(p.s.dialogs->count("confirm"), 0);
        QCOMPARE(p.s.dialogs->count("critical"), 0);
        QVERIFY(!QFile::exists(p.folder.file("project/last_export.journal")));

        // No journal can be written (a folder stands at its name): the export goes on and says so.
        QVERIFY(QDir().mkpath(p.folder.file("project/last_export.journal")));
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("critical"), 0);
        const QString told = status.last().at(0).toString();
        QVERIFY2(told.startsWith("Exported") && told.contains("the export's journal " +
                                                              p.folder.file("project/last_export.journal") +
                                                              " can't be written"),
                 qPrintable(told));
        QVERIFY(QFileInfo(p.folder.file("project/last_export.journal")).isDir());
    }

    // An export killed (kill -9) at each of its system calls that write, from the journal's first
    // line to the record's rename and the journal's removal, exporting everything again over the
    // project's last export: every file that is not the program's stays byte for byte, and the
    // next export removes what the killed one left (temporary files of copies, of the table and of
    // the record), takes its finished copies and table for this project's own, and asks nothing.
    void aKilledExportIsSettledByTheNextOne()
    {
        ExportedProject e;
        e.makeAllAndSave();
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        PageExport& page = *e.page;
        const QString folder = e.folder;
        const QString projectFolder = p.folder.file("project");
        const QMap<QString, FileState>& exported = e.exported;

        // The user's files beside the program's: in the export folder, beside the table, and the
        // photographs.
        QVERIFY(QDir(folder).mkpath("mine"));
        for (const QString& path : {folder + "mine/notes.txt", p.folder.file("mine.csv")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's own\n");
        }
        auto usersFiles = [&] {
            QMap<QString, FileState> files = folderState(p.folder.file("samples"));
            files.insert("mine/notes.txt", fileState(folder + "mine/notes.txt"));
            files.insert("mine.csv", fileState(p.folder.file("mine.csv")));
            return files;
        };
        const QMap<QString, FileState> users = usersFiles();
        QStringList expected = exported.keys();
        expected << "mine/notes.txt";
        expected.sort();
        auto leftovers = [&] {
            QStringList found;
            for (const QString& base : {folder, p.folder.path() + "/", projectFolder + "/"}) {
                QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QString path = it.next();
                    if (path.contains(".tmp-") || path.endsWith("last_export.journal"))
                        found << path;
                }
            }
            return found;
        };

        // What an export asks with the user's file in the folder: that file alone, which stays.
        p.s.dialogs->answerButton(QMessageBox::Ok);
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 1);
        const QString onlyTheUsers = p.s.dialogs->last("confirm")->text;
        QCOMPARE(onlyTheUsers, QString("The folder %1 holds 1 file(s) that this project's last export did not write "
                                       "there (or that changed since), such as mine/notes.txt. They stay as they are, "
                                       "and this project's images would be put among them.\n\nTo keep them apart, "
                                       "cancel and choose another folder.")
                                   .arg(folder));
        int killed = 0;
        int asked = 1;
        for (long n = 1;; ++n) {
            int code = -1;
            const xaltest::KilledAt outcome = xaltest::killedAtSystemCall(n, [&] { page.handleExport(); }, &code);
            QVERIFY2(outcome != xaltest::KilledAt::Failed, qPrintable(QString("call %1").arg(n)));
            if (outcome == xaltest::KilledAt::Finished) {
                QCOMPARE(code, 0);
                break;
            }
            ++killed;

            // The next export: asked about the user's file alone, nothing left over, the user's
            // files as they were.
            page.handleExport();
            ++asked;
            QCOMPARE(p.s.dialogs->count("confirm"), asked);
            QVERIFY2(p.s.dialogs->last("confirm")->text == onlyTheUsers,
                     qPrintable(QString("killed at call %1, the next export asked: %2")
                                    .arg(n)
                                    .arg(p.s.dialogs->last("confirm")->text)));
            QCOMPARE(p.s.dialogs->count("critical"), 0);
            QVERIFY2(leftovers().isEmpty(), qPrintable(QString("killed at call %1: %2").arg(n).arg(leftovers().join(", "))));
            QVERIFY2(folderState(folder).keys() == expected,
                     qPrintable(QString("killed at call %1: %2").arg(n).arg(folderState(folder).keys().join(", "))));
            QVERIFY2(usersFiles() == users, qPrintable(QString("killed at call %1").arg(n)));
            for (const QString& relative : exported.keys())
                QVERIFY2(fileState(folder + relative).bytes == exported.value(relative).bytes, qPrintable(relative));
        }
        qInfo("an export killed at each of its %d system calls that write", killed);
        QVERIFY(killed > 20);
    }

    // Journals that anyone who can write the project folder can make, all with this project
    // folder's owner in their first line: a first line naming a folder outside, table lines naming a
    // file elsewhere, "p" lines carrying the true identity of the user's files in the export folder
    // (also beside a record naming an export under way there), and one of 100 MB. The next export
    // leaves every user file byte for byte and asks about the user's files in the folder; the
    // journal is looked at while the window answers (its event loop ran before the box came).
    void aForgedJournalLeavesEveryUsersFile()
    {
        ExportedProject e;
        e.makeAllAndSave();
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        PageExport& page = *e.page;
        const QString folder = QDir::cleanPath(e.folder);
        const QString projectFolder = p.folder.file("project");
        const QString victims = p.folder.file("victims");
        const QStringList inFolder = {"e1/user_in_e1.txt", "README_user.txt", "userdir/u.txt"};
        auto makeUsersFiles = [&] {
            p.folder.writeFile("victims/thesis.txt", "the thesis");
            p.folder.writeFile("victims/thesis.txt.tmp-abcdef", "the thesis, as an editor saved it");
            for (const QString& relative : inFolder)
                p.folder.writeFile("xalmira_results/" + relative, "the user's " + relative.toUtf8());
        };
        makeUsersFiles();
        auto usersFiles = [&] {
            QMap<QString, FileState> files;
            const QMap<QString, FileState> elsewhere = folderState(victims);
            for (auto it = elsewhere.begin(); it != elsewhere.end(); ++it)
                files.insert("victims/" + it.key(), it.value());
            for (const QString& relative : inFolder)
                files.insert(relative, fileState(folder + "/" + relative));
            const QMap<QString, FileState> photos = folderState(p.folder.file("samples"));
            for (auto it = photos.begin(); it != photos.end(); ++it)
                files.insert("samples/" + it.key(), it.value());
            return files;
        };
        QMap<QString, FileState> users = usersFiles();

        auto line = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; };
        auto header = [&](const QString& named) {
            const PageExportNS::ExportOwner owner = PageExportNS::exportOwner(projectFolder);
            return line(QJsonObject{{"owner", QJsonObject{{"folder", owner.folder},
                                                          {"device", QString::number(owner.device)},
                                                          {"inode", QString::number(owner.inode)}}},
                                    {"folder", named}});
        };
        // A "p" line with the true identity of the file at `path`, under `key` ("path" or "table").
        auto filled = [&](const QString& key, const QString& name, const QString& path) {
            struct stat st;
            if (::stat(QFile::encodeName(path).constData(), &st) != 0)
                return QByteArray();
            return line(QJsonObject{{"p", "abcdef"},
                                    {key, name},
                                    {"device", QString::number(st.st_dev)},
                                    {"inode", QString::number(st.st_ino)},
                                    {"size", QString::number(st.st_size)},
                                    {"modified_ns", QString::number(qint64(st.st_mtim.tv_sec) * 1000000000LL +
                                                                    st.st_mtim.tv_nsec)}});
        };
        const QString thesis = victims + "/thesis.txt";
        auto usersLines = [&] {
            QByteArray lines = header(folder);
            for (const QString& relative : inFolder)
                lines += line(QJsonObject{{"t", "abcdef"}, {"path", relative}}) + filled("path", relative, folder + "/" + relative);
            return lines;
        };
        const struct
        {
            const char* what;
            std::function<QByteArray()> journal;
            bool underWay; // the record names an export under way into the folder
        } forged[] = {
            {"a first line naming a folder outside",
             [&] { return header(victims) + line(QJsonObject{{"t", "abcdef"}, {"path", "thesis.txt"}}); }, false},
            {"table lines naming a victim",
             [&] { return header(folder) + line(QJsonObject{{"t", "abcdef"}, {"table", thesis}}) + filled("table", thesis, thesis); },
             false},
            {"p lines of the user's files", usersLines, false},
            {"p lines of the user's files, an export under way there", usersLines, true},
            {"100 MB",
             [&] {
                 return header(victims) + line(QJsonObject{{"t", "abcdef"}, {"table", thesis}}) +
                        line(QJsonObject{{"t", "abcdef"}, {"path", "thesis.txt"}}) + QByteArray(100 << 20, 'x') + '\n';
             },
             false},
        };
        // The window's event loop, counted; and how far it had come when each box was shown.
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        QList<int> ticksAtBoxes;
        p.s.dialogs->onBox = [&](const ScriptedDialogs::Call&) { ticksAtBoxes << ticks; };
        int asked = 0;
        int warned = 0;
        QStringList faults;
        for (const auto& journal : forged) {
            auto fault = [&](const QString& what) { faults << QString("%1: %2").arg(journal.what, what); };
            const QByteArray text = journal.journal();
            p.folder.writeFile("project/last_export.journal", text);
            if (journal.underWay) {
                QJsonObject record = QJsonDocument::fromJson(p.folder.readFile("project/last_export.json")).object();
                record.insert("under_way", QJsonObject{{"folder", folder},
                                                       {"table", QFileInfo(page.getExportFile()).absoluteFilePath()},
                                                       {"began_ns", "0"}});
                p.folder.writeFile("project/last_export.json", QJsonDocument(record).toJson());
            }
            const bool large = text.size() > (64 << 20);
            ticks = 0;
            ticksAtBoxes.clear();
            ticker.start();
            p.s.dialogs->answerButton(QMessageBox::Ok);
            page.handleExport();
            ticker.stop();
            if (usersFiles() != users) {
                fault("a user's file changed or went");
                makeUsersFiles();
                users = usersFiles();
            }
            if (p.s.dialogs->count("confirm") != ++asked) {
                fault("the user's files in the folder were not asked about");
                asked = p.s.dialogs->count("confirm");
            } else if (p.s.dialogs->last("confirm")->title != "Export among other files?" ||
                       !p.s.dialogs->last("confirm")->text.contains(
                           QString("The folder %1/ holds 3 file(s) that this project's last export did not write "
                                   "there").arg(folder))) {
                fault("asked: " + p.s.dialogs->last("confirm")->text);
            }
            if (p.s.dialogs->count("critical") != 0)
                fault("failed: " + p.s.dialogs->last("critical")->text);
            if (large) {
                if (p.s.dialogs->count("warning") != ++warned || p.s.dialogs->last("warning")->title != "Interrupted export not settled" ||
                    !p.s.dialogs->last("warning")->text.contains("is too large to be read"))
                    fault("not told that the journal is not read");
                warned = p.s.dialogs->count("warning");
            }
            // Looked at off the window's thread: the window answered before the first box.
            if (ticksAtBoxes.isEmpty() || ticksAtBoxes.first() == 0)
                fault("looked at while the window did not answer");
            if (QFile::exists(p.folder.file("project/last_export.journal")))
                fault("the journal stays");
        }
        verifyNoFaults(faults, 300);
    }

    // Someone who can write the project folder (a lab's shared folder) but not the export folder
    // puts a record of the last export there naming the user's files in the export folder with
    // their true identities; another puts a pipe, or a sparse gigabyte, at the record's name, or a
    // pipe at a neighbouring project's. Written by another user or left writable by others, the
    // record is not acted on: the export asks (the table is of unknown origin), every user's file
    // stays byte for byte, and the user is told once why the record is not read. The pipes are not
    // waited on (were one, a helper opens it after a while and the case fails).
    void aRecordOthersCouldHaveWrittenIsNotObeyed()
    {
        ExportedProject e;
        e.makeAllAndSave();
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        PageExport& page = *e.page;
        const QString folder = QDir::cleanPath(e.folder);
        const QString record = p.folder.file("project/last_export.json");
        const QByteArray recordName = QFile::encodeName(record);
        const QJsonObject owner = QJsonDocument::fromJson(p.folder.readFile("project/last_export.json")).object().value("owner").toObject();
        QVERIFY(!owner.isEmpty());
        const QStringList inFolder = {"notes.txt", "sub/u.txt"};
        auto usersFiles = [&] {
            QMap<QString, FileState> files;
            for (const QString& relative : inFolder) {
                if (!QFile::exists(folder + "/" + relative))
                    p.folder.writeFile("xalmira_results/" + relative, "the user's " + relative.toUtf8());
                files.insert(relative, fileState(folder + "/" + relative));
            }
            return files;
        };
        auto identity = [](const QString& path, const QString& relative) {
            struct stat st;
            ::lstat(QFile::encodeName(path).constData(), &st);
            return QJsonObject{{"path", relative},
                               {"size", QString::number(st.st_size)},
                               {"modified_ns", QString::number(qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec)},
                               {"changed_ns", QString::number(qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec)},
                               {"device", QString::number(st.st_dev)},
                               {"inode", QString::number(st.st_ino)},
                               {"digest", ""}};
        };
        auto forged = [&] {
            QJsonArray files;
            for (const QString& relative : inFolder)
                files.append(identity(folder + "/" + relative, relative));
            return QJsonDocument(QJsonObject{{"owner", owner}, {"folder", folder}, {"files", files}}).toJson();
        };
        const bool root = ::geteuid() == 0;
        const QString neighbour = p.folder.file("neighbour");
        const struct
        {
            const char* what;
            std::function<void()> make;
            QString told; // the record not read, as told
            QString table; // in the table box
        } cases[] = {
            {"another user's",
             [&] {
                 p.folder.writeFile("project/last_export.json", forged());
                 QCOMPARE(::chown(recordName.constData(), 65534, 65534), 0);
             },
             record + " belongs to another user (user id 65534)", QString()},
            {"the user's, group-writable",
             [&] {
                 p.folder.writeFile("project/last_export.json", forged());
                 QCOMPARE(::chmod(recordName.constData(), 0664), 0);
             },
             record + " can be written by other users (its permissions are 0664)", QString()},
            {"a pipe", [&] { QCOMPARE(::mkfifo(recordName.constData(), 0600), 0); }, record + " is not a plain file",
             QString()},
            {"a sparse gigabyte",
             [&] {
                 p.folder.writeFile("project/last_export.json", "");
                 QCOMPARE(::chmod(recordName.constData(), 0644), 0);
                 QCOMPARE(::truncate(recordName.constData(), 1LL << 30), 0);
             },
             record + " is larger than any the program writes (1073741824 bytes)", QString()},
            {"a pipe at a neighbour's",
             [&] {
                 QVERIFY(QDir().mkpath(neighbour));
                 QCOMPARE(::mkfifo(QFile::encodeName(neighbour + "/last_export.json").constData(), 0600), 0);
             },
             QString(), neighbour + "/last_export.json is not a plain file"},
        };
        // An export; were a pipe waited on, it is opened after a while (`released`), and the export
        // goes on.
        bool released = false;
        auto exportWatched = [&] {
            std::atomic<bool> done(false), opened(false);
            std::thread helper([&] {
                for (int i = 0; i < 300 && !done.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (const QString& pipe : {record, neighbour + "/last_export.json"}) {
                    // Opens only a pipe that a reader waits on.
                    struct stat st;
                    const QByteArray name = QFile::encodeName(pipe);
                    if (::lstat(name.constData(), &st) != 0 || !S_ISFIFO(st.st_mode))
                        continue;
                    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        opened.store(true);
                        ::close(fd);
                    }
                }
            });
            page.handleExport();
            done.store(true);
            helper.join();
            released = opened.load();
        };
        QStringList faults;
        QMap<QString, FileState> users = usersFiles();
        for (const auto& c : cases) {
            auto fault = [&](const QString& what) { faults << QString("%1: %2").arg(c.what, what); };
            if (QString(c.what) == "another user's" && !root) {
                qWarning("skipped (a file of another user is made by root alone): %s", c.what);
                continue;
            }
            ::unlink(recordName.constData());
            c.make();
            if (QTest::currentTestFailed())
                return;
            const int confirms = p.s.dialogs->count("confirm");
            const int calls = int(p.s.dialogs->calls.size());
            p.s.dialogs->fallbackButton = QMessageBox::Ok;
            exportWatched();
            if (released)
                fault("a pipe was waited on");
            if (usersFiles() != users)
                fault("a user's file changed or went");
            if (p.s.dialogs->count("confirm") != confirms + 1) {
                fault("not asked");
            } else {
                const ScriptedDialogs::Call* asked = p.s.dialogs->last("confirm");
                if (asked->title != "Replace a table of unknown origin?")
                    fault("asked: " + asked->title);
                if (!c.table.isEmpty() && !asked->text.contains("(Not read, as the program does not act on them: " + c.table + ".)"))
                    fault("asked: " + asked->text);
            }
            if (!c.told.isEmpty()) {
                const int told = boxesSince(*p.s.dialogs, calls, [&](const ScriptedDialogs::Call& call) {
                    return call.kind == "warning" && call.title == "Export record not read" &&
                           call.text.startsWith("The record of this project's exports, " + c.told +
                                                ": the program does not act on it.");
                });
                if (told != 1)
                    fault("not told once that the record is not read");
                // Told once.
                const int before = int(p.s.dialogs->calls.size());
                ::unlink(recordName.constData());
                c.make();
                exportWatched();
                if (released)
                    fault("a pipe was waited on");
                if (boxesSince(*p.s.dialogs, before, isRecordNotRead) != 0)
                    fault("told again");
                if (usersFiles() != users)
                    fault("a user's file changed or went");
            }
            if (p.s.dialogs->count("critical") != 0)
                fault("failed: " + p.s.dialogs->last("critical")->text);
            ::unlink(QFile::encodeName(neighbour + "/last_export.json").constData());
            QDir(neighbour).removeRecursively();
        }
        verifyNoFaults(faults, 400);
    }

    // A record naming an export under way into a folder of the user's (from the epoch on), and a
    // journal with the temporary file and the table there, both written by another user or left
    // writable by others: the user's files there stay byte for byte (the editor's temporary too),
    // the table is not taken for this project's, and an export to it asks first.
    void aForgedExportUnderWayIsNotSettled()
    {
        ExportedProject e;
        e.makeAllAndSave();
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        PageExport& page = *e.page;
        const QString projectFolder = p.folder.file("project");
        const QString victims = p.folder.file("victims");
        const QString thesis = victims + "/thesis.csv";
        const QByteArray recordName = QFile::encodeName(projectFolder + "/last_export.json");
        const QByteArray journalName = QFile::encodeName(projectFolder + "/last_export.journal");
        const QByteArray genuine = p.folder.readFile("project/last_export.json");
        auto line = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; };
        const bool root = ::geteuid() == 0;
        for (const char* how : {"another user's", "the user's, group-writable"}) {
            const bool chowned = QString(how) == "another user's";
            if (chowned && !root) {
                qWarning("skipped (a file of another user is made by root alone): %s", how);
                continue;
            }
            p.folder.writeFile("victims/thesis.csv", "the thesis");
            p.folder.writeFile("victims/thesis.csv.tmp-abcdef", "the thesis, as an editor saved it");
            const QMap<QString, FileState> users = folderState(victims);
            QJsonObject record = QJsonDocument::fromJson(genuine).object();
            record.insert("under_way", QJsonObject{{"folder", victims}, {"table", thesis}, {"began_ns", "0"}});
            ::unlink(recordName.constData());
            p.folder.writeFile("project/last_export.json", QJsonDocument(record).toJson());
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(thesis).constData(), &st), 0);
            ::unlink(journalName.constData());
            p.folder.writeFile("project/last_export.journal",
                               line(QJsonObject{{"owner", record.value("owner")}}) +
                                   line(QJsonObject{{"t", "abcdef"}, {"table", thesis}}) +
                                   line(QJsonObject{{"p", "abcdef"},
                                                    {"table", thesis},
                                                    {"device", QString::number(st.st_dev)},
                                                    {"inode", QString::number(st.st_ino)},
                                                    {"size", QString::number(st.st_size)},
                                                    {"modified_ns", QString::number(qint64(st.st_mtim.tv_sec) * 1000000000LL +
                                                                                    st.st_mtim.tv_nsec)}}));
            for (const QByteArray& name : {recordName, journalName}) {
                if (chowned)
                    QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
                else
                    QCOMPARE(::chmod(name.constData(), 0664), 0);
            }
            const int calls = int(p.s.dialogs->calls.size());
            p.s.dialogs->fallbackButton = QMessageBox::Ok;
            page.handleExport();
            QVERIFY2(folderState(victims) == users, how);
            const bool recordTold = boxesSince(*p.s.dialogs, calls, isRecordNotRead) > 0;
            const bool journalTold = boxesSince(*p.s.dialogs, calls, [](const ScriptedDialogs::Call& call) {
                return call.title == "Interrupted export not settled" &&
                       call.text.contains("the program does not act on it");
            }) > 0;
            QVERIFY2(recordTold && journalTold, how);

            // An export to the table the journal named: asked first, and kept when cancelled.
            const QString table = page.getExportFile();
            child<QLineEdit>(&page, "fileField")->setText(thesis);
            const int confirms = p.s.dialogs->count("confirm");
            p.s.dialogs->fallbackButton = QMessageBox::Cancel;
            page.handleExport();
            child<QLineEdit>(&page, "fileField")->setText(table);
            QVERIFY2(p.s.dialogs->count("confirm") == confirms + 1, how);
            QCOMPARE(p.s.dialogs->last("confirm")->title, QString("Replace a table of unknown origin?"));
            QVERIFY2(folderState(victims) == users, how);
            ::unlink(journalName.constData());
        }
    }

    // All Data into folder A (table A.csv), then into B, then into A again with nothing changed:
    // A's table is one this project's exports wrote, unchanged, and only the folder is asked about.
    void aTableOfAnEarlierExportIsThisProjectsOwn()
    {
        ExportedProject e;
        e.make(true);
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        PageExport& page = *e.page;
        QCOMPARE(p.s.dialogs->count("confirm"), 0);
        auto exportTo = [&](const QString& name) {
            child<QLineEdit>(&page, "fileField")->setText(p.folder.file(name + ".csv"));
            child<QLineEdit>(&page, "folderField")->setText(p.folder.file(name + "/"));
            page.handleExport();
        };
        exportTo("A");
        exportTo("B");
        QCOMPARE(p.s.dialogs->count("confirm"), 0);
        const FileState tableA = fileState(p.folder.file("A.csv"));
        p.s.dialogs->answerButton(QMessageBox::Cancel);
        exportTo("A");
        QCOMPARE(p.s.dialogs->count("confirm"), 1);
        const ScriptedDialogs::Call* asked = p.s.dialogs->last("confirm");
        QCOMPARE(asked->title, QString("Replace files in the export folder?"));
        QVERIFY2(asked->text.startsWith(QString("The folder %1 holds 6 file(s) that this project's last export did "
                                                "not write there (or that changed since). 6 of them would be replaced")
                                            .arg(p.folder.file("A/"))) &&
                     !asked->text.contains("table"),
                 qPrintable(asked->text));
        QCOMPARE(fileState(p.folder.file("A.csv")), tableA);
        // The table alone: replaced unasked.
        check(page, "all", Qt::Unchecked);
        check(page, "numerical", Qt::Checked);
        exportTo("A");
        QCOMPARE(p.s.dialogs->count("confirm"), 1);
        QCOMPARE(p.s.dialogs->count("critical"), 0);
        QVERIFY(!(fileState(p.folder.file("A.csv")) == tableA));
    }

    // Two projects beside each other share the default table path: the first exports, the second
    // exports and replaces the table as asked, the first exports again: the box names the second
    // project, whose record holds the table. A table put there by hand: no record shows who wrote it.
    void theTableBoxNamesTheProjectWhoseRecordHoldsTheTable()
    {
        SampleProject p;
        QVERIFY(p.open({}, 0.2, false));
        XalSession* s = p.session();
        PageExport page(s);
        page.handleProjectLoaded();
        const QString table = page.getExportFile();
        const QString first = p.folder.file("project");
        const QString second = p.folder.file("second");
        page.handleExport();
        QVERIFY(QFile::exists(table));
        p.s.dialogs->answerFile(second);
        s->handleCreateProject();
        QCOMPARE(page.getExportFile(), table);
        p.s.dialogs->answerButton(QMessageBox::Ok);
        page.handleExport();
        checkAsked(*p.s.dialogs, 1, "Replace another project's table?", "Replace",
                   QString("The table %1 was written by the export of another project, %2. It would be replaced.\n\n"
                           "To keep it, cancel and choose another file.").arg(table, first));
        QVERIFY(!QTest::currentTestFailed());
        s->handleLoadProject(XalExternalRef{first, first});
        s->waitForProjectOpening();
        QVERIFY(p.project());
        QCOMPARE(QFileInfo(QString::fromStdString(p.project()->getConnectionString())).absolutePath(), first);
        const FileState seconds = fileState(table);
        p.s.dialogs->answerButton(QMessageBox::Cancel);
        page.handleExport();
        checkAsked(*p.s.dialogs, 2, "Replace another project's table?", "Replace",
                   QString("The table %1 was written by the export of another project, %2. It would be replaced.\n\n"
                           "To keep it, cancel and choose another file.").arg(table, second));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(fileState(table), seconds);

        // Put there by hand (a new file at its name), on the removed table's inode number where the
        // file system gives it again: only that file's birth tells it from the table edited.
        const quint64 tableInode = seconds.inode;
        QVERIFY(QFile::remove(table));
        QStringList spares;
        for (int attempt = 0; attempt < 32; ++attempt) {
            p.folder.writeFile(QFileInfo(table).fileName(), "a table made by hand");
            if (fileState(table).inode == tableInode || attempt == 31)
                break;
            const QString spare = table + QString(".spare%1").arg(attempt);
            QVERIFY(QFile::rename(table, spare));
            spares << spare;
        }
        for (const QString& spare : spares)
            QVERIFY(QFile::remove(spare));
        p.s.dialogs->answerButton(QMessageBox::Cancel);
        page.handleExport();
        checkAsked(*p.s.dialogs, 3, "Replace a table of unknown origin?", "Replace",
                   QString("The table %1 exists already, and it is not known who wrote it: no record of this project's "
                           "exports, nor of the projects beside it, holds it as it is. It would be replaced.\n\nTo keep "
                           "it, cancel and choose another file.").arg(table));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(p.folder.readFile(QFileInfo(table).fileName()), QByteArray("a table made by hand"));
        QCOMPARE(p.s.dialogs->count("critical"), 0);
    }

    // A copy of a project folder (with the record of its last export) is another project: exporting
    // it to the same default destinations asks before it replaces the original's table, and
    // removes none of the original's copies, also when the user lets it export there.
    void aCopiedProjectAsksBeforeReplacingTheOriginalsExport()
    {
        ExportedProject e;
        e.makeAllAndSave();
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        XalSession* s = p.session();
        QSignalSpy& status = *e.status;
        PageExport& page = *e.page;
        const QString table = page.getExportFile();
        const QString folder = e.folder;
        const QMap<QString, FileState>& copies = e.exported;
        const FileState tableBefore = fileState(table);

        // cp -a of the project folder, as a closed project is copied (without the open one's lock).
        const QString copy = p.folder.file("project2");
        QCOMPARE(QProcess::execute("cp", {"-a", p.folder.file("project"), copy}), 0);
        QFile::remove(copy + "/project.lock");
        QVERIFY(QFile::exists(copy + "/last_export.json"));
        s->handleLoadProject(XalExternalRef{copy, copy});
        s->waitForProjectOpening();
        QVERIFY(p.project());
        QCOMPARE(QFileInfo(QString::fromStdString(p.project()->getConnectionString())).absolutePath(), copy);
        QCOMPARE(page.getExportFile(), table);
        QCOMPARE(page.getExportFolder(), folder);
        s->selectFeature("rootmaskimage");
        runAndWait(p, "rootmaskimage");
        QVERIFY(!QTest::currentTestFailed());
        check(page, "all", Qt::Checked);

        p.s.dialogs->answerButton(QMessageBox::Cancel);
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 1); // was 0: the original's export taken for its own
        const ScriptedDialogs::Call* asked = p.s.dialogs->last("confirm");
        QCOMPARE(asked->title, QString("Replace another project's table?"));
        QVERIFY2(asked->text.startsWith(QString("The table %1 was written by the export of another project, %2. It "
                                                "would be replaced.")
                                            .arg(table, p.folder.file("project"))),
                 qPrintable(asked->text));
        QVERIFY2(asked->text.contains(QString("The folder %1 holds 6 file(s) that this project's last export did not "
                                              "write there (or that changed since), such as %2. They stay as they are")
                                          .arg(folder, copies.firstKey())),
                 qPrintable(asked->text));
        QCOMPARE(fileState(table), tableBefore);
        QCOMPARE(folderState(folder), copies);

        // Exported there all the same: the original's copies stay, every one of them.
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 2);
        const QMap<QString, FileState> after = folderState(folder);
        QCOMPARE(after.size(), 12);
        for (auto it = copies.begin(); it != copies.end(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY2(!status.last().at(0).toString().contains("replacing"), qPrintable(status.last().at(0).toString()));
    }

    // A record of the last export that names a file through a link (a folder of the export folder
    // replaced by a link to a folder elsewhere, the file's size, times and identity all
    // forged to match) or outside the folder: exporting again removes neither, while the
    // project's own previous copies go as they should.
    void aRecordNeverLeadsARemovalThroughALink()
    {
        ExportedProject e;
        e.make(false);
        QVERIFY(!QTest::currentTestFailed());
        SampleProject& p = e.p;
        const QString folder = e.folder;
        const QStringList first = filesBelow(folder);
        QCOMPARE(first.size(), 6);

        p.folder.writeFile("elsewhere/victim.txt", "the user's, elsewhere");
        p.folder.writeFile("victim2.txt", "the user's, beside");
        QVERIFY(QFile::link(p.folder.file("elsewhere"), folder + "lnk"));
        QVERIFY(QFile::link(p.folder.file("elsewhere/victim.txt"), folder + "samples/flink.txt"));
        const QString recordPath = p.folder.file("project/last_export.json");
        QJsonObject record;
        {
            QFile file(recordPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            record = QJsonDocument::fromJson(file.readAll()).object();
        }
        QJsonArray entries = record.value("files").toArray();
        QCOMPARE(entries.size(), 6);
        auto forged = [&](const QString& entry, const QString& file) {
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
            QFile content(file);
            QVERIFY(content.open(QIODevice::ReadOnly));
            entries.append(QJsonObject{
                {"path", entry},
                {"size", QString::number(st.st_size)},
                {"modified_ns", QString::number(qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec)},
                {"changed_ns", QString::number(qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec)},
                {"device", QString::number(st.st_dev)},
                {"inode", QString::number(st.st_ino)},
                {"digest", QString::fromLatin1(QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256).toHex())}});
        };
        forged("lnk/victim.txt", p.folder.file("elsewhere/victim.txt"));
        forged("samples/flink.txt", p.folder.file("elsewhere/victim.txt"));
        forged("../victim2.txt", p.folder.file("victim2.txt"));
        forged(p.folder.file("victim2.txt"), p.folder.file("victim2.txt"));
        record.insert("files", entries);
        {
            QFile file(recordPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(record).toJson());
        }

        runAndWait(p, "rootmaskimage");
        QVERIFY(!QTest::currentTestFailed());
        e.page->handleExport();
        QCOMPARE(p.s.dialogs->count("critical"), 0);
        QCOMPARE(p.folder.readFile("elsewhere/victim.txt"), QByteArray("the user's, elsewhere"));
        QCOMPARE(p.folder.readFile("victim2.txt"), QByteArray("the user's, beside"));
        QVERIFY(QFileInfo(folder + "lnk").isSymLink());
        QVERIFY(QFileInfo(folder + "samples/flink.txt").isSymLink());
        // The project's own first copies went: the record was followed where it may be.
        const QStringList second = filesBelow(folder);
        for (const QString& file : first)
            QVERIFY2(!second.contains(file), qPrintable(file));
        QVERIFY2(e.status->last().at(0).toString().endsWith("(replacing 6 file(s) of the previous export)"),
                 qPrintable(e.status->last().at(0).toString()));
    }

    // The record of the last export is this project's only when this project folder wrote it: one
    // of an older version (no owner), of another folder or of a folder since replaced names no
    // file of this project, and no entry leaves the export folder. A table whose place a link
    // takes is refused, and what the link leads to is left as it is.
    void onlyThisProjectsRecordNamesItsFilesAndATableLinkIsRefused()
    {
        SampleProject p;
        QVERIFY(p.open({}, 0.2, false));
        const QString project = p.folder.file("project");
        PageExportNS::ExportRecord own;
        own.owner = PageExportNS::exportOwner(project);
        QCOMPARE(own.owner.folder, QFileInfo(project).canonicalFilePath());
        own.folder = p.folder.file("out");
        Orvex::Kernel::FileIdentity identity;
        identity.device = 1;
        identity.inode = 2;
        identity.size = 3;
        identity.modifiedNs = 4;
        identity.changedNs = 5;
        for (const char* path : {"samples/a.png", "../outside.png", "/etc/passwd", "samples/../../x.png"})
            own.files << PageExportNS::WrittenFile{path, identity, QString()};
        QString error;
        QVERIFY2(PageExportNS::writeExportRecord(project, own, error), qPrintable(error));
        PageExportNS::ExportRecord read = PageExportNS::readOwnExportRecord(project);
        QCOMPARE(read.owner.folder, own.owner.folder);
        QCOMPARE(read.folder, own.folder);
        QCOMPARE(PageExportNS::filePaths(read.files), QStringList{"samples/a.png"});
        QVERIFY(read.files.first().identity == identity);

        const QByteArray ownText = p.folder.readFile("project/last_export.json");
        const struct {
            const char* what;
            QByteArray text;
        } others[] = {
            {"older version", R"({"folder": "OUT", "files": [{"path": "samples/a.png", "size": "3", "modified_ns": "4"}]})"},
            {"another folder", QByteArray(ownText).replace(own.owner.folder.toUtf8(), p.folder.file("other").toUtf8())},
            {"another inode", QByteArray(ownText).replace(QString("\"%1\"").arg(own.owner.inode).toUtf8(), "\"1\"")},
            {"not a record", "garbage"},
        };
        for (const auto& other : others) {
            p.folder.writeFile("project/last_export.json", QByteArray(other.text).replace("OUT", own.folder.toUtf8()));
            read = PageExportNS::readOwnExportRecord(project);
            QVERIFY2(read.files.isEmpty() && read.folder.isEmpty() && read.table.path.isEmpty(), other.what);
            QCOMPARE(read.owner.folder, own.owner.folder);
        }

        PageExport page(p.session());
        page.handleProjectLoaded();
        p.folder.writeFile("mine.csv", "the user's table");
        QVERIFY(QFile::link(p.folder.file("mine.csv"), p.folder.file("table.csv")));
        child<QLineEdit>(&page, "fileField")->setText(p.folder.file("table.csv"));
        page.handleExport();
        QCOMPARE(p.s.dialogs->count("confirm"), 0);
        QCOMPARE(p.s.dialogs->count("critical"), 1);
        QCOMPARE(p.s.dialogs->last("critical")->text,
                 QString("The table %1 is a symbolic link: an export writes nothing through a link. Choose another "
                         "file.").arg(p.folder.file("table.csv")));
        QCOMPARE(p.folder.readFile("mine.csv"), QByteArray("the user's table"));
        QVERIFY(QFileInfo(p.folder.file("table.csv")).isSymLink());
    }

    // Two photographs of one file name in two experiments: the outputs page, the changed-photograph
    // box and the exported copies tell them apart, and each copy matches its row of the table.
    void everyImageIsToldApartAndMatchedToItsRow()
    {
        SampleProject p;
        QVERIFY(p.open());
        XalSession* s = p.session();
        const QString name = QDir(p.folder.file("samples")).entryList({"*.jpg"}, QDir::Files).first();
        const QByteArray photo = p.folder.readFile("samples/" + name);
        const QByteArray other = p.folder.readFile("samples/" + QDir(p.folder.file("samples")).entryList({"*.jpg"}, QDir::Files).last());
        p.folder.writeFile("exp1/plate1/" + name, photo);
        p.folder.writeFile("exp2/plate1/" + name, other);
        QVERIFY(s->getRuntime()->uploadImages({p.folder.file("exp1").toStdString()}));
        QVERIFY(s->getRuntime()->uploadImages({p.folder.file("exp2").toStdString()}));
        QCOMPARE(p.project()->getSourceIds().size(), size_t(5));
        for (const char* feature : {"networkarea", "rootmaskimage"})
            s->selectFeature(feature);
        runToItsEnd(s, [&] {
            return !p.project()->getProperDataFromFamily(p.folder.file("exp2/plate1/" + name).toStdString(),
                                                         "rootmaskimage", Orvex::dr_prod).empty();
        });

        // The outputs page.
        PageDatasNS::PageOutputs outputs(s, nullptr);
        PageDatasNS::PageOutputsWidget* w = outputs.getPageOutputsWidget();
        w->handleProjectLoaded();
        w->selectTypeName("networkarea");
        QStringList labels;
        for (int r = 0; r < w->valueTable()->rowCount(); ++r)
            labels << w->valueTable()->item(r, 0)->text();
        qInfo("labels: %s", qPrintable(labels.join(" | ")));
        QVERIFY2(labels.contains("exp1/plate1/" + name) && labels.contains("exp2/plate1/" + name) &&
                     labels.contains("samples/" + name),
                 qPrintable(labels.join(" | ")));  // were "plate1/<name>" twice
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), 5);

        // The export: every copy lies under its image's label and matches one row of the table.
        PageExport page(s);
        page.handleProjectLoaded();
        check(page, "all", Qt::Checked);
        page.handleExport();
        const QList<QStringList> table = readTable(page.getExportFile());
        QCOMPARE(table.size(), 6);
        const QStringList copies = filesBelow(page.getExportFolder());
        qInfo("copies: %s", qPrintable(copies.join(" | ")));
        QCOMPARE(copies.size(), 10); // a cropped image and a mask of each
        for (const QString& copy : copies) {
            const QString relative = copy.mid(page.getExportFolder().size());
            int rows = 0;
            for (int r = 1; r < table.size(); ++r) {
                const QString& source = table[r][0];
                // The row whose source_id ends with the copy's label.
                for (const QString& l : labels) {
                    if (source.endsWith("/" + l) && relative.startsWith(l + "_"))
                        ++rows;
                }
            }
            QVERIFY2(rows == 1, qPrintable(relative));
        }
        qInfo("copies: %s", qPrintable(copies.join(" | ")));

        // The box of a photograph replaced on disk names it so that it is told apart.
        p.folder.writeFile("exp2/plate1/" + name, photo + QByteArray("more"));
        p.s.dialogs->answerPaths({p.folder.file("exp2")});
        s->handleUploadFolders();
        QTRY_COMPARE_WITH_TIMEOUT(p.s.dialogs->count("information"), 1, 30000);
        const QString told = p.s.dialogs->last("information")->text;
        QVERIFY2(told.split('\n').contains("exp2/plate1/" + name), qPrintable(told));
    }
};

QTEST_MAIN(PagesRunExportTest)
#include "pages_runexport_test.moc"
