#ifndef XAL_BENCH_GENERATEDPLATES_H
#define XAL_BENCH_GENERATEDPLATES_H

// Generated experiments for the benchmarks of a run through the interface: small photographs of
// light plates with a few dark roots, spread over 40 folders.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "session/sessiontestutil.h"
#include "uibench.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace xalbench {

/// A light plate with a few dark roots, different for every n.
inline void writePhotograph(const std::string& path, int n)
{
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(215, 220, 225));
    cv::RNG rng(static_cast<uint64_t>(n) + 1);
    for (int r = 0; r < 3; ++r) {
        cv::Point at(40 + rng.uniform(0, 80), 15);
        for (int s = 0; s < 6; ++s) {
            cv::Point next(at.x + rng.uniform(-12, 13), at.y + rng.uniform(8, 16));
            cv::line(image, at, next, cv::Scalar(40, 45, 50), 2 + rng.uniform(0, 2));
            at = next;
        }
    }
    cv::imwrite(path, image);
}

/// Lays out `root` for a run: the traits' info files in info/, and `photographs` photographs in
/// plates/plate0 .. plate39. Returns the plates' folder.
inline std::string writePlates(const QString& root, int photographs)
{
    QDir(root).mkpath("info");
    for (const QFileInfo& info : QDir(QString(XAL_SOURCE_DIR) + "/runtime/info").entryInfoList(QDir::Files))
        QFile::copy(info.absoluteFilePath(), root + "/info/" + info.fileName());
    const std::string tree = toKernel(root + "/plates");
    for (int i = 0; i < photographs; ++i) {
        const std::string folder = tree + "/plate" + std::to_string(i % 40);
        std::filesystem::create_directories(folder);
        writePhotograph(folder + "/photo" + std::to_string(i) + ".jpg", i);
    }
    return tree;
}

/// Starts the session's kernel with its log quiet but for fatal errors; false, said on standard
/// output, when it did not start.
inline bool startQuietly(xalsessiontest::SessionUnderTest& under)
{
    const std::string started = under.session->initRuntime();
    if (started != "ok") {
        std::printf("kernel did not start: %s\n", started.c_str());
        return false;
    }
    under.session->getRuntime()->getLogger()->setVerboseLevel(Orvex::LogLevel::LLFATAL);
    return true;
}

/// Creates the project `<root>/project` through the session (its folder chooser answered) and
/// imports `tree` into it, saved. False, said on standard output, when it could not be made.
inline bool makeProjectOf(xalsessiontest::SessionUnderTest& under, QString const& root, std::string const& tree)
{
    under.dialogs->answerFile(root + "/project");
    under.session->handleCreateProject();
    Orvex::XalImportReport report;
    if (!under.session->getProject() || !under.session->getRuntime()->importImages({tree}, report)
        || !under.session->getRuntime()->saveChanges()) {
        std::printf("the project could not be made\n");
        return false;
    }
    under.dialogs->calls.clear(); // the folder chooser's: a benchmark tells the boxes after it
    return true;
}

/// Selects the four traits the run benchmarks compute.
inline void selectRunTraits(XalSession& session)
{
    for (const char* feature : {"networkarea", "totalrootlength", "roottipcount", "averagerootdiameter"})
        session.selectFeature(feature);
}

/// A generated experiment in a temporary working folder, entered, with a session started on it.
struct GeneratedExperiment {
    QTemporaryDir work;
    QString root;
    std::string tree;
    xalsessiontest::SessionUnderTest under;

    /// Writes `photographs` photographs and starts the session; false, said on standard output,
    /// when either could not be done.
    bool start(int photographs)
    {
        root = enterWorkFolder(work);
        if (root.isEmpty()) {
            std::printf("the working folder could not be made\n");
            return false;
        }
        tree = writePlates(root, photographs);
        return startQuietly(under);
    }

    /// The project <root>/project of the photographs, made and saved.
    bool makeProject() { return makeProjectOf(under, root, tree); }

    /// All of it, ready for a run of the four traits; the number of photographs in the project,
    /// 0 when it could not be made.
    size_t prepareRun(int photographs)
    {
        if (!start(photographs) || !makeProject())
            return 0;
        selectRunTraits(*under.session);
        return under.session->getProject()->getSourceIds().size();
    }
};

/// The start of a run benchmark: offscreen Qt and its application, standard output by lines, and
/// the experiment of the photographs argument 1 asks for (default 2,000) made ready for a run.
/// `families` is the number of photographs in its project, 0 when it could not be made.
struct RunBench {
    struct Offscreen {
        Offscreen() { useOffscreenQt(); }
    } offscreen; // before the application is made
    QApplication app;
    GeneratedExperiment experiment;
    size_t families = 0;

    RunBench(int& argc, char** argv) : app(argc, argv)
    {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        families = experiment.prepareRun(countArg(argc, argv, 1, 2000));
    }
};

} // namespace xalbench

#endif
