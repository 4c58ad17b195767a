/*
 * Builds the export page and carries out an export in checked steps. The check tree (General rows,
 * and one row per image feature added on each project load), the scope, the format and the two
 * destinations are turned by handleExport into an ExportJob. The job goes in order through
 * lookBeforeExport on a worker thread, tellSettled and askBeforeExport on the GUI thread, and
 * runExport on a worker thread. It then returns to the GUI thread for the failure, record and
 * status messages. ExportJob and its plan are the state these steps share. exporting and
 * ExportUnderWayHold keep a second export from starting, and refusedRecordsTold keeps a refused
 * record from being told twice.
 */
#include "pageexport.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QQueue>
#include <QSet>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <sys/stat.h>

#include "exportnames.h"
#include "oxpfiles.h"
#include "xaldialogs.h"
#include "oxerror.h"
#include "pagehelpers.h"
#include "oxphelper.h"
#include "oxpproject.h"
#include "xalfeaturetreenode.h"
#include "xalguard.h"
#include "xalruntime.h"
#include "xalstrings.h"

using namespace PageExportNS;

namespace {
// The title of every critical dialog that reports a failed export.
const QString kExportFailed = QStringLiteral("Export failed!");
}

PageExport::PageExport(XalSession* session, QWidget* parent)
    : XalWidget(session, parent, QIcon(), tr("Export"), QStringLiteral("page_export")),
      urlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    exportTree = new QTreeWidget;
    exportTree->setObjectName(QStringLiteral("exportTree"));
    exportTree->setHeaderHidden(true);
    exportTree->setColumnCount(1);
    folderField = new QLineEdit;
    folderField->setObjectName(QStringLiteral("folderField"));
    fileField = new QLineEdit;
    fileField->setObjectName(QStringLiteral("fileField"));
    exportButton = new QPushButton(QStringLiteral("Export"));
    exportButton->setObjectName(QStringLiteral("exportButton"));
    auto* scopeBox = new QGroupBox(QStringLiteral("Scope"));
    scopeAll = new QRadioButton(QStringLiteral("All"));
    scopeAll->setObjectName(QStringLiteral("scopeAll"));
    scopeAll->setChecked(true);
    scopeSelected = new QRadioButton(QStringLiteral("Selected"));
    scopeSelected->setObjectName(QStringLiteral("scopeSelected"));
    auto* formatBox = new QGroupBox(QStringLiteral("Numerical Data Format"));
    formatCsv = new QRadioButton(QStringLiteral("CSV (comma-separated)"));
    formatCsv->setObjectName(QStringLiteral("formatCsv"));
    formatCsv->setChecked(true);
    formatExcel = new QRadioButton(QStringLiteral("Excel"));
    formatExcel->setObjectName(QStringLiteral("formatExcel"));
    // The Excel button starts disabled, so the user can only keep CSV.
    formatExcel->setEnabled(false);
    exportFileButton = new QPushButton(QStringLiteral("Export to File"));
    exportFileButton->setObjectName(QStringLiteral("exportFileButton"));
    exportFolderButton = new QPushButton(QStringLiteral("Export to Folder"));
    exportFolderButton->setObjectName(QStringLiteral("exportFolderButton"));
    openAfterExport = new QCheckBox(QStringLiteral("Open after export"));
    openAfterExport->setObjectName(QStringLiteral("openAfterExport"));

    // The ids stored in the UserRole are what getItem and handleExport look up. "General" has a
    // null id and stores no data.
    QTreeWidgetItem* general = addRow(nullptr, QStringLiteral("General"), QString(), false, Qt::Unchecked);
    addRow(general, QStringLiteral("All Data"), QStringLiteral("all"), true, Qt::Unchecked);
    addRow(general, QStringLiteral("Numerical Data"), QStringLiteral("numerical"), true, Qt::Checked);
    addRow(general, QStringLiteral("All Images"), QStringLiteral("images"), true, Qt::Unchecked);
    // The Features row itself is not checkable. Its children are added per project in
    // handleProjectLoaded.
    addRow(nullptr, QStringLiteral("Features"), QStringLiteral("features"), false, Qt::Unchecked);
    exportTree->expandAll();

    connect(exportFolderButton, &QPushButton::clicked, this, &PageExport::handleSelectExportFolder);
    connect(exportFileButton, &QPushButton::clicked, this, &PageExport::handleSelectExportFile);
    connect(exportButton, &QPushButton::clicked, this, &PageExport::handleExport);
    connect(session, &XalSession::projectLoaded, this, &PageExport::handleProjectLoaded);

    auto* scopeLayout = new QVBoxLayout(scopeBox);
    scopeLayout->addWidget(scopeAll);
    scopeLayout->addWidget(scopeSelected);
    auto* formatLayout = new QVBoxLayout(formatBox);
    formatLayout->addWidget(formatCsv);
    formatLayout->addWidget(formatExcel);
    auto* options = new QVBoxLayout;
    options->addWidget(scopeBox);
    options->addWidget(formatBox);
    options->addStretch();
    auto* grid = new QGridLayout;
    grid->addWidget(exportFolderButton, 0, 0);
    grid->addWidget(folderField, 0, 1);
    grid->addWidget(exportFileButton, 1, 0);
    grid->addWidget(fileField, 1, 1);
    grid->setColumnStretch(1, 5);
    auto* destinations = new QVBoxLayout;
    destinations->addLayout(grid);
    destinations->addWidget(openAfterExport);
    destinations->addWidget(exportButton);
    destinations->addStretch();
    auto* page = new QHBoxLayout(this);
    page->addWidget(exportTree);
    page->addLayout(options);
    page->addLayout(destinations);
}

QTreeWidgetItem* PageExport::addRow(QTreeWidgetItem* parent, const QString& text, const QString& id, bool checkable,
                                    Qt::CheckState state)
{
    // A null parent makes the row a top-level item of exportTree.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(exportTree);
    item->setText(0, text);
    // Only a null QString skips the data; an empty but non-null id would still be stored.
    if (!id.isNull())
        item->setData(0, Qt::UserRole, id);
    if (checkable) {
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(0, state);
    } else {
        // A row without a check state reports Unchecked from checkState.
        item->setFlags(Qt::ItemIsEnabled);
    }
    return item;
}

QString PageExport::getExportFile()
{
    // The chosen format decides the file name through exportFileName. With neither button checked,
    // the text is used as typed.
    if (formatCsv->isChecked())
        return exportFileName(fileField->text(), NumericalFormat::Csv);
    if (formatExcel->isChecked())
        return exportFileName(fileField->text(), NumericalFormat::Excel);
    return fileField->text();
}

QString PageExport::getExportFolder()
{
    return exportFolderName(folderField->text());
}

QTreeWidgetItem* PageExport::getItem(QString id)
{
    // A breadth-first search over the whole tree. The first row whose stored id matches wins, rows
    // without data are passed over, and no match gives null.
    QQueue<QTreeWidgetItem*> queue;
    for (int i = 0; i < exportTree->topLevelItemCount(); ++i)
        queue.enqueue(exportTree->topLevelItem(i));
    while (!queue.isEmpty()) {
        QTreeWidgetItem* item = queue.dequeue();
        const QVariant itemId = item->data(0, Qt::UserRole);
        if (itemId.isValid() && itemId.toString() == id)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            queue.enqueue(item->child(i));
    }
    return nullptr;
}

void PageExport::handleProjectLoaded()
{
    runGuarded(getSession(), "Loading the export destinations", [&] {
        Orvex::Kernel::OxProject* project = getSession()->getProject();
        if (!project) {
            // Forgetting the file makes the next loaded project, even the same file, reset the
            // destinations and the rows.
            loadedProjectFile.clear();
            return;
        }
        const QString projectFile = fromKernel(project->getConnectionString());
        if (projectFile == loadedProjectFile)
            return;  // the same project reloaded: keep the destinations and check marks
        loadedProjectFile = projectFile;

        // Both destinations are derived from the project file's base folder and replace whatever
        // the fields held.
        const QString base = exportBaseFolder(toKernel(projectFile));
        fileField->setText(base + QStringLiteral("xalmira_results.csv"));
        folderField->setText(base + QStringLiteral("xalmira_results/"));

        QTreeWidgetItem* features = getItem(QStringLiteral("features"));
        // The old feature rows are deleted and both id lists cleared, so they describe only the
        // project just loaded.
        qDeleteAll(features->takeChildren());
        numericalFeatureIds.clear();
        imageFeatureIds.clear();

        PagesNS::forEachFeatureNode(getSession(), [&](XalFeatureTreeNode* node) {
            if (!node->getIsFeature())
                return;
            const std::string id = node->getNodeId();
            // The split goes by a substring of the id. An id holding "image" gets a row of its own
            // and counts as an image feature; any other id is listed as numerical and gets no row.
            if (id.find("image") != std::string::npos) {
                imageFeatureIds.push_back(id);
                addRow(features, node->screenName, fromKernel(id), true, Qt::Unchecked);
            } else {
                numericalFeatureIds.push_back(id);
            }
        });
        features->setExpanded(true);
    });
}

void PageExport::handleSelectExportFile()
{
    // The dialog starts at the current file text. An empty answer means the user cancelled, and
    // the field keeps its text.
    const QString name = getSession()->dialogs().getSaveFileName(
        nullptr, QStringLiteral("Specify Filename to Save Data"), fileField->text(), QStringLiteral("*.csv"));
    if (!name.isEmpty())
        fileField->setText(name);
}

void PageExport::handleSelectExportFolder()
{
    XalSession* session = getSession();
    const QString folder = session->dialogs().getExistingDirectory(
        nullptr, QStringLiteral("Specify Destination Folder to Export Data"),
        folderField->text().isEmpty() ? session->chooserFolder() : folderField->text());
    if (!folder.isEmpty()) {
        session->rememberChoice(folder);
        folderField->setText(folder);
    }
}

void PageExport::handleExport()
{
    // A click while an export runs starts nothing (the button is disabled meanwhile).
    if (exporting)
        return;
    runGuarded(getSession(), "Export", [&] {
        // A run still writes results: a table written now would hold only some of them.
        if (getSession()->refuseWhileBusy())
            return;
        XalDialogs& dialogs = getSession()->dialogs();
        // Both fields must be filled, whatever is being exported.
        if (fileField->text().isEmpty() || folderField->text().isEmpty()) {
            dialogs.critical(nullptr, kExportFailed, QStringLiteral("Export destination invalid or not specified."));
            return;
        }
        Orvex::Kernel::OxProject* project = getSession()->getProject();

        std::string scope;
        // With neither scope button checked, the scope stays an empty string. Without a project,
        // the family list is empty.
        if (scopeAll->isChecked()) {
            scope = Orvex::Kernel::OxProject::makeScopeAll();
        } else if (scopeSelected->isChecked()) {
            std::list<std::string> families;
            if (project) {
                for (const std::string& id : project->trackedData())
                    families.push_back(project->getDataFamilyId(id));
            }
            // Escaped, so that family ids holding a separator stay whole.
            scope = Orvex::Kernel::OxProject::makeScopeFamilies(families);
        }

        ExportChoice choice;
        // These rows are made by the constructor and are not removed by handleProjectLoaded, which
        // deletes only the Features children.
        choice.allData = getItem(QStringLiteral("all"))->checkState(0) == Qt::Checked;
        choice.numerical = getItem(QStringLiteral("numerical"))->checkState(0) == Qt::Checked;
        choice.images = getItem(QStringLiteral("images"))->checkState(0) == Qt::Checked;
        QTreeWidgetItem* features = getItem(QStringLiteral("features"));
        // Each checked image feature row adds its stored id in the kernel's encoding.
        for (int i = 0; i < features->childCount(); ++i) {
            QTreeWidgetItem* row = features->child(i);
            if (row->checkState(0) == Qt::Checked)
                choice.checkedFeatures.push_back(toKernel(row->data(0, Qt::UserRole).toString()));
        }
        // exportSelection combines the check marks with the project's numerical and image ids into
        // the types to export and the flags used below.
        const ExportSelection selection = exportSelection(choice, numericalFeatureIds, imageFeatureIds);

        // The table only when numerical data is asked for: a table the user keeps beside the
        // images is not rewritten by an export of images.
        const bool writeTable = selection.numerical;
        const bool copyImages = copiesImages(selection);
        if (!writeTable && !copyImages) {
            dialogs.warning(nullptr, QStringLiteral("Nothing to export"),
                            QStringLiteral("Nothing is exported: check \"Numerical Data\", \"All Images\" or "
                                           "\"All Data\", or an image under \"Features\"."));
            return;
        }
        // The table is put in its place, never written through a link standing there.
        if (writeTable && QFileInfo(getExportFile()).isSymLink()) {
            const QString refused = QStringLiteral("The table %1 is a symbolic link: an export writes nothing "
                                                   "through a link. Choose another file.")
                                        .arg(getExportFile());
            PagesNS::logGui(getSession(), Orvex::LogLevel::LLERROR, "Export failed: %s", toKernel(refused).c_str());
            dialogs.critical(nullptr, kExportFailed, refused);
            return;
        }
        // The job carries copies of everything the worker threads need, so they read no widgets.
        ExportJob job;
        job.types = selection.types;
        job.scope = scope;
        job.writeTable = writeTable;
        job.copyImages = copyImages;
        job.file = getExportFile();
        job.folder = getExportFolder();
        job.projectFolder = projectFolder();
        for (XalFeatureTreeNode* node : getSession()->getAllFeatures())
            job.names[node->getNodeId()] = toKernel(node->screenName);

        Orvex::XalRuntime* runtime = getSession()->getRuntime();
        // From here to its end the export is under way: the button stays disabled, also while the
        // user is asked.
        ExportUnderWayHold hold(*this);
        // The hold is released on each way out of the lambda below, including a cancel.
        if (runtime && project) {
            // What stands at the destinations, and what a killed export left, looked at on a thread
            // of its own (a journal, a large folder, a table's digest): the window answers meanwhile.
            runInBackground([&](const ProgressReport&) { lookBeforeExport(runtime, job); });
            // What the look found and cleaned up is told before the question, on the GUI thread.
            tellSettled(job);
            // A failure found by the look skips the question and the run, and is reported below.
            if (job.failure.isEmpty() && !askBeforeExport(job)) {
                // askBeforeExport has cleared plan.others, and nothing was written.
                emit getSession()->statusMessage(QStringLiteral("Export cancelled: nothing was written"));
                return;
            }
            if (job.failure.isEmpty())
                runInBackground([&](const ProgressReport& progress) { runExport(runtime, job, progress); });
        } else {
            // Without a runtime or a project, nothing is looked at or written, and the failure is
            // reported below.
            job.failure = QStringLiteral("No active project");
        }

        // This check comes before the one on done, so a record that could not be written is told
        // even when the export succeeded.
        if (!job.recordFailure.isEmpty())
            tellRecordFailure(job);
        if (!job.done) {
            PagesNS::logGui(getSession(), Orvex::LogLevel::LLERROR, "Export failed: %s", toKernel(job.failure).c_str());
            dialogs.critical(nullptr, kExportFailed, job.failure);
            return;
        }
        const ImageExportDone& images = job.images;
        // A count of -1 tells exportStatusText that no images were to be copied.
        QString done = exportStatusText(job.file, writeTable ? &job.table : nullptr,
                                        copyImages ? images.copies : -1, job.folder);
        // For example, 3 own files removed add " (replacing 3 file(s) of the previous export)".
        if (images.previousRemoved > 0)
            done += QStringLiteral(" (replacing %1 file(s) of the previous export)").arg(images.previousRemoved);
        if (!images.othersReplaced.isEmpty())
            done += QStringLiteral("; %1 other file(s) replaced, as asked: %2")
                        .arg(images.othersReplaced.size())
                        .arg(someNames(images.othersReplaced));
        if (!images.kept.isEmpty())
            done += QStringLiteral("; %1 image file(s) not copied, as files that are not this project's last export "
                                   "stand at their paths and stay as they are: %2")
                        .arg(images.kept.size())
                        .arg(someNames(images.kept));
        if (!job.journalFailure.isEmpty()) {
            const QString journal =
                QStringLiteral("the export's journal %1 can't be written (%2): were the program killed during the "
                               "export, its temporary files would stay")
                    .arg(exportJournalPath(job.projectFolder), job.journalFailure);
            PagesNS::logGui(getSession(), Orvex::LogLevel::LLWARNING, "%s", toKernel(journal).c_str());
            done += QStringLiteral("; ") + journal;
        }
        PagesNS::logGui(getSession(), Orvex::LogLevel::LLINFO, "%s", toKernel(done).c_str());
        emit getSession()->statusMessage(done);
        if (openAfterExport->isChecked()) {
            // The table is opened when numerical data was chosen and the folder when images were.
            // Each goes through openResult on its own.
            if (selection.numerical)
                openResult(job.file);
            if (selection.images)
                openResult(job.folder);
        }
    });
}

namespace {

// While an export runs, the windows are not closed (the export reads the project).
class CloseHeld : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Close events of top-level windows are ignored and consumed; every other event goes on.
        if (event->type() == QEvent::Close && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

PageExport::ExportUnderWayHold::ExportUnderWayHold(PageExport& page) : page(page)
{
    // Marks the page busy and disables the button; the destructor undoes both when the hold leaves
    // its scope.
    page.exporting = true;
    page.exportButton->setEnabled(false);
}

PageExport::ExportUnderWayHold::~ExportUnderWayHold()
{
    page.exporting = false;
    page.exportButton->setEnabled(true);
}

void PageExport::runInBackground(const std::function<void(const ProgressReport&)>& work)
{
    // Shared between the worker, which stores them, and the timer, which reads them. total stays
    // -1 until the work first reports, which shows "Exporting...".
    std::atomic<int> copied(0);
    std::atomic<int> total(-1);
    QEventLoop loop;
    QTimer progress;
    // Every 250 ms the status line shows the latest count, for example "Exporting: 12 of 40 image
    // file(s) copied...".
    progress.setInterval(250);
    connect(&progress, &QTimer::timeout, this, [&] {
        const int of = total.load();
        emit getSession()->statusMessage(
            of < 0 ? QStringLiteral("Exporting...")
                   : QStringLiteral("Exporting: %1 of %2 image file(s) copied...").arg(copied.load()).arg(of));
    });
    CloseHeld closeHeld;
    // Installed on the application, so no window can be closed while the work runs.
    qApp->installEventFilter(&closeHeld);
    progress.start();
    std::thread worker([&] {
        work([&](int done, int of) {
            copied.store(done);
            total.store(of);
        });
        // Queued, so quit runs on the GUI thread in the loop. If the worker ends before exec
        // starts, the call waits in the queue and ends the loop once it runs.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // The window answers and repaints meanwhile; what the user does with it waits until the work
    // is done (a second click on Export then finds the button disabled).
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The join comes before returning, so the references the worker captured (loop, counters,
    // work) outlive it.
    worker.join();
    progress.stop();
    qApp->removeEventFilter(&closeHeld);
    // Delivers the user input held back during the loop while the caller's hold still keeps the
    // button disabled.
    QCoreApplication::processEvents();
}

QString PageExport::projectFolder() const
{
    Orvex::Kernel::OxProject* project = getSession()->getProject();
    // The folder is taken from the project's connection string; without a project it is empty.
    return project ? fromKernel(Orvex::Kernel::OxHelper::extractPath(project->getConnectionString())) : QString();
}

void PageExport::lookBeforeExport(Orvex::XalRuntime* runtime, ExportJob& job)
{
    try {
        ExportPlan& plan = job.plan;
        // The project's own record is read first, because settling and every check below go by it.
        plan.record = readOwnExportRecord(job.projectFolder);
        // An export of this project that was killed: its temporary files go, and what it finished is
        // this project's. Only the names an export of the project makes are its copies.
        QSet<QString> copyNames;
        bool named = false;
        // The target names are asked of the runtime lazily, on the first file the settling asks
        // about, and then at most once. They are taken for all data and no types, so they cover
        // every copy the project could make.
        plan.settled = settleKilledExport(job.projectFolder, plan.record, [&](const QString& relative) {
            if (!named) {
                for (const std::string& target :
                     runtime->imageExportTargets({}, Orvex::Kernel::OxProject::makeScopeAll()))
                    copyNames.insert(fromKernel(target));
                named = true;
            }
            return copyNames.contains(relative);
        });
        // Anything at the table's path (a link too) that is not one of this project's tables,
        // unchanged since, is asked about, saying whose it is when the records show it.
        if (job.writeTable)
            plan.table = tableStatus(job.projectFolder, plan.record, job.file);
        if (job.copyImages) {
            // This project's last export in the folder is replaced without asking; of anything else
            // there, what stands at the path of a copy is replaced when the user agrees, and the rest
            // stays.
            plan.previous = ownExportFiles(job.folder, plan.record);
            plan.foreign = foreignExportFiles(job.folder, plan.previous);
            QSet<QString> targets;
            if (!plan.foreign.isEmpty()) {
                // The targets of this export are asked for only when there are foreign files to
                // sort.
                for (const std::string& target : runtime->imageExportTargets(job.types, job.scope))
                    targets.insert(fromKernel(target));
            }
            for (const WrittenFile& other : plan.foreign) {
                // For example, with foreign files x.png, which this export would write, and
                // notes.txt, x.png goes to others and notes.txt to staying. A foreign file that no
                // longer exists also stays.
                if (other.identity.exists() && targets.contains(other.path))
                    plan.others << other;
                else
                    plan.staying << other.path;
            }
        }
    } catch (...) {
        // Any exception becomes the job's failure text, starting from this default. The failure
        // makes handleExport skip the question and the run.
        std::string text = "General core error";
        Orvex::currentErrorText(text);
        job.failure = fromKernel(text);
    }
}

void PageExport::tellSettled(const ExportJob& job)
{
    const QString& refused = job.plan.record.refused;
    if (!refused.isEmpty()) {
        // Logged on every export, but the dialog appears once per distinct text for as long as the
        // page lives.
        PagesNS::logGui(getSession(), Orvex::LogLevel::LLWARNING, "The export record %s: it is not acted on",
                        toKernel(refused).c_str());
        if (!refusedRecordsTold.contains(refused)) {
            refusedRecordsTold.insert(refused);
            getSession()->dialogs().warning(
                nullptr, QStringLiteral("Export record not read"),
                QStringLiteral("The record of this project's exports, %1: the program does not act on it. The files "
                               "it names are not taken for this project's, and nothing is removed or replaced on its "
                               "word: the export asks before it puts anything beside them or replaces them.")
                    .arg(refused));
        }
    }
    const SettledExport& settled = job.plan.settled;
    // A settled earlier export is only logged, as there is nothing for the user to decide.
    if (settled.removed > 0)
        PagesNS::logGui(getSession(), Orvex::LogLevel::LLINFO, "%d temporary file(s) of an interrupted export removed",
                        settled.removed);
    if (!settled.recordError.isEmpty())
        PagesNS::logGui(getSession(), Orvex::LogLevel::LLWARNING, "The record of an interrupted export can't be written: %s",
                        toKernel(settled.recordError).c_str());
    if (!settled.refused.isEmpty()) {
        PagesNS::logGui(getSession(), Orvex::LogLevel::LLWARNING, "Interrupted export not settled: %s",
                        toKernel(settled.refused).c_str());
        // A journal that stays (another user's) is told once.
        if (refusedRecordsTold.contains(settled.refused))
            return;
        refusedRecordsTold.insert(settled.refused);
        // The refused text is a clause that the log also uses mid-sentence, so its first letter is
        // raised here. For example, "journal x is another user's" becomes "Journal x is another
        // user's. This export goes on...".
        const QString text = settled.refused.left(1).toUpper() + settled.refused.mid(1) +
                             QStringLiteral(". This export goes on, and asks before it replaces anything that is not "
                                            "this project's.");
        getSession()->dialogs().warning(nullptr, QStringLiteral("Interrupted export not settled"), text);
    }
}

bool PageExport::askBeforeExport(ExportJob& job)
{
    ExportPlan& plan = job.plan;
    const QString& file = job.file;
    QStringList parts;
    QString tableTitle;
    // A table is asked about only when it will be written and its status is neither Free nor Own;
    // every other status comes under one of the three branches below.
    const bool tableTaken = job.writeTable && plan.table.kind != TableStatus::Free && plan.table.kind != TableStatus::Own;
    if (tableTaken) {
        const TableWriter& other = plan.table.other;
        if (plan.table.kind == TableStatus::OwnChanged) {
            tableTitle = QStringLiteral("Replace the changed table?");
            parts << (plan.table.last
                          ? QStringLiteral("The table %1 was written by this project's last export and was changed "
                                           "since. It would be replaced.")
                          : QStringLiteral("The table %1 was written by an earlier export of this project and was "
                                           "changed since. It would be replaced."))
                         .arg(file);
        } else if (plan.table.kind == TableStatus::Other) {
            tableTitle = QStringLiteral("Replace another project's table?");
            parts << (other.unchanged
                          ? QStringLiteral("The table %1 was written by the export of another project, %2. It would "
                                           "be replaced.")
                          : QStringLiteral("The table %1 was written by the export of another project, %2, and was "
                                           "changed since. It would be replaced."))
                         .arg(file, other.folder);
        } else {
            tableTitle = QStringLiteral("Replace a table of unknown origin?");
            parts << QStringLiteral("The table %1 exists already, and it is not known who wrote it: no record of this "
                                    "project's exports, nor of the projects beside it, holds it as it is. It would be "
                                    "replaced.")
                         .arg(file);
            if (!plan.table.refused.isEmpty())
                parts.last() += QStringLiteral(" (Not read, as the program does not act on them: %1.)")
                                    .arg(someNames(plan.table.refused));
        }
    }
    const QList<WrittenFile>& foreign = plan.foreign;
    const QString folder = job.folder;
    // Foreign files with none to replace: the user is told that the images go among them.
    if (!foreign.isEmpty() && plan.others.isEmpty()) {
        parts << QStringLiteral("The folder %1 holds %2 file(s) that this project's last export did not write "
                                "there (or that changed since), such as %3. They stay as they are, and this "
                                "project's images would be put among them.")
                     .arg(folder)
                     .arg(foreign.size())
                     .arg(foreign.first().path);
    } else if (!foreign.isEmpty()) {
        // Some foreign files would be replaced. The message gives how many there are and names
        // those to be replaced, and adds the ones that stay when there are any.
        QString part = QStringLiteral("The folder %1 holds %2 file(s) that this project's last export did not "
                                      "write there (or that changed since). %3 of them would be replaced by this "
                                      "export's copies of the same names: %4.")
                           .arg(folder)
                           .arg(foreign.size())
                           .arg(plan.others.size())
                           .arg(someNames(filePaths(plan.others), 5));
        if (!plan.staying.isEmpty())
            part += QStringLiteral(" The other %1, such as %2, stay as they are.").arg(plan.staying.size()).arg(plan.staying.first());
        parts << part;
    }
    const bool folderShared = !foreign.isEmpty();
    // With nothing to tell, the export goes on without asking.
    if (parts.isEmpty())
        return true;
    const bool replacing = tableTaken || !plan.others.isEmpty();
    // The closing line names what to change. For example, with no table taken, no others and some
    // foreign files, it is "To keep them apart..." under the title "Export among other files?"
    // with the button "Export".
    if (tableTaken && folderShared)
        parts << QStringLiteral("To keep them, cancel and choose another file and folder.");
    else if (tableTaken)
        parts << QStringLiteral("To keep it, cancel and choose another file.");
    else if (replacing)
        parts << QStringLiteral("To keep them, cancel and choose another folder.");
    else
        parts << QStringLiteral("To keep them apart, cancel and choose another folder.");
    const QString title = tableTaken            ? tableTitle
                          : !plan.others.isEmpty() ? QStringLiteral("Replace files in the export folder?")
                                                   : QStringLiteral("Export among other files?");
    if (getSession()->dialogs().confirm(nullptr, title, parts.join(QStringLiteral("\n\n")),
                                        replacing ? QStringLiteral("Replace") : QStringLiteral("Export")))
        return true;
    // A cancel leaves no foreign file marked as replaceable in the plan.
    plan.others.clear();
    return false;
}

// Runs on the worker thread of runInBackground, so it works only on the job and the runtime, and
// reports progress through the given function.
void PageExport::runExport(Orvex::XalRuntime* runtime, ExportJob& job,
                           const std::function<void(int done, int total)>& progress)
{
    job.done = false;
    if (!runtime) {
        job.failure = QStringLiteral("No active project");
        return;
    }
    // mkpath also succeeds for a folder that already exists. A failure leaves done false and the
    // message in the job.
    auto makeFolder = [&job](const QString& folder) {
        if (QDir().mkpath(folder))
            return true;
        job.failure = QStringLiteral("The folder %1 can't be created.").arg(folder);
        return false;
    };
    try {
        // Before anything is written: the journal that names it, so that a kill at any point
        // leaves nothing the next export does not know for the program's.
        ExportJournal journal;
        QString journalError;
        // Without it (a project folder that can't be written) the export goes on, and says so.
        if (!journal.begin(job.projectFolder, job.plan.record.owner, journalError)) {
            // Without a journal, the record of the folder and table under way is not written
            // either.
            job.journalFailure = journalError;
        } else {
            // Where the export writes goes on the record before anything is written there: all
            // that the journal may lead to, were the export killed.
            ExportRecord& record = job.plan.record;
            record.underWay.set = true;
            record.underWay.folder = job.copyImages ? QDir::cleanPath(QDir(job.folder).absolutePath()) : QString();
            record.underWay.table = job.writeTable ? QDir::cleanPath(QFileInfo(job.file).absoluteFilePath()) : QString();
            // A second back: the system's clock for the files' times goes by coarser steps.
            record.underWay.beganNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() -
                                      qint64(1000000000);
            // A record that cannot be written here is told as a journal failure, and the export
            // goes on.
            if (!writeExportRecord(job.projectFolder, record, journalError, &journal))
                job.journalFailure = journalError;
            // The record written from here on names what the export wrote: nothing is under way.
            record.underWay = ExportUnderWay();
        }
        if (job.writeTable) {
            if (!makeFolder(QFileInfo(job.file).absolutePath()))
                return;
            const QString tablePath = QFileInfo(job.file).absoluteFilePath();
            bool written = false;
            {
                // While the table is written, the watch reports each temporary name and each
                // filled file to the journal, so a kill leaves them known. The scope ends the
                // watch right after the write.
                const Orvex::Kernel::TemporaryWatch watch(
                    toKernel(job.file), [&](const std::string& suffix) { journal.tableTemporary(tablePath, suffix); },
                    [&](const std::string& suffix, const struct stat& st) { journal.tableFilled(tablePath, suffix, st); });
                written = runtime->exportResults(toKernel(job.file), job.types, job.scope, job.names, &job.table);
            }
            // A failed table ends the run before any image is copied; the failure text is the
            // runtime's last error.
            if (!written) {
                job.failure = fromKernel(runtime->getLastError());
                return;
            }
            recordTable(job.plan.record, tableNow(tablePath));
            // A table-only export writes its record, and finishes its journal when that succeeds.
            if (!job.copyImages) {
                keepExportRecord(job, &journal);
                job.done = true;
                return;
            }
        }
        // Reached only when neither the table nor the images are wanted, a case handleExport turns
        // away before this.
        if (!job.copyImages) {
            job.done = true;
            return;
        }
        if (!makeFolder(job.folder))
            return;
        // The runtime may overwrite only these paths: this project's previous copies and the
        // foreign files the user agreed to replace, each with the identity that was looked at. If
        // both lists hold a path, the later list's identity stands.
        std::map<std::string, Orvex::Kernel::FileIdentity> replaceable;
        for (const QList<WrittenFile>* files : {&job.plan.previous, &job.plan.others}) {
            for (const WrittenFile& file : *files)
                replaceable[toKernel(file.path)] = file.identity;
        }
        Orvex::XalImageExport outcome;
        const Orvex::Kernel::PutJournal hooks = journal.copies();
        const bool copied =
            runtime->exportResultsImg(toKernel(job.folder), job.types, job.scope, replaceable, outcome, &hooks, progress);
        recordImageExport(job, outcome, copied && outcome.kept.empty(), journal);
        if (!copied) {
            job.failure = fromKernel(runtime->getLastError());
            return;
        }
        job.done = true;
    } catch (...) {
        std::string text = "General core error";
        Orvex::currentErrorText(text);
        job.failure = fromKernel(text);
        job.done = false;
    }
}

void PageExport::recordImageExport(ExportJob& job, const Orvex::XalImageExport& outcome, bool complete,
                                   ExportJournal& journal)
{
    ExportPlan& plan = job.plan;
    ImageExportDone& done = job.images;
    ExportRecord& record = plan.record;
    // The record's folder and files are replaced by this export's copies. Only copies with an
    // existing identity are recorded, by their path relative to the folder.
    record.folder = QDir::cleanPath(QDir(job.folder).absolutePath());
    record.files.clear();
    QStringList copies;
    QSet<QString> replaced;
    for (const Orvex::XalImageExport::Copy& copy : outcome.copies) {
        const QString path = fromKernel(copy.relative);
        copies << path;
        if (copy.replaced)
            replaced.insert(path);
        if (copy.identity.exists())
            record.files << WrittenFile{path, copy.identity, QString()};
    }
    for (const std::string& path : outcome.kept)
        done.kept << fromKernel(path);
    done.copies = copies.size();
    // Of the agreed foreign files, only those a copy actually replaced are reported.
    for (const WrittenFile& other : plan.others) {
        if (replaced.contains(other.path))
            done.othersReplaced << other.path;
    }
    if (complete) {
        // A complete export removes this project's previous files that no new copy took the place
        // of, and adds their count for the status line.
        done.previousRemoved += removeOwnExportFiles(job.folder, plan.previous, copies);
    } else {
        // Some copies are missing: the previous ones stay, and stay this project's.
        for (const WrittenFile& file : plan.previous) {
            if (!copies.contains(file.path) && !done.kept.contains(file.path))
                record.files << file;
        }
    }
    keepExportRecord(job, &journal);
}

void PageExport::keepExportRecord(ExportJob& job, ExportJournal* journal)
{
    QString error;
    // The journal is finished only once the record is written. If the write fails, the journal
    // stays and recordFailure carries the error. The journal may also be null, and is then left
    // alone.
    if (writeExportRecord(job.projectFolder, job.plan.record, error, journal)) {
        // The record names everything the export wrote: the journal has done its work.
        if (journal)
            journal->finish();
        return;
    }
    job.recordFailure = error;
}

void PageExport::tellRecordFailure(const ExportJob& job)
{
    const QString path = exportRecordPath(job.projectFolder);
    PagesNS::logGui(getSession(), Orvex::LogLevel::LLERROR, "The export record %s can't be written: %s",
                    toKernel(path).c_str(), toKernel(job.recordFailure).c_str());
    // Told once the worker has ended, by handleExport, on the GUI thread.
    getSession()->dialogs().warning(
        nullptr, QStringLiteral("Export not recorded"),
        QStringLiteral("The export is written, but %1 can't be written (%2): the next export will not know these "
                       "files for this project's and will ask before it puts images beside them.")
            .arg(path, job.recordFailure));
}

void PageExport::openResult(const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    // A missing opener, or one that returns false, leads to the log line and the warning below.
    if (urlOpener && urlOpener(url))
        return;
    PagesNS::logGui(getSession(), Orvex::LogLevel::LLERROR, "Can't open %s after export", toKernel(path).c_str());
    getSession()->dialogs().warning(
        nullptr, QStringLiteral("Open after export"),
        QStringLiteral("The export is written, but %1 can't be opened: no program is set to open it.").arg(path));
}
