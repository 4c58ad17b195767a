/*
 * Keeps the shared list of shots and the helpers every shot uses. Both waits keep the event loop
 * turning while they wait: one until a condition holds or a deadline passes, the other for a fixed
 * time. A shot calls save to show and settle a widget, grab it into a PNG in the output folder and
 * record the path in written.
 */
#include "screenshots.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QThread>
#include <QWidget>

namespace xalshots {

std::vector<Shot>& registry()
{
    // Built on first call, so it exists whenever it is first reached.
    static std::vector<Shot> shots;
    return shots;
}

bool Context::waitUntil(const std::function<bool()>& ready, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so a condition that is already true succeeds
    // even with a zero timeout.
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        // Events are handled for up to 20 ms, then a 5 ms sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void Context::pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

QString Context::save(QWidget* widget, const QString& name, QSize size, int settleMs)
{
    widget->resize(size);
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget, 5000))
        qWarning("screenshot %s: the widget was not exposed", qPrintable(name));
    pump(settleMs);
    const QString path = QDir(outputFolder).filePath(name + ".png");
    const QPixmap picture = widget->grab();
    // On failure nothing is recorded and an empty path is returned, so main counts the shot as
    // having written no picture.
    if (picture.isNull() || !picture.save(path, "PNG")) {
        qWarning("screenshot %s: could not write %s", qPrintable(name), qPrintable(path));
        return QString();
    }
    written.append(path);
    return path;
}

} // namespace xalshots
