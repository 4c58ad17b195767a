#include "statustext.h"

QString timeLeftText(int secondsLeft)
{
    if (secondsLeft <= 0)
        return QStringLiteral("...");
    if (secondsLeft <= 60)
        return QString::asprintf("(%d secs)", secondsLeft);
    return QString::asprintf("(%02d:%02d)", secondsLeft / 60, secondsLeft % 60);
}

QString busyStatusText(bool busy, int secondsLeft)
{
    if (!busy)
        return QStringLiteral("<div style='background: #00ff00; color: #000000;'>Ready</div>");
    return QStringLiteral("<div style='background: #ff0000; color: #ffffff; font-weight:bold;'>Busy %1</div>")
        .arg(timeLeftText(secondsLeft), 0, QChar(' '));
}

QString importingStatusText()
{
    return QStringLiteral("<div style='background: #ff0000; color: #ffffff; font-weight:bold;'>Importing...</div>");
}
