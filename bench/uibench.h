#ifndef XAL_BENCH_UIBENCH_H
#define XAL_BENCH_UIBENCH_H

// Set-up shared by the interface benchmarks: offscreen Qt, and a temporary working folder laid out
// like the program's (the built plug-ins in algorithms/), entered for the whole run.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace xalbench {

/// Call before the application object is made.
inline void useOffscreenQt()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

/// Links the built plug-ins into `work` and makes it the working folder; its path, or an empty
/// text when the folder could not be made.
inline QString enterWorkFolder(QTemporaryDir const& work)
{
    if (!work.isValid())
        return QString();
    QFile::link(QStringLiteral(XAL_REFERENCE_PLUGIN_DIR), work.path() + "/algorithms");
    QDir::setCurrent(work.path());
    return work.path();
}

/// The count given as argument `at`, at least 1; `fallback` when there is none.
inline int countArg(int argc, char** argv, int at, int fallback)
{
    return argc > at ? std::max(1, std::atoi(argv[at])) : fallback;
}

/// A field of /proc/self/status ("VmRSS:", "VmHWM:") in MB.
inline double memoryMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::string(field).size()) / 1024.0;
    return 0;
}

/// Runs the event loop for about ms milliseconds.
inline void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

/// How long the interface thread keeps the user waiting: while it watches, another thread posts an
/// event to the interface thread every 10 ms, and each event notes how long after its posting it
/// was answered. Make it in the interface thread.
class HoldProbe : public QObject
{
public:
    static constexpr int kTickMs = 10;

    explicit HoldProbe(const QElapsedTimer& clock) : clock(clock) {}
    ~HoldProbe() override { stop(); }

    /// Starts posting (the answers noted so far are forgotten).
    void start()
    {
        stop();
        replies.clear();
        stopping.store(false);
        poster = std::make_unique<std::thread>([this] {
            auto next = std::chrono::steady_clock::now();
            while (!stopping.load()) {
                QCoreApplication::postEvent(this, new Tick(clock.elapsed()));
                next += std::chrono::milliseconds(kTickMs);
                std::this_thread::sleep_until(next);
            }
        });
    }
    /// Stops posting; the ticks posted are answered before it returns.
    void stop()
    {
        if (!poster)
            return;
        stopping.store(true);
        poster->join();
        poster.reset();
        QCoreApplication::sendPostedEvents(this, Tick::kind());
    }

    /// The holds of ticks posted from `from` until `to` (clock times): the longest, and how many
    /// lasted at least `atLeast` ms.
    struct Holds {
        qint64 longest = 0;
        int count = 0;
    };
    Holds holds(qint64 from, qint64 to, qint64 atLeast = 100) const
    {
        Holds h;
        for (const auto& reply : replies) {
            const qint64 postedAt = reply.first - reply.second;
            if (postedAt < from || postedAt > to)
                continue;
            h.longest = std::max(h.longest, reply.second);
            h.count += reply.second >= atLeast ? 1 : 0;
        }
        return h;
    }

    std::vector<std::pair<qint64, qint64>> replies; // (answered at, waited)

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != Tick::kind())
            return QObject::event(e);
        const qint64 now = clock.elapsed();
        replies.emplace_back(now, now - static_cast<Tick*>(e)->postedAt);
        return true;
    }

private:
    class Tick : public QEvent
    {
    public:
        static QEvent::Type kind()
        {
            static const int type = QEvent::registerEventType();
            return static_cast<QEvent::Type>(type);
        }
        explicit Tick(qint64 at) : QEvent(kind()), postedAt(at) {}
        const qint64 postedAt;
    };

    const QElapsedTimer& clock;
    std::atomic<bool> stopping{false};
    std::unique_ptr<std::thread> poster;
};

} // namespace xalbench

#endif
