// Progress reports during a run of a large project, as the interface thread handles them: each
// report goes through XalSession::handleComputationStatusChanged, which saves the project and
// emits the progress, busy and reload signals. A project of N images (default 10,000) starts with
// its raw images and two earlier results per image; the simulated run then adds the results of
// N/1000 images (a whole reference pipeline: 13 results each) before each of the 1,000 per-mille
// reports. Prints the interface thread's time per report (median, 95th percentile, longest) and,
// for comparison, the time of one synchronous save of the same project.
//
// Usage: bench_ui_progress [images=10000] [results_per_image=13]
// Targets: median under 30 ms, no report over 100 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include "oxplogger.h"
#include "oxpproject.h"
#include "oxpserializationinfo.h"
#include "xalruntime.h"
#include "xalsession.h"

using namespace Orvex;
using namespace Orvex::Kernel;

namespace {

double millis(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

const char* const kResultTypes[] = {"croppedimage", "rootmaskimage", "skeletonimage", "networkarea", "componentcount",
                                    "networkdepth", "networkwidth", "convexarea", "solidity", "networkperimeter",
                                    "totalrootlength", "averagerootdiameter", "roottipcount"};

// A header as a run stores it: identity, role, value, tags and the history of its computation.
std::shared_ptr<XalDataHeader> header(const std::string& id, const std::string& family, const std::string& type,
                                      bool raw)
{
    auto h = std::make_shared<XalDataHeader>();
    h->setObjectId(id);
    h->setSourceId(family);
    h->setTypeName(type);
    h->setDataRole(dr_prod);
    h->properties["value"] = raw ? family : id + ".dat";
    h->properties["metadata:tags"] = raw ? "image;input" : "scalable;linear";
    if (!raw) {
        h->properties["history:algorithm_name"] = "root_mask_traits";
        h->properties["history:algorithm_version"] = "1.0";
        h->properties["history:execution_time"] = "12";
        h->properties["history:inputs:rootmaskimage"] = "mask_" + family;
        h->properties["history:parameters:polarity"] = "auto";
        h->properties["history:parameters:threshold_method"] = "otsu";
        h->properties["history:parameters:min_particle_size"] = "300";
    }
    return h;
}

void addResults(OxProject* project, int image, int results)
{
    const std::string family = "/photos/seq" + std::to_string(image % 100) + "/img" + std::to_string(image) + ".jpg";
    for (int r = 0; r < results; ++r) {
        const std::string type = kResultTypes[r % 13];
        project->addHeader(header("res_" + std::to_string(image) + "_" + std::to_string(r), family, type, false), false);
    }
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    const int images = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int results = argc > 2 ? std::atoi(argv[2]) : 13;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    char pattern[] = "/tmp/xalbench-progress-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr || chdir(made) != 0) {
        std::perror("temporary folder");
        return 1;
    }
    mkdir("algorithms", 0770);
    mkdir("info", 0770);
    const std::string base = made;

    int status = 0;
    {
        XalSession session;
        if (session.initRuntime() != "ok" || !session.getRuntime()->createProject(base + "/project")) {
            std::fprintf(stderr, "the session did not start\n");
            return 1;
        }
        session.getLogger()->setVerboseLevel(LogLevel::LLFATAL);
        OxProject* project = session.getProject();
        for (int i = 0; i < images; ++i) {
            const std::string family = "/photos/seq" + std::to_string(i % 100) + "/img" + std::to_string(i) + ".jpg";
            project->addHeader(header("raw_" + std::to_string(i), family, "rawimage", true), false);
            project->addHeader(header("rect_" + std::to_string(i), family, "croppingrect", false), false);
            project->addHeader(header("old_" + std::to_string(i), family, "croppedimage", false), false);
        }
        auto start = std::chrono::steady_clock::now();
        session.getRuntime()->saveChanges();
        const double fullSave = millis(start);

        int reloads = 0;
        QObject::connect(&session, &XalSession::projectLoaded, &session, [&](bool) { ++reloads; });

        std::vector<double> perReport;
        session.handleComputationStatusChanged(0, -1);
        const int perStep = std::max(1, images / 1000);
        int next = 0;
        for (int permille = 1; permille <= 1000; ++permille) {
            for (int k = 0; k < perStep && next < images; ++k)
                addResults(project, next++, results);
            start = std::chrono::steady_clock::now();
            session.handleComputationStatusChanged(permille, 1000 - permille);
            perReport.push_back(millis(start));
            app.processEvents();
        }
        // The saves asked for run in the background; the last one ends this long after the run.
        start = std::chrono::steady_clock::now();
        session.waitForProjectSaves();
        const double settle = millis(start);
        start = std::chrono::steady_clock::now();
        session.getRuntime()->saveChanges();
        const double finalSave = millis(start);
        struct stat info{};
        stat((base + "/project/project.xml").c_str(), &info);

        const double median = percentile(perReport, 0.5);
        const double longest = *std::max_element(perReport.begin(), perReport.end());
        std::printf("project: %d images, %d headers per image at the end, project.xml %.1f MB\n", images,
                    3 + results, info.st_size / 1e6);
        std::printf("one synchronous save: %.1f ms at the start, %.1f ms at the end\n", fullSave, finalSave);
        std::printf("background saves done %.1f ms after the last report\n", settle);
        std::printf("per report (interface thread): median %.2f ms, 95th percentile %.2f ms, longest %.2f ms; "
                    "%d reloads\n",
                    median, percentile(perReport, 0.95), longest, reloads);
        std::printf("target: median under 30 ms, none over 100 ms: %s\n",
                    median < 30 && longest < 100 ? "met" : "NOT met");
        status = median < 30 && longest < 100 ? 0 : 2;
    }
    if (chdir("/tmp") == 0)
        std::system(("rm -rf '" + base + "'").c_str());
    return status;
}
