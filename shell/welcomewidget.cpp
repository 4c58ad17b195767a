/*
 * Builds the welcome dialog and connects its controls. Each widget gets an object name. The two
 * list views show models built over the session. Buttons and model signals go straight to session
 * slots, while the check boxes and the chosen help topic go to this dialog's own slots. The help
 * topics view, its label and the wizard button are connected but never added to any layout.
 */
#include "welcomewidget.h"

#include "helptopicsmodel.h"
#include "projectsmodel.h"
#include "xalsession.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

namespace WelcomeWidgetNS {

namespace {

// A square spacer that expands both ways, so it takes up spare room around the layouts as well as
// keeping a minimum gap of `size`.
QSpacerItem* spacer(int size)
{
    return new QSpacerItem(size, size, QSizePolicy::Expanding, QSizePolicy::Expanding);
}

template <typename W>
W* named(W* widget, const char* name)
{
    // Object names let findChild() or a style sheet reach each widget without holding its pointer.
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString checkedText(int state)
{
    // Only Qt::Checked gives "true"; Qt::PartiallyChecked and Qt::Unchecked both give "false".
    return state == Qt::Checked ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

WelcomeWidget::WelcomeWidget(XalSession* session, QWidget* parent)
    : QDialog(parent)
    , session(session)
{
    logoLabel = named(new QLabel(QStringLiteral("Xalmira")), "welcomeLogo");
    recentLabel = named(new QLabel(tr("Load Recent Project")), "welcomeRecentLabel");
    recentProjectsView = named(new QListView, "welcomeRecentProjects");
    openButton = named(new QPushButton(tr("Open Existing Project")), "welcomeOpenButton");
    createButton = named(new QPushButton(tr("Create New Project")), "welcomeCreateButton");
    helpTopicsLabel = named(new QLabel(tr("Help Topics")), "welcomeHelpTopicsLabel");
    helpTopicsView = named(new QListView, "welcomeHelpTopics");
    wizardButton = named(new QPushButton(tr("Launch Wizard")), "welcomeWizardButton");
    cancelButton = named(new QPushButton(tr("Cancel")), "welcomeCancelButton");
    showAgainCheckBox = named(new QCheckBox(tr("Do not show this screen again")), "welcomeShowAgain");
    logCheckBox = named(new QCheckBox(tr("Keep the log short (reports and errors only)")), "welcomeLog");

    // Set before any connection, so that construction writes no setting.
    const bool quietLog = session->getAppSetting(QStringLiteral("dont_log")) == QLatin1String("true");
    // Any stored value other than exactly "true" leaves the box unchecked.
    logCheckBox->setCheckState(quietLog ? Qt::Checked : Qt::Unchecked);

    logoLabel->setPixmap(QPixmap(QStringLiteral("images/xalmira_logo.png")));

    projectsModel = new ProjectsModel(session);
    helpTopicsModel = new HelpTopicsModel(session);
    recentProjectsView->setModel(projectsModel);
    // Project paths are long; their ends (the project folders) are what tells them apart.
    recentProjectsView->setTextElideMode(Qt::ElideLeft);
    recentProjectsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    helpTopicsView->setModel(helpTopicsModel);

    // Recent projects respond to a single click, while help topics use `activated`, whose trigger
    // (double click or Enter) depends on the platform.
    connect(recentProjectsView, &QListView::clicked, projectsModel, &ProjectsModel::handleActivated);
    connect(projectsModel, &ProjectsModel::projectChosen, session, &XalSession::handleLoadProject);
    connect(helpTopicsView, &QListView::activated, helpTopicsModel, &HelpTopicsModel::handleActivated);
    connect(helpTopicsModel, &HelpTopicsModel::helpTopicChosen, this, &WelcomeWidget::handleHelpTopicChosen);
    connect(openButton, &QPushButton::clicked, session, &XalSession::handleLoadExistingProject);
    connect(createButton, &QPushButton::clicked, session, &XalSession::handleCreateProject);
    connect(wizardButton, &QPushButton::clicked, session, &XalSession::handleLaunchWizard);
    // Cancel accepts rather than rejects, so exec() reports Accepted either way.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::accept);
    // stateChanged fires only on a real change, so a setting is written only when the user toggles
    // a box.
    connect(showAgainCheckBox, &QCheckBox::stateChanged, this, &WelcomeWidget::handleStateShowAgain);
    connect(logCheckBox, &QCheckBox::stateChanged, this, &WelcomeWidget::handleStateLog);

    auto* left = new QVBoxLayout;
    left->addWidget(recentLabel);
    left->addWidget(recentProjectsView);

    auto* right = new QVBoxLayout;
    right->addWidget(openButton);
    right->addWidget(createButton);
    right->addWidget(showAgainCheckBox);
    right->addWidget(logCheckBox);
    // The stretch pushes Cancel to the bottom of the right column, whatever height the list on the
    // left takes.
    right->addStretch(1);
    right->addWidget(cancelButton);

    auto* middle = new QHBoxLayout;
    middle->addItem(spacer(25));
    middle->addLayout(left);
    middle->addItem(spacer(25));
    middle->addLayout(right);
    middle->addItem(spacer(25));

    auto* main = new QVBoxLayout;
    main->addItem(spacer(10));
    main->addWidget(logoLabel, 0, Qt::AlignCenter);
    main->addItem(spacer(25));
    main->addLayout(middle);
    main->addItem(spacer(10));
    // setLayout reparents every widget added above to the dialog, which then deletes them with
    // itself. The widgets left out of the layout get no parent this way.
    setLayout(main);
}

WelcomeWidget::~WelcomeWidget()
{
    // The widgets placed nowhere have no parent; the views go before their models.
    delete helpTopicsLabel;
    delete helpTopicsView;
    delete wizardButton;
    delete recentProjectsView;
    delete projectsModel;
    delete helpTopicsModel;
}

void WelcomeWidget::handleHelpTopicChosen(XalExternalRef item)
{
    // The location is handed to the desktop's default handler for that URL. The result of openUrl
    // is not checked, so a failure shows nothing here.
    QDesktopServices::openUrl(QUrl(item.location));
}

void WelcomeWidget::handleStateShowAgain(int state)
{
    session->setAppSetting(QStringLiteral("general"), QStringLiteral("dont_show_welcome_screen"),
                           checkedText(state));
}

void WelcomeWidget::handleStateLog(int state)
{
    session->setAppSetting(QStringLiteral("general"), QStringLiteral("dont_log"), checkedText(state));
    // setLogging runs only after the new "dont_log" value has been stored.
    session->setLogging();
}

} // namespace WelcomeWidgetNS
