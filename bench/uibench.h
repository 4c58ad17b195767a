#ifndef XAL_BENCH_UIBENCH_H
#define XAL_BENCH_UIBENCH_H

// Set-up shared by the interface benchmarks: offscreen Qt, and a temporary working folder laid out
// like the program's (the built plug-ins in algorithms/), entered for the whole run.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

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

} // namespace xalbench

#endif
