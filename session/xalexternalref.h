#pragma once
// A named reference to something outside the program: a recent project (its folder) or a help
// topic (a web address). A plain value, copied freely; it travels through queued connections.

#include <QMetaType>
#include <QString>

struct XalExternalRef
{
    QString name;     // the text shown to the user
    QString location; // a project folder path, or the address of a web page
};

Q_DECLARE_METATYPE(XalExternalRef)
