/*
 * Builds the indicator's rich-text strings; every state but Ready shares one red box, and only the
 * busy state adds a time-left suffix.
 */
#include "statustext.h"

namespace {

// The text in the indicator's red box (a run or an import is busy).
QString busyBox(const QString& text)
{
    return QStringLiteral("<div style='background: #ff0000; color: #ffffff; font-weight:bold;'>") + text
        + QStringLiteral("</div>");
}

} // namespace

QString timeLeftText(int secondsLeft)
{
    if (secondsLeft <= 0)
        return QStringLiteral("...");
    // Up to and including 60 seconds: 60 gives "(60 secs)", while 61 gives "(01:01)".
    if (secondsLeft <= 60)
        return QString::asprintf("(%d secs)", secondsLeft);
    // Minutes and seconds are zero-padded to two digits, so 3725 gives "(62:05)".
    return QString::asprintf("(%02d:%02d)", secondsLeft / 60, secondsLeft % 60);
}

QString busyStatusText(bool busy, int secondsLeft)
{
    if (!busy)
        return QStringLiteral("<div style='background: #00ff00; color: #000000;'>Ready</div>");
    return busyBox(QStringLiteral("Busy ") + timeLeftText(secondsLeft));
}

QString importingStatusText()
{
    return busyBox(QStringLiteral("Importing..."));
}

QString openingStatusText()
{
    return busyBox(QStringLiteral("Opening..."));
}

QString closingStatusText()
{
    return busyBox(QStringLiteral("Closing..."));
}
