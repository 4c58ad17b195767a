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

#include <QGraphicsPixmapItem>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <cmath>

#include "datagraphicsview.h"
#include "graphicsscenedata.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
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

    // "Apply to Current" of the scale panel on the image: `pixels` pixels over `centimetres`.
    void applyScale(const std::string& raw, int pixels, double centimetres = 1.0)
    {
        datas->getPageDatasWidget()->handleDataSelected(raw);
        TransformFrame* frame = datas->getPageIndividualData()->getTransformFrame();
        frame->transformList()->setCurrentIndex(frame->transformList()->findData(QString("transform_setscale")));
        p.session()->getConfiguration().setParameter<int>("transform_setscale", "metric_scale", pixels);
        p.session()->getConfiguration().setParameter<double>("transform_setscale", "reference_length", centimetres);
        frame->handleApply2This();
        QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(p.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
    }

    // "Apply to Current" of the crop panel on the image: the rectangle in pixels of the photograph.
    void applyCrop(const std::string& raw, int left, int top, int width, int height)
    {
        datas->getPageDatasWidget()->handleDataSelected(raw);
        TransformFrame* frame = datas->getPageIndividualData()->getTransformFrame();
        frame->transformList()->setCurrentIndex(frame->transformList()->findData(QString("transform_manual_cropping")));
        auto& conf = p.session()->getConfiguration();
        conf.setParameter<int>("transform_manual_cropping", "cropping_left", left);
        conf.setParameter<int>("transform_manual_cropping", "cropping_top", top);
        conf.setParameter<int>("transform_manual_cropping", "cropping_width", width);
        conf.setParameter<int>("transform_manual_cropping", "cropping_height", height);
        frame->handleApply2This();
        QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(p.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
    }

    // The tile of the image on the data page.
    PageDatasNS::GraphicsSceneData* tile(size_t image)
    {
        PageDatasNS::GraphicsSceneGroup* group =
            datas->getPageDatasWidget()->layoutManager()->getGroup("samples");
        return group ? group->getData(raws[image]) : nullptr;
    }

    // The photograph's file of the image.
    QString file(size_t image) const
    {
        return QString::fromStdString(p.project()->getDataFamilyId(raws[image]));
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

    // The outputs page's row of the image, its value of the type shown; -1 when it has none.
    int row(const char* type, size_t image)
    {
        PageOutputsWidget* w = outputs->getPageOutputsWidget();
        w->handleProjectLoaded();
        w->selectTypeName(type);
        const QString name = QFileInfo(QString::fromStdString(p.project()->getDataFamilyId(raws[image]))).fileName();
        QTableWidget* table = w->valueTable();
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0) && table->item(r, 0)->text().endsWith("/" + name))
                return r;
        return -1;
    }

    // The outputs page's cell of the image for the type, as shown.
    QString shown(const char* type, size_t image)
    {
        const int r = row(type, image);
        if (r < 0)
            return QStringLiteral("(no row)");
        QTableWidgetItem* cell = outputs->getPageOutputsWidget()->valueTable()->item(r, 1);
        return cell ? cell->text() : QString();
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

    // What the user reads of a value is its number at ten significant digits, in the value table
    // and the export alike, whatever text of it the project keeps: scales of 1000 px over 3 cm
    // and 2500 px over 7.3 cm make values whose exact texts run to 16 or 17 digits. Texts such as
    // "8.999999999999998" read 9, an infinite value "inf", and a value that does not exist stays
    // an empty cell with its reason.
    void valuesAreShownWithTenSignificantDigits()
    {
        ScaleFixture f;
        QVERIFY(f.open());
        const char* const types[] = {"networkarea", "totalrootlength", "averagerootdiameter", "solidity"};
        for (const char* type : types)
            f.p.session()->selectFeature(type);
        f.applyScale(f.raws[0], 1000, 3.0);
        f.applyScale(f.raws[1], 2500, 7.3);
        f.computeOnAll();
        f.p.session()->waitForProjectSaves();

        Orvex::Kernel::OxProject* project = f.p.project();
        const auto header = [&](const char* type, size_t image) {
            const std::string id = project->getProperDataFromFamily(project->getDataFamilyId(f.raws[image]), type,
                                                                    Orvex::dr_prod);
            return id.empty() ? nullptr : project->getHeader(id, false);
        };
        const auto tenDigits = [](const std::string& text) {
            char out[64];
            std::snprintf(out, sizeof out, "%.10g", std::strtod(text.c_str(), nullptr));
            return QString::fromLatin1(out);
        };
        const auto title = [&](const char* type) { return f.p.session()->getFeatureTreeNode(type)->screenName; };
        // Every value, in the table (with its unit) and in the export; how many of the texts kept
        // are longer than what is shown.
        const auto checkAll = [&]() {
            int longer = 0;
            for (size_t image = 0; image < 3; ++image) {
                const QMap<QString, QString> row = f.exported(image);
                for (const char* type : types) {
                    const std::shared_ptr<Orvex::XalDataHeader> h = header(type, image);
                    if (!h)
                        return -1;
                    const std::string kept = h->getProperty<std::string>("value");
                    const QString shown = kept == "nan" ? QString() : tenDigits(kept);
                    const QString cell = f.shown(type, image);
                    if (cell.section(QLatin1Char(' '), 0, 0) != shown || row.value(title(type)) != shown) {
                        qWarning("%s of image %d: kept %s, shown %s, exported %s", type, int(image), kept.c_str(),
                                 qPrintable(cell), qPrintable(row.value(title(type))));
                        return -1;
                    }
                    longer += QString::fromStdString(kept) != shown ? 1 : 0;
                }
            }
            return longer;
        };
        const int longer = checkAll();
        QVERIFY(longer >= 0);
        qInfo("%d of %d values are kept with more digits than shown", longer, int(3 * std::size(types)));
        QVERIFY(longer > 0);
        // The scales themselves: in the export and on the single view.
        QCOMPARE(f.exported(0).value("metricscaleparameter"), QString("333.3333333"));
        QCOMPARE(f.exported(1).value("metricscaleparameter"), QString("342.4657534"));
        QCOMPARE(f.exported(2).value("metricscaleparameter"), QString());
        f.datas->getPageDatasWidget()->handleDataSelected(f.raws[0]);
        QTRY_COMPARE(f.datas->getPageIndividualData()->scaleAndCropLabel()->text(),
                     QString("Scale: 333.3333333 px/cm; crop: whole image"));
        f.datas->getPageDatasWidget()->handleDataSelected(f.raws[1]);
        QTRY_COMPARE(f.datas->getPageIndividualData()->scaleAndCropLabel()->text(),
                     QString("Scale: 342.4657534 px/cm; crop: whole image"));

        // Texts as a project keeps them, whatever way led to them.
        struct Kept {
            const char* type;
            size_t image;
            const char* text;
            const char* cell;     // in the table
            const char* exported; // in the export
        } const kept[] = {
            {"averagerootdiameter", 2, "8.999999999999998", "9 px", "9"},
            {"networkarea", 0, "0.7013250000000001", "0.701325 cm^2", "0.701325"},
            {"averagerootdiameter", 1, "1.0000000000000001e-07", "1e-07 cm", "1e-07"},
            {"totalrootlength", 1, "inf", "inf cm", "inf"},
            {"totalrootlength", 2, "10000000", "10000000 px", "10000000"},
            {"solidity", 2, "nan", "", ""},
        };
        for (const Kept& k : kept) {
            const std::shared_ptr<Orvex::XalDataHeader> h = header(k.type, k.image);
            QVERIFY(h);
            h->properties["value"] = k.text;
            if (k.text == std::string("nan"))
                h->properties[std::string(Orvex::kHistoryMessagesPrefix) + Orvex::kNoValueMessage] = "No root found here";
        }
        for (const Kept& k : kept) {
            QCOMPARE(f.shown(k.type, k.image), QString(k.cell));
            QCOMPARE(f.exported(k.image).value(title(k.type)), QString(k.exported));
        }
        const int noValueRow = f.row("solidity", 2);
        QVERIFY(noValueRow >= 0);
        QTableWidgetItem* noValue = f.outputs->getPageOutputsWidget()->valueTable()->item(noValueRow, 1);
        QVERIFY(noValue);
        QCOMPARE(noValue->toolTip(), QString("No value: No root found here"));
        QVERIFY(checkAll() >= 0);
    }

    // Values in centimetres go with the crop and the mask they were made from, as values in
    // pixels do: a crop applied after a run, and a run that makes the mask again for one trait.
    void scaledValuesGoWithTheCropAndMaskTheyWereMadeFrom()
    {
        ScaleFixture f;
        QVERIFY(f.open());
        for (const char* feature : {"networkarea", "totalrootlength", "convexarea"})
            f.p.session()->selectFeature(feature);
        f.applyScale(f.raws[0], 100);
        f.applyScale(f.raws[1], 100);
        f.computeOnAll();
        const QString whole = f.shown("networkarea", 0);
        QVERIFY2(whole.endsWith(" cm^2"), qPrintable(whole));
        const QString length1 = f.shown("totalrootlength", 1);
        QVERIFY2(length1.endsWith(" cm"), qPrintable(length1));
        qInfo("image 0 before the crop: %s, %s, %s", qPrintable(whole), qPrintable(f.shown("totalrootlength", 0)),
              qPrintable(f.shown("convexarea", 0)));

        // A crop on the first image: the whole image's values go (they stayed).
        f.applyCrop(f.raws[0], 100, 150, 400, 500);
        for (const char* type : {"networkarea", "totalrootlength", "convexarea"})
            QVERIFY2(f.shown(type, 0).isEmpty(), qPrintable(QString("%1: %2").arg(type, f.shown(type, 0))));
        const QString areaTitle = f.p.session()->getFeatureTreeNode("networkarea")->screenName;
        const QMap<QString, QString> cropped = f.exported(0);
        QVERIFY2(cropped.isEmpty() || cropped.value(areaTitle).isEmpty(), qPrintable(QStringList(cropped.values()).join(",")));
        f.computeOnAll();
        const QString part = f.shown("networkarea", 0);
        QVERIFY2(part.endsWith(" cm^2") && shownNumber(part) < shownNumber(whole), qPrintable(part));
        qInfo("image 0 after the crop and a run: %s, %s, %s", qPrintable(part), qPrintable(f.shown("totalrootlength", 0)),
              qPrintable(f.shown("convexarea", 0)));

        // The mask made again with other parameters, for the network area only: the length that
        // was measured on the first mask goes.
        f.p.session()->getConfiguration().setParameter<int>("root_segmentation", "min_particle_size", 150);
        f.p.session()->getConfiguration().setParameter<double>("root_segmentation", "faint_level", 0);
        f.p.session()->deselectFeature("totalrootlength");
        f.p.session()->deselectFeature("convexarea");
        f.computeOnAll();
        QVERIFY(f.shown("networkarea", 1).endsWith(" cm^2"));
        QVERIFY2(f.shown("totalrootlength", 1).isEmpty(), qPrintable(f.shown("totalrootlength", 1))); // was length1
        QVERIFY(f.shown("convexarea", 1).endsWith(" cm^2")); // measured on the new mask with the area
    }

    // A crop set on the previewed image on the data page: both previews are made again, of the
    // cropped image.
    void previewFollowsACropOfItsImage()
    {
        ScaleFixture f;
        QVERIFY(f.open());
        f.p.session()->selectFeature("totalrootlength");
        PageParametersWidget page(f.p.session());
        page.resize(900, 700);
        page.show();
        auto* output = page.findChild<QComboBox*>("outputCombo");
        output->setCurrentIndex(output->findData(QString("skeletonimage")));
        auto shownSize = [&](const char* view) {
            DataGraphicsView* v = page.findChild<DataGraphicsView*>(view);
            return v && v->getPixmapItem() ? v->getPixmapItem()->pixmap().size() : QSize();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!shownSize("outputView").isEmpty(), kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.p.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        QCOMPARE(page.getPreviewFamilyId(), f.p.project()->getDataFamilyId(f.raws[0]));
        const QSize whole = shownSize("outputView");
        const std::string after = page.getOutputResultId();

        f.applyCrop(f.raws[0], 100, 150, 400, 500);
        QTRY_VERIFY_WITH_TIMEOUT(!page.getInputResultId().empty() && page.getOutputResultId() != after &&
                                     !page.getOutputResultId().empty(),
                                 kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(shownSize("outputView"), QSize(400, 500), kRunTimeoutMs); // was whole
        QTRY_COMPARE_WITH_TIMEOUT(shownSize("inputView"), QSize(400, 500), kRunTimeoutMs);
        QVERIFY(!f.p.project()->copyHeader(page.getInputResultId()).isArchived());
        QVERIFY(!f.p.project()->copyHeader(page.getOutputResultId()).isArchived());
        qInfo("preview before the crop %dx%d, after it 400x500", whole.width(), whole.height());
    }

    // A photograph copied over an imported one, and one deleted: the import of the folder (and
    // the opening of the project) notices them.
    void photographsChangedOnDiskAreNoticed()
    {
        ScaleFixture f;
        QVERIFY(f.open());
        f.datas->resize(1200, 800);
        f.datas->show();
        f.p.session()->selectFeature("networkarea");
        f.applyScale(f.raws[0], 100);
        f.applyScale(f.raws[1], 100);
        f.computeOnAll();
        const QString area0 = f.shown("networkarea", 0);
        const QString area1 = f.shown("networkarea", 1);
        const QString area2 = f.shown("networkarea", 2);
        QVERIFY(shownNumber(area0) > 0 && area0 != area1);
        QTRY_VERIFY_WITH_TIMEOUT(f.tile(0) && f.tile(0)->hasThumbnail() && f.tile(1) && f.tile(1)->hasThumbnail() &&
                                     f.tile(2) && f.tile(2)->hasThumbnail(),
                                 30000);
        const QImage oldPicture = f.tile(0)->getPixmap().toImage();
        const QImage otherPicture = f.tile(1)->getPixmap().toImage();
        QVERIFY(oldPicture != otherPicture);
        const std::string cache0 = ThumbnailComputationThread::cacheFilePath(f.p.project()->getConnectionString(), f.raws[0])
                                       .toStdString();
        QVERIFY(QFile::exists(QString::fromStdString(cache0)));

        // The second photograph copied over the first; the third deleted; the folder imported again.
        QVERIFY(QFile::remove(f.file(0)) && QFile::copy(f.file(1), f.file(0)));
        QVERIFY(QFile::remove(f.file(2)));
        f.p.s.dialogs->answerPaths({f.p.folder.file("samples")});
        f.p.session()->handleUploadFolders();
        QTRY_VERIFY_WITH_TIMEOUT(!f.p.session()->isImporting(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(f.p.s.dialogs->count("information"), 1, 30000);
        const QString told = f.p.s.dialogs->last("information")->text;
        // Named with its sequence, as plates often hold the same file names.
        QVERIFY2(told.contains("samples/" + QFileInfo(f.file(0)).fileName()) && !told.contains(QFileInfo(f.file(1)).fileName()) &&
                     !told.contains(QFileInfo(f.file(2)).fileName()),
                 qPrintable(told));
        qInfo("told: %s", qPrintable(told));
        QCOMPARE(f.shown("networkarea", 0), QString()); // was the old photograph's
        // What the user set on it stays.
        QVERIFY(!f.p.project()->getProperDataFromFamily(f.file(0).toStdString(), "metricscaleparameter", Orvex::dr_prod).empty());
        QCOMPARE(f.shown("networkarea", 1), area1);
        QCOMPARE(f.shown("networkarea", 2), area2); // kept: the file may come back
        f.datas->getPageDatasWidget()->handleProjectLoaded();
        QTRY_VERIFY_WITH_TIMEOUT(f.tile(0) && f.tile(0)->hasThumbnail() &&
                                     f.tile(0)->getPixmap().toImage() == otherPicture,
                                 30000); // was oldPicture
        QTRY_VERIFY_WITH_TIMEOUT(f.tile(2) && f.tile(2)->isUnreadable(), 30000);

        // The next run measures the new photograph.
        f.computeOnAll();
        QCOMPARE(f.shown("networkarea", 0), area1);
        qInfo("network area of image 0: %s before, empty after the import, %s after the run", qPrintable(area0),
              qPrintable(f.shown("networkarea", 0)));

        // Changed again while the project is closed: noticed when it opens.
        QVERIFY(f.p.session()->getRuntime()->saveChanges());
        QTRY_VERIFY(QFile::exists(QString::fromStdString(cache0)));
        const QImage keptThumbnail(QString::fromStdString(cache0));
        cv::Mat photo = cv::imread(f.file(1).toStdString(), cv::IMREAD_COLOR);
        cv::flip(photo, photo, 1);
        photo(cv::Rect(0, 0, photo.cols / 2, photo.rows)).setTo(cv::Scalar(255, 255, 255));
        QVERIFY(cv::imwrite(f.file(0).toStdString(), photo));
        const QString folder = f.p.folder.file("project");
        f.p.session()->handleLoadProject(XalExternalRef{folder, folder});
        f.p.session()->waitForProjectOpening();
        QVERIFY(f.p.project());
        // The photographs are compared on the upload thread: the box comes when that is done.
        QTRY_COMPARE_WITH_TIMEOUT(f.p.s.dialogs->count("information"), 2, 30000);
        QVERIFY2(f.p.s.dialogs->last("information")->text.contains(QFileInfo(f.file(0)).fileName()),
                 qPrintable(f.p.s.dialogs->last("information")->text));
        QCOMPARE(f.shown("networkarea", 0), QString());
        QCOMPARE(f.shown("networkarea", 1), area1);
        // The thumbnail kept of the photograph as it was is gone (the pages may have made a new one).
        QVERIFY(!QFile::exists(QString::fromStdString(cache0)) || QImage(QString::fromStdString(cache0)) != keptThumbnail);
    }

    // The photographs' times move (touch, a restore from an archive in whole seconds, a copy) and
    // their bytes do not: the project reopens with every result. The same size with other bytes
    // drops them and tells; so does a moved time where no digest was recorded (a project of an
    // older version), which cannot be proven unchanged.
    void photographWithTheSameBytesKeepsItsResults()
    {
        ScaleFixture f;
        QVERIFY(f.open());
        f.p.session()->selectFeature("networkarea");
        f.computeOnAll();
        Orvex::Kernel::OxProject* project = f.p.project();
        const QString folder = f.p.folder.file("project");
        auto area = [&](size_t image) {
            return f.p.project()->getProperDataFromFamily(f.file(image).toStdString(), "networkarea", Orvex::dr_prod);
        };
        std::vector<std::string> before;
        for (size_t i = 0; i < 3; ++i)
            before.push_back(area(i));
        QVERIFY(!before[0].empty() && !before[1].empty() && !before[2].empty());
        QVERIFY(!project->copyHeader(f.raws[0]).getProperty<std::string>("file_digest").empty());
        auto setTime = [&](size_t image, time_t seconds) {
            const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, f.file(image).toLocal8Bit().constData(), times, 0), 0);
        };
        auto reopen = [&] {
            QVERIFY(f.p.session()->getRuntime()->saveChanges());
            const int boxes = f.p.s.dialogs->count("information");
            f.p.session()->handleLoadProject(XalExternalRef{folder, folder});
            f.p.session()->waitForProjectOpening();
            QVERIFY(f.p.project());
            // The window goes on while the photographs are compared: nothing told yet.
            QCOMPARE(f.p.s.dialogs->count("information"), boxes);
            QTRY_VERIFY_WITH_TIMEOUT(!f.p.session()->isCheckingFiles(), 30000);
            QTest::qWait(100); // its report is queued
        };

        // Whole seconds, as an archive restores them; and touch.
        setTime(0, 1500000000);
        setTime(1, ::time(nullptr));
        reopen();
        QTRY_VERIFY_WITH_TIMEOUT(f.p.project()->copyHeader(f.raws[0]).getProperty<std::string>("file_modified") ==
                                     "1500000000.000000000",
                                 30000);
        QCOMPARE(f.p.s.dialogs->count("information"), 0); // no box
        for (size_t i = 0; i < 3; ++i)
            QCOMPARE(area(i), before[i]); // were dropped
        qInfo("touched: network areas kept (%s)", qPrintable(f.shown("networkarea", 0)));

        // Other bytes, the same size: dropped, and told.
        {
            QFile photo(f.file(0));
            QVERIFY(photo.open(QIODevice::ReadWrite));
            const qint64 size = photo.size();
            QVERIFY(photo.seek(size / 2));
            QByteArray middle = photo.read(64);
            for (char& c : middle)
                c = static_cast<char>(~c);
            QVERIFY(photo.seek(size / 2));
            QCOMPARE(photo.write(middle), qint64(64));
            photo.close();
            QCOMPARE(QFileInfo(f.file(0)).size(), size);
        }
        setTime(0, 1500000000); // the time it had
        setTime(0, 1500000001);
        reopen();
        QTRY_COMPARE_WITH_TIMEOUT(f.p.s.dialogs->count("information"), 1, 30000);
        QVERIFY2(f.p.s.dialogs->last("information")->text.contains("samples/" + QFileInfo(f.file(0)).fileName()),
                 qPrintable(f.p.s.dialogs->last("information")->text));
        QVERIFY(area(0).empty());
        QCOMPARE(area(1), before[1]);

        // A project saved before digests were recorded: a moved time cannot be proven harmless.
        {
            std::shared_ptr<Orvex::XalDataHeader> header = f.p.project()->getHeader(f.raws[2], false);
            header->properties.erase("file_digest");
            header->setModified(true);
        }
        reopen(); // records the digest, drops nothing: the time did not move
        QTRY_VERIFY_WITH_TIMEOUT(!f.p.project()->copyHeader(f.raws[2]).getProperty<std::string>("file_digest").empty(),
                                 30000);
        QCOMPARE(area(2), before[2]);
        {
            std::shared_ptr<Orvex::XalDataHeader> header = f.p.project()->getHeader(f.raws[2], false);
            header->properties.erase("file_digest");
            header->setModified(true);
        }
        setTime(2, 1500000000);
        reopen();
        QTRY_COMPARE_WITH_TIMEOUT(f.p.s.dialogs->count("information"), 2, 30000);
        QVERIFY(area(2).empty());
        QCOMPARE(area(1), before[1]);
    }

    // A photograph replaced on disk under the previewed image and the single item on show: the
    // preview is made again from the new photograph, and the single-item view shows it.
    void previewAndSingleItemFollowAReplacedPhotograph()
    {
        ScaleFixture f;
        QVERIFY(f.open());
        f.p.session()->selectFeature("totalrootlength");
        PageParametersWidget page(f.p.session());
        page.resize(900, 700);
        page.show();
        auto picture = [&](const char* view) {
            DataGraphicsView* v = page.findChild<DataGraphicsView*>(view);
            return v && v->getPixmapItem() ? v->getPixmapItem()->pixmap().toImage() : QImage();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!picture("inputView").isNull() && !picture("outputView").isNull(), kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.p.session()->getRuntime()->getCoreJobsRunning(), 0, kRunTimeoutMs);
        QCOMPARE(page.getPreviewFamilyId(), f.file(0).toStdString());
        const QImage oldBefore = picture("inputView");
        const QImage oldAfter = picture("outputView");

        // The single item: the photograph of the previewed image.
        f.datas->resize(1200, 800);
        f.datas->show();
        f.datas->getPageDatasWidget()->handleDataSelected(f.raws[0]);
        PageIndividualData* single = f.datas->getPageIndividualData();
        auto singlePicture = [&] {
            DataGraphicsView* v = single->getView();
            return v && v->getPixmapItem() ? v->getPixmapItem()->pixmap().toImage() : QImage();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!singlePicture().isNull(), 30000);
        QCOMPARE(single->getCurrentDataId(), f.raws[0]);
        const QImage oldPhotograph = singlePicture();

        // Another photograph copied over it; its folder imported again.
        QVERIFY(QFile::remove(f.file(0)) && QFile::copy(f.file(1), f.file(0)));
        f.p.s.dialogs->answerPaths({f.p.folder.file("samples")});
        f.p.session()->handleUploadFolders();
        QTRY_COMPARE_WITH_TIMEOUT(f.p.s.dialogs->count("information"), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!picture("inputView").isNull() && picture("inputView") != oldBefore &&
                                     !picture("outputView").isNull() && picture("outputView") != oldAfter,
                                 60000); // were the old photograph's
        QCOMPARE(picture("inputView").size(), QImageReader(f.file(1)).size());
        QTRY_VERIFY_WITH_TIMEOUT(!singlePicture().isNull() && singlePicture() != oldPhotograph, 30000);
        QCOMPARE(singlePicture().size(), QImageReader(f.file(1)).size());
        qInfo("preview before %dx%d, after the replacement %dx%d", oldBefore.width(), oldBefore.height(),
              picture("inputView").width(), picture("inputView").height());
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
