/*
 * Keeps a page's session, icon, caption and identifier and returns them by value. getProject asks
 * the session on every call, so a page without a session gets null.
 */
#include "xalwidget.h"

#include "xalsession.h"

XalWidget::XalWidget(XalSession* session, QWidget* parent, QIcon icon, QString label, QString id)
    : QWidget(parent), session(session), icon(std::move(icon)), label(std::move(label)), id(std::move(id))
{
}

XalSession* XalWidget::getSession() const
{
    return session;
}

QIcon XalWidget::getIcon() const
{
    return icon;
}

QString XalWidget::getLabel() const
{
    return label;
}

QString XalWidget::getId() const
{
    return id;
}

Orvex::Kernel::OxProject* XalWidget::getProject() const
{
    return session ? session->getProject() : nullptr;
}
