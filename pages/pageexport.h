#pragma once
// The export page: writes the open project's results as one CSV table and copies its image
// outputs into a folder, for all images or only the held test images. The kernel does the
// writing (XalRuntime::exportResults, exportResultsImg) on a thread of its own while the window
// goes on answering (its progress on the status line, the Export button disabled); the page
// gathers the arguments, reports a failure in an "Export failed!" box and, when asked, opens what
// it wrote with the desktop's default handler. The page's methods: GUI thread only.

#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "csvdatastorage.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "exportnames.h"
#include "xalwidget.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class PageExport : public XalWidget
{
    Q_OBJECT
public:
    PageExport(XalSession* session, QWidget* parent = nullptr);

    // The file field's text with ".csv" (or ".xls") appended unless it ends with it.
    QString getExportFile();
    // The folder field's text with "/" appended unless it ends with a separator.
    QString getExportFolder();
    // The first row, breadth-first from the top level, whose id (column 0, Qt::UserRole) is id.
    QTreeWidgetItem* getItem(QString id);

    // How results are opened after an export; the desktop's default handler unless replaced
    // (tests record the urls instead). Returns whether the url could be opened.
    using UrlOpener = std::function<bool(const QUrl&)>;
    void setUrlOpener(UrlOpener opener) { urlOpener = std::move(opener); }

public slots:
    void handleProjectLoaded();
    void handleSelectExportFile();
    void handleSelectExportFolder();
    void handleExport();

private:
    QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const QString& text, const QString& id, bool checkable,
                            Qt::CheckState state);
    // What an export may replace, worked out (and agreed to, when asked) before it writes.
    struct ExportPlan
    {
        PageExportNS::ExportRecord record;         // this project's own record (empty when it is not)
        QList<PageExportNS::WrittenFile> previous; // its last export's files in the folder, unchanged
        QList<PageExportNS::WrittenFile> others;   // other files at the copies' paths, to be replaced
        // What was found before asking: who wrote the table there, the files in the folder that are
        // not the last export's (`others` among them, the rest staying), and what settling a
        // killed export did.
        PageExportNS::TableStatus table;
        QList<PageExportNS::WrittenFile> foreign;
        QStringList staying;
        PageExportNS::SettledExport settled;
    };
    // What an image export did, for the status line.
    struct ImageExportDone
    {
        int copies = 0;
        int previousRemoved = 0; // files of the previous export that went (those at the paths of
                                 // the new copies are replaced by them, and not counted)
        QStringList othersReplaced;
        QStringList kept;         // copies not made: what stands at their paths stays as it is
    };
    // One export, handed to the thread that writes it: what to write where, what may be replaced,
    // and, once done, what came out.
    struct ExportJob
    {
        std::list<std::string> types;
        std::string scope;
        bool writeTable = false;
        bool copyImages = false;
        QString file;          // the table
        QString folder;        // the folder of the copies
        QString projectFolder;
        std::map<std::string, std::string> names; // column titles
        ExportPlan plan;
        // What came out.
        bool done = false;
        QString failure;       // why it failed, to be shown
        QString recordFailure; // why the record could not be written, to be shown
        QString journalFailure; // why the journal could not be written (the export went on)
        Orvex::Storage::CsvTableSummary table;
        ImageExportDone images;
    };
    // Makes the folders and runs the exports asked for (the table when writeTable, the image
    // copies when copyImages), replacing only what the plan allows, where it writes entered on the
    // project's record and each step on the export's journal before it writes; the copies are synced to the disk all together before the
    // record names them. Off the GUI thread: touches no widget; `progress` is told how many of
    // how many image files were done. Never throws.
    static void runExport(Orvex::XalRuntime* runtime, ExportJob& job,
                          const std::function<void(int done, int total)>& progress);
    // After the image copies: the files of the project's previous export in `folder` that the
    // new copies did not replace go (only when every copy was made), and the project's export
    // record names the new copies.
    static void recordImageExport(ExportJob& job, const Orvex::XalImageExport& outcome, bool complete,
                                  PageExportNS::ExportJournal& journal);
    // Writes the project's export record; a failure is kept in the job, to be told.
    static void keepExportRecord(ExportJob& job, PageExportNS::ExportJournal* journal);
    // Runs `work` on a thread of its own; the window answers meanwhile (the status line tells the
    // progress reported), and what the user does with it waits until the work is done. Returns
    // when it is.
    using ProgressReport = std::function<void(int done, int total)>;
    void runInBackground(const std::function<void(const ProgressReport&)>& work);
    // While it lives, an export is under way: a click on Export starts nothing.
    struct ExportUnderWayHold
    {
        explicit ExportUnderWayHold(PageExport& page);
        ~ExportUnderWayHold();
        ExportUnderWayHold(const ExportUnderWayHold&) = delete;
        ExportUnderWayHold& operator=(const ExportUnderWayHold&) = delete;
        PageExport& page;
    };
    // Tells that the record could not be written.
    void tellRecordFailure(const ExportJob& job);
    // The open project's folder.
    QString projectFolder() const;
    // Before an export, off the GUI thread (it reads the records, a killed export's journal, the
    // folder and the table): the project's record with what a killed export left settled, who
    // wrote the table standing at the table's path, and which files in the folder are not this
    // project's last export. Touches no widget; never throws (a failure is kept in the job).
    static void lookBeforeExport(Orvex::XalRuntime* runtime, ExportJob& job);
    // Tells what settling a killed export did (a journal not read is shown in a box), and that the
    // project's record was not read (in a box); each record or journal not read is shown once for
    // each reason.
    void tellSettled(const ExportJob& job);
    // Before an export writes over or beside something that is not this project's (a table that
    // exists and is not one this project's exports wrote, unchanged; a folder holding files that
    // this project's last export did not write there), it asks, saying whose the table is as far
    // as the records show it, which files would be replaced (those at the paths of the copies)
    // and that the others stay; "Replace" (or "Export") or "Cancel". True to go on, with the plan
    // saying what may be replaced. The files of this project's last export are replaced unasked.
    bool askBeforeExport(ExportJob& job);
    void openResult(const QString& path);

    std::list<std::string> numericalFeatureIds;
    std::list<std::string> imageFeatureIds;
    QTreeWidget* exportTree = nullptr;
    QLineEdit* folderField = nullptr;
    QLineEdit* fileField = nullptr;
    QPushButton* exportButton = nullptr;
    QRadioButton* scopeAll = nullptr;
    QRadioButton* scopeSelected = nullptr;
    QRadioButton* formatCsv = nullptr;
    QRadioButton* formatExcel = nullptr;
    QPushButton* exportFileButton = nullptr;
    QPushButton* exportFolderButton = nullptr;
    QCheckBox* openAfterExport = nullptr;
    // The project whose destinations the fields hold: reloads of the same project (during a run,
    // after an import) keep what the user typed and checked.
    QString loadedProjectFile;
    UrlOpener urlOpener;
    // While an export runs (on its own thread, the window answering): a click on Export starts
    // nothing.
    bool exporting = false;
    // The project records and journals not read that were told in a box (the path and why).
    QSet<QString> refusedRecordsTold;
};
