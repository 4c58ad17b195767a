#pragma once
// The welcome dialog the main window runs once at start-up: recent projects (one click opens one),
// opening or creating a project, two check boxes that write application settings at once, and
// "Cancel", which accepts the dialog. Any loaded project closes it (the main window accepts it).
// The help topics list, its label and "Launch Wizard" are built and wired but placed nowhere, so
// they never show; the dialog owns them and the two models. GUI thread only.

#include <QDialog>

#include "xalexternalref.h"

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;
class XalSession;

namespace WelcomeWidgetNS {

class ProjectsModel;
class HelpTopicsModel;

class WelcomeWidget : public QDialog
{
    Q_OBJECT
public:
    WelcomeWidget(XalSession* session, QWidget* parent = nullptr);
    ~WelcomeWidget() override;

public slots:
    void handleHelpTopicChosen(XalExternalRef item);
    // "dont_show_welcome_screen" under "general": "true" when checked, else "false".
    void handleStateShowAgain(int state);
    // "dont_log" under "general", applied to the kernel logger at once.
    void handleStateLog(int state);

private:
    XalSession* session;
    QCheckBox* showAgainCheckBox;
    QCheckBox* logCheckBox;
    QLabel* logoLabel;
    QLabel* recentLabel;
    QListView* recentProjectsView;
    QPushButton* openButton;
    QPushButton* createButton;
    QLabel* helpTopicsLabel;
    QListView* helpTopicsView;
    QPushButton* wizardButton;
    QPushButton* cancelButton;
    ProjectsModel* projectsModel;
    HelpTopicsModel* helpTopicsModel;
};

} // namespace WelcomeWidgetNS
