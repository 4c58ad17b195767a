#pragma once
// The base of every page: the session it works with, its icon, its caption and its identifier
// (such as "page_datas", which the main window uses as the tab id). The session is not owned.

#include <QIcon>
#include <QString>
#include <QWidget>

class XalSession;

namespace Orvex {
namespace Kernel {
class OxProject;
}
} // namespace Orvex

class XalWidget : public QWidget
{
public:
    XalWidget(XalSession* session, QWidget* parent, QIcon icon, QString label, QString id);

    XalSession* getSession() const;
    QIcon getIcon() const;
    QString getLabel() const;
    QString getId() const;
    // The session's open project (null when none is open); never keep it across a project change.
    Orvex::Kernel::OxProject* getProject() const;

protected:
    XalSession* session;
    QIcon icon;
    QString label;
    QString id;
};
