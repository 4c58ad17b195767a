// Tree nodes, parameter infos and the session's feature and algorithm queries.

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>

#include "oxpconfiguration.h"
#include "sessiontestutil.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"

using namespace xalsessiontest;

namespace {

// A folder with the declaration-only session plug-ins and metadata that makes two of them
// transforms.
void prepareSessionPlugins(SessionTestFolder& folder)
{
    folder.linkPlugins(testPluginFolder("session_plugins"));
    // The metadata gives sess_flip the inputs outa and rawimage and sess_turn the input outb, and
    // files outa under basic2d as "Out A"; the transform filters and the feature tree checks in
    // queries() rely on exactly these entries.
    folder.writeFile("info/transforms.xml", R"(<xal_meta_data>
  <xal_transform id="sess_flip"><input>outa</input><input>rawimage</input></xal_transform>
  <xal_transform id="sess_turn"><input>outb</input></xal_transform>
  <xal_data_type id="outa"><screen_name>Out A</screen_name><category>basic2d</category></xal_data_type>
</xal_meta_data>)");
}

} // namespace

// Each slot builds its own nodes or session, so no test depends on another's state.
class SessionTreeTest : public QObject
{
    Q_OBJECT

private slots:
    // ---- nodes -----------------------------------------------------------------------------------

    void producingAlgorithm_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("producers");
        QTest::addColumn<QString>("expected");
        // Without a preference the first producer in list order is chosen ("b" before "a"), not
        // the first in alphabetical order.
        QTest::newRow("first producer") << "" << QStringList{"b", "a"} << "b";
        // A preference wins even when it is not among the producers.
        QTest::newRow("preferred wins") << "c" << QStringList{"b", "a"} << "c";
        // No producers and no preference yield an empty id.
        QTest::newRow("nothing") << "" << QStringList{} << "";
    }
    void producingAlgorithm()
    {
        QFETCH(QString, preferred);
        QFETCH(QStringList, producers);
        QFETCH(QString, expected);
        XalFeatureTreeNode node("f", "F", true);
        std::list<std::string> list;
        for (const QString& p : producers)
            list.push_back(p.toStdString());
        node.setProducers(list);
        node.setUserPreferredAlgorithm(preferred.toStdString());
        QCOMPARE(QString::fromStdString(node.getProducingAlgorithm()), expected);
        // A new node starts unchecked, and screenName holds the constructor's second argument.
        QCOMPARE(node.getChecked(), Qt::Unchecked);
        QCOMPARE(node.screenName, QString("F"));
    }

    void representativesAreEnteredOnce()
    {
        XalFeatureTreeNode node("f", "F", true);
        QTreeWidgetItem item;
        node.registerGuiRepresentation(&item);
        // The second registration of the same item adds no second entry.
        node.registerGuiRepresentation(&item);
        QCOMPARE(node.getRepresentatives().size(), size_t(1));
    }

    void floatSliderMapping_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        // The slider runs 0..10000 over the bounds: 5000 on 0..1 gives 0.5, and 0 and 10000 give
        // the bounds themselves.
        QTest::newRow("0..1 middle") << QStringList{"0", "1"} << 5000 << "0.5";
        QTest::newRow("0..1 start") << QStringList{"0", "1"} << 0 << "0";
        QTest::newRow("0..1 end") << QStringList{"0", "1"} << 10000 << "1";
        // 3333 on 10..20 gives 10 + 10 × 0.3333 = 13.333; whole results such as "1" are written
        // without decimals.
        QTest::newRow("10..20") << QStringList{"10", "20"} << 3333 << "13.333";
        // Only the first two values count as bounds: 5000 on 0..2 gives 1, and the 9 is ignored.
        QTest::newRow("more than two values") << QStringList{"0", "2", "9"} << 5000 << "1";
        // A value that is not a number counts as 0, so 2500 on 0..4 gives 1.
        QTest::newRow("not a number") << QStringList{"x", "4"} << 2500 << "1";
        // With one value the other bound is 0; halfway between 0 and 8 is 4 either way round.
        QTest::newRow("one value: missing bound is 0") << QStringList{"8"} << 5000 << "4";
        QTest::newRow("no values") << QStringList{} << 5000 << "0";
    }
    void floatSliderMapping()
    {
        QFETCH(QStringList, values);
        QFETCH(int, position);
        QFETCH(QString, text);
        XalAlgorithmParameterInfo parameter;
        parameter.values = values;
        // A value no row expects, so each row proves that the handler wrote one.
        parameter.value = "unset";
        parameter.handleFloatValueChanged(position);
        QCOMPARE(parameter.value, text);
    }

    void valueSlotsReportChanges()
    {
        XalAlgorithmParameterInfo parameter;
        // The signal carries the parameter itself and the flag passed to the handler.
        QSignalSpy changed(&parameter, &XalAlgorithmParameterInfo::parameterChanged);
        parameter.handleValueChanged(QString("abc"), true);
        QCOMPARE(parameter.value, QString("abc"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<XalAlgorithmParameterInfo*>(), &parameter);
        QCOMPARE(changed.at(0).at(1).toBool(), true);
        // Setting the text the value already has emits nothing, whatever the flag.
        parameter.handleValueChanged(QString("abc")); // same text: nothing
        parameter.handleValueChanged(QString("abc"), true);
        QCOMPARE(changed.count(), 1);
        // Every handler stores its value as text: the int as "42", and only Qt::Checked gives
        // "true".
        parameter.handleValueChanged(42);
        QCOMPARE(parameter.value, QString("42"));
        parameter.handleBoolValueChanged(Qt::Checked);
        QCOMPARE(parameter.value, QString("true"));
        parameter.handleBoolValueChanged(Qt::PartiallyChecked);
        QCOMPARE(parameter.value, QString("false"));
        // Four emissions: "abc", "42", "true" and "false"; the last, from the check-box handler,
        // carries false.
        QCOMPARE(changed.count(), 4);
        QCOMPARE(changed.at(3).at(1).toBool(), false);
    }

    void readConfig()
    {
        XalAlgorithmTreeNode node;
        node.id = "algo";
        XalAlgorithmParameterInfo a, b;
        a.id = "a";
        a.value = "1";
        b.id = "b";
        b.value = "2";
        // The node keeps pointers to the stack parameters; they outlive every use below.
        node.parameters = {&a, &b};
        QSignalSpy changedA(&a, &XalAlgorithmParameterInfo::parameterChanged);
        QSignalSpy changedB(&b, &XalAlgorithmParameterInfo::parameterChanged);
        Orvex::OxConfiguration configuration;
        // The section is looked up by the node's id "algo", and each entry by a parameter's id.
        node.readConfig(configuration); // no section: nothing
        QCOMPARE(changedA.count() + changedB.count(), 0);
        configuration.setParameter<std::string>("algo", "a", "1");
        configuration.setParameter<std::string>("algo", "b", "0,5 ü");
        node.readConfig(configuration);
        // a already holds "1", so it is not reported; b takes "0,5 ü" as raw text, comma and
        // non-ASCII included, and reports it once with the flag false.
        QCOMPARE(changedA.count(), 0);
        QCOMPARE(changedB.count(), 1);
        QCOMPARE(b.value, QString("0,5 ü"));
        QCOMPARE(changedB.at(0).at(1).toBool(), false);
    }

    // ---- attaching nodes -----------------------------------------------------------------------------

    void attachRules()
    {
        SessionTestFolder folder;
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok")); // no plug-ins: only "top" and the two fixed groups
        XalFeatureTreeNode* top = s->getFeaturesTreeRootNode();
        QVERIFY(top);
        QCOMPARE(featureChildIds(top), (QStringList{"basic2d", "tech2d"}));

        auto* first = new XalFeatureTreeNode("width", "W", true);
        auto* second = new XalFeatureTreeNode("width", "W2", true);
        s->addFeatureTreeNodeChild("", first);
        // A node with an id already at the root takes its place silently; the test deletes the
        // replaced node itself.
        s->addFeatureTreeNodeChild("", second); // replaces the first without a log line
        QCOMPARE(s->getFeatureTreeNode("width"), second);
        delete first;
        QCOMPARE(logged("messed up"), 0);

        auto* stray = new XalFeatureTreeNode("stray", "S", true);
        // A parent id that names no node refuses the child and logs the child's id.
        s->addFeatureTreeNodeChild("nowhere", stray); // unknown parent: refused, logged
        QCOMPARE(logged("Algorithm tree is messed up at [stray]!"), 1);
        QVERIFY(s->getFeatureTreeNode("stray") == nullptr);
        delete stray;

        auto* clash = new XalFeatureTreeNode("width", "other", true);
        // An id already registered to a different node is refused, even under an existing parent.
        s->addFeatureTreeNodeChild("basic2d", clash); // id taken by another node: refused
        QCOMPARE(logged("Algorithm tree is messed up at [width]!"), 1);
        delete clash;

        s->addFeatureTreeNodeChild("basic2d", second);
        // Children are not checked for duplicates: the same node now appears twice under basic2d.
        s->addFeatureTreeNodeChild("basic2d", second); // twice among the children
        QCOMPARE(featureChildIds(s->getFeatureTreeNode("basic2d")), (QStringList{"width", "width"}));

        auto* upper = new XalFeatureTreeNode("Width2", "U", true);
        s->addFeatureTreeNodeChild("", upper);
        // The node is registered, but look-ups lower-case the id, so "Width2" is never found while
        // "BASIC2D" finds basic2d.
        QVERIFY(s->getFeatureTreeNode("Width2") == nullptr); // look-ups lower-case the id
        QCOMPARE(s->getFeatureTreeNode("BASIC2D"), s->getFeatureTreeNode("basic2d"));
        s->addFeatureTreeNodeChild("top", nullptr); // nothing
        // Only the two features count; the root and the group nodes are left out.
        QCOMPARE(s->getAllFeatures().size(), 2); // width and Width2, not the groups
    }

    // ---- queries over plug-ins ------------------------------------------------------------------------

    void queries()
    {
        SessionTestFolder folder;
        prepareSessionPlugins(folder);
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));

        QCOMPARE(algorithmIds(s->getAllAlgorithms()), (QStringList{"sess_alpha", "sess_beta", "sess_delta", "sess_gamma"}));
        // An empty input lists every transform; a named input lists only those whose metadata
        // declares it.
        QCOMPARE(algorithmIds(s->getAllTransforms("")), (QStringList{"sess_flip", "sess_turn"}));
        QCOMPARE(algorithmIds(s->getAllTransforms("rawimage")), (QStringList{"sess_flip"}));
        QCOMPARE(algorithmIds(s->getAllTransforms("outb")), (QStringList{"sess_turn"}));
        QVERIFY(s->getAllTransforms("nothing").isEmpty());

        // The list is cleared before it is filled, so "stale" disappears; the result includes the
        // algorithm asked about.
        std::list<std::string> analogous{"stale"};
        s->getAnalogousAlgorithms("sess_alpha", analogous);
        QCOMPARE(stringList(analogous), (QStringList{"sess_alpha", "sess_beta"}));
        s->getAnalogousAlgorithms("sess_gamma", analogous);
        QCOMPARE(stringList(analogous), (QStringList{"sess_gamma"}));
        // An unknown id leaves the list empty.
        s->getAnalogousAlgorithms("unknown", analogous);
        QVERIFY(analogous.empty());

        QVERIFY(s->getAlgorithmTreeNode("nope") == nullptr);
        // An unknown algorithm id returns null and writes one log line naming it.
        QCOMPARE(logged("Algorithm id [nope] not found"), 1);

        const std::map<std::string, std::string> defaults = s->getDefaultAlgorithms();
        // One default per feature that has a producer, keyed by the feature id; outa gets
        // sess_alpha while no preference is set.
        QCOMPARE(defaults.size(), size_t(4)); // outa, outb, outc, outlier; no group nodes
        QCOMPARE(defaults.at("outa"), std::string("sess_alpha"));
        QCOMPARE(defaults.at("outc"), std::string("sess_delta"));

        // Features: outa is filed under basic2d; the others have no screen name from a file, but
        // their label (the id) makes them land under "other".
        QCOMPARE(featureChildIds(s->getFeatureTreeNode("basic2d")), QStringList{"outa"});
        QCOMPARE(s->getFeatureTreeNode("outa")->screenName, QString("Out A"));
        QVERIFY(s->getFeatureTreeNode("other"));
    }

    void selection()
    {
        SessionTestFolder folder;
        prepareSessionPlugins(folder);
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        QSignalSpy updated(s.session.get(), &XalSession::roadmapUpdated);

        // Selecting a group only checks its node; it emits no roadmapUpdated.
        s->selectFeature("basic2d"); // a group: its state only
        QCOMPARE(s->getFeatureTreeNode("basic2d")->getChecked(), Qt::Checked);
        QCOMPARE(updated.count(), 0);

        s->selectFeature("OUTA");
        QCOMPARE(s->getFeatureTreeNode("outa")->getChecked(), Qt::Checked);
        QCOMPARE(updated.count(), 1);
        // The selection is still reported even though the kernel refuses the roadmap without a
        // project.
        QCOMPARE(logged("Roadmap error"), 1); // no project open: the kernel refuses, logged

        s->handleAlgorithmSelected("outa", "sess_beta");
        QCOMPARE(s->getFeatureTreeNode("outa")->getUserPreferredAlgorithm(), std::string("sess_beta"));
        // The user's choice becomes the feature's default algorithm and triggers a roadmap update.
        QCOMPARE(s->getDefaultAlgorithms().at("outa"), std::string("sess_beta"));
        QCOMPARE(updated.count(), 2);

        s->deselectFeature("outa");
        QCOMPARE(s->getFeatureTreeNode("outa")->getChecked(), Qt::Unchecked);
        QCOMPARE(updated.count(), 3);

        // Unknown ids change nothing and are logged.
        s->selectFeature("ghost");
        s->deselectFeature("ghost");
        s->handleAlgorithmSelected("ghost", "sess_beta");
        QCOMPARE(updated.count(), 3);
        // Each of the three calls logs one line with the unknown id and emits no update.
        QCOMPARE(logged("ghost"), 3);
    }
};

// QTEST_MAIN supplies main(), and the moc include is needed because the Q_OBJECT classes are
// defined in this .cpp file.
QTEST_MAIN(SessionTreeTest)
#include "session_tree_test.moc"
