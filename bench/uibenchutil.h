#pragma once
// Helpers shared by the interface benchmarks (offscreen Qt programs).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <fstream>
#include <string>

namespace xalbench {

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in MB.
inline double memoryMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::string(field).size()) / 1024.0;
    return 0;
}

// Runs the event loop for about ms milliseconds.
inline void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Makes `work` the program's working folder, with algorithms/ linking the built plug-ins.
inline void enterWorkFolder(const QString& work)
{
    QDir().mkpath(work + "/algorithms");
    QDir().mkpath(work + "/info");
    for (const QFileInfo& library : QDir(QStringLiteral(XAL_PLUGIN_DIR)).entryInfoList({"*.so"}, QDir::Files))
        QFile::link(library.absoluteFilePath(), work + "/algorithms/" + library.fileName());
    QDir::setCurrent(work);
}

} // namespace xalbench
