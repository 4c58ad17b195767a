// The metadata files in info/: the shipped ones with the reference plug-ins, and fixture folders
// with the declaration-only session plug-ins.

#include <QTest>

#include "oxpalgorithmmanager.h"
#include "oxpconfiguration.h"
#include "sessiontestutil.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalfeaturetreenode.h"

using namespace xalsessiontest;

namespace {

// The session's log lines of a folder's xal.log (complete once the session is gone).
QStringList sessionLog(const SessionTestFolder& folder, const QString& level = "ERR")
{
    // Keeps each line marked with the level and "@session::", cut after its first "::": a line
    // holding "#ERR@session::Error parsing ..." gives "Error parsing ...".
    QStringList lines;
    for (const QByteArray& line : folder.readFile("xal.log").split('\n'))
        if (line.contains("#" + level.toUtf8() + "@session::"))
            lines << QString::fromUtf8(line.mid(line.indexOf("::") + 2));
    return lines;
}

// The ids of a node's parameters, in the order the node holds them.
QStringList parameterIds(const XalAlgorithmTreeNode* node)
{
    QStringList ids;
    for (const XalAlgorithmParameterInfo* p : node->parameters)
        ids << QString::fromStdString(p->id);
    return ids;
}

} // namespace

class SessionMetadataTest : public QObject
{
    Q_OBJECT

private slots:
    void shippedMetadataBuildsTheTrees()
    {
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        {
            SessionUnderTest s;
            QCOMPARE(s.start(), QString("ok"));
            // Sorted first, because only which children there are is checked, not their order.
            QStringList basic = featureChildIds(s->getFeatureTreeNode("basic2d"));
            basic.sort();
            QCOMPARE(basic, (QStringList{"averagerootdiameter", "componentcount", "convexarea", "networkarea",
                                         "networkdepth", "networkperimeter", "networkwidth", "roottipcount",
                                         "solidity", "totalrootlength"}));
            QStringList tech = featureChildIds(s->getFeatureTreeNode("tech2d"));
            tech.sort();
            QCOMPARE(tech, (QStringList{"croppedimage", "rootmaskimage", "skeletonimage"}));
            // Compared without sorting: the root lists basic2d before tech2d.
            QCOMPARE(featureChildIds(s->getFeaturesTreeRootNode()), (QStringList{"basic2d", "tech2d"})); // no "other"
            for (XalFeatureTreeNode* feature : s->getAllFeatures()) {
                // A feature with no screen name in the metadata would show its id; each one here
                // must have its own name and a description.
                QVERIFY2(feature->screenName != QString::fromStdString(feature->getNodeId()),
                         feature->getNodeId().c_str());
                QVERIFY(!feature->description.isEmpty());
            }
            // Every algorithm and transform is described; transforms are flagged with their inputs.
            QCOMPARE(s->getAllAlgorithms().size(), 5);
            // With an empty input three transforms are listed; two of them take rawimage.
            const QList<XalAlgorithmTreeNode*> transforms = s->getAllTransforms("");
            QCOMPARE(transforms.size(), 3);
            QCOMPARE(s->getAllTransforms("rawimage").size(), 2); // manual cropping and set scale
            for (XalAlgorithmTreeNode* node : s->getAllAlgorithms() + transforms)
                QVERIFY2(node->screenName != QString::fromStdString(node->id), node->id.c_str());

            // Parameters of every type, with their defaults in the configuration.
            XalAlgorithmTreeNode* segmentation = s->getAlgorithmTreeNode("root_segmentation");
            QVERIFY(segmentation);
            QSet<QString> types;
            for (XalAlgorithmParameterInfo* p : segmentation->parameters) {
                types << p->valueType;
                // Nothing has changed the parameters yet, so each value is its default, and the
                // configuration holds the same string under the algorithm's id.
                QCOMPARE(p->value, p->defaultValue);
                QCOMPARE(QString::fromStdString(s->getConfiguration().getParameter<std::string>("root_segmentation", p->id)),
                         p->defaultValue);
            }
            // The segmentation must have at least one parameter of each of these three types.
            QVERIFY(types.contains("int") && types.contains("float") && types.contains("range"));
            // The first parameter in the segmentation's list is taken as the polarity choice.
            XalAlgorithmParameterInfo* polarity = segmentation->parameters.first();
            QCOMPARE(polarity->values, (QStringList{"auto", "lighter", "darker"}));
        }
        // Read after the inner block has destroyed the session; no error line may be there.
        QCOMPARE(sessionLog(folder), QStringList{});
    }

    // The tests' reference plug-ins are the libraries the program ships, taken from the build's
    // own copy of them: a lab's library (and info file) installed in the run folder stays out,
    // whatever it is called, and the shipped set starts without a warning.
    void aLabsLibraryInTheRunFolderStaysOut()
    {
        QStringList shipped;
        for (const std::string& name : Orvex::Kernel::OxAlgorithmManager::shippedLibraries())
            shipped << QString::fromStdString(name);
        // An empty list would let the folder comparison below pass for an empty folder.
        QVERIFY(!shipped.isEmpty());
        // The build's copy holds exactly the shipped libraries, sorted by name.
        QCOMPARE(QDir(QStringLiteral(XAL_REFERENCE_PLUGIN_DIR)).entryList({"*.so"}, QDir::Files, QDir::Name), shipped);
        // The copy lies outside the run folder, where a lab's libraries are installed.
        QVERIFY(!QStringLiteral(XAL_REFERENCE_PLUGIN_DIR).startsWith(runFolder() + "/"));
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        // The test folder's algorithms folder holds exactly the shipped names and nothing else.
        QCOMPARE(QDir(folder.file("algorithms")).entryList(QDir::Files | QDir::System, QDir::Name), shipped);
        SessionUnderTest s;
        QCOMPARE(s.start(), QString("ok"));
        QCOMPARE(featureChildIds(s->getFeaturesTreeRootNode()), (QStringList{"basic2d", "tech2d"}));
        // No dialog was called while the session started.
        QCOMPARE(s.dialogs->calls.size(), size_t(0)); // nothing to report
    }

    void parametersAndTexts()
    {
        SessionTestFolder folder;
        folder.linkPlugins(testPluginFolder("session_plugins"));
        // b.xml is loaded after A.xml; it renames sess_alpha, adds p2, describes sess_flip and the
        // OUTA data type, with blanks around its texts that are trimmed.
        folder.writeFile("info/b.xml", R"(<?xml version="1.0"?>
<xal_meta_data>
  <xal_algorithm id="sess_alpha">
    <screen_name>  Late name  </screen_name>
    <input>ignored</input>
    <parameter id="p2" screen_name="Second" value_type="range" category="C" default_value="b">
      <value>a</value><value> b </value>
    </parameter>
  </xal_algorithm>
  <xal_transform id="sess_flip"><input> outa </input><url>http://x/flip</url></xal_transform>
  <xal_data_type id="OUTA"><screen_name>Out A</screen_name><category>tech2d</category><url>u</url></xal_data_type>
</xal_meta_data>)");
        // A.xml describes sess_alpha first: its name, its description and the parameters p1 and
        // p0.
        folder.writeFile("info/A.xml", R"(<xal_meta_data>
  <xal_algorithm id="sess_alpha">
    <screen_name>Early name</screen_name>
    <description>What alpha does</description>
    <parameter id="p1" screen_name="First" value_type="int" category="C" default_value="5" tie="%width%">
      <value>0</value><value>10</value>
    </parameter>
    <parameter id="p0" value_type="bool" default_value="true"/>
  </xal_algorithm>
</xal_meta_data>)");
        {
            SessionUnderTest s;
            QCOMPARE(s.start(), QString("ok"));
            XalAlgorithmTreeNode* alpha = s->getAlgorithmTreeNode("sess_alpha");
            QCOMPARE(alpha->screenName, QString("Late name")); // A.xml first, b.xml wins
            QCOMPARE(alpha->description, QString("What alpha does"));
            // Parameters are appended in loading order: A.xml's p1 and p0, then b.xml's p2.
            QCOMPARE(parameterIds(alpha), (QStringList{"p1", "p0", "p2"}));
            QVERIFY(!alpha->isTransform);
            QCOMPARE(alpha->inputs, std::list<std::string>{"rawimage"}); // from the kernel, not the file
            const XalAlgorithmParameterInfo* p1 = alpha->parameters.at(0);
            QCOMPARE(p1->tie, std::string("%width%"));
            QCOMPARE(p1->values, (QStringList{"0", "10"}));
            QCOMPARE(p1->screenName, QString("First"));
            // p0 gave no tie and no screen name, so both stay empty.
            QCOMPARE(alpha->parameters.at(1)->tie, std::string());
            QCOMPARE(alpha->parameters.at(1)->screenName, QString());
            // The blanks around " b " are trimmed.
            QCOMPARE(alpha->parameters.at(2)->values, (QStringList{"a", "b"}));
            // Defaults go to the configuration: p1's 5 from A.xml, p2's b from b.xml.
            QCOMPARE(s->getConfiguration().getParameterString("sess_alpha", "p1"), std::string("5"));
            QCOMPARE(s->getConfiguration().getParameterString("sess_alpha", "p2"), std::string("b"));

            XalAlgorithmTreeNode* flip = s->getAlgorithmTreeNode("sess_flip");
            QVERIFY(flip->isTransform);
            // The file's " outa " is trimmed and used as the transform's input.
            QCOMPARE(flip->inputs, std::list<std::string>{"outa"});
            QCOMPARE(flip->url, QString("http://x/flip"));
            QVERIFY(!s->getAlgorithmTreeNode("sess_turn")->isTransform); // undescribed transform

            // The data type declared as OUTA is found under the lower-case id outa, listed under
            // the category it names.
            XalFeatureTreeNode* outa = s->getFeatureTreeNode("outa");
            QCOMPARE(outa->screenName, QString("Out A"));
            QCOMPARE(outa->category, QString("tech2d"));
            QCOMPARE(featureChildIds(s->getFeatureTreeNode("tech2d")), QStringList{"outa"});
        }
        QCOMPARE(sessionLog(folder), QStringList{});
    }

    // A broken file is logged with its file and position and skipped from the error on; what it
    // set before stays, and the other files still load.
    void brokenFiles_data()
    {
        // Each row holds the broken file's content, the start of the error it should log (empty
        // for none), and sess_alpha's screen name and parameter count afterwards.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedLog");
        QTest::addColumn<QString>("alphaName"); // sess_alpha's screen name afterwards
        QTest::addColumn<int>("alphaParameters");

        QTest::newRow("invalid element in a parameter")
            << QByteArray("<xal_meta_data>\n<xal_algorithm id='sess_alpha'><screen_name>Before</screen_name>\n"
                          "<parameter id='p' default_value='3'><value>1</value>\n<bad/><value>2</value></parameter>\n"
                          "<screen_name>After</screen_name></xal_algorithm></xal_meta_data>")
            << "Error parsing metadata file info/m.xml: Invalid element bad in parameters list, at line 4, column"
            << "Before" << 1;
        QTest::newRow("unknown element at file level")
            << QByteArray("<xal_meta_data>\n<junk/>\n<xal_algorithm id='sess_alpha'><screen_name>X</screen_name>"
                          "</xal_algorithm></xal_meta_data>")
            << "Error parsing metadata file info/m.xml: Unexpected token at the file level, at line 2, column"
            << "sess_alpha" << 0;
        // The name is read before the file breaks at its end; the parser's own message after the
        // prefix is not checked.
        QTest::newRow("not well-formed")
            << QByteArray("<xal_meta_data><xal_algorithm id='sess_alpha'><screen_name>Kept</screen_name>\n<oops>")
            << "Error parsing metadata file info/m.xml: " << "Kept" << 0;
        QTest::newRow("garbage before any element")
            << QByteArray("this is not xml") << "Error parsing metadata file info/m.xml: " << "sess_alpha" << 0;
        // An algorithm no plug-in has is logged with its line, and its parameter never reaches the
        // configuration.
        QTest::newRow("unknown algorithm")
            << QByteArray("<xal_meta_data>\n<xal_algorithm id='nobody'><parameter id='q' default_value='1'/>"
                          "</xal_algorithm></xal_meta_data>")
            << "Metadata file info/m.xml, line 2: no plug-in has the algorithm [nobody]" << "sess_alpha" << 0;
        QTest::newRow("unknown data type")
            << QByteArray("<xal_meta_data>\n\n<xal_data_type id='Ghost'><screen_name>G</screen_name></xal_data_type>"
                          "</xal_meta_data>")
            << "Metadata file info/m.xml, line 3: no plug-in has the data type [ghost]" << "sess_alpha" << 0;
        // A file with another root element is passed over without a log line.
        QTest::newRow("another root element, no metadata") << QByteArray("<other><xal_algorithm id='sess_alpha'/></other>")
                                                         << "" << "sess_alpha" << 0;
    }
    // Runs each row over the session test plug-ins, with only m.xml and z.xml as metadata.
    void brokenFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedLog);
        QFETCH(QString, alphaName);
        QFETCH(int, alphaParameters);
        SessionTestFolder folder;
        folder.linkPlugins(testPluginFolder("session_plugins"));
        // m.xml is the broken file; z.xml is loaded after it and must still load.
        folder.writeFile("info/m.xml", content);
        folder.writeFile("info/z.xml", "<xal_meta_data><xal_algorithm id='sess_beta'><screen_name>Beta</screen_name>"
                                       "</xal_algorithm></xal_meta_data>");
        {
            SessionUnderTest s;
            QCOMPARE(s.start(), QString("ok"));
            QCOMPARE(s->getAlgorithmTreeNode("sess_alpha")->screenName, alphaName);
            QCOMPARE(s->getAlgorithmTreeNode("sess_alpha")->parameters.size(), alphaParameters);
            QCOMPARE(s->getAlgorithmTreeNode("sess_beta")->screenName, QString("Beta")); // later file loads
            if (alphaParameters > 0) // appended with what was read, default written
                QCOMPARE(s->getConfiguration().getParameterString("sess_alpha", "p"), std::string("3"));
            // No row may put the unknown algorithm's parameter in the configuration.
            QVERIFY(!s->getConfiguration().hasParameter("nobody", "q"));
        }
        const QStringList log = sessionLog(folder);
        if (expectedLog.isEmpty()) {
            QCOMPARE(log, QStringList{});
        } else {
            bool found = false;
            // Only the start of each line is compared, since the expected text leaves out the
            // logged column number.
            for (const QString& line : log)
                found = found || line.startsWith(expectedLog);
            // On failure the whole session log is shown, joined by " | ".
            QVERIFY2(found, qPrintable(log.join(" | ")));
        }
    }
};

QTEST_MAIN(SessionMetadataTest)
#include "session_metadata_test.moc"
