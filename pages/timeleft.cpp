#include "timeleft.h"

namespace PageRunReportNS {

namespace {
constexpr int kMinimumProgress = 5;  // per mille seen before the first estimate
constexpr qint64 kMinimumMilliseconds = 1000; // time seen before the first estimate
constexpr int kComplete = 1000;
}

qint64 estimateSecondsLeft(int startPermille, int lastPermille, qint64 elapsedSeconds)
{
    return estimateSecondsLeftMs(startPermille, lastPermille, elapsedSeconds * 1000);
}

qint64 estimateSecondsLeftMs(int startPermille, int lastPermille, qint64 elapsedMilliseconds)
{
    if (lastPermille >= kComplete)
        return 0;
    // Progress seen within the first second says nothing of the pace: work may have been
    // finished before the clock started.
    if (lastPermille < startPermille + kMinimumProgress || elapsedMilliseconds < kMinimumMilliseconds)
        return -1;
    const qint64 done = lastPermille - startPermille;
    const qint64 remaining = kComplete - lastPermille;
    // A run still going has time left: never "00:00".
    return qMax<qint64>(1, remaining * elapsedMilliseconds / done / 1000);
}

QString timeLeftText(qint64 secondsLeft)
{
    if (secondsLeft < 0)
        return QStringLiteral("Calculating...");
    const qint64 hours = secondsLeft / 3600;
    const int minutes = int((secondsLeft % 3600) / 60);
    const int seconds = int(secondsLeft % 60);
    const QChar zero(u'0');
    QString text = QStringLiteral("%1:%2").arg(minutes, 2, 10, zero).arg(seconds, 2, 10, zero);
    if (hours != 0)
        text = QStringLiteral("%1:").arg(hours, 2, 10, zero) + text;
    return text + QStringLiteral(" left");
}

} // namespace PageRunReportNS
