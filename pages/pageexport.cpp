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
#include <map>
#include <sys/stat.h>

#include "exportnames.h"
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
    formatExcel->setEnabled(false);
    exportFileButton = new QPushButton(QStringLiteral("Export to File"));
    exportFileButton->setObjectName(QStringLiteral("exportFileButton"));
    exportFolderButton = new QPushButton(QStringLiteral("Export to Folder"));
    exportFolderButton->setObjectName(QStringLiteral("exportFolderButton"));
    openAfterExport = new QCheckBox(QStringLiteral("Open after export"));
    openAfterExport->setObjectName(QStringLiteral("openAfterExport"));

    QTreeWidgetItem* general = addRow(nullptr, QStringLiteral("General"), QString(), false, Qt::Unchecked);
    addRow(general, QStringLiteral("All Data"), QStringLiteral("all"), true, Qt::Unchecked);
    addRow(general, QStringLiteral("Numerical Data"), QStringLiteral("numerical"), true, Qt::Checked);
    addRow(general, QStringLiteral("All Images"), QStringLiteral("images"), true, Qt::Unchecked);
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
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(exportTree);
    item->setText(0, text);
    if (!id.isNull())
        item->setData(0, Qt::UserRole, id);
    if (checkable) {
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(0, state);
    } else {
        item->setFlags(Qt::ItemIsEnabled);
    }
    return item;
}

QString PageExport::getExportFile()
{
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
            loadedProjectFile.clear();
            return;
        }
        const QString projectFile = fromKernel(project->getConnectionString());
        if (projectFile == loadedProjectFile)
            return;  // the same project reloaded: keep the destinations and check marks
        loadedProjectFile = projectFile;

        const QString base = exportBaseFolder(toKernel(projectFile));
        fileField->setText(base + QStringLiteral("xalmira_results.csv"));
        folderField->setText(base + QStringLiteral("xalmira_results/"));

        QTreeWidgetItem* features = getItem(QStringLiteral("features"));
        qDeleteAll(features->takeChildren());
        numericalFeatureIds.clear();
        imageFeatureIds.clear();

        PagesNS::forEachFeatureNode(getSession(), [&](XalFeatureTreeNode* node) {
            if (!node->getIsFeature())
                return;
            const std::string id = node->getNodeId();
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
    runGuarded(getSession(), "Export", [&] {
        // A run still writes results: a table written now would hold only some of them.
        if (getSession()->refuseWhileBusy())
            return;
        XalDialogs& dialogs = getSession()->dialogs();
        if (fileField->text().isEmpty() || folderField->text().isEmpty()) {
            dialogs.critical(nullptr, kExportFailed, QStringLiteral("Export destination invalid or not specified."));
            return;
        }
        Orvex::Kernel::OxProject* project = getSession()->getProject();

        std::string scope;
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
        choice.allData = getItem(QStringLiteral("all"))->checkState(0) == Qt::Checked;
        choice.numerical = getItem(QStringLiteral("numerical"))->checkState(0) == Qt::Checked;
        choice.images = getItem(QStringLiteral("images"))->checkState(0) == Qt::Checked;
        QTreeWidgetItem* features = getItem(QStringLiteral("features"));
        for (int i = 0; i < features->childCount(); ++i) {
            QTreeWidgetItem* row = features->child(i);
            if (row->checkState(0) == Qt::Checked)
                choice.checkedFeatures.push_back(toKernel(row->data(0, Qt::UserRole).toString()));
        }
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
        ExportPlan plan;
        if (!planExport(selection.types, scope, writeTable, copyImages, plan)) {
            emit getSession()->statusMessage(QStringLiteral("Export cancelled: nothing was written"));
            return;
        }

        QString failure;
        Orvex::Storage::CsvTableSummary table;
        ImageExportDone images;
        if (!runExport(selection.types, scope, writeTable, copyImages, plan, table, images, failure)) {
            PagesNS::logGui(getSession(), Orvex::LogLevel::LLERROR, "Export failed: %s", toKernel(failure).c_str());
            dialogs.critical(nullptr, kExportFailed, failure);
            return;
        }
        QString done = exportStatusText(getExportFile(), writeTable ? &table : nullptr,
                                        copyImages ? images.copies : -1, getExportFolder());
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
        PagesNS::logGui(getSession(), Orvex::LogLevel::LLINFO, "%s", toKernel(done).c_str());
        emit getSession()->statusMessage(done);
        if (openAfterExport->isChecked()) {
            if (selection.numerical)
                openResult(getExportFile());
            if (selection.images)
                openResult(getExportFolder());
        }
    });
}

QString PageExport::projectFolder() const
{
    Orvex::Kernel::OxProject* project = getSession()->getProject();
    return project ? fromKernel(Orvex::Kernel::OxHelper::extractPath(project->getConnectionString())) : QString();
}

bool PageExport::planExport(const std::list<std::string>& types, const std::string& scope, bool writeTable,
                            bool copyImages, ExportPlan& plan)
{
    Orvex::Kernel::OxProject* project = getSession()->getProject();
    Orvex::XalRuntime* runtime = getSession()->getRuntime();
    if (!project || !runtime)
        return true; // nothing is written: the export fails with its reason
    plan.record = readOwnExportRecord(projectFolder());
    QStringList parts;
    bool tableTaken = false;
    const QString file = getExportFile();
    // Anything at the table's path (a link too) that is not this project's own last table,
    // unchanged since, is asked about.
    struct stat st;
    if (writeTable && ::lstat(QFile::encodeName(file).constData(), &st) == 0 && !isOwnTable(plan.record, file)) {
        parts << QStringLiteral("The table %1 exists already and would be replaced.").arg(file);
        tableTaken = true;
    }
    bool folderShared = false;
    if (copyImages) {
        // This project's last export in the folder is replaced without asking; of anything else
        // there, what stands at the path of a copy is replaced when the user agrees, and the rest
        // stays.
        const QString folder = getExportFolder();
        plan.previous = ownExportFiles(folder, plan.record);
        const QList<WrittenFile> foreign = foreignExportFiles(folder, plan.previous);
        QSet<QString> targets;
        if (!foreign.isEmpty()) {
            for (const std::string& target : runtime->imageExportTargets(types, scope))
                targets.insert(fromKernel(target));
        }
        QStringList staying;
        for (const WrittenFile& other : foreign) {
            if (other.identity.exists() && targets.contains(other.path))
                plan.others << other;
            else
                staying << other.path;
        }
        if (!foreign.isEmpty() && plan.others.isEmpty()) {
            parts << QStringLiteral("The folder %1 holds %2 file(s) that this project's last export did not write "
                                    "there (or that changed since), such as %3. They stay as they are, and this "
                                    "project's images would be put among them.")
                         .arg(folder)
                         .arg(foreign.size())
                         .arg(foreign.first().path);
        } else if (!foreign.isEmpty()) {
            QString part = QStringLiteral("The folder %1 holds %2 file(s) that this project's last export did not "
                                          "write there (or that changed since). %3 of them would be replaced by this "
                                          "export's copies of the same names: %4.")
                               .arg(folder)
                               .arg(foreign.size())
                               .arg(plan.others.size())
                               .arg(someNames(filePaths(plan.others), 5));
            if (!staying.isEmpty())
                part += QStringLiteral(" The other %1, such as %2, stay as they are.").arg(staying.size()).arg(staying.first());
            parts << part;
        }
        folderShared = !foreign.isEmpty();
    }
    if (parts.isEmpty())
        return true;
    const bool replacing = tableTaken || !plan.others.isEmpty();
    if (tableTaken && folderShared)
        parts << QStringLiteral("To keep them, cancel and choose another file and folder.");
    else if (tableTaken)
        parts << QStringLiteral("To keep it, cancel and choose another file.");
    else if (replacing)
        parts << QStringLiteral("To keep them, cancel and choose another folder.");
    else
        parts << QStringLiteral("To keep them apart, cancel and choose another folder.");
    const QString title = tableTaken            ? QStringLiteral("Replace the earlier export?")
                          : !plan.others.isEmpty() ? QStringLiteral("Replace files in the export folder?")
                                                   : QStringLiteral("Export among other files?");
    if (getSession()->dialogs().confirm(nullptr, title, parts.join(QStringLiteral("\n\n")),
                                        replacing ? QStringLiteral("Replace") : QStringLiteral("Export")))
        return true;
    plan.others.clear();
    return false;
}

bool PageExport::runExport(const std::list<std::string>& types, const std::string& scope, bool writeTable,
                           bool copyImages, ExportPlan& plan, Orvex::Storage::CsvTableSummary& table,
                           ImageExportDone& images, QString& failure)
{
    Orvex::XalRuntime* runtime = getSession()->getRuntime();
    if (!runtime || !getSession()->getProject()) {
        failure = QStringLiteral("No active project");
        return false;
    }
    std::map<std::string, std::string> names;
    for (XalFeatureTreeNode* node : getSession()->getAllFeatures())
        names[node->getNodeId()] = toKernel(node->screenName);
    auto makeFolder = [&failure](const QString& folder) {
        if (QDir().mkpath(folder))
            return true;
        failure = QStringLiteral("The folder %1 can't be created.").arg(folder);
        return false;
    };
    try {
        if (writeTable) {
            const QString file = getExportFile();
            if (!makeFolder(QFileInfo(file).absolutePath()))
                return false;
            if (!runtime->exportResults(toKernel(file), types, scope, names, &table)) {
                failure = fromKernel(runtime->getLastError());
                return false;
            }
            plan.record.table = tableNow(QFileInfo(file).absoluteFilePath());
            keepExportRecord(plan.record);
        }
        if (!copyImages)
            return true;
        const QString folder = getExportFolder();
        if (!makeFolder(folder))
            return false;
        std::map<std::string, Orvex::Kernel::FileIdentity> replaceable;
        for (const QList<WrittenFile>* files : {&plan.previous, &plan.others}) {
            for (const WrittenFile& file : *files)
                replaceable[toKernel(file.path)] = file.identity;
        }
        Orvex::XalImageExport outcome;
        const bool copied = runtime->exportResultsImg(toKernel(folder), types, scope, replaceable, outcome);
        recordImageExport(folder, plan, outcome, copied && outcome.kept.empty(), images);
        if (!copied) {
            failure = fromKernel(runtime->getLastError());
            return false;
        }
        return true;
    } catch (...) {
        std::string text = "General core error";
        Orvex::currentErrorText(text);
        failure = fromKernel(text);
        return false;
    }
}

void PageExport::recordImageExport(const QString& folder, ExportPlan& plan, const Orvex::XalImageExport& outcome,
                                   bool complete, ImageExportDone& done)
{
    ExportRecord& record = plan.record;
    record.folder = QDir::cleanPath(QDir(folder).absolutePath());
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
    for (const WrittenFile& other : plan.others) {
        if (replaced.contains(other.path))
            done.othersReplaced << other.path;
    }
    if (complete) {
        done.previousRemoved += removeOwnExportFiles(folder, plan.previous, copies);
    } else {
        // Some copies are missing: the previous ones stay, and stay this project's.
        for (const WrittenFile& file : plan.previous) {
            if (!copies.contains(file.path) && !done.kept.contains(file.path))
                record.files << file;
        }
    }
    keepExportRecord(record);
}

void PageExport::keepExportRecord(const ExportRecord& record)
{
    QString error;
    if (writeExportRecord(projectFolder(), record, error))
        return;
    const QString path = exportRecordPath(projectFolder());
    PagesNS::logGui(getSession(), Orvex::LogLevel::LLERROR, "The export record %s can't be written: %s",
                    toKernel(path).c_str(), toKernel(error).c_str());
    getSession()->dialogs().warning(
        nullptr, QStringLiteral("Export not recorded"),
        QStringLiteral("The export is written, but %1 can't be written (%2): the next export will not know these "
                       "files for this project's and will ask before it puts images beside them.")
            .arg(path, error));
}

void PageExport::openResult(const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    if (urlOpener && urlOpener(url))
        return;
    PagesNS::logGui(getSession(), Orvex::LogLevel::LLERROR, "Can't open %s after export", toKernel(path).c_str());
    getSession()->dialogs().warning(
        nullptr, QStringLiteral("Open after export"),
        QStringLiteral("The export is written, but %1 can't be opened: no program is set to open it.").arg(path));
}
