// The parameter editor tree over a started session (reference plug-ins, metadata of the test's
// own): editors by value type, their initial states and configuration writes, typing into the
// value column, reports, and the cropping rectangle pushed into the cropping parameters.

#include "mytreewidgetitem.h"
#include "parameterstreewidget.h"
#include "session/sessiontestutil.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"

#include "oxpconfiguration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QSignalSpy>
#include <QtTest>

using namespace xalsessiontest;

namespace {

// Parameters of every kind, given to two reference algorithms and a reference transform.
const char* const kMetadata = R"(<xal_meta_data>
  <xal_algorithm id="root_segmentation">
    <parameter id="p_range" screen_name="Range" value_type="range" category="A" default_value="two">
      <value>one</value><value>two</value><value>three</value></parameter>
    <parameter id="p_range_odd" screen_name="Odd range" value_type="range" category="A" default_value="Two">
      <value>one</value><value>two</value></parameter>
    <parameter id="p_bool" screen_name="Bool" value_type="bool" category="B" default_value="TRUE"/>
    <parameter id="p_bool1" screen_name="Bool one" value_type="bool" category="B" default_value="1"/>
    <parameter id="p_int" screen_name="Int" value_type="int" category="A" default_value="50">
      <value>0</value><value>100</value></parameter>
    <parameter id="p_int_out" screen_name="Int out" value_type="int" category="B" default_value="500">
      <value>0</value><value>100</value></parameter>
    <parameter id="p_int_bad" screen_name="Int bad" value_type="int" category="C" default_value="3">
      <value>0</value></parameter>
    <parameter id="p_width" screen_name="Width" value_type="int" category="C" default_value="10" tie="%width%"/>
    <parameter id="p_float" screen_name="Float" value_type="float" category="C" default_value="0.5">
      <value>0</value><value>1</value></parameter>
    <parameter id="p_float_flat" screen_name="Flat float" value_type="float" category="C" default_value="2">
      <value>2</value><value>2</value></parameter>
    <parameter id="p_float_bad" screen_name="Bad float" value_type="float" category="C" default_value="2">
      <value>2</value></parameter>
    <parameter id="p_colour" screen_name="Colour" value_type="colour" category="C" default_value="red"/>
    <parameter id="metric_scale" screen_name="Scale" value_type="int" category="C" default_value="0">
      <value>0</value><value>100000</value></parameter>
  </xal_algorithm>
  <xal_algorithm id="root_cropping">
    <parameter id="cropping_left" screen_name="Left" value_type="int" category="Crop" default_value="0" tie="%width%"/>
    <parameter id="cropping_top" screen_name="Top" value_type="int" category="Crop" default_value="0" tie="%height%"/>
    <parameter id="cropping_width" screen_name="Width" value_type="int" category="Crop" default_value="0" tie="%width%"/>
    <parameter id="cropping_height" screen_name="Height" value_type="int" category="Crop" default_value="0" tie="%height%"/>
    <parameter id="metric_scale" screen_name="Scale" value_type="int" category="Crop" default_value="0">
      <value>0</value><value>100000</value></parameter>
    <parameter id="cropping_note" screen_name="Note" value_type="range" category="Crop" default_value="a">
      <value>a</value></parameter>
  </xal_algorithm>
</xal_meta_data>)";

// The algorithm given parameters of every kind; it is also the default section and algorithm for
// the fixture's lookups.
const std::string kAlgorithm = "root_segmentation";

// Each test builds its own fixture, so neither configuration writes nor the session carry over
// from one test to the next.
struct Fixture
{
    SessionTestFolder folder;
    std::unique_ptr<SessionUnderTest> s;
    std::unique_ptr<ParametersTreeWidget> tree;

    Fixture()
    {
        // The plug-ins and the metadata are put in the folder before the session is made and
        // started.
        folder.linkReferencePlugins();
        folder.writeFile("info/params.xml", kMetadata);
        s = std::make_unique<SessionUnderTest>();
        // A failing QCOMPARE here returns only from the constructor; the failure is still
        // recorded, but the test body runs on.
        QCOMPARE(s->start(), QString("ok"));
        // The tree gets the session's raw pointer and no parent widget, so the fixture alone owns
        // it.
        tree = std::make_unique<ParametersTreeWidget>(s->session.get(), nullptr);
    }
    ~Fixture()
    {
        // The tree goes before the session it points into, and the folder, destroyed last,
        // outlives both.
        tree.reset();
        s.reset();
    }
    // The session's live configuration, the same object the tree writes into, so reads made here
    // see the tree's writes at once.
    Orvex::OxConfiguration& config() { return (*s)->getConfiguration(); }
    // Reads a key of a section as text; the section defaults to the algorithm under test, and the
    // cropping checks pass root_cropping.
    std::string stored(const std::string& key, const std::string& section = kAlgorithm)
    {
        return config().getParameterString(section, key, true);
    }
    // A linear search of the algorithm node's parameter infos by id; it returns null when no info
    // has that id.
    XalAlgorithmParameterInfo* info(const std::string& id, const std::string& algorithm = kAlgorithm)
    {
        for (XalAlgorithmParameterInfo* p : (*s)->getAlgorithmTreeNode(algorithm)->parameters)
            if (p->id == id)
                return p;
        return nullptr;
    }
    // The row the tree built for that info, as the tree's own rowOf reports it.
    QTreeWidgetItem* row(const std::string& id, const std::string& algorithm = kAlgorithm)
    {
        return tree->rowOf(info(id, algorithm));
    }
    // Column 2 holds the editor widget; qobject_cast yields null when that cell has no widget or
    // has one of another type.
    template <typename Editor>
    Editor* editor(const std::string& id, const std::string& algorithm = kAlgorithm)
    {
        return qobject_cast<Editor*>(tree->itemWidget(row(id, algorithm), 2));
    }
};

} // namespace

class ParametersTreeTest : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy stores signal arguments in QVariant, so std::string must be registered before any
    // spy can record the arguments of parameterChanged.
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }

    // In grouped mode (the false argument), the metadata gives root_segmentation three categories
    // with three, three and seven parameters, and the counts below follow that.
    void fillsGroupedRowsWithTypedEditors()
    {
        Fixture f;
        // The spy is made before filling, so any report sent while the rows are built would be
        // counted.
        QSignalSpy reports(f.tree.get(), &ParametersTreeWidget::parameterChanged);
        f.tree->setAlgorithm(kAlgorithm, false);
        QCOMPARE(f.tree->getAlgorithmId(), kAlgorithm);
        QCOMPARE(f.tree->headerItem()->text(0), QString("Parameter"));
        QCOMPARE(f.tree->headerItem()->text(1), QString("Value"));
        QCOMPARE(f.tree->headerItem()->text(2), QString("Tweak"));

        // One category row per category, the parameters under it.
        QCOMPARE(f.tree->topLevelItemCount(), 3);
        QCOMPARE(f.tree->getParameterCategory("A")->childCount(), 3);
        QCOMPARE(f.tree->getParameterCategory("B")->childCount(), 3);
        QCOMPARE(f.tree->getParameterCategory("C")->childCount(), 7);
        // The three getParameterCategory calls above found existing rows; they added none.
        QCOMPARE(f.tree->topLevelItemCount(), 3); // found, not added
        QCOMPARE(f.row("p_int")->parent(), f.tree->getParameterCategory("A"));
        QCOMPARE(f.row("p_int")->text(0), QString("Int"));
        QCOMPARE(f.row("p_int")->text(1), QString("50"));
        // The row's item flags are pinned as one integer, so any change to them fails here.
        QCOMPARE(int(f.row("p_int")->flags()), 35);

        // Initial states.
        QCOMPARE(f.editor<QComboBox>("p_range")->currentText(), QString("two"));
        QCOMPARE(f.editor<QComboBox>("p_range")->count(), 3);
        // The default Two matches no value exactly, so the combo falls back to its first item,
        // one, while the configuration keeps Two until the user picks something.
        QCOMPARE(f.editor<QComboBox>("p_range_odd")->currentText(), QString("one")); // no exact match
        QCOMPARE(f.stored("p_range_odd"), std::string("Two"));                       // kept until picked
        QVERIFY(f.editor<QCheckBox>("p_bool")->isChecked());
        // The default TRUE checks the box but 1 does not, and the stored 1 is left as written.
        QVERIFY(!f.editor<QCheckBox>("p_bool1")->isChecked());
        QCOMPARE(f.stored("p_bool1"), std::string("1")); // shown, not rewritten
        QCOMPARE(f.editor<QSlider>("p_int")->value(), 50);
        QCOMPARE(f.editor<QSlider>("p_int")->orientation(), Qt::Horizontal);
        // The default 500 lies outside 0..100, so the slider shows 100 while the configuration and
        // the info keep 500.
        QCOMPARE(f.editor<QSlider>("p_int_out")->value(), 100); // shown clamped...
        QCOMPARE(f.stored("p_int_out"), std::string("500"));      // ...stored as it was
        QCOMPARE(f.info("p_int_out")->value, QString("500"));
        // A row tied to %width% takes a maximum of 1000 while the configuration holds no image
        // width.
        QCOMPARE(f.editor<QSlider>("p_width")->maximum(), 1000); // no image shown yet
        // A float slider has 10000 steps over min..max, so 0.5 in 0..1 sits at 5000; the flat
        // range 2..2 puts its slider at 0.
        QCOMPARE(f.editor<QSlider>("p_float")->maximum(), 10000);
        QCOMPARE(f.editor<QSlider>("p_float")->value(), 5000);
        QCOMPARE(f.editor<QSlider>("p_float_flat")->value(), 0);
        // Ranges with a single value are logged below but still get a slider.
        QVERIFY(f.editor<QSlider>("p_int_bad") != nullptr);   // made all the same
        QVERIFY(f.editor<QSlider>("p_float_bad") != nullptr);
        // The colour type gets no editor at all; its value shows only as text.
        QCOMPARE(f.tree->itemWidget(f.row("p_colour"), 2), nullptr);
        QCOMPARE(f.row("p_colour")->text(1), QString("red"));

        // Each faulty parameter is logged once during this single fill.
        QCOMPARE(logged("Int parameter [p_int_bad] has invalid value range (should be min/max only"), 1);
        QCOMPARE(logged("Float parameter [p_float_bad] has invalid value range (should be min/max only"), 1);
        QCOMPARE(logged("Unknown parameter [p_colour] type (colour)"), 1);
        // Filling reports nothing: the configuration already holds the defaults.
        QCOMPARE(reports.count(), 0);

        // Every editor gets the room it asks for.
        f.tree->resize(700, 500);
        f.tree->show();
        // Rows are measured only after the window is exposed, so the heights come from a real
        // layout.
        QVERIFY(QTest::qWaitForWindowExposed(f.tree.get()));
        for (const char* id : {"p_int", "p_range", "p_bool", "p_float"}) {
            QWidget* editor = f.tree->itemWidget(f.row(id), 2);
            // Each row must be at least as tall as its editor's size hint, so no editor is
            // clipped.
            QVERIFY(f.tree->visualItemRect(f.row(id)).height() >= editor->sizeHint().height());
        }
    }

    // Each editor writes its new value to the configuration and the info, updates the value column
    // and reports the algorithm and the parameter id; the spy starts after filling, so only these
    // edits count.
    void editorsWriteTheConfigurationAndReport()
    {
        Fixture f;
        f.tree->setAlgorithm(kAlgorithm, false);
        QSignalSpy reports(f.tree.get(), &ParametersTreeWidget::parameterChanged);
        // Joins the two arguments of the latest report as algorithm/id.
        auto lastReport = [&] {
            return reports.last().at(0).value<std::string>() + "/" + reports.last().at(1).value<std::string>();
        };

        // Index 2 is the third value, three.
        f.editor<QComboBox>("p_range")->setCurrentIndex(2);
        QCOMPARE(f.stored("p_range"), std::string("three"));
        QCOMPARE(f.row("p_range")->text(1), QString("three"));
        QCOMPARE(lastReport(), kAlgorithm + "/p_range");

        f.editor<QCheckBox>("p_bool")->setChecked(false);
        // Unchecking stores the word false, whatever spelling the default used.
        QCOMPARE(f.stored("p_bool"), std::string("false"));
        QCOMPARE(f.info("p_bool")->value, QString("false"));

        f.editor<QSlider>("p_int")->setValue(70);
        QCOMPARE(f.stored("p_int"), std::string("70"));
        QCOMPARE(lastReport(), kAlgorithm + "/p_int");

        // 2500 of the 10000 steps over 0..1 is 0.25, written as that decimal text.
        f.editor<QSlider>("p_float")->setValue(2500);
        QCOMPARE(f.stored("p_float"), std::string("0.25"));
        QCOMPARE(f.row("p_float")->text(1), QString("0.25"));
        // Four reports so far: range, bool, int and float.
        QCOMPARE(reports.count(), 4);

        // The metric scale is written but never reported.
        f.editor<QSlider>("metric_scale")->setValue(1234);
        // The metric scale is stored like any integer, yet no parameterChanged is sent;
        // metricScaleEditsAreTold covers the signal it does get.
        QCOMPARE(f.stored("metric_scale"), std::string("1234"));
        QCOMPARE(reports.count(), 4);
    }

    void typingIntoTheValueColumn()
    {
        Fixture f;
        // In flat mode (true), every parameter row sits at the top level and there are no category
        // rows.
        f.tree->setAlgorithm(kAlgorithm, true);
        QSignalSpy reports(f.tree.get(), &ParametersTreeWidget::parameterChanged);
        QTreeWidgetItem* row = f.row("p_int");
        QVERIFY(row->parent() == nullptr); // flat

        // Text that is no number goes into the info and the value column as typed, while the
        // configuration gets 0; it is still reported once, and the slider stays at 50.
        row->setData(1, Qt::EditRole, "abc");
        QCOMPARE(f.info("p_int")->value, QString("abc"));
        QCOMPARE(row->text(1), QString("abc"));
        QCOMPARE(f.stored("p_int"), std::string("0"));
        QCOMPARE(reports.count(), 1);
        QCOMPARE(f.editor<QSlider>("p_int")->value(), 50); // the editor is not moved

        // A numeric entry is stored as typed and reported again.
        row->setData(1, Qt::EditRole, "42");
        QCOMPARE(f.stored("p_int"), std::string("42"));
        QCOMPARE(reports.count(), 2);

        // The name column of a filled row stays as it is.
        row->setData(0, Qt::EditRole, "Renamed");
        // Filled rows are locked, so an edit to the name column has no effect and sends no report.
        QCOMPARE(row->text(0), QString("Int"));
        QVERIFY(static_cast<MyTreeWidgetItem*>(row)->isLocked());
        QCOMPARE(reports.count(), 2);
    }

    // Integer values as the plug-ins read them; showing them writes nothing, whatever the text.
    void showingIntegersRewritesNothing_data()
    {
        // text is the stored value and slider the position it shows: 30.0 shows 30, " 40 " shows
        // 40, 99999999999 is clamped to 100, -5 to 0, 12.5 to 12, and abc shows 0.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("slider");
        QTest::addColumn<QString>("afterTyping"); // stored once the user types the same text
        // Typed back, 30.0 becomes 30, the spaces around 40 are dropped and abc becomes 0; the
        // others, even out of range or fractional, are kept as typed.
        QTest::newRow("whole") << "30" << 30 << "30";
        QTest::newRow("with a zero fraction") << "30.0" << 30 << "30";
        QTest::newRow("spaces around") << " 40 " << 40 << "40";
        QTest::newRow("beyond int") << "99999999999" << 100 << "99999999999";
        QTest::newRow("below the range") << "-5" << 0 << "-5";
        QTest::newRow("a fraction") << "12.5" << 12 << "12.5";
        QTest::newRow("no number") << "abc" << 0 << "0";
    }
    void showingIntegersRewritesNothing()
    {
        QFETCH(QString, text);
        QFETCH(int, slider);
        QFETCH(QString, afterTyping);
        Fixture f;
        // As a configuration file brings it.
        f.config().setParameter<std::string>(kAlgorithm, "p_int", text.toStdString());
        (*f.s)->getAlgorithmTreeNode(kAlgorithm)->readConfig(f.config());
        // The spy starts after the value is planted, so only filling the tree could produce a
        // report.
        QSignalSpy reports(f.tree.get(), &ParametersTreeWidget::parameterChanged);
        // Both grouped and flat filling must leave the stored text, the info and the value column
        // exactly as the file gave them.
        for (bool flat : {false, true}) {
            f.tree->setAlgorithm(kAlgorithm, flat);
            QCOMPARE(f.stored("p_int"), text.toStdString());
            QCOMPARE(f.info("p_int")->value, text);
            QCOMPARE(f.row("p_int")->text(1), text);
            QCOMPARE(f.editor<QSlider>("p_int")->value(), slider);
        }
        QCOMPARE(reports.count(), 0);

        // The user's edit is written.
        f.row("p_int")->setData(1, Qt::EditRole, "7");
        QCOMPARE(f.stored("p_int"), std::string("7"));
        f.row("p_int")->setData(1, Qt::EditRole, text);
        QCOMPARE(f.stored("p_int"), afterTyping.toStdString());
        // QSlider emits valueChanged only on a real change, so the slider is moved away from the
        // value it shows: to 55, or to 56 when it already shows 55.
        f.editor<QSlider>("p_int")->setValue(slider == 55 ? 56 : 55);
        QCOMPARE(f.stored("p_int"), std::string(slider == 55 ? "56" : "55"));
    }

    // With the key removed from the configuration, handleParameterChanged with true writes the
    // info's value of 50 back.
    void aMissingKeyIsWrittenAgain()
    {
        Fixture f;
        f.tree->setAlgorithm(kAlgorithm, false);
        f.config().removeParameter(kAlgorithm, "p_int");
        f.tree->handleParameterChanged(f.info("p_int"), true);
        QCOMPARE(f.stored("p_int"), std::string("50"));
        // Infos of an algorithm not shown are not written.
        f.tree->handleParameterChanged(f.info("cropping_left", "root_cropping"), false);
        // root_cropping is not the algorithm shown, so its stored 0 stays.
        QCOMPARE(f.stored("cropping_left", "root_cropping"), std::string("0"));
    }

    // After abc is typed, filling again shows the info's abc in the value column and sends no
    // report, although the stored value is 0.
    void refillingReportsNothing()
    {
        Fixture f;
        f.tree->setAlgorithm(kAlgorithm, false);
        f.row("p_int")->setData(1, Qt::EditRole, "abc");
        QSignalSpy reports(f.tree.get(), &ParametersTreeWidget::parameterChanged);
        f.tree->setAlgorithm(kAlgorithm, false);
        QCOMPARE(f.row("p_int")->text(1), QString("abc"));
        QCOMPARE(reports.count(), 0);
    }

    void unknownOrEmptyAlgorithms()
    {
        Fixture f;
        f.tree->setAlgorithm(kAlgorithm, false);
        QSignalSpy reports(f.tree.get(), &ParametersTreeWidget::parameterChanged);
        // An unknown id empties the tree, clears the id and logs once.
        f.tree->setAlgorithm("no_such_algorithm", false);
        QCOMPARE(f.tree->topLevelItemCount(), 0);
        QVERIFY(f.tree->getAlgorithmId().empty());
        QCOMPARE(logged("Algorithm id [no_such_algorithm] not found"), 1);
        // root_mask_traits has no parameters in this metadata: no rows are made, but its id is
        // kept.
        f.tree->setAlgorithm("root_mask_traits", false);
        QCOMPARE(f.tree->topLevelItemCount(), 0);
        QCOMPARE(f.tree->getAlgorithmId(), std::string("root_mask_traits"));
        QCOMPARE(reports.count(), 0);
        f.tree->setAlgorithm(kAlgorithm, false);
        // clean empties the tree and forgets each info's row, so rowOf then returns null.
        f.tree->clean();
        QCOMPARE(f.tree->topLevelItemCount(), 0);
        QCOMPARE(f.tree->rowOf(f.info("p_int")), nullptr);
    }

    // Tied sliders take their maximum from %width% and %height% in the %metadata% section when the
    // tree is filled.
    void tiedBoundsFollowTheImageShown()
    {
        Fixture f;
        f.config().setParameter<int>("%metadata%", "%width%", 2000);
        f.config().setParameter<int>("%metadata%", "%height%", 1000);
        f.tree->setAlgorithm("root_cropping", true);
        QCOMPARE(f.editor<QSlider>("cropping_left", "root_cropping")->maximum(), 2000);
        QCOMPARE(f.editor<QSlider>("cropping_top", "root_cropping")->maximum(), 1000);
    }

    // The tied sliders follow the image shown: a rectangle drawn on a larger image than the one
    // the tree was filled for is stored as drawn, without a report.
    void tiedRangesFollowTheImageShown()
    {
        Fixture f;
        const std::string crop = "root_cropping";
        // The tree is filled for a 160 x 120 image.
        f.config().setParameter<int>("%metadata%", "%width%", 160);
        f.config().setParameter<int>("%metadata%", "%height%", 120);
        f.tree->setAlgorithm(crop, true);
        QCOMPARE(f.editor<QSlider>("cropping_width", crop)->maximum(), 160);
        QSignalSpy reports(f.tree.get(), &ParametersTreeWidget::parameterChanged);

        // The next image is 800 x 600; the stored values stay as they are.
        f.config().setParameter<std::string>(crop, "cropping_left", "500");
        f.info("cropping_left", crop)->value = "500";
        f.config().setParameter<int>("%metadata%", "%width%", 800);
        f.config().setParameter<int>("%metadata%", "%height%", 600);
        // updateTiedRanges rereads the image size: the tied maxima move to 800 and 600, the untied
        // metric scale stays at 100000, and left shows the stored 500, which lies beyond the old
        // maximum of 160.
        f.tree->updateTiedRanges();
        QCOMPARE(f.editor<QSlider>("cropping_width", crop)->maximum(), 800);
        QCOMPARE(f.editor<QSlider>("cropping_height", crop)->maximum(), 600);
        QCOMPARE(f.editor<QSlider>("metric_scale", crop)->maximum(), 100000); // not tied
        QCOMPARE(f.editor<QSlider>("cropping_left", crop)->value(), 500);
        QCOMPARE(f.stored("cropping_left", crop), std::string("500"));
        // Widening the ranges rewrites nothing and reports nothing.
        QCOMPARE(reports.count(), 0);

        // Without the page's call, a drawn rectangle takes the size too.
        f.config().setParameter<int>("%metadata%", "%width%", 1000);
        // All four values are stored exactly as given: 650 wide from 300 ends at 950, inside the
        // 1000 width.
        f.tree->setCroppingRect(QRect(300, 200, 650, 300));
        QCOMPARE(f.stored("cropping_left", crop), std::string("300"));
        QCOMPARE(f.stored("cropping_top", crop), std::string("200"));
        QCOMPARE(f.stored("cropping_width", crop), std::string("650"));
        QCOMPARE(f.stored("cropping_height", crop), std::string("300"));
        QCOMPARE(reports.count(), 0);
    }

    // The metric scale tells the user's edits apart from a drawn line.
    void metricScaleEditsAreTold()
    {
        // metricScaleEdited carries the new integer for edits made by typing or with the slider,
        // but is not sent for the scale that setCroppingRect writes from a 300 x 10 rectangle.
        Fixture f;
        f.tree->setAlgorithm("root_cropping", true);
        QSignalSpy edits(f.tree.get(), &ParametersTreeWidget::metricScaleEdited);
        f.tree->setCroppingRect(QRect(0, 0, 300, 10));
        QCOMPARE(edits.count(), 0);
        f.row("metric_scale", "root_cropping")->setData(1, Qt::EditRole, "250");
        QCOMPARE(edits.count(), 1);
        QCOMPARE(edits.last().at(0).toInt(), 250);
        f.editor<QSlider>("metric_scale", "root_cropping")->setValue(400);
        QCOMPARE(edits.count(), 2);
        QCOMPARE(edits.last().at(0).toInt(), 400);
    }

    // The image is 2000 x 1000, so the tied widths reach 2000 and the tied heights 1000.
    void croppingRectangleReachesTheParameters()
    {
        Fixture f;
        f.config().setParameter<int>("%metadata%", "%width%", 2000);
        f.config().setParameter<int>("%metadata%", "%height%", 1000);
        const std::string crop = "root_cropping";
        f.tree->setAlgorithm(crop, true);
        QSignalSpy reports(f.tree.get(), &ParametersTreeWidget::parameterChanged);

        // The rectangle at 10, 20, 300 x 100 fills left, top, width and height; the metric scale
        // takes the wider side, 300, and the editors and the value column follow.
        f.tree->setCroppingRect(QRect(10, 20, 300, 100));
        QCOMPARE(f.stored("cropping_left", crop), std::string("10"));
        QCOMPARE(f.stored("cropping_top", crop), std::string("20"));
        QCOMPARE(f.stored("cropping_width", crop), std::string("300"));
        QCOMPARE(f.stored("cropping_height", crop), std::string("100"));
        QCOMPARE(f.stored("metric_scale", crop), std::string("300"));
        QCOMPARE(f.editor<QSlider>("cropping_width", crop)->value(), 300);
        QCOMPARE(f.row("cropping_top", crop)->text(1), QString("20"));
        QCOMPARE(reports.count(), 0); // cropping silently, the metric scale never

        // A square: the scale takes the height.
        f.tree->setCroppingRect(QRect(0, 0, 50, 50));
        // In the 50 x 50 square neither side is wider, so the scale is the height, 50.
        QCOMPARE(f.stored("metric_scale", crop), std::string("50"));
        QCOMPARE(f.stored("cropping_note", crop), std::string("a")); // not an integer row: untouched

        // Wider than the slider allows: clamped, and reported like a user's change.
        f.tree->setCroppingRect(QRect(0, 0, 3000, 10));
        QCOMPARE(f.stored("cropping_width", crop), std::string("2000"));
        QCOMPARE(reports.count(), 1);
        QCOMPARE(reports.last().at(1).value<std::string>(), std::string("cropping_width"));
    }
};

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(ParametersTreeTest)
#include "parameterstree_test.moc"
