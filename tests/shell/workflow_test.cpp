// The whole work flow through the main window, offscreen: create a project, import the sample
// photographs, check two traits, run, read the value table and export the CSV table.

#include "fancytabbar.h"
#include "fancytabwidget.h"
#include "mainwindow.h"
#include "welcomewidget.h"

#include "session/sessiontestutil.h"
#include "shell/shelltestutil.h"

#include "oxpproject.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace xalsessiontest;
using namespace xalshelltest;

namespace {

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text)
{
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

void selectTab(MainWindow& window, const QString& id)
{
    window.handleModeChanged(id);
    QCoreApplication::processEvents();
}

// The CSV table as rows of cells (no quoting in the files written here).
QList<QStringList> readCsv(const QString& path)
{
    QList<QStringList> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty())
            rows.append(line.split(','));
    }
    return rows;
}

} // namespace

class WorkflowTest : public QObject
{
    Q_OBJECT
private slots:
    void createImportRunExport();
};

void WorkflowTest::createImportRunExport()
{
    StartFolder folder;
    WindowUnderTest w;
    TestWindow& window = *w.window;
    xalsessiontest::ScriptedDialogs* dialogs = w.dialogs;
    window.resize(1100, 750);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    XalSession* session = window.getSession();
    QVERIFY(window.getWelcomeDialog()->isVisible());

    // Create a project: the welcome dialog closes, the title names the project file.
    const QString project = folder.file("roots");
    dialogs->answerFile(project);
    menuEntry(window, "File", "New Project...")->trigger();
    QVERIFY(session->getProject());
    QVERIFY(!window.getWelcomeDialog()->isVisible());
    QCOMPARE(window.windowTitle(), "[" + project + "/project.xml] - Xalmira");

    // Import the three sample photographs.
    QStringList photos;
    for (const QString& name : QDir(runFolder() + "/samples").entryList({"*.jpg"}, QDir::Files, QDir::Name))
        photos << runFolder() + "/samples/" + name;
    QCOMPARE(photos.size(), 3);
    dialogs->answerPaths(photos);
    menuEntry(window, "File", "Import Few Images")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(session->getProject()->getSourceIds().size(), size_t(3), 30000);

    // Check two traits on the algorithms page.
    selectTab(window, "page_algos");
    auto* features = window.findChild<QTreeWidget*>("featureTree");
    QVERIFY(features);
    const QStringList traits = {"Network area", "Network depth"};
    for (const QString& trait : traits) {
        QTreeWidgetItem* item = findItem(features, trait);
        QVERIFY2(item, qPrintable(trait));
        item->setCheckState(0, Qt::Checked);
    }

    // Run on all images from the run page, until the status line is ready again.
    selectTab(window, "page_run");
    QSignalSpy busy(session, &XalSession::busyStatusChanged);
    auto* runAll = window.findChild<QPushButton*>("runAllButton");
    QVERIFY(runAll);
    runAll->click();
    QTRY_VERIFY_WITH_TIMEOUT(!busy.isEmpty() && busy.last().at(0).toBool() == false, 120000);
    QVERIFY(window.getStatusLabel()->text().contains("Ready"));
    QCOMPARE(dialogs->count("warning"), 0);

    // Read the value table of "Network area" on the outputs page: one row per photograph, each
    // with a value in square pixels (no metric scale was set).
    selectTab(window, "page_output");
    auto* types = window.findChild<QListWidget*>("outputsTypeList");
    QVERIFY(types);
    QTRY_VERIFY(types->count() > 0); // filled by the queued reload at the end of the run
    const QList<QListWidgetItem*> areaRows = types->findItems("Network area", Qt::MatchExactly);
    QCOMPARE(areaRows.size(), 1);
    types->setCurrentItem(areaRows.first());
    auto* values = window.findChild<QTableWidget*>("outputsValueTable");
    QVERIFY(values);
    QCOMPARE(values->rowCount(), 3);
    QCOMPARE(values->horizontalHeaderItem(1)->text(), QString("Network area"));
    for (int row = 0; row < 3; ++row) {
        bool number = false;
        const QString text = values->item(row, 1) ? values->item(row, 1)->text() : QString("no value");
        QVERIFY2(text.endsWith(" px^2") && text.chopped(5).toDouble(&number) > 0 && number, qPrintable(text));
    }

    // Export the CSV table beside the project folder.
    selectTab(window, "page_export");
    auto* fileField = window.findChild<QLineEdit*>("fileField");
    QVERIFY(fileField);
    QCOMPARE(fileField->text(), folder.file("xalmira_results.csv"));
    window.findChild<QPushButton*>("exportButton")->click();
    const QList<QStringList> table = readCsv(folder.file("xalmira_results.csv"));
    QCOMPARE(table.size(), 4);
    for (const QString& trait : traits)
        QVERIFY2(table[0].contains(trait), qPrintable(table[0].join(',')));
    const int area = table[0].indexOf("Network area");
    for (int row = 1; row < 4; ++row)
        QVERIFY2(table[row].value(area).toDouble() > 0, qPrintable(table[row].join(',')));
}

QTEST_MAIN(WorkflowTest)
#include "workflow_test.moc"
