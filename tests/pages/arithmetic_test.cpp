// The pages' arithmetic without widgets: the run page's time-left estimate and text, the export
// page's destinations, names and data-type list.

#include <QtTest>

#include "exportnames.h"
#include "timeleft.h"

using namespace PageRunReportNS;
using namespace PageExportNS;

using StringList = std::list<std::string>;
// std::list<std::string> has to be declared as a metatype before QTest can hold it in a data
// column.
Q_DECLARE_METATYPE(StringList)

class ArithmeticTest : public QObject
{
    Q_OBJECT
private slots:
    void timeLeft_data();
    void timeLeft();
    void longRunDoesNotOverflow();
    void baseFolder_data();
    void baseFolder();
    void fileAndFolderNames();
    void selection_data();
    void selection();
};

// start and last are progress in per mille (0 to 1000), and elapsed is in seconds. An estimate
// needs last to be at least start + 5 and at least a second to have passed. What is left, 1000 -
// last, is scaled by the rate seen since start and truncated to whole seconds. For "started at
// 200": 400 * 40 / 400 = 40 s.
void ArithmeticTest::timeLeft_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("last");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    QTest::newRow("no progress") << 0 << 0 << qint64(30) << "Calculating...";
    QTest::newRow("4 per mille") << 0 << 4 << qint64(30) << "Calculating...";
    QTest::newRow("below start+5") << 100 << 104 << qint64(30) << "Calculating...";
    QTest::newRow("5 per mille") << 0 << 5 << qint64(1) << "03:19 left";          // 995*1/5 = 199 s
    // At 1000 the estimate is zero. Below 1000 it is at least one second: 1 * 10 / 999 truncates
    // to 0, yet "almost done" expects 00:01.
    QTest::newRow("done, still running") << 0 << 1000 << qint64(50) << "00:00 left";
    QTest::newRow("half in 10 s") << 0 << 500 << qint64(10) << "00:10 left";
    // Times under an hour read mm:ss, and from 3,600 s they read hh:mm:ss. Hours are not wrapped
    // at 24, so 90,000 s reads 25:00:00.
    QTest::newRow("just under an hour") << 0 << 500 << qint64(3599) << "59:59 left";
    QTest::newRow("one hour") << 0 << 500 << qint64(3600) << "01:00:00 left";
    QTest::newRow("truncating division") << 0 << 300 << qint64(7) << "00:16 left";  // 700*7/300 = 16.33
    QTest::newRow("past 24 hours") << 0 << 100 << qint64(10000) << "25:00:00 left";  // 900*10000/100
    // A timer started mid-run: what is left is 1000 - last, at the rate seen since the start.
    QTest::newRow("started at 200") << 200 << 600 << qint64(40) << "00:40 left";
    // Under a second says nothing of the pace (a 10-image run at 20 % and 70 %, a 60-image run at 3 %).
    QTest::newRow("clock not moved") << 0 << 500 << qint64(0) << "Calculating...";
    QTest::newRow("3 % within a second") << 0 << 30 << qint64(0) << "Calculating...";
    QTest::newRow("70 % within a second") << 0 << 700 << qint64(0) << "Calculating...";
    // Still running: some time is left, however close the end.
    QTest::newRow("almost done") << 0 << 999 << qint64(10) << "00:01 left";
}

void ArithmeticTest::timeLeft()
{
    QFETCH(int, start);
    QFETCH(int, last);
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    QCOMPARE(timeLeftText(estimateSecondsLeft(start, last, elapsed)), text);
}

void ArithmeticTest::longRunDoesNotOverflow()
{
    // The page's clock counts milliseconds: 36 % in 1.6 s leaves 2.8 s, not the 1.7 s that whole
    // seconds would make of it; under a second there is no estimate.
    QCOMPARE(estimateSecondsLeftMs(0, 360, 1600), qint64(2));
    QCOMPARE(estimateSecondsLeftMs(0, 300, 999), qint64(-1));
    QCOMPARE(estimateSecondsLeftMs(0, 999, 10000), qint64(1));

    // 30 days for 5 per mille: 32-bit arithmetic would overflow (995 * 2592000 > 2^31).
    const qint64 left = estimateSecondsLeft(0, 5, 30LL * 24 * 3600);
    // 995 * 2592000 / 5 = 515808000 s, exactly 143,280 hours, so the text ends in ":00:00 left".
    QCOMPARE(left, 995LL * 2592000 / 5);
    QVERIFY(timeLeftText(left).endsWith(QStringLiteral(":00:00 left")));
}

// The expected base is the parent of the folder holding the project file. Backslashes become "/",
// doubled separators collapse, and the result ends in "/". With no parent folder the result is
// empty.
void ArithmeticTest::baseFolder_data()
{
    QTest::addColumn<QString>("projectFile");
    QTest::addColumn<QString>("base");
    QTest::newRow("beside the project") << "/data/roots/trial1/project.xml" << "/data/roots/";
    QTest::newRow("doubled slashes") << "/data//roots/trial1//project.xml" << "/data/roots/";
    QTest::newRow("backslashes") << "C:\\data\\trial1\\project.xml" << "C:/data/";
    QTest::newRow("top folder") << "/trial1/project.xml" << "/";
    QTest::newRow("no parent") << "trial1/project.xml" << "";
    QTest::newRow("spaces and utf-8") << "/home/ana/Wurzel Ä/t 1/project.xml" << "/home/ana/Wurzel Ä/";
}

void ArithmeticTest::baseFolder()
{
    QFETCH(QString, projectFile);
    QFETCH(QString, base);
    QCOMPARE(exportBaseFolder(projectFile.toStdString()), base);
}

void ArithmeticTest::fileAndFolderNames()
{
    // The format's extension is added unless the typed name already ends in it, and the comparison
    // is case-sensitive: ".CSV" still gets ".csv".
    const struct {
        const char* typed;
        NumericalFormat format;
        const char* file;
    } files[] = {
        {"/out/results", NumericalFormat::Csv, "/out/results.csv"},
        {"/out/results.csv", NumericalFormat::Csv, "/out/results.csv"},
        {"/out/results.CSV", NumericalFormat::Csv, "/out/results.CSV.csv"},
        {"/out/results.xls", NumericalFormat::Csv, "/out/results.xls.csv"},
        {"/out/results", NumericalFormat::Excel, "/out/results.xls"},
        {"/out/results.xls", NumericalFormat::Excel, "/out/results.xls"},
    };
    for (const auto& f : files)
        QCOMPARE(exportFileName(QString::fromUtf8(f.typed), f.format), QString::fromUtf8(f.file));

    // A trailing "/" is added only when the name does not already end in a separator. A backslash
    // counts as one.
    QCOMPARE(exportFolderName(QStringLiteral("/out/images")), QStringLiteral("/out/images/"));
    QCOMPARE(exportFolderName(QStringLiteral("/out/images/")), QStringLiteral("/out/images/"));
    QCOMPARE(exportFolderName(QStringLiteral("C:\\out\\")), QStringLiteral("C:\\out\\"));
}

// "all data" overrides every other choice and leaves the type list empty. Image types replace the
// numerical ones, yet the numerical file is still opened. Checked features are added after the
// other types, and any feature makes images be copied even when no image folder is opened.
void ArithmeticTest::selection_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("numerical");
    QTest::addColumn<bool>("images");
    QTest::addColumn<StringList>("features");
    QTest::addColumn<StringList>("types");
    QTest::addColumn<bool>("openFile");
    QTest::addColumn<bool>("openFolder");
    QTest::addColumn<bool>("copies");
    const StringList none;
    const StringList feature{"skeletonimage"};
    QTest::newRow("all data") << true << false << false << none << none << true << true << true;
    QTest::newRow("all data wins") << true << true << true << feature << feature << true << true << true;
    // The numerical types alone copy no image: no image folder is made for them.
    QTest::newRow("numerical only") << false << true << false << none << StringList{"area", "length"} << true
                                    << false << false;
    QTest::newRow("images only") << false << false << true << none << StringList{"maskimage", "skeletonimage"}
                                 << false << true << true;
    QTest::newRow("images replace numerical") << false << true << true << none
                                              << StringList{"maskimage", "skeletonimage"} << true << true << true;
    QTest::newRow("feature rows only") << false << false << false << feature << feature << false << false << true;
    QTest::newRow("numerical and a feature") << false << true << false << feature
                                             << StringList{"area", "length", "skeletonimage"} << true << false
                                             << true;
    // Nothing asked for: an empty type list would copy every image, so nothing is copied.
    QTest::newRow("nothing") << false << false << false << none << none << false << false << false;
}

void ArithmeticTest::selection()
{
    QFETCH(bool, all);
    QFETCH(bool, numerical);
    QFETCH(bool, images);
    QFETCH(StringList, features);
    QFETCH(StringList, types);
    QFETCH(bool, openFile);
    QFETCH(bool, openFolder);
    QFETCH(bool, copies);
    ExportChoice choice;
    choice.allData = all;
    choice.numerical = numerical;
    choice.images = images;
    choice.checkedFeatures = features;
    // The numerical types ("area", "length") and the image types ("maskimage", "skeletonimage")
    // are passed in as fixed lists, so each row's expected types are drawn from these.
    const ExportSelection s = exportSelection(choice, {"area", "length"}, {"maskimage", "skeletonimage"});
    QVERIFY(s.types == types);
    QCOMPARE(s.numerical, openFile);
    QCOMPARE(s.images, openFolder);
    QCOMPARE(copiesImages(s), copies);
}

QTEST_GUILESS_MAIN(ArithmeticTest)
#include "arithmetic_test.moc"
