// The welcome dialog and its two list models: rows, roles and headers, chosen rows, the check
// boxes writing settings at once (and not at construction), "Cancel" accepting, and a recent
// project opening from a click.

#include "helptopicsmodel.h"
#include "projectsmodel.h"
#include "welcomewidget.h"

#include "session/sessiontestutil.h"
#include "shell/shelltestutil.h"

#include "oxplogger.h"
#include "xalruntime.h"
#include "xalstrings.h"

#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace xalsessiontest;
using namespace xalshelltest;
using WelcomeWidgetNS::HelpTopicsModel;
using WelcomeWidgetNS::ProjectsModel;
using WelcomeWidgetNS::WelcomeWidget;

namespace {

// Looks a child up by object name anywhere below the dialog; a missing name ends the whole test
// process through qFatal, so callers use the pointer without checking it.
template <typename T>
T* child(QWidget& dialog, const char* name)
{
    T* w = dialog.findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

} // namespace

class WelcomeTest : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy keeps signal arguments as QVariant, so the type must be registered before the
    // spies below can store XalExternalRef values and give them back through
    // value<XalExternalRef>().
    void initTestCase() { qRegisterMetaType<XalExternalRef>(); }
    void modelsShowTheSessionLists();
    void modelHeaders_data();
    void modelHeaders();
    void emptyRecentList();
    void activatedRowsBecomeSignals();
    void logBoxStartsFromSettingsAndWritesOnlyOnChange();
    void showAgainWritesTheSetting();
    void cancelAccepts();
    void logoAndHiddenWidgets();
    void clickingARecentProjectOpensIt();
};

void WelcomeTest::modelsShowTheSessionLists()
{
    SessionTestFolder folder;
    // Keys listed in order of recording; the most recent comes first, a folder listed twice is
    // shown once, a key without a setting gives an empty entry.
    folder.writeFile("settings.xml", settingsWith({{"recent_projects", "1;2;3;1"},
                                                   {"1", "/data/first"}, {"2", "/data/second"}}));
    SessionUnderTest s;
    ProjectsModel projects(s.session.get());
    QCOMPARE(projects.rowCount(QModelIndex()), 3);
    // Worked order: "1;2;3;1" read newest first is 1,3,2,1; keeping each key once gives 1,3,2, and
    // key 3 has no setting, so its row is empty.
    const QString expected[] = {"/data/first", "", "/data/second"};
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(projects.data(projects.index(row), Qt::DisplayRole).toString(), expected[row]);
        // UserRole carries the same text as DisplayRole; every other role gives an invalid
        // variant.
        QCOMPARE(projects.data(projects.index(row), Qt::UserRole).toString(), expected[row]);
        QVERIFY(!projects.data(projects.index(row), Qt::EditRole).isValid());
        QVERIFY(!projects.data(projects.index(row), Qt::DecorationRole).isValid());
    }
    // An invalid index and a row one past the end both give an invalid variant instead of failing.
    QVERIFY(!projects.data(QModelIndex(), Qt::DisplayRole).isValid());
    QVERIFY(!projects.data(projects.index(3), Qt::DisplayRole).isValid());

    // The model reads the session's vector anew on every call.
    s->getRecentProjects()->push_back({"added", "/data/added"});
    QCOMPARE(projects.rowCount(QModelIndex()), 4);
    // The added pair shows its first member, "added", not its path.
    QCOMPARE(projects.data(projects.index(3), Qt::DisplayRole).toString(), QStringLiteral("added"));

    HelpTopicsModel topics(s.session.get());
    QCOMPARE(topics.rowCount(QModelIndex()), 1);
    QCOMPARE(topics.data(topics.index(0), Qt::DisplayRole).toString(), QStringLiteral("About the project"));
    // The help topics list has a single built-in row whose UserRole holds a non-empty reference.
    QVERIFY(!topics.data(topics.index(0), Qt::UserRole).toString().isEmpty());
}

void WelcomeTest::modelHeaders_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");
    // Both models format headers as "Column N" or "Row N" by orientation, with the section number
    // as given, even when it is negative; any role other than DisplayRole gives an invalid
    // variant.
    QTest::newRow("column") << 2 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant(QStringLiteral("Column 2"));
    QTest::newRow("row") << 2 << int(Qt::Vertical) << int(Qt::DisplayRole) << QVariant(QStringLiteral("Row 2"));
    QTest::newRow("negative") << -7 << int(Qt::Vertical) << int(Qt::DisplayRole) << QVariant(QStringLiteral("Row -7"));
    QTest::newRow("other role") << 2 << int(Qt::Horizontal) << int(Qt::UserRole) << QVariant();
}

void WelcomeTest::modelHeaders()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    SessionTestFolder folder;
    SessionUnderTest s;
    ProjectsModel projects(s.session.get());
    HelpTopicsModel topics(s.session.get());
    QCOMPARE(projects.headerData(section, Qt::Orientation(orientation), role), expected);
    // Both models share the same header rules, so each row of data is checked against both.
    QCOMPARE(topics.headerData(section, Qt::Orientation(orientation), role), expected);
}

void WelcomeTest::emptyRecentList()
{
    SessionTestFolder folder;
    SessionUnderTest s;
    WelcomeWidget dialog(s.session.get());
    auto* view = child<QListView>(dialog, "welcomeRecentProjects");
    // No settings.xml exists in this folder, so the recent list is empty and row 0 of it reads as
    // invalid.
    QCOMPARE(view->model()->rowCount(), 0);
    QVERIFY(!view->model()->data(view->model()->index(0, 0), Qt::DisplayRole).isValid());
}

void WelcomeTest::activatedRowsBecomeSignals()
{
    SessionTestFolder folder;
    folder.writeFile("settings.xml", settingsWith({{"recent_projects", "a;b"}, {"a", "/p/a"}, {"b", "/p/b"}}));
    SessionUnderTest s;
    ProjectsModel projects(s.session.get());
    QSignalSpy chosen(&projects, &ProjectsModel::projectChosen);
    // With "a;b" newest first, row 1 is "a", so the signal carries "/p/a".
    projects.handleActivated(projects.index(1));
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).value<XalExternalRef>().location, QStringLiteral("/p/a"));
    // A row the session no longer has is ignored instead of throwing out of the slot.
    s->getRecentProjects()->clear();
    // The index is built after the clear, so row 1 no longer exists in the session's list.
    projects.handleActivated(projects.index(1));
    QCOMPARE(chosen.count(), 1);

    HelpTopicsModel topics(s.session.get());
    QSignalSpy topic(&topics, &HelpTopicsModel::helpTopicChosen);
    topics.handleActivated(topics.index(0));
    QCOMPARE(topic.count(), 1);
    // The help topic's signal carries its title in the reference's name.
    QCOMPARE(topic.at(0).at(0).value<XalExternalRef>().name, QStringLiteral("About the project"));
}

void WelcomeTest::logBoxStartsFromSettingsAndWritesOnlyOnChange()
{
    SessionTestFolder folder;
    folder.linkReferencePlugins();
    folder.writeFile("settings.xml", settingsWith({{"general", "dont_log"}, {"dont_log", "true"}}));
    SessionUnderTest s;
    QCOMPARE(s.start(), QStringLiteral("ok"));
    s->setLogging();
    // With dont_log set to "true", setLogging leaves the logger at LLREPORT, the level the check
    // box is compared against below.
    QCOMPARE(s->getLogger()->getVerboseLevel().getLevel(), Orvex::LogLevel::LLREPORT.getLevel());
    const QByteArray before = folder.readFile("settings.xml");

    WelcomeWidget dialog(s.session.get());
    auto* log = child<QCheckBox>(dialog, "welcomeLog");
    auto* showAgain = child<QCheckBox>(dialog, "welcomeShowAgain");
    QCOMPARE(log->checkState(), Qt::Checked);
    QCOMPARE(showAgain->checkState(), Qt::Unchecked);
    // The file is unchanged byte for byte, so building the dialog reads the settings without
    // writing any of them.
    QCOMPARE(folder.readFile("settings.xml"), before);

    // Each change of the box writes dont_log and sets the logger level at once: unchecked gives
    // "false" and LLDEBUG, checked gives "true" and LLREPORT.
    log->setCheckState(Qt::Unchecked);
    QCOMPARE(s->getAppSetting("dont_log"), QStringLiteral("false"));
    QCOMPARE(s->getLogger()->getVerboseLevel().getLevel(), Orvex::LogLevel::LLDEBUG.getLevel());
    log->setCheckState(Qt::Checked);
    QCOMPARE(s->getAppSetting("dont_log"), QStringLiteral("true"));
    QCOMPARE(s->getLogger()->getVerboseLevel().getLevel(), Orvex::LogLevel::LLREPORT.getLevel());

    // Any other value than "true" leaves the box unchecked.
    folder.writeFile("settings.xml", settingsWith({{"dont_log", "True"}}));
    WelcomeWidget second(s.session.get());
    QCOMPARE(child<QCheckBox>(second, "welcomeLog")->checkState(), Qt::Unchecked);
}

void WelcomeTest::showAgainWritesTheSetting()
{
    SessionTestFolder folder;
    SessionUnderTest s;
    WelcomeWidget dialog(s.session.get());
    auto* showAgain = child<QCheckBox>(dialog, "welcomeShowAgain");
    showAgain->setCheckState(Qt::Checked);
    QCOMPARE(s->getAppSetting("dont_show_welcome_screen"), QStringLiteral("true"));
    // The key is also added to the "general" list of settings, not only given a value.
    QVERIFY(s->getAppSettings("general").contains("dont_show_welcome_screen"));
    showAgain->setCheckState(Qt::Unchecked);
    QCOMPARE(s->getAppSetting("dont_show_welcome_screen"), QStringLiteral("false"));
    // Calling the slot directly with the third state leaves the stored value as it was.
    dialog.handleStateShowAgain(Qt::PartiallyChecked);
    QCOMPARE(s->getAppSetting("dont_show_welcome_screen"), QStringLiteral("false"));
}

void WelcomeTest::cancelAccepts()
{
    SessionTestFolder folder;
    SessionUnderTest s;
    WelcomeWidget dialog(s.session.get());
    // A zero-delay timer fires only once exec has started its own event loop, so the click lands
    // while the dialog is running modally.
    QTimer::singleShot(0, &dialog, [&dialog] { child<QPushButton>(dialog, "welcomeCancelButton")->click(); });
    // The "Cancel" button ends the dialog with Accepted, not Rejected.
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(dialog.windowTitle().isEmpty() || dialog.windowTitle() == QCoreApplication::applicationName());
}

void WelcomeTest::logoAndHiddenWidgets()
{
    SessionTestFolder folder;
    SessionUnderTest s;
    {
        // Scoped so that this dialog, built while no logo file exists in the folder, is destroyed
        // before the file is written.
        WelcomeWidget dialog(s.session.get());
        QVERIFY(child<QLabel>(dialog, "welcomeLogo")->pixmap().isNull());
    }
    QFile logo(runFolder() + "/images/xalmira_logo.png");
    QVERIFY(logo.open(QIODevice::ReadOnly));
    folder.writeFile("images/xalmira_logo.png", logo.readAll());
    WelcomeWidget dialog(s.session.get());
    const QPixmap shown = child<QLabel>(dialog, "welcomeLogo")->pixmap();
    // The logo is read from the current folder when the dialog is built; sizes are compared rather
    // than pixels.
    QCOMPARE(shown.size(), QPixmap(folder.file("images/xalmira_logo.png")).size());

    // The help topics, their label and the wizard button are built but not part of the dialog.
    QVERIFY(!dialog.findChild<QListView*>(QStringLiteral("welcomeHelpTopics")));
    QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("welcomeWizardButton")));
    // isVisible is true only once the dialog and its parents are shown, so the checks below wait
    // for the window to be exposed first.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const char* name : {"welcomeRecentProjects", "welcomeOpenButton", "welcomeCreateButton",
                             "welcomeCancelButton", "welcomeShowAgain", "welcomeLog"})
        QVERIFY2(dialog.findChild<QWidget*>(QLatin1String(name))->isVisible(), name);
}

void WelcomeTest::clickingARecentProjectOpensIt()
{
    SessionTestFolder folder;
    folder.linkReferencePlugins();
    const QString project = folder.file("first");
    SessionUnderTest s;
    QCOMPARE(s.start(), QStringLiteral("ok"));
    // Creating a second project closes (and saves) the first.
    QVERIFY(s->getRuntime()->createProject(toKernel(project)));
    QVERIFY(s->getRuntime()->createProject(toKernel(folder.file("second"))));
    // The recent entry is both written to the file and pushed into the session's list in memory,
    // which the model reads.
    folder.writeFile("settings.xml", settingsWith({{"recent_projects", "7"}, {"7", project}}));
    s->getRecentProjects()->push_back({project, project});

    WelcomeWidget dialog(s.session.get());
    // A fixed size gives row 0 a real visual rectangle to click inside.
    dialog.resize(500, 400);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy loaded(s.session.get(), &XalSession::projectLoaded);
    auto* view = child<QListView>(dialog, "welcomeRecentProjects");
    // The click goes to the viewport, since the view's items are drawn there and visualRect is in
    // viewport coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    // The open project is closed first, and the pages hear of the new one once it is read.
    QVERIFY(s->isOpeningProject());
    s->waitForProjectOpening();
    QCOMPARE(loaded.count(), 2);
    // The first signal, false, is the close of "second"; the second, true, is "first" being
    // loaded.
    QCOMPARE(loaded.at(0).at(0).toBool(), false);
    QCOMPARE(loaded.at(1).at(0).toBool(), true);
    // The connection string points at the project.xml inside the chosen folder.
    QCOMPARE(fromKernel(s->getProject()->getConnectionString()), project + "/project.xml");
    // No warning dialog was asked for along the way.
    QCOMPARE(s.dialogs->count("warning"), 0);
}

QTEST_MAIN(WelcomeTest)
#include "welcome_test.moc"
