#include "csvdatastorage.h"
#include "filefaults.h"
#include "oxplogger.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Orvex;
using Orvex::Storage::CsvDataStorage;
using xaltest::clearLog;
using xaltest::collectLog;
using xaltest::countLog;

namespace {

std::shared_ptr<XalDataHeader> header(std::string const& source, std::string const& type,
                                      std::string const& value, bool withValue = true)
{
    auto h = std::make_shared<XalDataHeader>();
    h->setSourceId(source);
    h->setTypeName(type);
    if (withValue)
        h->properties["value"] = value;
    return h;
}

class CsvExport : public xaltest::TempDirTest {
protected:
    void SetUp() override
    {
        xaltest::TempDirTest::SetUp();
        logger = std::make_unique<Kernel::OxLogger>();
        logger->setStream(nullptr);
    }
    std::unique_ptr<Kernel::OxLogger> logger;
};

} // namespace

TEST_F(CsvExport, WorkedExampleBytes)
{
    CsvDataStorage csv(logger.get(), nullptr, {});
    csv.connect("out.csv", true, false);
    EXPECT_TRUE(csv.isEmpty());
    csv.write(header("S1", "rawimage", "S1.jpg"));
    csv.write(header("S1", "T1", "12"));
    csv.write(header("S1", "T2", "3.5"));
    csv.write(header("S2", "T1", "7"));
    csv.flush(false, false);
    EXPECT_FALSE(csv.isEmpty());
    EXPECT_FALSE(csv.hasFailed());
    EXPECT_EQ(xaltest::readFile("out.csv"), "source_id,T1,T2,\r\nS1,12,3.5,\r\n");

    // A forced flush writes every row, the incomplete one with its empty cell included.
    csv.flush(false, true);
    EXPECT_EQ(xaltest::readFile("out.csv"),
              "source_id,T1,T2,\r\nS1,12,3.5,\r\nS1,12,3.5,\r\nS2,7,,\r\n");
}

TEST_F(CsvExport, TheScaleIsShownOnlyBesideValuesMadeWithIt)
{
    // Per row: the scale's id and how the scalable value was made ("" in pixels, "x" with scale
    // x, "-" not scalable: a count).
    struct Case {
        std::string row, scale, made;
        char const* line;
    };
    std::vector<Case> cases = {
        {"a", "s1", "s1", "a,50,2,"},   // scaled with the row's scale
        {"b", "s1", "s0", "b,,2,"},     // scaled with one replaced since
        {"c", "s1", "", "c,,2,"},       // in pixels, the scale set afterwards
        {"d", "s1", "-", "d,50,2,"},    // nothing that a scale changes
    };
    CsvDataStorage csv(logger.get(), nullptr, {});
    csv.connect("scales.csv", true, false);
    std::string expected = "source_id,metricscaleparameter,T,\r\n";
    for (Case const& c : cases) {
        auto scale = header(c.row, "metricscaleparameter", "50");
        scale->setObjectId(c.scale);
        csv.write(scale);
        auto value = header(c.row, "T", "2");
        if (c.made == "-")
            value->properties["metadata:tags"] = ";input";
        else if (c.made.empty())
            value->properties["metadata:tags"] = ";input;linear;scalable";
        else {
            value->properties["metadata:tags"] = ";input;linear;scalable;scaled";
            value->properties["history:inputs:metricscaleparameter"] = c.made;
        }
        csv.write(value);
        expected += std::string(c.line) + "\r\n";
    }
    csv.flush(false, false);
    EXPECT_EQ(xaltest::readFile("scales.csv"), expected);
}

TEST_F(CsvExport, TitlesOrderDelimiterAndEmptyProject)
{
    {
        CsvDataStorage csv(logger.get(), nullptr, {{"source_id", "Image"}, {"T", "Length [cm]"}});
        csv.connect("titles.csv", true, false);
        csv.write(header("b", "T", "2"));
        csv.write(header("a", "T", "1"));
        csv.write(header("a", "someimagetype", "x.png"));
        csv.flush(false, false);
        EXPECT_EQ(xaltest::readFile("titles.csv"), "Image,Length [cm],\r\na,1,\r\nb,2,\r\n");
    }
    {
        CsvDataStorage csv(logger.get(), nullptr, {});
        csv.setDelimiterChar(";");
        csv.connect("semi.csv", true, false);
        csv.write(header("a", "T", "1"));
        csv.flush(false, false);
        EXPECT_EQ(xaltest::readFile("semi.csv"), "source_id;T;\r\na;1;\r\n");
        csv.setDelimiterChar("tab");
        csv.flush(false, true);
        EXPECT_EQ(xaltest::readFile("semi.csv"), "source_id;T;\r\na;1;\r\na\t1\t\r\n");
    }
    {
        CsvDataStorage csv(logger.get(), nullptr, {});
        csv.connect("none.csv", true, false);
        csv.write(header("a", "rawimage", "a.jpg"));
        csv.flush(false, false);
        struct stat st;
        ASSERT_EQ(stat("none.csv", &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }
}

TEST_F(CsvExport, CellsThatWouldBreakTheTableAreQuoted)
{
    CsvDataStorage csv(logger.get(), nullptr, {});
    csv.connect("q.csv", true, false);
    csv.write(header("/data/a,b/img.jpg", "T", "say \"hi\""));
    csv.write(header("plain", "T", "line1\nline2"));
    csv.flush(false, false);
    EXPECT_EQ(xaltest::readFile("q.csv"),
              "source_id,T,\r\n\"/data/a,b/img.jpg\",\"say \"\"hi\"\"\",\r\nplain,\"line1\nline2\",\r\n");
}

TEST_F(CsvExport, RowsRefilledAfterANewColumnAndValuelessCells)
{
    CsvDataStorage csv(logger.get(), nullptr, {});
    csv.connect("r.csv", true, false);
    csv.write(header("a", "T1", "1"));
    csv.flush(false, false);
    csv.write(header("a", "T2", "2"));
    // A header without a value counts its cell once; a second write of it counts again, so the
    // row is complete (at least as many filled cells as data columns).
    csv.write(header("b", "T1", "", false));
    csv.write(header("b", "T1", "", false));
    csv.write(header("b", "T2", "5"));
    csv.flush(false, false);
    EXPECT_EQ(xaltest::readFile("r.csv"),
              "source_id,T1,\r\na,1,\r\nsource_id,T1,T2,\r\na,1,2,\r\nb,,5,\r\n");
}

TEST_F(CsvExport, UnwritableFileIsReportedAsFailure)
{
    CsvDataStorage csv(logger.get(), nullptr, {});
    csv.connect("no/such/folder/out.csv", true, false);
    EXPECT_TRUE(csv.hasFailed());
    EXPECT_EQ(csv.getFailure(), "File can not be written to (no/such/folder/out.csv)!");
    csv.write(header("a", "T", "1"));
    csv.flush(false, false); // must neither crash nor write anywhere
    EXPECT_TRUE(csv.hasFailed());
}

TEST_F(CsvExport, IncompleteRowsLeftOutAreCountedInOneWarning)
{
    clearLog();
    logger->subscribe(&collectLog, LogLevel::LLCONFIG);
    CsvDataStorage csv(logger.get(), nullptr, {});
    csv.connect("w.csv", true, false);
    csv.write(header("a", "T1", "1"));
    csv.write(header("a", "T2", "2"));
    csv.write(header("b", "T1", "3"));
    csv.write(header("c", "T2", "4"));
    csv.flush(false, false);
    EXPECT_EQ(xaltest::readFile("w.csv"), "source_id,T1,T2,\r\na,1,2,\r\n");
    EXPECT_EQ(countLog("2 incomplete row(s) left out of (w.csv)"), 1);
    EXPECT_EQ(countLog("incomplete row(s)"), 1);
    logger->unsubscribe(&collectLog);
}

TEST_F(CsvExport, AFailedExportLeavesThePreviousOneWhole)
{
    std::string const previous = "source_id,T,\r\nold,1,\r\n";
    xaltest::writeFile("keep.csv", previous);
    std::string big(5000, 'v');
    {
        CsvDataStorage csv(logger.get(), nullptr, {});
        csv.connect("keep.csv", true, false);
        // Connecting alone does not empty the previous export.
        EXPECT_EQ(xaltest::readFile("keep.csv"), previous);
        for (int i = 0; i < 10; ++i)
            csv.write(header("family" + std::to_string(i), "T", big));
        xaltest::FileSizeLimit full(1000); // the disk fills up while the table is written
        csv.flush(false, false);
        EXPECT_TRUE(csv.hasFailed());
    }
    EXPECT_EQ(xaltest::readFile("keep.csv"), previous);
    EXPECT_EQ(system("test $(ls -A | grep -c keep.csv) -eq 1"), 0); // nothing half-written beside it
}

TEST_F(CsvExport, AForcedFlushWritesEveryImageAndNamesItsEmptyCells)
{
    clearLog();
    logger->subscribe(&collectLog, LogLevel::LLCONFIG);
    auto fill = [](CsvDataStorage& csv) {
        csv.write(header("a", "rawimage", "a.jpg"));
        csv.write(header("a", "T1", "1"));
        csv.write(header("a", "metricscaleparameter", "50"));
        csv.write(header("a", "T2", "2"));
        csv.write(header("b", "rawimage", "b.jpg"));
        csv.write(header("b", "T1", "3"));
        // c: its analysis failed, only the image is there.
        csv.write(header("c", "rawimage", "c.jpg"));
    };
    {
        // Complete rows only: b and c are left out, and counted.
        CsvDataStorage csv(logger.get(), nullptr, {});
        csv.connect("complete.csv", true, false);
        fill(csv);
        csv.flush(false, false);
        EXPECT_EQ(xaltest::readFile("complete.csv"), "source_id,T1,metricscaleparameter,T2,\r\na,1,50,2,\r\n");
        EXPECT_EQ(countLog("2 incomplete row(s) left out of (complete.csv)"), 1);
        EXPECT_EQ(csv.getSummary().rows, 1);
        EXPECT_EQ(csv.getSummary().emptyCells, 0);
        EXPECT_EQ(csv.getSummary().rowsWithoutScale, 0);
    }
    clearLog();
    {
        // Every image, with empty cells where values are missing; each such row is logged with
        // the titles of its empty columns. An empty scale is not a missing value: the row's values
        // are in pixels.
        CsvDataStorage csv(logger.get(), nullptr, {{"T2", "Length"}});
        csv.connect("every.csv", true, false);
        fill(csv);
        csv.flush(false, true);
        EXPECT_EQ(xaltest::readFile("every.csv"),
                  "source_id,T1,metricscaleparameter,Length,\r\na,1,50,2,\r\nb,3,,,\r\nc,,,,\r\n");
        EXPECT_EQ(countLog("Row (a)"), 0);
        EXPECT_EQ(countLog("Row (b) of (every.csv) has 2 empty cell(s): metricscaleparameter, Length"), 1);
        EXPECT_EQ(countLog("Row (c) of (every.csv) has 3 empty cell(s): T1, metricscaleparameter, Length"), 1);
        EXPECT_EQ(countLog("left out"), 0);
        Storage::CsvTableSummary summary = csv.getSummary();
        EXPECT_EQ(summary.rows, 3);
        EXPECT_EQ(summary.emptyCells, 3);
        EXPECT_EQ(summary.rowsWithoutScale, 2);

        // A row written with no value at all counts as written: a later flush adds nothing.
        csv.flush(false, false);
        EXPECT_EQ(csv.getSummary().rows, 3);
        EXPECT_EQ(countLog("left out"), 0);
    }
    logger->unsubscribe(&collectLog);
}
