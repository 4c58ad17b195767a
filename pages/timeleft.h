#pragma once
// Time-left arithmetic of the run page: an estimate from the progress seen since the run's first
// report, and its text. Free functions so that they are tested without a widget.

#include <QString>
#include <QtGlobal>

namespace PageRunReportNS {

// Seconds left of a run whose progress went from startPermille to lastPermille (per mille,
// 0..1000) in elapsedSeconds. -1 while no estimate is possible yet: the progress moved less than
// 5 per mille, or less than a second has passed. 0 once the run reports 1000, and at least 1
// before. 64-bit, so that long runs do not overflow.
qint64 estimateSecondsLeft(int startPermille, int lastPermille, qint64 elapsedSeconds);
// The same from the milliseconds that passed (whole seconds left, rounded down).
qint64 estimateSecondsLeftMs(int startPermille, int lastPermille, qint64 elapsedMilliseconds);

// "Calculating..." for a negative estimate; otherwise "mm:ss left" under one hour and
// "hh:mm:ss left" from one hour on (hours keep counting past 24).
QString timeLeftText(qint64 secondsLeft);

} // namespace PageRunReportNS
