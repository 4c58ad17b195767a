// Numbers keep their C spelling under a comma-decimal desktop locale: the application is made
// under de_DE (compiled into a temporary folder when the system lacks it), then a session runs the
// reference plug-ins on the samples and saves a configuration.

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "oxpconfiguration.h"
#include "oxpproject.h"
#include "sessiontestutil.h"
#include "xalalgorithmparameterinfo.h"
#include "xalalgorithmtreenode.h"
#include "xalruntime.h"

using namespace xalsessiontest;

namespace {

// The locale the test runs under; its decimal separator is a comma, so a C library that follows it
// prints 0.5 as 0,5.
const char* const kCommaLocale = "de_DE.UTF-8";

// Spells a number through the C library's %g, which follows the process's LC_NUMERIC: 0.5 gives
// "0.5" under the C locale and "0,5" under de_DE.
QString printed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return QString::fromLatin1(text);
}

// Makes de_DE.UTF-8 available to this process; false when it cannot be had.
bool provideCommaLocale(QTemporaryDir& compiled)
{
    if (std::setlocale(LC_ALL, kCommaLocale) != nullptr) {
        // The probe switched the whole process, so it goes back to C and nothing before
        // QApplication runs under the comma locale.
        std::setlocale(LC_ALL, "C");
        return true;
    }
    // With no usable temporary folder there is nowhere to compile the locale into.
    if (!compiled.isValid())
        return false;
    // Compiles the de_DE definition in UTF-8 into <temporary folder>/de_DE.UTF-8.
    const int rc = QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", compiled.path() + "/" + kCommaLocale});
    // A nonzero exit is still accepted when the compiled locale is there; the setlocale probe
    // below decides.
    if (rc != 0 && !QFileInfo::exists(compiled.path() + "/" + kCommaLocale))
        return false;
    // LOCPATH makes the C library look for locales in the temporary folder, so the compiled one
    // can be found by name.
    qputenv("LOCPATH", compiled.path().toLocal8Bit());
    const bool ok = std::setlocale(LC_ALL, kCommaLocale) != nullptr;
    std::setlocale(LC_ALL, "C");
    return ok;
}

// Set by main before the tests run; the test skips when it is false.
bool commaLocaleAvailable = false;

} // namespace

class SessionLocaleTest : public QObject
{
    Q_OBJECT

private slots:
    void numbersKeepTheirCSpelling()
    {
        if (!commaLocaleAvailable)
            QSKIP("no comma-decimal locale can be made on this system");
        // The application took the comma locale from the environment.
        QCOMPARE(printed(0.5), QString("0,5"));

        SessionTestFolder folder;
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        QDir().mkpath(folder.file("samples"));
        cv::Mat photo = cv::imread(sourcePath("runtime/samples/B_osr_0091.jpg").toStdString(), cv::IMREAD_COLOR);
        QVERIFY(!photo.empty());
        cv::Mat small;
        cv::resize(photo, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
        QVERIFY(cv::imwrite(folder.file("samples/a.jpg").toStdString(), small));

        SessionUnderTest s;
        QCOMPARE(printed(0.5), QString("0.5")); // the session keeps the C numeric locale
        QCOMPARE(s.start(), QString("ok"));
        XalAlgorithmTreeNode* segmentation = s->getAlgorithmTreeNode("root_segmentation");
        XalAlgorithmParameterInfo* faint = nullptr;
        for (XalAlgorithmParameterInfo* p : segmentation->parameters)
            if (p->id == "faint_level")
                faint = p;
        QVERIFY(faint);
        QCOMPARE(faint->value, QString("1.5"));
        faint->handleFloatValueChanged(125); // 0 + 0.0125 * 100
        QCOMPARE(faint->value, QString("1.25"));
        // The configuration gets the new value as a string; the saved file is checked for this dot
        // spelling below.
        s->getConfiguration().setParameter<std::string>("root_segmentation", "faint_level", "1.25");
        // A float written while the desktop locale uses commas must still read back with a dot.
        s->getConfiguration().setParameter<float>("probe", "float", 0.5f);
        QCOMPARE(s->getConfiguration().getParameterString("probe", "float"), std::string("0.5"));

        QVERIFY(s->getRuntime()->createProject(folder.file("project").toStdString()));
        QVERIFY(s->getRuntime()->uploadImages({folder.file("samples").toStdString()}));
        s->selectFeature("solidity");
        QSignalSpy families(s.session.get(), &XalSession::familyComputed);
        s->handleRunStopComputation();
        // Waits up to 240 s for a computed family and for every core job to end.
        QTRY_VERIFY_WITH_TIMEOUT(families.count() >= 1 && s->getRuntime()->getCoreJobsRunning() == 0, 240000);

        Orvex::Kernel::OxProject* project = s->getProject();
        const std::string id = project->getProperDataFromFamily(project->getSourceIds().front(), "solidity", Orvex::dr_prod);
        QVERIFY(!id.empty());
        auto data = project->getDataWrapper(id, false);
        QVERIFY(data && data->getData());
        // The solidity result's data is read as a double.
        const double solidity = *static_cast<double*>(data->getData());
        QVERIFY2(solidity > 0.01 && solidity <= 1.0, qPrintable(QString::number(solidity)));

        s.dialogs->answerFile(folder.file("conf.xml"));
        s->handleSaveConfiguration();
        const QByteArray configuration = folder.readFile("conf.xml");
        QVERIFY(configuration.contains("1.25"));
        QVERIFY(!configuration.contains("1,25"));
        s->getRuntime()->saveChanges();
        const QString projectFile = QString::fromUtf8(folder.readFile("project/project.xml"));
        // No element text in project.xml may be a number with a decimal comma, such as >1,25< or
        // >-3,5<.
        QVERIFY(!projectFile.contains(QRegularExpression(">-?\\d+,\\d+<")));
    }
};

int main(int argc, char** argv)
{
    // Lives until main returns, so the locale compiled into it stays reachable through LOCPATH for
    // the whole run.
    QTemporaryDir compiled;
    commaLocaleAvailable = provideCommaLocale(compiled);
    if (commaLocaleAvailable) {
        // Set before QApplication is made, because it takes the process locale from the
        // environment.
        qputenv("LC_ALL", kCommaLocale);
        qputenv("LANG", kCommaLocale);
    }
    QApplication app(argc, argv);
    SessionLocaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "session_locale_test.moc"
