#pragma once
// Texts of the main window's busy/ready indicator.

#include <QString>

// "..." for 0 or less, "(N secs)" up to a minute, "(MM:SS)" beyond (minutes are not reduced to
// hours).
QString timeLeftText(int secondsLeft);

// The indicator's rich text: green "Ready", or red "Busy" followed by the time left.
QString busyStatusText(bool busy, int secondsLeft);

// The indicator's rich text while images are imported and no run is busy.
QString importingStatusText();

// The indicator's rich text while the program closes: the run stops, the project is saved.
QString closingStatusText();

// The indicator's rich text while a project opens.
QString openingStatusText();
