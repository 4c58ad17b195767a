// What the pages show, preview and export is made from the images and settings of now: a scale
// corrected after a run, a scale set on values in pixels, previews after parameter edits on
// another image or a restore of the defaults, and photographs imported again through a linked
// folder or a path with "..".

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <cmath>

#include "datagraphicsview.h"
#include "pagedatas.h"
#include "pageexport.h"
#include "pageindividualdata.h"
#include "pageoutputs.h"
#include "pageparameterswidget.h"
#include "pagerunreportwidget.h"
#include "pagestestutil.h"
#include "simpledeferredimageprovider.h"
#include "thumbnailcomputationthread.h"
#include "transformframe.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"

using namespace pagestest;
using PageDatasNS::PageDatas;
using PageDatasNS::PageOutputs;
using PageDatasNS::PageOutputsWidget;
using PageParametersNS::PageParametersWidget;
using PageRunReportNS::PageRunReportWidget;

namespace {

// The number at the start of a shown value ("3.25 cm^2" gives 3.25); NaN for an empty cell.
double shownNumber(const QString& text)
{
    bool ok = false;
    const double value = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? value : std::nan("");
}

bool near(double a, double b)
{
    // Shown values have a few decimals.
    return std::fabs(a - b) <= 5e-4 * std::max(std::fabs(a), std::fabs(b));
}

struct ScaleFixture
{
    SampleProject p;
    std::unique_ptr<PageDatas> datas;
    std::unique_ptr<PageRunReportWidget> run;
    std::unique_ptr<PageOutputs> outputs;
    std::unique_ptr<PageExport> exporter;
    std::vector<std::string> raws; // raw image ids, in family order

    bool open()
    {
        // Large enough that every photograph shows roots.
        if (!p.open({}, 0.4))
            return false;
        datas = std::make_unique<PageDatas>(p.session(), nullptr);
        datas->getPageDatasWidget()->setTypeNameCriteria("rawimage");
        datas->getPageDatasWidget()->handleProjectLoaded();
        run = std::make_unique<PageRunReportWidget>(p.session());
        outputs = std::make_unique<PageOutputs>(p.session(), nullptr);
        exporter = std::make_unique<PageExport>(p.session());
        exporter->handleProjectLoaded();
        for (const std::string& family : p.project()->getSourceIds())
            raws.push_back(p.project()->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod));
        return raws.size() == 3;
    }
    ~ScaleFixture()
    {
        exporter.reset();
        outputs.reset();
        run.reset();
        datas.reset();
    }

    // "Apply to Current" of the scale panel on the image: `pixels` pixels per centimetre.
    void applyScale(const std::string& raw, int pixels)
    {
        datas->getPageDatasWidget()->handleDataSelected(raw);
        TransformFrame* frame = datas->getPageIndividualData()->getTransformFrame();
        frame->transformList()->setCurrentIndex(frame->transformList()->findData(QString("transform_setscale")));
        p.session()->getConfiguration().setParameter<int>("transform_setscale", "metric_scale", pixels);
        p.session()->getConfiguration().setParameter<double>("transform_setscale", "reference_length", 1.0);
        frame->handleApply2This();
        QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(p.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
    }

    // "Compute on all images" of the run page, to its end.
    void computeOnAll()
    {
        // The session reports busy only when it changes, and the reports of a step before (a scale
        // applied) may still be on their way: a run that starts while they are is one busy spell
        // with the step, not a busy/ready pair of its own. So the run's end is its jobs done, and
        // the monitor's next polls (every 250 ms) having reported the session idle.
        QTRY_VERIFY_WITH_TIMEOUT(!p.session()->isBusy(), kRunTimeoutMs);
        run->findChild<QPushButton*>("runAllButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(p.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        QTest::qWait(600);
        QTRY_VERIFY_WITH_TIMEOUT(!p.session()->isBusy(), kRunTimeoutMs);
    }

    // The outputs page's cell of the image for the type, as shown.
    QString shown(const char* type, size_t image)
    {
        PageOutputsWidget* w = outputs->getPageOutputsWidget();
        w->handleProjectLoaded();
        w->selectTypeName(type);
        const QString name = QFileInfo(QString::fromStdString(p.project()->getDataFamilyId(raws[image]))).fileName();
        QTableWidget* table = w->valueTable();
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0) && table->item(r, 0)->text().endsWith("/" + name))
                return table->item(r, 1) ? table->item(r, 1)->text() : QString();
        return QStringLiteral("(no row)");
    }

    // The exported table's cells of the image by column title (empty when its row is not written).
    QMap<QString, QString> exported(size_t image)
    {
        exporter->findChild<QLineEdit*>("fileField")->setText(p.folder.file("table.csv"));
        exporter->handleExport();
        const QList<QStringList> table = readTable(exporter->getExportFile());
        QMap<QString, QString> cells;
        if (table.isEmpty())
            return cells;
        const QString name = QFileInfo(QString::fromStdString(p.project()->getDataFamilyId(raws[image]))).fileName();
        for (int r = 1; r < table.size(); ++r) {
            if (!table[r].first().endsWith(name))
                continue;
            for (int c = 0; c < table.first().size(); ++c)
                cells[table.first()[c]] = c < table[r].size() ? table[r][c] : QString();
        }
        return cells;
    }
};

struct PreviewFixture : ParametersPage
{
    bool open()
    {
        if (!ParametersPage::open({}, {"totalrootlength"}))
            return false;
        page->show();
        auto* output = page->findChild<QComboBox*>("outputCombo");
        output->setCurrentIndex(output->findData(QString("skeletonimage")));
        return true;
    }
    XalAlgorithmParameterInfo* parameter(const char* algorithm, const char* id) const
    {
        for (XalAlgorithmParameterInfo* info : p.session()->getAlgorithmTreeNode(algorithm)->parameters)
            if (info->id == id)
                return info;
        return nullptr;
    }
    void edit(const char* algorithm, const char* id, const QString& value)
    {
        parameter(algorithm, id)->handleValueChanged(value);
        p.session()->getConfiguration().setParameter<std::string>(algorithm, id, value.toStdString());
    }
    // Waits for the skeleton preview of the page's family made after `before`; the id.
    std::string skeletonAfter(const std::string& before)
    {
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!page->getOutputResultId().empty() && page->getOutputResultId() != before,
                                     kRunTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(p.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        }();
        return page->getOutputResultId();
    }
    // A parameter of the segmentation that made the mask the skeleton preview was made from.
    std::string maskParameter(const std::string& skeleton, const char* key)
    {
        std::shared_ptr<Orvex::XalDataHeader> header = project()->getHeader(skeleton, false);
        const std::string mask = header ? header->getProperty<std::string>("history:inputs:rootmaskimage") : "";
        header = project()->getHeader(mask, false);
        return header ? header->getProperty<std::string>(std::string("history:parameters:") + key) : "";
    }
    std::string rawOf(size_t index)
    {
        auto families = project()->getSourceIds();
        return project()->getProperDataFromFamily(*std::next(families.begin(), long(index)), "rawimage", Orvex::dr_prod);
    }
};

} // namespace

class PagesCurrentValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>(); }

    // A scale corrected after a run takes the values scaled with it along (until the next run
    // computes them with the new one); a scale set on values in pixels is not exported beside
    // them.
    void valuesGoWithTheScaleTheyWereScaledWith()
    {
        ScaleFixture f;
        QVERIFY(f.open());
        f.p.session()->selectFeature("networkarea");
        f.p.session()->selectFeature("totalrootlength");
        f.applyScale(f.raws[0], 100);
        f.computeOnAll();
        const double area100 = shownNumber(f.shown("networkarea", 0));
        const double length100 = shownNumber(f.shown("totalrootlength", 0));
        QVERIFY2(f.shown("networkarea", 0).endsWith(" cm^2"), qPrintable(f.shown("networkarea", 0)));
        QVERIFY(area100 > 0 && length100 > 0);
        QCOMPARE(f.exported(0).value("metricscaleparameter"), QString("100"));
        const QString pixels = f.shown("networkarea", 1);
        QVERIFY2(pixels.endsWith(" px^2") && shownNumber(pixels) > 0, qPrintable(pixels));

        // Corrected to 50 px/cm on the first image, and a scale set on the second (in pixels).
        f.applyScale(f.raws[0], 50);
        f.applyScale(f.raws[1], 50);
        QCOMPARE(f.shown("networkarea", 0), QString()); // was still 100 px/cm's
        QCOMPARE(f.shown("totalrootlength", 0), QString());
        const QMap<QString, QString> first = f.exported(0);
        QVERIFY2(first.isEmpty() || first.value(f.p.session()->getFeatureTreeNode("networkarea")->screenName).isEmpty(),
                 qPrintable(QStringList(first.values()).join(",")));
        // The second image's values stay in pixels, and its row shows no scale beside them.
        QCOMPARE(f.shown("networkarea", 1), pixels);
        const QMap<QString, QString> second = f.exported(1);
        QVERIFY(!second.isEmpty());
        QCOMPARE(second.value(f.p.session()->getFeatureTreeNode("networkarea")->screenName) + " px^2", pixels);
        QCOMPARE(second.value("metricscaleparameter"), QString());

        // The next run computes them with the new scales.
        f.computeOnAll();
        QVERIFY2(near(shownNumber(f.shown("networkarea", 0)), 4 * area100), qPrintable(f.shown("networkarea", 0)));
        QVERIFY2(near(shownNumber(f.shown("totalrootlength", 0)), 2 * length100),
                 qPrintable(f.shown("totalrootlength", 0)));
        QVERIFY(f.shown("networkarea", 1).endsWith(" cm^2"));
        QVERIFY(near(shownNumber(f.shown("networkarea", 1)), shownNumber(pixels) / 2500));
        QCOMPARE(f.exported(0).value("metricscaleparameter"), QString("50"));
        QCOMPARE(f.exported(1).value("metricscaleparameter"), QString("50"));
    }

    // Edits made while another image is previewed, and a restore of the defaults: the preview
    // shows what a run with the settings of now gives.
    void previewsAreMadeWithTheParametersOfNow()
    {
        PreviewFixture f;
        QVERIFY(f.open());
        const std::string firstSkeleton = f.skeletonAfter(std::string());
        QCOMPARE(f.maskParameter(firstSkeleton, "min_particle_size"), std::string("300"));

        // Image 2 previewed, two segmentation parameters edited, then image 1 clicked.
        f.page->handlePreviewDataChanged(QString::fromStdString(f.rawOf(1)), Qt::LeftButton);
        const std::string second = f.skeletonAfter(firstSkeleton);
        f.edit("root_segmentation", "min_particle_size", "1500");
        f.edit("root_segmentation", "faint_level", "0");
        f.page->handleParameterChanged("root_segmentation", "faint_level");
        const std::string edited = f.skeletonAfter(second);
        f.page->handlePreviewDataChanged(QString::fromStdString(f.rawOf(0)), Qt::LeftButton);
        const std::string back = f.skeletonAfter(edited);
        QCOMPARE(f.maskParameter(back, "min_particle_size"), std::string("1500")); // was 300
        QCOMPARE(f.maskParameter(back, "faint_level"), std::string("0"));          // was 1.5

        // "Restore defaults" with the skeleton's step chosen: the mask under the skeleton is the
        // defaults' again.
        f.page->findChild<QTableWidget*>("stepsTable")->setCurrentCell(1, 0);
        QCOMPARE(f.page->getPreviewOutputType(), std::string("skeletonimage"));
        QTRY_COMPARE_WITH_TIMEOUT(f.p.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        QComboBox* actions = f.page->findChild<QComboBox*>("actionCombo");
        actions->setCurrentIndex(1);
        QCOMPARE(f.page->getPreviewOutputType(), std::string("skeletonimage"));
        const std::string restored = f.skeletonAfter(back);
        QCOMPARE(f.maskParameter(restored, "min_particle_size"), std::string("300"));
        QCOMPARE(f.maskParameter(restored, "faint_level"), std::string("1.5"));
    }

    // The same photographs again, through a linked folder or a path with "..": nothing new.
    void photographsAreKnownByTheFileTheyResolveTo()
    {
        SampleProject p;
        QVERIFY(p.open());
        QVERIFY(QFile::link(p.folder.file("samples"), p.folder.file("linked")));
        const QStringList again{p.folder.file("linked"), p.folder.file("samples/../samples"),
                                p.folder.file("./samples"), p.folder.file("linked/../linked/")};
        for (const QString& folder : again) {
            p.s.dialogs->answerPaths({folder});
            p.session()->handleUploadFolders();
        }
        // Each import finds nothing new (before, only "./samples" did).
        QTRY_COMPARE_WITH_TIMEOUT(logged("No new data found"), int(again.size()), 30000);
        QCOMPARE(p.project()->getSourceIds().size(), size_t(3)); // was 12

        // A photograph linked under another name is the same photograph too.
        QVERIFY(QFile::link(p.folder.file("samples/B_osr_0091.jpg"), p.folder.file("alias.jpg")));
        p.s.dialogs->answerPaths({p.folder.file("alias.jpg")});
        p.session()->handleUploadImages();
        QTRY_COMPARE_WITH_TIMEOUT(logged("No new data found"), int(again.size()) + 1, 30000);
        QCOMPARE(p.project()->getSourceIds().size(), size_t(3));
    }
};

QTEST_MAIN(PagesCurrentValuesTest)
#include "pages_currentvalues_test.moc"
