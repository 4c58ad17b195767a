// Folders of photographs as the user meets them: two experiments, each with the plates "plate1"
// and "plate2", some photographs of one file name in both. Every image of a folder is named with
// the same folder part on every page, in every note and box and as its export folder; a group of
// one plate name names the folders it spans, in its tree row and its tiles' heading. And a scale
// or crop applied to images that have it already keeps them and their values, and the note counts
// what changed.

#include <QComboBox>
#include <QDirIterator>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>

#include <map>
#include <set>
#include <vector>

#include "graphicsscenedata.h"
#include "graphicsscenedataeventfilter.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "oxpconfiguration.h"
#include "pagedatas.h"
#include "pageexport.h"
#include "pageindividualdata.h"
#include "pageoutputs.h"
#include "pagestestutil.h"
#include "transformframe.h"

using namespace pagestest;

namespace {

struct Photo
{
    const char* folder;
    const char* name;
};

// The tree below "tree/": exp1/plate1 holds B_osr_0091 as exp2/plate1 does, and B_osr_0095 that no
// other plate1 holds.
const Photo kTree[] = {
    {"exp1/plate1", "B_osr_0091.jpg"}, {"exp1/plate1", "B_osr_0095.jpg"}, {"exp1/plate2", "B_osr_0095.jpg"},
    {"exp1/plate2", "B_osr_0101.jpg"}, {"exp2/plate1", "B_osr_0091.jpg"}, {"exp2/plate1", "B_osr_0101.jpg"},
    {"exp2/plate2", "B_osr_0091.jpg"}, {"exp2/plate2", "B_osr_0095.jpg"}, {"exp2/plate2", "B_osr_0101.jpg"},
};
constexpr size_t kPhotos = sizeof kTree / sizeof kTree[0];

struct TreeProject
{
    SampleProject p;
    std::map<std::string, QString> labelOf; // family -> "exp1/plate1/B_osr_0091.jpg"

    // The project over reduced copies of the sample photographs laid out as kTree, imported at once.
    bool open()
    {
        if (!p.open({}, 0.2, false))
            return false;
        for (const Photo& photo : kTree) {
            const QString original = sourcePath("runtime/samples/" + QString(photo.name));
            cv::Mat image = cv::imread(original.toStdString(), cv::IMREAD_COLOR);
            cv::Mat small;
            cv::resize(image, small, cv::Size(), 0.2, 0.2, cv::INTER_AREA);
            QDir(p.folder.path()).mkpath("tree/" + QString(photo.folder));
            if (!cv::imwrite(path(photo).toStdString(), small))
                return false;
        }
        if (!runtime()->uploadImages({p.folder.file("tree").toStdString()}))
            return false;
        const QDir tree(p.folder.file("tree"));
        for (const std::string& family : project()->getSourceIds())
            labelOf[family] = tree.relativeFilePath(QDir::cleanPath(QString::fromStdString(family)));
        return labelOf.size() == kPhotos;
    }

    QString path(const Photo& photo) const { return p.folder.file("tree/" + QString(photo.folder) + "/" + photo.name); }
    std::string family(const QString& label) const
    {
        for (const auto& [family, l] : labelOf)
            if (l == label)
                return family;
        return std::string();
    }
    std::string raw(const QString& label) const
    {
        return project()->getProperDataFromFamily(family(label), "rawimage", Orvex::dr_prod);
    }
    std::string value(const std::string& family, const char* type) const
    {
        return project()->getProperDataFromFamily(family, type, Orvex::dr_prod);
    }
    QString labelOfData(const std::string& id) const
    {
        const auto label = labelOf.find(project()->getDataFamilyId(id));
        return label == labelOf.end() ? QString() : label->second;
    }

    // Runs the chosen features (and those chosen before) on every image with the run page's
    // action, to its end: the status line says it computed every image.
    void run(const std::vector<const char*>& features, const char* everyImageHas)
    {
        for (const char* feature : features)
            session()->selectFeature(feature);
        QSignalSpy status(session(), &XalSession::statusMessage);
        session()->handleRunStopComputation();
        const QString done = QString("Computed %1 images in ").arg(kPhotos);
        QTRY_VERIFY_WITH_TIMEOUT(runtime()->getCoreJobsRunning() == 0 && !session()->isBusy() && [&] {
            for (const QList<QVariant>& told : status)
                if (told.at(0).toString().startsWith(done))
                    return true;
            return false;
        }(), kRunTimeoutMs);
        for (const auto& image : labelOf)
            QVERIFY2(!value(image.first, everyImageHas).empty(), qPrintable(image.second));
    }

    XalSession* session() const { return p.session(); }
    Orvex::XalRuntime* runtime() const { return session()->getRuntime(); }
    Orvex::Kernel::OxProject* project() const { return p.project(); }
};

// The data page over the raw images, with its single-item page and the transform panel.
struct PanelOnDataPage
{
    TreeProject& tree;
    PageDatasNS::PageDatas page;
    QSignalSpy status;

    explicit PanelOnDataPage(TreeProject& t)
        : tree(t), page(t.session(), nullptr), status(t.session(), &XalSession::statusMessage)
    {
        overview()->setTypeNameCriteria("rawimage");
        overview()->handleProjectLoaded();
    }
    PageDatasNS::PageDatasWidget* overview() const { return page.getPageDatasWidget(); }
    TransformFrame* frame() const { return page.getPageIndividualData()->getTransformFrame(); }

    // Opens the image, sets the transform's parameters in the panel and presses the button; the
    // note the panel gives once every image of the apply is computed.
    QString apply(const QString& image, const char* transform, const std::map<const char*, int>& parameters,
                  QPushButton* (TransformFrame::*button)() const)
    {
        overview()->handleDataSelected(tree.raw(image));
        frame()->transformList()->setCurrentIndex(frame()->transformList()->findData(QString(transform)));
        for (const auto& [name, value] : parameters)
            tree.session()->getConfiguration().setParameter<int>(transform, name, value);
        status.clear();
        (frame()->*button)()->click();
        QString note;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(tree.runtime()->getCoreJobsRunning() == 0 && [&] {
                for (const QList<QVariant>& told : status) {
                    const QString text = told.at(0).toString();
                    if (text.startsWith("Scale ") || text.startsWith("Crop "))
                        note = text;
                }
                return !note.isEmpty();
            }(), kRunTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(frame()->isEnabled(), kRunTimeoutMs);
        }();
        return note;
    }
};

} // namespace

class PagesFoldersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>(); }

    void everyImageOfAFolderIsNamedByThatFolderEverywhere()
    {
        TreeProject t;
        QVERIFY(t.open());
        t.run({"networkarea", "rootmaskimage"}, "rootmaskimage");
        QSet<QString> expected;
        for (const auto& image : t.labelOf)
            expected << image.second;

        // The Output page: the table's rows, and the tool tips of an image trait's tiles.
        PageDatasNS::PageOutputs outputs(t.session(), nullptr);
        PageDatasNS::PageOutputsWidget* out = outputs.getPageOutputsWidget();
        out->handleProjectLoaded();
        out->selectTypeName("networkarea");
        QSet<QString> rows;
        for (int r = 0; r < out->valueTable()->rowCount(); ++r)
            rows << out->valueTable()->item(r, 0)->text();
        QCOMPARE(rows, expected);
        out->selectTypeName("rootmaskimage");
        const PageDatasNS::GraphicsSceneGroup* masks = out->layoutManager()->getGroup("rootmaskimage");
        QVERIFY(masks);
        QCOMPARE(masks->getTiles().size(), kPhotos);
        for (const PageDatasNS::GraphicsSceneData* tile : masks->getTiles()) {
            QVERIFY(tile->getImageItem());
            QCOMPARE(tile->getImageItem()->toolTip(), t.labelOfData(tile->getDataId()));
        }

        // The Data page: a group per plate name, each naming the folders it spans; its rows and its
        // tiles name each image by its own folder.
        PanelOnDataPage panel(t);
        QTreeWidget* dataTree = panel.overview()->dataTree();
        QStringList groups;
        QSet<QString> treeRows;
        for (int g = 0; g < dataTree->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = dataTree->topLevelItem(g);
            groups << group->text(0);
            const std::string groupId = group->data(0, Qt::UserRole).toString().toStdString();
            for (int c = 0; c < group->childCount(); ++c) {
                const std::string id = group->child(c)->data(0, Qt::UserRole + 1).toString().toStdString();
                QCOMPARE(group->child(c)->text(0), t.labelOfData(id));
                treeRows << group->child(c)->text(0);
                const PageDatasNS::GraphicsSceneData* tile =
                    panel.overview()->layoutManager()->getGroup(groupId)->getData(id);
                QVERIFY(tile && tile->getImageItem());
                QCOMPARE(tile->getImageItem()->toolTip(), t.labelOfData(id));
            }
        }
        QCOMPARE(groups, QStringList({"plate1 (2 folders: exp1/plate1, exp2/plate1)",
                                      "plate2 (2 folders: exp1/plate2, exp2/plate2)"}));
        QCOMPARE(treeRows, expected);
        // Each group's tiles are headed as its row reads, also while a search narrows the folders
        // it spans; the row's tool tip holds the same whole.
        const auto headingsFollowRows = [&](const QStringList& rows) {
            QStringList read;
            for (int g = 0; g < dataTree->topLevelItemCount(); ++g) {
                QTreeWidgetItem* group = dataTree->topLevelItem(g);
                read << group->text(0);
                const PageDatasNS::GraphicsSceneGroup* tiles =
                    panel.overview()->layoutManager()->getGroup(group->data(0, Qt::UserRole).toString().toStdString());
                QVERIFY(tiles && tiles->getTitleItem());
                QCOMPARE(tiles->getTitleItem()->toPlainText(), group->text(0));
                QCOMPARE(group->toolTip(0), group->text(0));
                for (int c = 0; c < group->childCount(); ++c)
                    QCOMPARE(group->child(c)->toolTip(0), group->child(c)->text(0));
            }
            QCOMPARE(read, rows);
        };
        headingsFollowRows(groups);
        panel.overview()->searchLine()->setText("exp1/");
        headingsFollowRows({"plate1", "plate2"});
        panel.overview()->handleClearSearch();
        headingsFollowRows(groups);

        // The export: one folder of copies per folder of photographs, each holding the copies of
        // that folder's photographs and no other.
        PageExport exporter(t.session());
        exporter.handleProjectLoaded();
        exporter.getItem("all")->setCheckState(0, Qt::Checked);
        exporter.handleExport();
        const QString into = exporter.getExportFolder();
        std::map<QString, int> copiesOf; // image label (as the copy's folder and name tell) -> copies
        QDirIterator copies(into, QDir::Files, QDirIterator::Subdirectories);
        while (copies.hasNext()) {
            const QString relative = QDir(into).relativeFilePath(copies.next());
            ++copiesOf[relative.left(relative.indexOf(".jpg_") + 4)];
        }
        QCOMPARE(int(copiesOf.size()), int(kPhotos));
        for (const auto& [label, count] : copiesOf) {
            QVERIFY2(expected.contains(label), qPrintable(label));
            QCOMPARE(count, 2); // its cropped image and its mask
        }

        // The notes of the transform panel: an image by its label, a group by the folders it reached.
        const struct {
            const char* image;
            const char* transform;
            std::map<const char*, int> parameters;
            QPushButton* (TransformFrame::*button)() const;
            const char* note;
        } applies[] = {
            {"exp1/plate1/B_osr_0095.jpg", "transform_manual_cropping",
             {{"cropping_left", 10}, {"cropping_top", 20}, {"cropping_width", 100}, {"cropping_height", 60}},
             &TransformFrame::applyToCurrentButton,
             "Crop 100 x 60 px at (10, 20) set on exp1/plate1/B_osr_0095.jpg; its values are computed again at "
             "the next run"},
            {"exp2/plate2/B_osr_0101.jpg", "transform_setscale", {{"metric_scale", 305}, {"reference_length", 2}},
             &TransformFrame::applyToGroupButton,
             "Scale 152.5 px/cm set on 5 images of plate2: 2 in exp1/plate2, 3 in exp2/plate2"},
        };
        for (const auto& a : applies)
            QCOMPARE(panel.apply(a.image, a.transform, a.parameters, a.button), QString(a.note));
        for (const auto& [family, label] : t.labelOf)
            QCOMPARE(t.value(family, "metricscaleparameter").empty(), !label.contains("plate2"));

        // The box of a photograph changed on disk names it by its folder too.
        t.p.folder.writeFile("tree/exp1/plate1/B_osr_0095.jpg",
                             t.p.folder.readFile("tree/exp1/plate1/B_osr_0095.jpg") + QByteArray("more"));
        const int boxes = t.p.s.dialogs->count("information");
        t.p.s.dialogs->answerPaths({t.p.folder.file("tree/exp1")});
        t.session()->handleUploadFolders();
        QTRY_COMPARE_WITH_TIMEOUT(t.p.s.dialogs->count("information"), boxes + 1, 30000);
        const QString told = t.p.s.dialogs->last("information")->text;
        QVERIFY2(told.contains("exp1/plate1/B_osr_0095.jpg"), qPrintable(told));
    }

    // A scale or a crop that the images have already is kept, with every value made with it; the
    // note says how many images changed, and whether values went with the change.
    void theSameScaleOrCropAppliedAgainKeepsTheValues()
    {
        TreeProject t;
        QVERIFY(t.open());
        t.run({"networkarea"}, "networkarea");
        PanelOnDataPage panel(t);
        const QString changedImage = "exp2/plate2/B_osr_0095.jpg";
        const QString croppedImage = "exp1/plate1/B_osr_0091.jpg";
        const std::map<const char*, int> crop = {
            {"cropping_left", 10}, {"cropping_top", 20}, {"cropping_width", 100}, {"cropping_height", 60}};
        const struct {
            const char* transform;
            std::map<const char*, int> parameters;
            QPushButton* (TransformFrame::*button)() const;
            QString image;  // opened before the apply
            QString note;
            QString values; // the image whose values go ("" none, "*" every image's)
            bool runAfter;
        } steps[] = {
            {"transform_setscale", {{"metric_scale", 180}, {"reference_length", 1}}, &TransformFrame::applyToAllButton,
             changedImage, "Scale 180 px/cm set on all 9 images", "", true},
            {"transform_setscale", {{"metric_scale", 180}, {"reference_length", 1}}, &TransformFrame::applyToAllButton,
             changedImage, "Scale 180 px/cm: all 9 images had it already; nothing changed", "", false},
            // The same scale along another length.
            {"transform_setscale", {{"metric_scale", 360}, {"reference_length", 2}}, &TransformFrame::applyToAllButton,
             croppedImage, "Scale 180 px/cm: all 9 images had it already; nothing changed", "", false},
            {"transform_setscale", {{"metric_scale", 180}, {"reference_length", 1}},
             &TransformFrame::applyToGroupButton, changedImage,
             "Scale 180 px/cm: all 5 images of plate2 (2 in exp1/plate2, 3 in exp2/plate2) had it already; nothing "
             "changed",
             "", false},
            {"transform_setscale", {{"metric_scale", 200}, {"reference_length", 1}},
             &TransformFrame::applyToCurrentButton, changedImage,
             "Scale 200 px/cm set on " + changedImage + "; its values are computed again at the next run", changedImage,
             false},
            {"transform_setscale", {{"metric_scale", 180}, {"reference_length", 1}}, &TransformFrame::applyToAllButton,
             changedImage, "Scale 180 px/cm set on 1 of 9 images (8 had it already)", "", true},
            {"transform_manual_cropping", crop, &TransformFrame::applyToCurrentButton, croppedImage,
             "Crop 100 x 60 px at (10, 20) set on " + croppedImage + "; its values are computed again at the next run",
             croppedImage, true},
            {"transform_manual_cropping", crop, &TransformFrame::applyToCurrentButton, croppedImage,
             "Crop 100 x 60 px at (10, 20): " + croppedImage + " had it already; nothing changed", "", false},
        };
        for (const auto& step : steps) {
            std::map<std::string, std::string> before;
            for (const auto& image : t.labelOf)
                before[image.first] = t.value(image.first, "networkarea");
            QCOMPARE(panel.apply(step.image, step.transform, step.parameters, step.button), step.note);
            for (const auto& [family, label] : t.labelOf) {
                const std::string now = t.value(family, "networkarea");
                if (label == step.values)
                    QVERIFY2(now.empty(), qPrintable(label));
                else
                    QVERIFY2(now == before[family], qPrintable(label + ": " + step.note));
            }
            if (step.runAfter)
                t.run({}, "networkarea");
        }
        // After the first run with it, every value is one in centimetres made with the one scale.
        for (const auto& image : t.labelOf) {
            const std::shared_ptr<Orvex::XalDataHeader> header =
                t.project()->getHeader(t.value(image.first, "networkarea"), false);
            QVERIFY(header);
            QCOMPARE(QString::fromStdString(header->getProperty<std::string>("history:inputs:metricscaleparameter")),
                     QString::fromStdString(t.value(image.first, "metricscaleparameter")));
        }
    }
};

QTEST_MAIN(PagesFoldersTest)
#include "pages_folders_test.moc"
