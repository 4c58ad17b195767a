// The data page, the single-item page with its transform panel and the outputs page, over a
// started session with the reference plug-ins and a project of generated root-like images in two
// sequences (folders "seqA" with two images and "seqB" with one).

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "datagraphicsview.h"
#include "executionroadmap.h"
#include "fakeimageprovider.h"
#include "graphicsscenedata.h"
#include "graphicsscenedataeventfilter.h"
#include "graphicsscenegroup.h"
#include "graphicsviewlayoutmanager.h"
#include "oxpconfiguration.h"
#include "oxpproject.h"
#include "pagedatas.h"
#include "pageindividualdata.h"
#include "pageoutputs.h"
#include "parameterstreewidget.h"
#include "session/sessiontestutil.h"
#include "transformframe.h"
#include "xalruntime.h"

using namespace xalsessiontest;
using PageDatasNS::PageDatas;
using PageDatasNS::PageDatasWidget;
using PageDatasNS::PageOutputs;
using PageDatasNS::PageOutputsWidget;

namespace {

// A light picture with a dark branching "root", so that the reference plug-ins find something.
void writeRootImage(const QString& path, int shift)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor(235, 230, 220));
    QPainter p(&image);
    p.setPen(QPen(QColor(40, 30, 20), 4));
    p.drawLine(70 + shift, 8, 75 + shift, 112);
    p.drawLine(73 + shift, 50, 120, 80);
    p.end();
    QVERIFY(image.save(path));
}

struct Fixture
{
    SessionTestFolder folder;
    std::unique_ptr<SessionUnderTest> s;
    std::string a1, a2, b1; // raw image ids

    Fixture()
    {
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        s = std::make_unique<SessionUnderTest>();
        QCOMPARE(s->start(), QString("ok"));
        QDir(folder.path()).mkpath("images/seqA");
        QDir(folder.path()).mkpath("images/seqB");
        writeRootImage(folder.file("images/seqA/a1.png"), 0);
        writeRootImage(folder.file("images/seqA/a2.png"), 10);
        writeRootImage(folder.file("images/seqB/b1.png"), -10);
        QVERIFY(runtime()->createProject(folder.file("project").toStdString()));
        QVERIFY(runtime()->uploadImages({folder.file("images").toStdString()}));
        a1 = raw("images/seqA/a1.png");
        a2 = raw("images/seqA/a2.png");
        b1 = raw("images/seqB/b1.png");
        QVERIFY(!a1.empty() && !a2.empty() && !b1.empty());
    }
    ~Fixture() { s.reset(); }

    // The family id (the imported path, as the kernel spells it) that ends with `relative`.
    std::string family(const char* relative) const
    {
        for (const std::string& id : project()->getSourceIds())
            if (QString::fromStdString(id).replace("//", "/").endsWith(QString(relative)))
                return id;
        return std::string();
    }
    std::string raw(const char* relative) const
    {
        return project()->getProperDataFromFamily(family(relative), "rawimage", Orvex::dr_prod);
    }
    XalSession* session() const { return s->session.get(); }
    Orvex::XalRuntime* runtime() const { return session()->getRuntime(); }
    Orvex::Kernel::OxProject* project() const { return session()->getProject(); }

    // Runs a roadmap to its end (every job of the kernel finished).
    std::string run(Orvex::Kernel::OxExecutionRoadMap* roadmap)
    {
        const std::string ticket = session()->computeOutput(roadmap);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(runtime()->getCoreJobsRunning() == 0, 60000); }();
        return ticket;
    }
    void computeTraits(const std::list<std::string>& targets)
    {
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(session()->createRoadmap());
        roadmap->setScopeAll();
        roadmap->compute(targets, {});
        run(roadmap.get());
    }
    void setCrop(const std::string& rawId, QRect r)
    {
        Orvex::OxConfiguration& conf = session()->getConfiguration();
        conf.setParameter<int>("transform_manual_cropping", "cropping_left", r.x());
        conf.setParameter<int>("transform_manual_cropping", "cropping_top", r.y());
        conf.setParameter<int>("transform_manual_cropping", "cropping_width", r.width());
        conf.setParameter<int>("transform_manual_cropping", "cropping_height", r.height());
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(session()->createRoadmap());
        roadmap->setScopeData(rawId);
        roadmap->transformData("transform_manual_cropping", rawId, true);
        run(roadmap.get());
    }
    void setScale(const std::string& rawId, int pixels)
    {
        session()->getConfiguration().setParameter<int>("transform_setscale", "metric_scale", pixels);
        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> roadmap(session()->createRoadmap());
        roadmap->setScopeData(rawId);
        roadmap->transformData("transform_setscale", rawId, true);
        run(roadmap.get());
    }
};

QStringList topRows(QTreeWidget* tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << tree->topLevelItem(i)->text(0) + "(" + QString::number(tree->topLevelItem(i)->childCount()) + ")";
    return rows;
}

QStringList tileGroups(PageDatasNS::GraphicsViewLayoutManager* manager)
{
    QStringList groups;
    for (const std::string& id : manager->getGroups())
        groups << QString::fromStdString(id) + "(" + QString::number(manager->getGroup(id)->getDataIds().size()) + ")";
    return groups;
}

int transformIndex(TransformFrame* frame, const char* id)
{
    return frame->transformList()->findData(QString(id));
}

// The tile of a data id on the data page, or null.
PageDatasNS::GraphicsSceneData* tileOf(PageDatasWidget* w, const std::string& group, const std::string& id)
{
    PageDatasNS::GraphicsSceneGroup* g = w->layoutManager()->getGroup(group);
    return g ? g->getData(id) : nullptr;
}

// The data page with the raw images of the project loaded as tiles; its widget.
PageDatasWidget* showRawImages(PageDatas& page)
{
    PageDatasWidget* w = page.getPageDatasWidget();
    w->setTypeNameCriteria("rawimage");
    w->handleProjectLoaded();
    return w;
}

// The user types into the search line, one key at a time, then clears it with the clear button.
void searchRoundTrip(PageDatasWidget* w, const QString& text)
{
    for (int i = 1; i <= text.size(); ++i)
        w->searchLine()->setText(text.left(i));
    w->handleClearSearch();
}

// Records what the item views it styles draw: for each row's text, what of it is shown in the
// room the row has.
class ShownTextStyle : public QProxyStyle
{
public:
    mutable QMap<QString, QString> shown;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_ItemViewItem)
            if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
                const int margin = pixelMetric(PM_FocusFrameHMargin, option, widget) + 1;
                const QRect room = subElementRect(SE_ItemViewItemText, item, widget).adjusted(margin, 0, -margin, 0);
                shown[item->index.data().toString()] =
                    item->fontMetrics.elidedText(item->text, item->textElideMode, room.width());
            }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// The data page shown with the raw images of the project as tiles, its tree drawn through `style`.
struct ShownDataTree {
    ShownTextStyle style; // outlives the page
    PageDatas page;
    PageDatasWidget* widget;
    QTreeWidget* tree;

    explicit ShownDataTree(XalSession* session)
        : page(session, nullptr), widget(showRawImages(page)), tree(widget->dataTree())
    {
        tree->setStyle(&style);
        page.resize(1300, 700);
        page.show();
    }
};

} // namespace

class DataPagesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }

    void dataPageGroupsBySequenceAndSearches()
    {
        Fixture f;
        PageDatas page(f.session(), nullptr);
        PageDatasWidget* w = page.getPageDatasWidget();
        w->setTypeNameCriteria("rawimage");
        QVERIFY(f.session()->getThumbnailProvider() == nullptr);
        w->handleProjectLoaded();
        QVERIFY(w->layoutManager());
        QVERIFY(f.session()->getThumbnailProvider() == w->layoutManager()->getThumbnailsProvider());
        QCOMPARE(topRows(w->dataTree()), QStringList({"seqA(2)", "seqB(1)"}));
        QCOMPARE(tileGroups(w->layoutManager()), QStringList({"seqA(2)", "seqB(1)"}));
        // A row (and a tile's tool tip) names the image by its folder and file name.
        QCOMPARE(w->dataTree()->topLevelItem(0)->child(1)->text(0), QString("seqA/a2.png"));
        QCOMPARE(tileOf(w, "seqA", f.a2)->getImageItem()->toolTip(), QString("seqA/a2.png"));
        QCOMPARE(w->dataTree()->topLevelItem(0)->child(1)->data(0, Qt::UserRole + 1).toString(), QString::fromStdString(f.a2));

        // Every keystroke filters; groups left empty go, tiles of the other group go with them.
        w->searchLine()->setText("a2.png");
        QCOMPARE(topRows(w->dataTree()), QStringList({"seqA(1)"}));
        QCOMPARE(tileGroups(w->layoutManager()), QStringList({"seqA(1)"}));
        w->searchLine()->setText("no such image");
        QCOMPARE(w->dataTree()->topLevelItemCount(), 0);
        QVERIFY(w->layoutManager()->getGroups().empty());
        QVERIFY(f.session()->getCurrentGroup().ids.empty());
        w->handleClearSearch();
        QCOMPARE(topRows(w->dataTree()), QStringList({"seqA(2)", "seqB(1)"}));
        QCOMPARE(tileGroups(w->layoutManager()), QStringList({"seqA(2)", "seqB(1)"}));

        // A refresh for the same project keeps the manager (and the shared provider).
        auto* manager = w->layoutManager();
        w->handleProjectLoaded();
        QCOMPARE(w->layoutManager(), manager);
    }

    // Photographs of one plate name in two experiments whose folder names differ only at their
    // ends: in a pane narrower than the rows, every image's row still shows its file name and the
    // folder that tells it apart, each row and group row holds its whole text in its tool tip, and
    // the pane widens to show the rows whole.
    void longFolderNamesStayToldApart()
    {
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        const QString a = "drought_experiment_2024_spring_greenhouse_A/plate1";
        const QString b = "drought_experiment_2024_spring_greenhouse_B/plate1";
        const QStringList images = {a + "/B_osr_0091.png", a + "/B_osr_0095.png", b + "/B_osr_0091.png"};
        for (int i = 0; i < images.size(); ++i) {
            QDir(folder.path()).mkpath("images/" + images[i].section('/', 0, 1));
            writeRootImage(folder.file("images/" + images[i]), 10 * i);
        }
        Orvex::XalRuntime* runtime = s.session->getRuntime();
        QVERIFY(runtime->createProject(folder.file("project").toStdString()));
        QVERIFY(runtime->uploadImages({folder.file("images").toStdString()}));

        ShownDataTree view(s.session.get());
        QVERIFY(QTest::qWaitForWindowExposed(&view.page));
        ShownTextStyle& style = view.style;
        PageDatasWidget* w = view.widget;
        QTreeWidget* tree = view.tree;
        const QString group = "plate1 (2 folders: " + a + ", " + b + ")";
        QCOMPARE(topRows(tree), QStringList({group + "(3)"}));
        QTreeWidgetItem* groupRow = tree->topLevelItem(0);
        QCOMPARE(groupRow->toolTip(0), group);

        const auto shownRows = [&] {
            style.shown.clear();
            tree->viewport()->grab();
            QCOMPARE(style.shown.size(), 4);
        };
        shownRows();
        // The group's row keeps its name and the end of each folder it spans.
        QVERIFY2(style.shown[group].startsWith("plate1 (2 folders: ") && style.shown[group].contains("_A/plate1, ")
                     && style.shown[group].endsWith("_B/plate1)"),
                 qPrintable(style.shown[group]));
        QSet<QString> rows;
        for (int r = 0; r < groupRow->childCount(); ++r) {
            const QString text = groupRow->child(r)->text(0);
            QCOMPARE(groupRow->child(r)->toolTip(0), text);
            QVERIFY2(style.shown[text] != text, qPrintable(text)); // the pane is narrower than the row
            const QString tail = text.mid(text.indexOf("greenhouse_")); // "greenhouse_A/plate1/B_osr_0091.png"
            QVERIFY2(style.shown[text].endsWith(tail), qPrintable(style.shown[text]));
            rows << style.shown[text];
        }
        QCOMPARE(rows.size(), 3); // no two rows read the same

        // The user widens the tree's pane at the tiles' expense: the rows show whole.
        QSplitter* panes = w->findChild<QSplitter*>();
        QVERIFY(panes && panes->isAncestorOf(tree) && panes->isAncestorOf(w->tileView()));
        QVERIFY(!panes->widget(0)->isAncestorOf(w->tileView()));
        panes->setSizes({800, 300});
        QTRY_VERIFY(tree->width() > 700);
        shownRows();
        for (int r = 0; r < groupRow->childCount(); ++r)
            QCOMPARE(style.shown[groupRow->child(r)->text(0)], groupRow->child(r)->text(0));
        QCOMPARE(style.shown[group], group);
        tree->setStyle(nullptr);
    }

    // Plates of one name in three and in two experiments, with long folder names that differ in
    // the middle: at any width of the tree's pane, with and without its scroll bar, a group's row
    // names every folder it spans, or as many as fit and how many more; never fewer in silence.
    void groupRowsNameEveryFolderAtAnyWidth()
    {
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        const QString spring = "drought_experiment_2024_spring_greenhouse_";
        const QStringList plate1 = {spring + "A/plate1", spring + "B/plate1", "drought_experiment_2024_summer_field_C/plate1"};
        const QStringList plate2 = {spring + "A/plate2", spring + "B/plate2"};
        QStringList plate3, plate3Letters; // eight greenhouses, D to K
        for (char letter = 'D'; letter <= 'K'; ++letter) {
            plate3 << "drought_experiment_2024_autumn_greenhouse_" + QString(QChar(letter)) + "/plate3";
            plate3Letters << QString(QChar(letter));
        }
        int shift = 0;
        for (const QString& dir : plate1 + plate2 + plate3) {
            QDir(folder.path()).mkpath("images/" + dir);
            for (int i = 1; i <= (dir.endsWith("plate3") ? 1 : 4); ++i)
                writeRootImage(folder.file(QString("images/%1/B_osr_%2.png").arg(dir).arg(90 + i, 4, 10, QChar('0'))),
                               (shift++ % 5) * 8 - 16);
        }
        Orvex::XalRuntime* runtime = s.session->getRuntime();
        QVERIFY(runtime->createProject(folder.file("project").toStdString()));
        QVERIFY(runtime->uploadImages({folder.file("images").toStdString()}));

        ShownDataTree view(s.session.get());
        QVERIFY(QTest::qWaitForWindowExposed(&view.page));
        PageDatas& page = view.page;
        ShownTextStyle& style = view.style;
        PageDatasWidget* w = view.widget;
        QTreeWidget* tree = view.tree;
        const auto whole = [](const QString& group, const QStringList& folders) {
            return group + " (" + QString::number(folders.size()) + " folders: " + folders.join(", ") + ")";
        };
        QCOMPARE(topRows(tree), QStringList({whole("plate1", plate1) + "(12)", whole("plate2", plate2) + "(8)",
                                              whole("plate3", plate3) + "(8)"}));
        QSplitter* panes = w->findChild<QSplitter*>();
        QVERIFY(panes);

        // What a group's row shows, as drawn; empty when it names fewer folders than it has and
        // does not say so. Each folder is told by its greenhouse's letter.
        const auto told = [&](int row, const QString& group, const QStringList& letters) -> QString {
            QTreeWidgetItem* item = tree->topLevelItem(row);
            tree->scrollToItem(item);
            style.shown.clear();
            tree->viewport()->grab();
            const QString shown = style.shown.value(item->text(0));
            const QString count = QString::number(letters.size());
            if (shown == group + " (" + count + " folders)")
                return shown; // too narrow for any folder: the count alone
            int named = 0;
            for (const QString& letter : letters)
                named += shown.contains(letter) ? 1 : 0;
            const QRegularExpressionMatch more = QRegularExpression(" and (\\d+) more\\)$").match(shown);
            const int rest = more.hasMatch() ? more.captured(1).toInt() : 0;
            const bool good = shown.startsWith(group + " (" + count + " folders: ") && shown.endsWith(")")
                              && named >= 1 && named + rest == letters.size();
            return good ? shown : QString();
        };
        bool counted = false;
        for (const int height : {700, 240}) {
            page.resize(1300, height);
            if (height < 700)
                QTRY_VERIFY(tree->verticalScrollBar()->isVisible());
            else
                QTRY_VERIFY(!tree->verticalScrollBar()->isVisible());
            for (const int width : {180, 230, 280, 330, 400, 480, 560, 700}) {
                panes->setSizes({width, 1300 - width});
                QTRY_VERIFY(qAbs(panes->sizes().at(0) - width) < 10);
                const QString at = QString("at %1 x %2").arg(width).arg(height);
                const QString one = told(0, "plate1", {"A", "B", "C"});
                const QString two = told(1, "plate2", {"A", "B"});
                const QString three = told(2, "plate3", plate3Letters);
                QVERIFY2(!one.isEmpty(), qPrintable(at + ": " + style.shown.value(tree->topLevelItem(0)->text(0))));
                QVERIFY2(!two.isEmpty(), qPrintable(at + ": " + style.shown.value(tree->topLevelItem(1)->text(0))));
                QVERIFY2(!three.isEmpty(), qPrintable(at + ": " + style.shown.value(tree->topLevelItem(2)->text(0))));
                counted = counted || three.contains(" more)");
                // From a third of the page on, the rows name every folder they span (eight from
                // less than half).
                for (const QString& row : {one, two, three})
                    if (width >= (row == three ? 560 : 400))
                        QVERIFY2(!row.contains(" more)") && !row.endsWith("folders)"), qPrintable(at + ": " + row));
            }
        }
        QVERIFY(counted); // eight folders in a narrow pane: some named, and how many more
        tree->setStyle(nullptr);
    }

    void theSharedProviderGoesWithItsManager()
    {
        Fixture f;
        auto page = std::make_unique<PageDatas>(f.session(), nullptr);
        showRawImages(*page);
        IAsyncImageProvider* shared = f.session()->getThumbnailProvider();
        QVERIFY(shared);
        // Another page asks the shared provider for an image and is still waiting when the data
        // page (and its provider) goes: the session no longer serves the gone provider.
        auto item = std::make_unique<PageIndividualData>(f.session(), nullptr, false);
        item->setData(f.a1, false, false);
        page.reset();
        QVERIFY(f.session()->getThumbnailProvider() == nullptr);
        item.reset();
    }

    void searchBeforeAnyProjectIsIgnored()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        PageDatas page(s.session.get(), nullptr);
        page.getPageDatasWidget()->searchLine()->setText("anything");
        QCOMPARE(page.getPageDatasWidget()->dataTree()->topLevelItemCount(), 0);
    }

    void neighboursAndStepping()
    {
        Fixture f;
        PageDatas page(f.session(), nullptr);
        PageDatasWidget* w = showRawImages(page);
        struct Case { std::string id, left, right; };
        const Case cases[] = {{f.a1, "", f.a2}, {f.a2, f.a1, ""}, {f.b1, "", ""}, {"unknown", "", ""}};
        for (const Case& c : cases) {
            QCOMPARE(w->getNextLeft(c.id), c.left);
            QCOMPARE(w->getNextRight(c.id), c.right);
        }

        QSignalSpy selected(w, &PageDatasWidget::dataSelected);
        w->handleDataSelected(f.a1);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(1).toBool(), false);
        QCOMPARE(selected.at(0).at(2).toBool(), true);
        QCOMPARE(page.currentIndex(), 1);
        QCOMPARE(page.getPageIndividualData()->getCurrentDataId(), f.a1);
        QCOMPARE(QString::fromStdString(f.session()->getCurrentGroup().getGroupName()), QString("seqA"));
        QVERIFY(!page.getPageIndividualData()->previousButton()->isEnabled());
        QVERIFY(page.getPageIndividualData()->nextButton()->isEnabled());

        page.handleScrollRight(f.a1);
        QCOMPARE(page.currentIndex(), 1);
        QCOMPARE(page.getPageIndividualData()->getCurrentDataId(), f.a2);
        QVERIFY(page.getPageIndividualData()->previousButton()->isEnabled());
        QVERIFY(!page.getPageIndividualData()->nextButton()->isEnabled());
        page.handleScrollRight(f.a2); // past the end of the group: back to the overview
        QCOMPARE(page.currentIndex(), 0);

        // A double click on a group row opens the empty item with no neighbours.
        w->handleTreeDoubleClick(w->dataTree()->model()->index(0, 0));
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected.at(1).at(0).value<std::string>(), std::string());
        QVERIFY(f.session()->getCurrentGroup().ids.empty());

        // Escape leaves the single-item page with its item.
        QSignalSpy exits(page.getPageIndividualData(), &PageIndividualData::individualViewExit);
        page.getPageIndividualData()->setData(f.b1, false, false);
        QTest::keyClick(page.getPageIndividualData(), Qt::Key_Escape);
        QCOMPARE(exits.count(), 1);
        QCOMPARE(exits.at(0).at(0).value<std::string>(), f.b1);
    }

    void holdingAndReleasing()
    {
        Fixture f;
        PageDatas page(f.session(), nullptr);
        PageDatasWidget* w = showRawImages(page);
        QSignalSpy changed(f.session(), &XalSession::trackedDataChanged);

        w->handleDataHold(f.a1);
        QCOMPARE(changed.count(), 1);
        QVERIFY(f.project()->isTracked(f.a1));
        w->handleDataHold(f.a1); // already held: nothing
        QCOMPARE(changed.count(), 1);
        w->handleRulerTileClicked(QString::fromStdString(f.a1), Qt::MiddleButton);
        QVERIFY(!f.project()->isTracked(f.a1));
        QCOMPARE(changed.count(), 2);
        w->handleDataUnhold(f.b1); // not held: still announced
        QCOMPARE(changed.count(), 3);

        // The single-item page's button holds and releases through the data page.
        PageIndividualData* item = page.getPageIndividualData();
        item->setData(f.a2, true, false);
        QCOMPARE(item->selectButton()->text(), QString("Select"));
        item->selectChange();
        QVERIFY(f.project()->isTracked(f.a2));
        QCOMPARE(item->selectButton()->text(), QString("Deselect"));
        item->selectChange();
        QVERIFY(!f.project()->isTracked(f.a2));
        QCOMPARE(item->selectButton()->text(), QString("Select"));
    }

    // Every picture is answered where the user meets it: a photograph the program cannot read gets
    // the "cannot be read" tile (the reason as its tool tip) and its single-item page tells why;
    // a 16-bit scan gets its thumbnail and its full-size image.
    void picturesThatCannotBeReadAreAnsweredOnTheirTileAndPage()
    {
        Fixture f;
        QDir(f.folder.path()).mkpath("images/seqC");
        cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(220, 230, 235));
        cv::line(picture, cv::Point(70, 8), cv::Point(75, 112), cv::Scalar(20, 30, 40), 4);
        std::vector<uchar> jpeg;
        QVERIFY(cv::imencode(".jpg", picture, jpeg));
        f.folder.writeFile("images/seqC/unread_cut.jpg",
                           QByteArray(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size() / 2)));
        cv::Mat scan;
        picture.convertTo(scan, CV_16U, 257.0);
        QVERIFY(cv::imwrite(f.folder.file("images/seqC/unread_scan16.tif").toStdString(), scan));
        cv::Mat wide(60, 80, CV_32FC1, cv::Scalar(2.0));
        QVERIFY(cv::imwrite(f.folder.file("images/seqC/unread_wide.tif").toStdString(), wide));
        QVERIFY(f.runtime()->uploadImages({f.folder.file("images/seqC").toStdString()}));
        const std::string cut = f.raw("images/seqC/unread_cut.jpg");
        const std::string scan16 = f.raw("images/seqC/unread_scan16.tif");
        const std::string floating = f.raw("images/seqC/unread_wide.tif");
        QVERIFY(!cut.empty() && !scan16.empty() && !floating.empty());

        PageDatas page(f.session(), nullptr);
        page.resize(1200, 800);
        page.show();
        PageDatasWidget* w = showRawImages(page);
        w->searchLine()->setText("unread_");
        QCOMPARE(tileGroups(w->layoutManager()), QStringList({"seqC(3)"}));
        PageDatasNS::GraphicsSceneGroup* group = w->layoutManager()->getGroup("seqC");
        const std::pair<std::string, QString> unreadable[] = {{cut, "seqC/unread_cut.jpg"},
                                                              {floating, "seqC/unread_wide.tif"}};
        for (const auto& [id, label] : unreadable) {
            PageDatasNS::GraphicsSceneData* tile = group->getData(id);
            QVERIFY(tile);
            QTRY_VERIFY(tile->isUnreadable());
            QVERIFY(!tile->hasThumbnail());
            QCOMPARE(tile->getPixmap().toImage(), PageDatasNS::GraphicsSceneData::unreadablePixmap().toImage());
            QVERIFY(tile->getImageItem());
            // The image's label, and below it why it cannot be read.
            QVERIFY2(tile->getImageItem()->toolTip().startsWith(label + "\nImage file ("),
                     qPrintable(tile->getImageItem()->toolTip()));
        }
        QTRY_VERIFY(group->getData(scan16)->hasThumbnail());
        QVERIFY(!group->getData(scan16)->isUnreadable());

        // The single-item page of the cut photograph shows the reading's message, not a picture.
        PageIndividualData* item = page.getPageIndividualData();
        item->setData(scan16, false, true);
        QTRY_VERIFY(item->getView()->getPixmapItem() != nullptr);
        QCOMPARE(item->getView()->getPixmapItem()->pixmap().size(), QSize(160, 120));
        item->setData(cut, true, true);
        const QString message =
            "Image file (" + f.folder.file("images/seqC/unread_cut.jpg") + ") is incomplete: it ends before its image does";
        QTRY_VERIFY2(item->captionLabel()->text().endsWith(message), qPrintable(item->captionLabel()->text()));
        QVERIFY(item->getView()->getPixmapItem() == nullptr);
        item->setData(floating, true, false);
        QTRY_VERIFY2(item->captionLabel()->text().contains("only values from 0 to 1 can be read"),
                     qPrintable(item->captionLabel()->text()));
    }

    void singleItemPageShowsOnlyTheImageAskedForLast()
    {
        Fixture f;
        FakeImageProvider images;
        f.session()->setThumbnailProvider(&images);
        auto item = std::make_unique<PageIndividualData>(f.session(), nullptr, false);
        item->setData(f.a1, false, true);
        item->setData(f.a2, true, false);
        QCOMPARE(images.waiting.size(), size_t(2));
        images.deliver(QString::fromStdString(f.a1), FakeImageProvider::image("a1", QSize(40, 30)));
        QVERIFY(item->getView()->getPixmapItem() == nullptr);
        images.deliver(QString::fromStdString(f.a2), FakeImageProvider::image("a2", QSize(64, 48)));
        QVERIFY(item->getView()->getPixmapItem() != nullptr);
        QCOMPARE(f.session()->getConfiguration().getParameter<int>("%metadata%", "%width%"), 64);
        QCOMPARE(f.session()->getConfiguration().getParameter<int>("%metadata%", "%height%"), 48);
        QVERIFY(item->selectButton() == nullptr);
        item->setData(f.b1, false, false);
        item.reset(); // cancels what it still waits for
        QVERIFY(images.waiting.empty());
    }

    void transformPanelAppliesToCurrentGroupAndAll()
    {
        Fixture f;
        PageDatas page(f.session(), nullptr);
        PageDatasWidget* w = showRawImages(page);
        PageIndividualData* item = page.getPageIndividualData();
        TransformFrame* frame = item->getTransformFrame();
        QVERIFY(frame);
        QCOMPARE(frame->transformList()->itemText(0), QString("None"));
        QVERIFY(!frame->applyToAllButton()->isEnabled());

        // Group: the current group of a1 is seqA; its two families get a scale, seqB none.
        w->handleDataSelected(f.a1);
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_setscale"));
        f.session()->getConfiguration().setParameter<int>("transform_setscale", "metric_scale", 50);
        QVERIFY(frame->applyToGroupButton()->isEnabled());
        QVERIFY(item->getView()->isScaleMode());
        QSignalSpy computed(f.session(), &XalSession::familyComputed);
        // Each apply says on the status line what it set, and on which images, once they are done.
        QSignalSpy status(f.session(), &XalSession::statusMessage);
        const auto told = [&status] { return status.isEmpty() ? QString() : status.last().at(0).toString(); };
        QCOMPARE(item->scaleAndCropLabel()->text(), QString("Scale: none (values in px); crop: whole image"));
        frame->handleApply2Group();
        QVERIFY(!frame->isEnabled());
        QCOMPARE(frame->transformList()->currentIndex(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(f.runtime()->getCoreJobsRunning() == 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(told(), QString("Scale 50 px/cm set on 2 images of seqA"), 30000);
        auto scaleOf = [&](const char* path) {
            return f.project()->getProperDataFromFamily(f.family(path), "metricscaleparameter", Orvex::dr_prod);
        };
        QVERIFY(!scaleOf("images/seqA/a1.png").empty());
        QVERIFY(!scaleOf("images/seqA/a2.png").empty());
        QVERIFY(scaleOf("images/seqB/b1.png").empty());
        // The single-item page shows the image's scale.
        QTRY_COMPARE(item->scaleAndCropLabel()->text(), QString("Scale: 50 px/cm; crop: whole image"));

        // A group naming one family twice runs it once.
        Orvex::Kernel::XalDataGroup twice(std::list<std::string>{f.b1, f.b1});
        twice.setGroupName("twice");
        f.session()->setCurrentGroup(twice);
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_setscale"));
        f.session()->getConfiguration().setParameter<int>("transform_setscale", "metric_scale", 50);
        computed.clear();
        frame->handleApply2Group();
        const std::string ticket = frame->pendingRoadmapId();
        QTRY_VERIFY_WITH_TIMEOUT(f.runtime()->getCoreJobsRunning() == 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(computed.count() >= 1, 30000);
        QTest::qWait(600); // a second report of the same family would arrive within the monitor's period
        int ofTicket = 0;
        for (const auto& args : computed)
            ofTicket += args.at(0).toString().toStdString() == ticket ? 1 : 0;
        QCOMPARE(ofTicket, 1);
        QVERIFY(!scaleOf("images/seqB/b1.png").empty());

        // Current: a cropping rectangle for a2 only; choosing cropping again shows it on the view.
        item->setData(f.a2, true, false);
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_manual_cropping"));
        Orvex::OxConfiguration& conf = f.session()->getConfiguration();
        conf.setParameter<int>("transform_manual_cropping", "cropping_left", 10);
        conf.setParameter<int>("transform_manual_cropping", "cropping_top", 20);
        conf.setParameter<int>("transform_manual_cropping", "cropping_width", 100);
        conf.setParameter<int>("transform_manual_cropping", "cropping_height", 60);
        QVERIFY(item->getView()->isCropMode());
        frame->handleApply2This();
        QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(f.runtime()->getCoreJobsRunning() == 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(told(), QString("Crop 100 x 60 px at (10, 20) set on seqA/a2.png"), 30000);
        QCOMPARE(f.session()->getCroppingRect(f.a2), QRect(10, 20, 100, 60));
        QTRY_COMPARE(item->scaleAndCropLabel()->text(), QString("Scale: 50 px/cm; crop: 100 x 60 px at (10, 20)"));
        QVERIFY(f.session()->getCroppingRect(f.a1).isNull());
        conf.setParameter<int>("transform_manual_cropping", "cropping_left", 0);
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_manual_cropping"));
        QCOMPARE(item->getView()->getCroppingRect(), QRect(10, 20, 100, 60));

        // Parameters move the rectangle quietly; a rectangle drawn on the view writes the parameters.
        QSignalSpy rectSignals(item->getView(), &DataGraphicsView::croppingRectUpdated);
        conf.setParameter<int>("transform_manual_cropping", "cropping_left", 5);
        frame->handleParameterChanged("transform_manual_cropping", "cropping_left");
        QCOMPARE(item->getView()->getCroppingRect(), QRect(5, 20, 100, 60));
        QCOMPARE(rectSignals.count(), 0);
        item->getView()->setFirstCorner(QPointF(30, 40));
        item->getView()->setSecondCorner(QPointF(90, 100));
        item->getView()->updateRect(false);
        QCOMPARE(rectSignals.count(), 1);
        QCOMPARE(conf.getParameter<int>("transform_manual_cropping", "cropping_left"), 30);
        QCOMPARE(conf.getParameter<int>("transform_manual_cropping", "cropping_top"), 40);
        QCOMPARE(conf.getParameter<int>("transform_manual_cropping", "cropping_width"), 60);
        QCOMPARE(conf.getParameter<int>("transform_manual_cropping", "cropping_height"), 60);

        // None clears the tree and leaves the view in hand-drag mode.
        frame->transformList()->setCurrentIndex(0);
        QVERIFY(!item->getView()->isCropMode());
        QVERIFY(!frame->applyToCurrentButton()->isEnabled());

        // All: every family gets a rectangle; a2, which has it already, keeps its own.
        const std::string a2Crop = f.project()->getProperDataFromFamily(f.family("images/seqA/a2.png"), "croppingrect",
                                                                        Orvex::dr_prod);
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_manual_cropping"));
        frame->handleApply2All();
        QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(f.runtime()->getCoreJobsRunning() == 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(told(), QString("Crop 100 x 60 px at (10, 20) set on 2 of 3 images (1 had it already)"),
                                  30000);
        QCOMPARE(f.project()->getProperDataFromFamily(f.family("images/seqA/a2.png"), "croppingrect", Orvex::dr_prod),
                 a2Crop);
        QVERIFY(!f.session()->getCroppingRect(f.b1).isNull());
    }

    // The cropping sliders take the size of each image shown: a rectangle drawn on a larger image
    // than the first is stored as drawn and stays where it was drawn.
    void aDrawnCropFollowsTheImageShown()
    {
        Fixture f;
        FakeImageProvider images;
        f.session()->setThumbnailProvider(&images);
        PageIndividualData item(f.session(), nullptr, true);
        TransformFrame* frame = item.getTransformFrame();
        DataGraphicsView* view = item.getView();
        item.setData(f.a1, false, true);
        images.deliver(QString::fromStdString(f.a1), FakeImageProvider::image("a1", QSize(160, 120)));
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_manual_cropping"));
        QVERIFY(view->isCropMode());

        item.setData(f.a2, true, false); // "Next"
        images.deliver(QString::fromStdString(f.a2), FakeImageProvider::image("a2", QSize(800, 600)));
        ParametersTreeWidget* tree = frame->parameterTree();
        auto slider = [&](int row) { return qobject_cast<QSlider*>(tree->itemWidget(tree->topLevelItem(row), 2)); };
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            const QString name = tree->topLevelItem(row)->text(0);
            QCOMPARE(slider(row)->maximum(), name.startsWith("Top") || name.startsWith("Height") ? 600 : 800);
        }
        view->setFirstCorner(QPointF(300, 200));
        view->setSecondCorner(QPointF(700, 500));
        view->updateRect(false);
        const Orvex::OxConfiguration& conf = f.session()->getConfiguration();
        QCOMPARE(conf.getParameter<int>("transform_manual_cropping", "cropping_left"), 300);
        QCOMPARE(conf.getParameter<int>("transform_manual_cropping", "cropping_top"), 200);
        QCOMPARE(conf.getParameter<int>("transform_manual_cropping", "cropping_width"), 400);
        QCOMPARE(conf.getParameter<int>("transform_manual_cropping", "cropping_height"), 300);
        QCOMPARE(view->getCroppingRect(), QRect(300, 200, 400, 300));
        f.session()->setThumbnailProvider(nullptr);
    }

    // The metric-scale panel shows the image's stored scale (or none), never a line left from an
    // earlier drawing, and the line follows the length typed.
    void theScalePanelShowsTheImagesScale()
    {
        Fixture f;
        f.setScale(f.a1, 100); // 100 pixels per centimetre
        FakeImageProvider images;
        f.session()->setThumbnailProvider(&images);
        PageIndividualData item(f.session(), nullptr, true);
        TransformFrame* frame = item.getTransformFrame();
        DataGraphicsView* view = item.getView();
        Orvex::OxConfiguration& conf = f.session()->getConfiguration();
        auto stored = [&] { return conf.getParameter<std::string>("transform_setscale", "metric_scale"); };

        // A line drawn earlier, on another image.
        item.setData(f.b1, false, true);
        images.deliver(QString::fromStdString(f.b1), FakeImageProvider::image("b1", QSize(800, 600)));
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_setscale"));
        QVERIFY(view->isScaleMode());
        view->setFirstCorner(QPointF(10, 300));
        view->setSecondCorner(QPointF(700, 300));
        view->updateRect(false);
        QCOMPARE(stored(), std::string("690"));
        frame->transformList()->setCurrentIndex(0);

        item.setData(f.a1, false, true);
        images.deliver(QString::fromStdString(f.a1), FakeImageProvider::image("a1", QSize(800, 600)));
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_setscale"));
        ParametersTreeWidget* tree = frame->parameterTree();
        QTreeWidgetItem* pixels = nullptr;
        for (int row = 0; row < tree->topLevelItemCount(); ++row)
            if (tree->topLevelItem(row)->text(0) == "Line length (pixels)")
                pixels = tree->topLevelItem(row);
        QVERIFY(pixels);
        QCOMPARE(stored(), std::string("100"));
        QCOMPARE(pixels->text(1), QString("100"));
        QCOMPARE(qobject_cast<QSlider*>(tree->itemWidget(pixels, 2))->value(), 100);
        QVERIFY(view->hasOverlay());
        QCOMPARE(view->getCroppingRect().width(), 100);
        QCOMPARE(view->getCroppingRect().height(), 0);

        // Typed: the line keeps its start and takes the length.
        const QPoint start = view->getCroppingRect().topLeft();
        QSignalSpy rectSignals(view, &DataGraphicsView::croppingRectUpdated);
        pixels->setData(1, Qt::EditRole, "250");
        QCOMPARE(stored(), std::string("250"));
        QCOMPARE(view->getCroppingRect(), QRect(start, QSize(250, 0)));
        QCOMPARE(rectSignals.count(), 0);

        // "Next" to an image without a stored scale, the panel open: the default, no line; and
        // back: the stored scale again.
        item.setData(f.a2, true, false);
        images.deliver(QString::fromStdString(f.a2), FakeImageProvider::image("a2", QSize(800, 600)));
        QCOMPARE(stored(), std::string("0"));
        QVERIFY(!view->hasOverlay());
        item.setData(f.a1, false, true);
        QCOMPARE(stored(), std::string("100"));
        QVERIFY(view->hasOverlay());
        frame->transformList()->setCurrentIndex(0);
        item.setData(f.a2, true, false);
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_setscale"));
        QCOMPARE(stored(), std::string("0"));
        QVERIFY(!view->hasOverlay());

        // Applied with no line, to any scope: a box says what to do and nothing starts.
        f.session()->setCurrentGroup(Orvex::Kernel::XalDataGroup(std::list<std::string>{f.a1, f.a2}));
        for (QPushButton* apply : {frame->applyToCurrentButton(), frame->applyToGroupButton(), frame->applyToAllButton()}) {
            const std::string ticket = frame->pendingRoadmapId();
            const int warnings = f.s->dialogs->count("warning");
            apply->click();
            QCOMPARE(f.s->dialogs->count("warning"), warnings + 1);
            QCOMPARE(f.s->dialogs->last("warning")->title, QString("Set metric scale"));
            QCOMPARE(f.s->dialogs->last("warning")->text,
                     QString("Draw a line along a known length, or type its length in pixels, before applying the scale."));
            QCOMPARE(frame->pendingRoadmapId(), ticket);
            QVERIFY(frame->isEnabled());
            QCOMPARE(frame->currentTransformId(), std::string("transform_setscale"));
        }
        QVERIFY(f.project()->getProperDataFromFamily(f.family("images/seqA/a2.png"), "metricscaleparameter",
                                                     Orvex::dr_prod).empty());
        f.session()->setThumbnailProvider(nullptr);
    }

    // "Metric rescaling" applied to an image has nothing to rescale: a box says why (and whether
    // the image has a scale), the status line says that nothing was rescaled, and nothing starts.
    void rescalingAnImageSaysWhy()
    {
        Fixture f;
        f.setScale(f.a1, 100);
        FakeImageProvider images;
        f.session()->setThumbnailProvider(&images);
        PageIndividualData item(f.session(), nullptr, true);
        TransformFrame* frame = item.getTransformFrame();
        QSignalSpy status(f.session(), &XalSession::statusMessage);
        const QString why = "Nothing was rescaled: \"Metric rescaling\" turns measured values (lengths, areas) from "
                            "pixels into centimetres, and an image is not a measured value. It is applied by itself to "
                            "every value computed for an image that has a metric scale.";
        const struct {
            const std::string& image;
            QPushButton* button;
            QString more;
        } cases[] = {
            {f.a2, frame->applyToCurrentButton(),
             "\n\nThis image has no metric scale: set one with \"Set metric scale\", and the next run computes its "
             "values in centimetres."},
            {f.a1, frame->applyToCurrentButton(), "\n\nThis image has a metric scale: its values are computed in centimetres."},
            {f.a2, frame->applyToAllButton(),
             "\n\nSet a scale on the images with \"Set metric scale\", and the next run computes their values in "
             "centimetres."},
        };
        for (const auto& c : cases) {
            item.setData(c.image, false, false);
            const int index = transformIndex(frame, "transform_scaling");
            QVERIFY(index > 0);
            frame->transformList()->setCurrentIndex(index);
            QCOMPARE(frame->transformList()->currentText(), QString("Metric rescaling"));
            const std::string ticket = frame->pendingRoadmapId();
            const int warnings = f.s->dialogs->count("warning");
            c.button->click();
            QCOMPARE(f.s->dialogs->count("warning"), warnings + 1);
            QCOMPARE(f.s->dialogs->last("warning")->title, QString("Metric rescaling"));
            QCOMPARE(f.s->dialogs->last("warning")->text, why + c.more);
            QCOMPARE(status.last().at(0).toString(), QString("Nothing was rescaled: an image is not a measured value"));
            QCOMPARE(frame->pendingRoadmapId(), ticket);
            QVERIFY(frame->isEnabled());
            frame->transformList()->setCurrentIndex(0);
        }
        f.session()->setThumbnailProvider(nullptr);
    }

    // The cropping panel shows the image's own stored crop, or none: a rectangle drawn on another
    // image is never what an apply stores. Both ways to a new image: "Next" with the panel open,
    // and cropping chosen after "Next".
    void theCropPanelShowsTheImagesCrop()
    {
        Fixture f;
        f.setCrop(f.a2, QRect(10, 20, 100, 60));
        FakeImageProvider images;
        f.session()->setThumbnailProvider(&images);
        PageIndividualData item(f.session(), nullptr, true);
        TransformFrame* frame = item.getTransformFrame();
        DataGraphicsView* view = item.getView();
        Orvex::OxConfiguration& conf = f.session()->getConfiguration();
        auto crop = [&] {
            return QRect(conf.getParameter<int>("transform_manual_cropping", "cropping_left"),
                         conf.getParameter<int>("transform_manual_cropping", "cropping_top"),
                         conf.getParameter<int>("transform_manual_cropping", "cropping_width"),
                         conf.getParameter<int>("transform_manual_cropping", "cropping_height"));
        };
        auto show = [&](const std::string& id) {
            item.setData(id, true, true);
            images.deliver(QString::fromStdString(id), FakeImageProvider::image("x", QSize(160, 120)));
        };
        auto choose = [&](const char* id) {
            frame->transformList()->setCurrentIndex(id ? transformIndex(frame, id) : 0);
        };
        ParametersTreeWidget* tree = frame->parameterTree();
        auto shownValues = [&] {
            QStringList values;
            for (int row = 0; row < tree->topLevelItemCount(); ++row)
                values << tree->topLevelItem(row)->text(1);
            return values.join(' ');
        };

        for (const bool chooseAfterNext : {false, true}) {
            const QString path = chooseAfterNext ? "chosen after Next" : "open across Next";
            // A rectangle drawn on b1, not applied.
            show(f.b1);
            choose("transform_manual_cropping");
            view->setFirstCorner(QPointF(30, 40));
            view->setSecondCorner(QPointF(90, 100));
            view->updateRect(false);
            QCOMPARE(crop(), QRect(30, 40, 60, 60));
            if (chooseAfterNext)
                choose(nullptr);

            // a1 has no stored crop: the whole image (no rectangle, the parameters at 0).
            show(f.a1);
            if (chooseAfterNext)
                choose("transform_manual_cropping");
            QVERIFY2(crop() == QRect(0, 0, 0, 0), qPrintable(path));
            QVERIFY2(!view->hasOverlay(), qPrintable(path));
            QVERIFY2(view->getCroppingRect().isNull(), qPrintable(path));
            QCOMPARE(shownValues(), QString("0 0 0 0"));

            // a2 shows its own.
            show(f.a2);
            if (chooseAfterNext) {
                choose(nullptr);
                choose("transform_manual_cropping");
            }
            QVERIFY2(crop() == QRect(10, 20, 100, 60), qPrintable(path));
            QCOMPARE(view->getCroppingRect(), QRect(10, 20, 100, 60));
            QVERIFY(view->hasOverlay());

            // Back on a1, applied without drawing: a1 keeps the whole image.
            show(f.a1);
            if (chooseAfterNext) {
                choose(nullptr);
                choose("transform_manual_cropping");
            }
            frame->handleApply2This();
            QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(f.runtime()->getCoreJobsRunning() == 0, 30000);
            QVERIFY2(f.session()->getCroppingRect(f.a1).isNull(), qPrintable(path));
            QCOMPARE(f.session()->getCroppingRect(f.a2), QRect(10, 20, 100, 60));

            // A rectangle drawn on a1 after all is taken, even where it equals one shown before.
            show(f.a1);
            choose("transform_manual_cropping");
            view->setFirstCorner(QPointF(10, 20));
            view->setSecondCorner(QPointF(110, 80));
            view->updateRect(false);
            QCOMPARE(crop(), QRect(10, 20, 100, 60));
            choose(nullptr);
        }
        f.session()->setThumbnailProvider(nullptr);
    }

    // A search round trip brings the tiles back in the tree's order, groups and tiles alike, with
    // the held ones marked; a double click and Previous/Next then follow what the page shows.
    void tilesFollowTheTreeAfterASearch()
    {
        Fixture f;
        PageDatas page(f.session(), nullptr);
        PageDatasWidget* w = showRawImages(page);
        tileOf(w, "seqA", f.a2)->emitDataHeldChanged(); // Shift+press: a2 held
        QVERIFY(f.project()->isTracked(f.a2));

        searchRoundTrip(w, "a1.png"); // only a1 stays meanwhile
        searchRoundTrip(w, "b1.png"); // only seqB stays meanwhile
        QCOMPARE(tileGroups(w->layoutManager()), QStringList({"seqA(2)", "seqB(1)"}));
        QVERIFY(w->layoutManager()->getGroup("seqA")->getTop() < w->layoutManager()->getGroup("seqB")->getTop());
        const QList<std::string> seqA = w->layoutManager()->getGroup("seqA")->getDataIds();
        QCOMPARE(QString::fromStdString(seqA.at(0)), QString::fromStdString(f.a1));
        QCOMPARE(QString::fromStdString(seqA.at(1)), QString::fromStdString(f.a2));
        QVERIFY(tileOf(w, "seqA", f.a1)->getCenter().x() < tileOf(w, "seqA", f.a2)->getCenter().x());

        // The tile made again shows that a2 is held, and a Shift+press releases it.
        PageDatasNS::GraphicsSceneData* a2 = tileOf(w, "seqA", f.a2);
        QVERIFY(a2->isHeld());
        QVERIFY(a2->getMarkerItem() != nullptr);
        QVERIFY(!tileOf(w, "seqA", f.a1)->isHeld());
        a2->emitDataHeldChanged();
        QVERIFY(!f.project()->isTracked(f.a2));
        QVERIFY(a2->getMarkerItem() == nullptr);

        // The second tile of seqA opens a2, with a1 before it and nothing after it.
        w->layoutManager()->getGroup("seqA")->getTiles().at(1)->emitDataSelected();
        PageIndividualData* item = page.getPageIndividualData();
        QCOMPARE(page.currentIndex(), 1);
        QCOMPARE(QString::fromStdString(item->getCurrentDataId()), QString::fromStdString(f.a2));
        QVERIFY(item->previousButton()->isEnabled());
        QVERIFY(!item->nextButton()->isEnabled());
        item->previousButton()->click();
        QCOMPARE(QString::fromStdString(item->getCurrentDataId()), QString::fromStdString(f.a1));
    }

    // "Apply to Group" applies to the group of the image opened, however often the page was
    // redrawn since (searches, the reload after each apply); with no group it says so.
    void applyToGroupAfterRedraws()
    {
        Fixture f;
        PageDatas page(f.session(), nullptr);
        PageDatasWidget* w = showRawImages(page);
        PageIndividualData* item = page.getPageIndividualData();
        TransformFrame* frame = item->getTransformFrame();
        tileOf(w, "seqA", f.a1)->emitDataSelected(); // a double click on a1
        QCOMPARE(page.currentIndex(), 1);
        searchRoundTrip(w, "a2");
        w->handleProjectLoaded();
        QCOMPARE(int(f.session()->getCurrentGroup().ids.size()), 2);

        Orvex::OxConfiguration& conf = f.session()->getConfiguration();
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_manual_cropping"));
        conf.setParameter<int>("transform_manual_cropping", "cropping_left", 10);
        conf.setParameter<int>("transform_manual_cropping", "cropping_top", 20);
        conf.setParameter<int>("transform_manual_cropping", "cropping_width", 100);
        conf.setParameter<int>("transform_manual_cropping", "cropping_height", 60);
        frame->applyToGroupButton()->click();
        QVERIFY(!frame->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(f.runtime()->getCoreJobsRunning() == 0, 30000);
        QCOMPARE(f.session()->getCroppingRect(f.a1), QRect(10, 20, 100, 60));
        QCOMPARE(f.session()->getCroppingRect(f.a2), QRect(10, 20, 100, 60));
        QVERIFY(f.session()->getCroppingRect(f.b1).isNull());

        // The apply's reload redraws the page; the next group apply still finds the group.
        QTest::qWait(50);
        QCOMPARE(int(f.session()->getCurrentGroup().ids.size()), 2);
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_setscale"));
        conf.setParameter<int>("transform_setscale", "metric_scale", 50);
        frame->applyToGroupButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(frame->isEnabled(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(f.runtime()->getCoreJobsRunning() == 0, 30000);
        auto scaleOf = [&](const char* path) {
            return f.project()->getProperDataFromFamily(f.family(path), "metricscaleparameter", Orvex::dr_prod);
        };
        QVERIFY(!scaleOf("images/seqA/a1.png").empty());
        QVERIFY(!scaleOf("images/seqA/a2.png").empty());
        QVERIFY(scaleOf("images/seqB/b1.png").empty());

        // No group to apply to: a box says so and nothing starts.
        f.session()->clearCurrentGroup();
        frame->transformList()->setCurrentIndex(transformIndex(frame, "transform_setscale"));
        const std::string ticket = frame->pendingRoadmapId();
        const int warnings = f.s->dialogs->count("warning");
        frame->applyToGroupButton()->click();
        QCOMPARE(f.s->dialogs->count("warning"), warnings + 1);
        QCOMPARE(f.s->dialogs->last("warning")->title, QString("Apply to Group"));
        QCOMPARE(frame->pendingRoadmapId(), ticket);
        QVERIFY(frame->isEnabled());
    }

    // A project created or opened through the session is a new project for both pages, even at
    // the address of the one closed before it.
    void aProjectSwitchRemakesTheTiles()
    {
        Fixture f;
        PageDatas datas(f.session(), nullptr);
        PageOutputs outputs(f.session(), nullptr);
        showRawImages(datas);
        outputs.getPageOutputsWidget()->handleProjectLoaded();
        QPointer<PageDatasNS::GraphicsViewLayoutManager> dataTiles = datas.getPageDatasWidget()->layoutManager();
        QPointer<PageDatasNS::GraphicsViewLayoutManager> outputTiles = outputs.getPageOutputsWidget()->layoutManager();
        QVERIFY(dataTiles && outputTiles);

        const quint64 loads = f.session()->getProjectLoads();
        const void* before = f.project();
        f.s->dialogs->answerFile(f.folder.file("other"));
        f.session()->handleCreateProject();
        QVERIFY(f.project());
        QCOMPARE(f.session()->getProjectLoads(), loads + 1);
        if (f.project() != before)
            qInfo("the new project lies at another address");
        QTRY_VERIFY(!dataTiles); // the queued refreshes
        QTRY_VERIFY(!outputTiles);
        QVERIFY(f.session()->getThumbnailProvider() == datas.getPageDatasWidget()->layoutManager()->getThumbnailsProvider());
        QCOMPARE(datas.getPageDatasWidget()->dataTree()->topLevelItemCount(), 0);
    }

    // The Outputs page behind the page shown makes no tiles as a project opens (the opening would
    // wait for them); brought to the front, it shows the opened project's tiles at once. The Data
    // page in front shows the project after the turns of the event loop that follow the opening.
    void aHiddenOutputsPageMakesAnOpenedProjectWhenShown()
    {
        Fixture f;
        QVERIFY(f.runtime()->saveChanges());
        const QString place = f.folder.file("project");
        PageDatas datas(f.session(), nullptr);
        datas.getPageDatasWidget()->setTypeNameCriteria("rawimage");
        datas.show();
        PageOutputs outputs(f.session(), nullptr);
        PageOutputsWidget* w = outputs.getPageOutputsWidget();
        f.s->dialogs->answerFile(f.folder.file("other"));
        f.session()->handleCreateProject();
        QTRY_VERIFY(f.project() && !f.session()->isOpeningProject());
        QTest::qWait(50); // the pages' reloads

        const quint64 loads = f.session()->getProjectLoads();
        f.session()->handleLoadProject(XalExternalRef{place, place});
        QTRY_VERIFY(f.session()->getProjectLoads() > loads && !f.session()->isOpeningProject());
        QVERIFY(f.project() && f.project()->getSourceIds().size() == 3);
        QTRY_COMPARE(datas.getPageDatasWidget()->dataTree()->topLevelItemCount(), 2); // seqA, seqB
        QTest::qWait(50);
        QVERIFY(!w->layoutManager()); // nothing made behind the data page

        outputs.show();
        QVERIFY(w->layoutManager());
        const PageDatasNS::GraphicsSceneGroup* raws = w->layoutManager()->getGroup("rawimage");
        QVERIFY(raws);
        QCOMPARE(raws->getTiles().size(), size_t(3));
        QVERIFY(w->typeList()->count() > 0);
    }

    void aReportOfAnotherRoadmapIsIgnored()
    {
        Fixture f;
        PageDatas page(f.session(), nullptr);
        TransformFrame* frame = page.getPageIndividualData()->getTransformFrame();
        frame->setEnabled(false);
        emit f.session()->familyComputed("job_other", QString::fromStdString(f.family("images/seqA/a1.png")));
        QVERIFY(!frame->isEnabled());
    }

    void outputsTableShowsUnitsOfScaledFamiliesOnly()
    {
        Fixture f;
        f.setScale(f.a1, 40);
        f.computeTraits({"totalrootlength", "networkarea", "rootmaskimage"});
        PageOutputs page(f.session(), nullptr);
        PageOutputsWidget* w = page.getPageOutputsWidget();
        w->handleProjectLoaded();
        QVERIFY(w->typeList()->count() > 3);
        for (int i = 1; i < w->typeList()->count(); ++i)
            QVERIFY(w->typeList()->item(i - 1)->text() <= w->typeList()->item(i)->text());

        w->selectTypeName("totalrootlength");
        QTableWidget* table = w->valueTable();
        QCOMPARE(w->viewStack()->currentWidget(), static_cast<QWidget*>(table));
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("Data Id"));
        QVERIFY(table->horizontalHeaderItem(1)->text() != QString("totalrootlength")); // the label
        // Families in ascending order: seqA/a1 (scaled), seqA/a2, seqB/b1.
        // Each row names the sequence with the file, and each value its unit, pixels included.
        QCOMPARE(table->item(0, 0)->text(), QString("seqA/a1.png"));
        QCOMPARE(table->item(2, 0)->text(), QString("seqB/b1.png"));
        QVERIFY2(table->item(0, 1)->text().endsWith(" cm"), qPrintable(table->item(0, 1)->text()));
        bool number = false;
        QVERIFY2(table->item(1, 1)->text().endsWith(" px"), qPrintable(table->item(1, 1)->text()));
        table->item(1, 1)->text().chopped(3).toDouble(&number);
        QVERIFY2(number, qPrintable(table->item(1, 1)->text()));
        w->selectTypeName("networkarea");
        QVERIFY2(table->item(0, 1)->text().endsWith(" cm^2"), qPrintable(table->item(0, 1)->text()));
        QVERIFY2(table->item(2, 1)->text().endsWith(" px^2"), qPrintable(table->item(2, 1)->text()));
        table->item(2, 1)->text().chopped(5).toDouble(&number);
        QVERIFY(number);

        // A row click shows that family's raw image; only the last asked image is shown.
        FakeImageProvider images;
        f.session()->setThumbnailProvider(&images);
        w->handleItemClicked(table->item(0, 0));
        w->handleItemClicked(table->item(1, 0));
        QVERIFY(!w->previewView()->isHidden());
        QCOMPARE(images.waiting.size(), size_t(2));
        QVERIFY(!images.waiting.back().thumbnail);
        QCOMPARE(images.waiting.back().id, QString::fromStdString(f.a2));
        images.deliver(QString::fromStdString(f.a1));
        QVERIFY(w->previewView()->getPixmapItem() == nullptr);
        images.deliver(QString::fromStdString(f.a2));
        QVERIFY(w->previewView()->getPixmapItem() != nullptr);
        w->handleItemClicked(nullptr);
        QVERIFY(w->previewView()->isHidden());

        // Image features narrow the tiles to their type; stepping goes family by family.
        w->selectTypeName("rootmaskimage");
        QCOMPARE(w->viewStack()->currentIndex(), 0);
        const QStringList groups = tileGroups(w->layoutManager());
        QCOMPARE(groups.size(), 1);
        QVERIFY(groups.first().endsWith("(3)"));
        const QList<std::string> masks = w->layoutManager()->getGroup("rootmaskimage")->getDataIds();
        QSignalSpy selected(w, &PageOutputsWidget::dataSelected);
        w->handleDataSelected(masks.front());
        QCOMPARE(selected.at(0).at(1).toBool(), false);
        QCOMPARE(selected.at(0).at(2).toBool(), true);
        QCOMPARE(page.currentIndex(), 1);
        page.handleScrollRight(masks.back()); // last family: back to the overview
        QCOMPARE(page.currentIndex(), 0);
        f.session()->setThumbnailProvider(nullptr);
    }

    // An image in which no root is found: the outputs table leaves its solidity and average
    // diameter empty, as values not computed, with the reason in the cell's tool tip, and shows
    // its counts and sizes as the 0 they are; its single view says that no root was found, which
    // an image with roots does not.
    void anImageWithoutRootsIsToldSo()
    {
        Fixture f;
        QDir(f.folder.path()).mkpath("images/seqC");
        QImage blank(160, 120, QImage::Format_RGB32);
        blank.fill(QColor(235, 230, 220));
        QVERIFY(blank.save(f.folder.file("images/seqC/blank.png")));
        // Roots drawn on a picture large enough for the segmentation to find them at any setting.
        QImage roots(400, 300, QImage::Format_RGB32);
        roots.fill(QColor(180, 190, 200));
        QPainter p(&roots);
        p.setPen(QPen(QColor(60, 50, 40), 5));
        p.drawLine(100, 40, 100, 260);
        p.drawLine(250, 30, 250, 270);
        p.drawLine(250, 120, 320, 150);
        p.end();
        QVERIFY(roots.save(f.folder.file("images/seqC/roots.png")));
        QVERIFY(f.runtime()->uploadImages({f.folder.file("images/seqC/blank.png").toStdString(),
                                           f.folder.file("images/seqC/roots.png").toStdString()}));
        const std::string empty = f.raw("images/seqC/blank.png");
        QVERIFY(!empty.empty());
        // A threshold between paper and root: the drawn roots are found whatever the size of
        // the pictures; the blank picture holds none.
        f.session()->getConfiguration().setParameter<std::string>("root_segmentation", "threshold_method", "fixed");
        f.session()->getConfiguration().setParameter<int>("root_segmentation", "fixed_threshold", 60);
        f.computeTraits({"solidity", "averagerootdiameter", "networkarea", "roottipcount"});

        PageOutputs page(f.session(), nullptr);
        PageOutputsWidget* w = page.getPageOutputsWidget();
        w->handleProjectLoaded();
        QTableWidget* table = w->valueTable();
        for (const char* type : {"solidity", "averagerootdiameter", "networkarea", "roottipcount"}) {
            w->selectTypeName(type);
            QCOMPARE(table->rowCount(), 5);
            QCOMPARE(table->item(3, 0)->text(), QString("seqC/blank.png"));
            const bool ratio = QString(type) == "solidity" || QString(type) == "averagerootdiameter";
            QTableWidgetItem* cell = table->item(3, 1);
            QVERIFY2(cell != nullptr, type);
            if (ratio) {
                QCOMPARE(cell->text(), QString());
                QVERIFY2(cell->toolTip().startsWith("No value: No root found in this image"), qPrintable(cell->toolTip()));
            } else {
                QVERIFY2(cell->text() == "0 px^2" || cell->text() == "0", qPrintable(cell->text()));
                QCOMPARE(cell->toolTip(), QString());
            }
            // The image with roots has a number.
            QCOMPARE(table->item(4, 0)->text(), QString("seqC/roots.png"));
            QVERIFY2(table->item(4, 1) && table->item(4, 1)->text().section(QChar(' '), 0, 0).toDouble() > 0, type);
            QCOMPARE(table->item(4, 1)->toolTip(), QString());
        }

        PageIndividualData item(f.session(), nullptr, false);
        item.setData(empty, false, false);
        QVERIFY(!item.noRootLabel()->isHidden());
        QVERIFY2(item.noRootLabel()->text().startsWith("No root found in this image"),
                 qPrintable(item.noRootLabel()->text()));
        item.setData(f.raw("images/seqC/roots.png"), false, false);
        QVERIFY(item.noRootLabel()->isHidden());
    }

    // Reloads (the end of a run, each progress report) keep the trait the user chose, and show
    // its table with the values the project holds now.
    void outputsPageKeepsTheChosenTrait()
    {
        Fixture f;
        PageOutputs page(f.session(), nullptr);
        PageOutputsWidget* w = page.getPageOutputsWidget();
        w->handleProjectLoaded();
        auto rowOf = [w](const char* type) {
            for (int i = 0; i < w->typeList()->count(); ++i)
                if (w->typeList()->item(i)->data(Qt::UserRole).toString() == QString(type))
                    return w->typeList()->item(i);
            return static_cast<QListWidgetItem*>(nullptr);
        };
        QVERIFY(rowOf("networkarea") && rowOf("networkarea") != w->typeList()->item(0));
        w->typeList()->setCurrentItem(rowOf("networkarea"));
        QCOMPARE(QString::fromStdString(w->selectedType()), QString("networkarea"));
        QVERIFY(w->valueTable()->item(0, 1) == nullptr); // not computed yet

        f.computeTraits({"networkarea"});
        emit f.session()->projectLoaded(false);
        QTRY_VERIFY(w->valueTable()->item(0, 1) != nullptr);
        QVERIFY(w->typeList()->currentItem() != nullptr);
        QCOMPARE(w->typeList()->currentItem()->data(Qt::UserRole).toString(), QString("networkarea"));
        QCOMPARE(QString::fromStdString(w->selectedType()), QString("networkarea"));
        QCOMPARE(w->viewStack()->currentWidget(), static_cast<QWidget*>(w->valueTable()));
        bool number = false;
        w->valueTable()->item(0, 1)->text().section(' ', 0, 0).toDouble(&number);
        QVERIFY2(number, qPrintable(w->valueTable()->item(0, 1)->text()));
        QCOMPARE(w->valueTable()->rowCount(), 3);
    }

    // A run is followed family by family: the values and tiles of the families it is done with
    // come without the table being made again (the run's reports reload nothing), a result gone
    // from a family leaves once the family is reported, and the page shows what a reload shows.
    void outputsPageFollowsARunFamilyByFamily()
    {
        Fixture f;
        PageOutputs values(f.session(), nullptr);
        PageOutputs masks(f.session(), nullptr);
        PageOutputsWidget* v = values.getPageOutputsWidget();
        PageOutputsWidget* m = masks.getPageOutputsWidget();
        v->handleProjectLoaded();
        m->handleProjectLoaded();
        v->selectTypeName("networkarea");
        m->selectTypeName("rootmaskimage");
        QTableWidget* table = v->valueTable();
        QCOMPARE(table->rowCount(), 3);
        for (int row = 0; row < table->rowCount(); ++row)
            table->item(row, 0)->setData(Qt::UserRole + 1, QString("made before the run"));
        QVERIFY(m->layoutManager()->getGroups().empty());

        QSignalSpy done(f.session(), &XalSession::familyComputed);
        QSignalSpy reloads(f.session(), &XalSession::projectLoaded);
        f.computeTraits({"networkarea", "rootmaskimage"});
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 3 && !reloads.isEmpty(), 10000);
        QTRY_VERIFY(table->item(0, 1) && table->item(1, 1) && table->item(2, 1));
        QTRY_COMPARE(tileGroups(m->layoutManager()), QStringList({"rootmaskimage(3)"}));
        QTest::qWait(50); // a reload asked for would have come by now
        for (int row = 0; row < table->rowCount(); ++row)
            QCOMPARE(table->item(row, 0)->data(Qt::UserRole + 1).toString(), QString("made before the run"));

        // A result gone from one family (as a run that made it again would leave it).
        const std::string family = f.family("images/seqA/a2.png");
        const std::string mask = f.project()->getProperDataFromFamily(family, "rootmaskimage", Orvex::dr_prod);
        QVERIFY(!mask.empty());
        f.project()->removeHeader(mask, false);
        emit f.session()->familyComputed("job_elsewhere", QString::fromStdString(family));
        QTRY_COMPARE(tileGroups(m->layoutManager()), QStringList({"rootmaskimage(2)"}));
        QVERIFY(!m->layoutManager()->getGroup("rootmaskimage")->hasData(mask));

        const auto cells = [table] {
            QStringList texts;
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 0; column < table->columnCount(); ++column)
                    texts << (table->item(row, column) ? table->item(row, column)->text() : QString("-"));
            return texts;
        };
        const QStringList followed = cells();
        const QList<int> widths{table->columnWidth(0), table->columnWidth(1)};
        const QList<std::string> followedMasks = m->layoutManager()->getGroup("rootmaskimage")->getDataIds();
        v->handleProjectLoaded();
        m->handleProjectLoaded();
        QCOMPARE(cells(), followed);
        QCOMPARE((QList<int>{table->columnWidth(0), table->columnWidth(1)}), widths);
        QCOMPARE(m->layoutManager()->getGroup("rootmaskimage")->getDataIds(), followedMasks);
        // Stepping goes family by family over what the page follows.
        QCOMPARE(m->getNextRight(followedMasks.front()), followedMasks.back());
    }

    // A result a run made again changes only what shows it: the family's tiles are replaced where
    // they stand, no other tile is placed again and no group moves; the new tiles are named as
    // the family's others are.
    void outputsPageReplacesOnlyTheTilesOfAFamilyARunRedid()
    {
        Fixture f;
        const std::list<std::string> images{"rootmaskimage", "skeletonimage"};
        f.computeTraits(images);
        PageOutputs page(f.session(), nullptr);
        PageOutputsWidget* w = page.getPageOutputsWidget();
        w->handleProjectLoaded();
        PageDatasNS::GraphicsViewLayoutManager* tiles = w->layoutManager();
        QVERIFY(tiles->hasGroup("rawimage") && tiles->hasGroup("rootmaskimage") && tiles->hasGroup("skeletonimage"));
        struct Shown {
            std::vector<PageDatasNS::GraphicsSceneData*> tiles; // compared as pointers only: a replaced one is freed
            std::vector<std::string> ids;
            std::vector<QPoint> centres;
            long long placed = 0;
            int top = 0;
        };
        std::map<std::string, Shown> before;
        for (const std::string& id : tiles->getGroups()) {
            PageDatasNS::GraphicsSceneGroup* group = tiles->getGroup(id);
            Shown& shown = before[id];
            shown.tiles = group->getTiles();
            for (PageDatasNS::GraphicsSceneData* tile : shown.tiles) {
                shown.ids.push_back(tile->getDataId());
                shown.centres.push_back(tile->getCenter());
            }
            shown.placed = group->tilesPlaced();
            shown.top = group->getTop();
        }
        // The families stand as seqA/a1, seqA/a2, seqB/b1 in every group.
        const std::string family = f.family("images/seqA/a2.png");
        QCOMPARE(before["rootmaskimage"].tiles.size(), size_t(3));
        const QString label = before["rootmaskimage"].tiles[1]->getLabel();
        QVERIFY(!label.isEmpty());

        std::unique_ptr<Orvex::Kernel::OxExecutionRoadMap> again(f.session()->createRoadmap());
        again->setScopeData(f.a2);
        again->compute(images, {});
        f.run(again.get());
        for (const std::string& type : images) {
            const std::string id = f.project()->getProperDataFromFamily(family, type, Orvex::dr_prod);
            QVERIFY(id != before[type].ids[1]);
            QTRY_VERIFY(tiles->getGroup(type)->hasData(id));
        }
        QTest::qWait(50); // the run's end, and a reload had one been asked for
        QCOMPARE(w->layoutManager(), tiles);
        for (const auto& shown : before) {
            PageDatasNS::GraphicsSceneGroup* group = tiles->getGroup(shown.first);
            // The type's datum of the family was made again (the photograph was not).
            const bool redone = f.project()->getProperDataFromFamily(family, shown.first, Orvex::dr_prod)
                                != shown.second.ids[1];
            QCOMPARE(redone, shown.first != "rawimage");
            QCOMPARE(group->getTop(), shown.second.top);
            QCOMPARE(group->getTiles().size(), shown.second.tiles.size());
            QCOMPARE(group->tilesPlaced() - shown.second.placed, redone ? 1LL : 0LL);
            for (size_t i = 0; i < shown.second.tiles.size(); ++i) {
                QCOMPARE(group->getTiles()[i]->getCenter(), shown.second.centres[i]);
                if (!redone || i != 1)
                    QCOMPARE(group->getTiles()[i], shown.second.tiles[i]);
            }
            if (redone)
                QCOMPARE(group->getTiles()[1]->getLabel(), label);
        }
    }

    // A run's reports leave the data page as it is; a family whose listed images changed is shown
    // anew once it is reported.
    void dataPageFollowsARunFamilyByFamily()
    {
        Fixture f;
        PageDatas page(f.session(), nullptr);
        PageDatasWidget* w = showRawImages(page);
        QCOMPARE(topRows(w->dataTree()), QStringList({"seqA(2)", "seqB(1)"}));
        w->dataTree()->topLevelItem(0)->setData(0, Qt::UserRole + 7, QString("made before the run"));

        QSignalSpy done(f.session(), &XalSession::familyComputed);
        QSignalSpy reloads(f.session(), &XalSession::projectLoaded);
        f.computeTraits({"networkarea"});
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 3 && !reloads.isEmpty(), 10000);
        QTest::qWait(50); // a reload asked for would have come by now
        QCOMPARE(w->dataTree()->topLevelItem(0)->data(0, Qt::UserRole + 7).toString(), QString("made before the run"));
        QCOMPARE(topRows(w->dataTree()), QStringList({"seqA(2)", "seqB(1)"}));

        f.project()->removeHeader(f.b1, false);
        emit f.session()->familyComputed("job_elsewhere", QString::fromStdString(f.family("images/seqB/b1.png")));
        QTRY_COMPARE(topRows(w->dataTree()), QStringList({"seqA(2)"}));
        QCOMPARE(tileGroups(w->layoutManager()), QStringList({"seqA(2)"}));
    }

    void distributionGraphDrawsIntoTheGraphView()
    {
        Fixture f;
        f.computeTraits({"totalrootlength"});
        PageOutputs page(f.session(), nullptr);
        PageOutputsWidget* w = page.getPageOutputsWidget();
        page.resize(900, 600);
        page.show();
        w->handleProjectLoaded();
        w->selectTypeName("totalrootlength");
        w->distributionCheckBox()->setChecked(true);
        w->handleDistributionClicked();
        QCOMPARE(w->viewStack()->currentWidget(), static_cast<QWidget*>(w->graphView()));
        QCOMPARE(w->graphView()->scene()->items().size(), 1);
        // Unchecked, the table of the selected type comes back.
        w->distributionCheckBox()->setChecked(false);
        w->handleDistributionClicked();
        QCOMPARE(w->viewStack()->currentWidget(), static_cast<QWidget*>(w->valueTable()));
    }
};

QTEST_MAIN(DataPagesTest)
#include "datapages_test.moc"
