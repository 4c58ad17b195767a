// Image import at scale: a generated tree of image files in 100 folders is imported into a new
// project, which is saved to project.xml and opened again. Prints the wall time of import, save
// and load for 1,000 and for 10,000 files (best of three runs each), and the ratio of the two
// (linear growth gives about 10).
//
// Usage: bench_import [small=1000] [large=10000] [folders=100]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "oxpalgorithm.h"
#include "oxpconfiguration.h"
#include "oxpdatafactory.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "xmldatastorage.h"

using namespace Orvex;
using namespace Orvex::Kernel;

namespace {

/// A raw image type as an image plug-in declares it (only its extensions matter here).
class BenchRawImage : public OxDataWrapper<void> {
public:
    // The type name the registered algorithm's `mockedInputs` entry is keyed by, and the name the
    // import creates its raw image families under.
    std::string getTypeName() override { return "rawimage"; }
    std::string birthTags() override { return "image;input"; }
    // The generated tree mixes upper-case ".PNG" and lower-case ".jpg" files, so the families
    // check in main only passes when both kinds are accepted as images.
    std::string supportedFileExt() override { return "png;jpg;jpeg;tif;tiff;bmp"; }
    OxDataWrapper<void>* newInstance() override { return new BenchRawImage(); }
    void serialize(std::string& value, std::map<std::string, std::string> const&) override
    {
        // The value saved for each image is only a generated data file name; nothing of the file's
        // content is written, so the save phase times the project's bookkeeping.
        value = generateDataFileName();
    }
    // Loading restores nothing into the wrapper, so the load phase is the reading of project.xml
    // and its headers.
    void deserialize(std::string const&, std::map<std::string, std::string> const&) override {}
};

// Keeps the raw image's serialization, but with an empty extension list no file extension names
// this type.
class BenchRect : public BenchRawImage {
public:
    std::string getTypeName() override { return "croppingrect"; }
    std::string supportedFileExt() override { return ""; }
    OxDataWrapper<void>* newInstance() override { return new BenchRect(); }
};

class BenchTypes : public OxAlgorithm {
public:
    BenchTypes() : OxAlgorithm("bench_import_types") {}
    // Must run before `registerAlgorithm`, as main does, so the factory sees both types.
    void prepare() override
    {
        mockedOutputs["croppingrect"] = std::make_shared<BenchRect>();
        mockedInputs["rawimage"] = std::make_shared<BenchRawImage>();
    }
    void run() override {}
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// `families` is counted right after import and `loadedFamilies` after reopening the saved file;
// they must match for the run to count as correct.
struct Timing {
    double import = 0, save = 0, load = 0;
    size_t families = 0, loadedFamilies = 0;
    double total() const { return import + save + load; }
};

Timing runOnce(std::string const& base, int files, int folders, int rep, OxDataFactory* factory,
               OxLogger* logger)
{
    // Each size and repetition gets its own tree and project folder, e.g. 1000 files, rep 2 gives
    // "tree1000_2" and "project1000_2", so no run reuses another's files.
    std::string const tag = std::to_string(files) + "_" + std::to_string(rep);
    std::string const tree = base + "/tree" + tag;
    std::string const projectFolder = base + "/project" + tag;
    mkdir(tree.c_str(), 0770);
    mkdir(projectFolder.c_str(), 0770);
    for (int f = 0; f < folders; ++f)
        mkdir((tree + "/seq" + std::to_string(f)).c_str(), 0770);
    // Files go round-robin over the folders: 1000 files in 100 folders is 10 per folder, and every
    // third file (i % 3 == 0, 334 of 1000) is ".PNG". Each holds one byte, so only names and count
    // matter.
    for (int i = 0; i < files; ++i) {
        std::string name = tree + "/seq" + std::to_string(i % folders) + "/img" + std::to_string(i)
                           + (i % 3 == 0 ? ".PNG" : ".jpg");
        std::ofstream(name) << "x";
    }

    OxConfiguration configuration;
    configuration.setParameter<std::string>("core", "serialize_to", projectFolder + "/");
    std::string const file = projectFolder + "/project.xml";
    Timing t;

    {
        // The import time includes making the project and connecting its storage, not only the
        // upload.
        auto start = std::chrono::steady_clock::now();
        OxProject project(file, logger, factory);
        Storage::XmlDataStorage storage(logger, nullptr);
        storage.connect(file, true, false);
        project.absorbStorage(&storage);
        project.setConfig(configuration);
        project.fillStorage(&storage, false, false);
        project.uploadImages({tree}, configuration, 0);
        t.import = seconds(start);
        t.families = project.getSourceIds().size();

        // The save phase drops the caches first, then fills the storage again, writing project.xml
        // for the second block to read.
        start = std::chrono::steady_clock::now();
        project.clearCaches();
        project.fillStorage(&storage, false, false);
        t.save = seconds(start);
    }
    {
        // A fresh project over the file just saved; the load time stops once the source ids are
        // counted, before caches are cleared.
        auto start = std::chrono::steady_clock::now();
        OxProject project(file, logger, factory);
        Storage::XmlDataStorage storage(logger, nullptr);
        storage.connect(file, false, true);
        project.absorbStorage(&storage);
        project.setConfig(configuration);
        t.loadedFamilies = project.getSourceIds().size();
        t.load = seconds(start);
        project.clearCaches();
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int small = argc > 1 ? std::atoi(argv[1]) : 1000;
    int large = argc > 2 ? std::atoi(argv[2]) : 10000;
    int folders = argc > 3 ? std::atoi(argv[3]) : 100;

    char pattern[] = "/tmp/xalbench-import-XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string const base = made;
    if (chdir(base.c_str()) != 0) {
        std::perror("chdir");
        return 1;
    }

    OxLogger logger;
    logger.setStream(nullptr);
    OxDataFactory factory(&logger);
    BenchTypes types;
    types.prepare();
    factory.registerAlgorithm(&types);

    // Each size runs three times on fresh trees; the best time of each phase counts (the machine
    // is shared, single runs are noisy).
    auto best = [&](int files) {
        Timing t;
        for (int rep = 0; rep < 3; ++rep) {
            Timing r = runOnce(base, files, folders, rep, &factory, &logger);
            if (rep == 0 || r.import < t.import)
                t.import = r.import;
            if (rep == 0 || r.save < t.save)
                t.save = r.save;
            if (rep == 0 || r.load < t.load)
                t.load = r.load;
            t.families = r.families;
            t.loadedFamilies = r.loadedFamilies;
        }
        return t;
    };
    Timing a = best(small);
    Timing b = best(large);

    std::printf("%-8s %10s %10s %10s %10s %10s\n", "files", "families", "import s", "save s", "load s", "total s");
    for (auto const& row : {std::make_pair(small, a), std::make_pair(large, b)})
        std::printf("%-8d %10zu %10.3f %10.3f %10.3f %10.3f\n", row.first, row.second.families,
                    row.second.import, row.second.save, row.second.load, row.second.total());
    std::printf("ratio %d/%d files: import %.1f, save %.1f, load %.1f, total %.1f (linear: about %.0f)\n",
                large, small, b.import / a.import, b.save / a.save, b.load / a.load, b.total() / a.total(),
                double(large) / small);
    // The benchmark fails when any imported file was not made a family, or when reopening lost
    // families.
    bool ok = a.families == size_t(small) && b.families == size_t(large) && a.loadedFamilies == a.families
              && b.loadedFamilies == b.families;
    if (!ok)
        std::printf("MISMATCH: families imported %zu/%zu, after loading %zu/%zu\n", a.families,
                    b.families, a.loadedFamilies, b.loadedFamilies);

    // Leaves the folder before removing it, since the process works inside it; XALBENCH_KEEP in
    // the environment keeps the trees and projects.
    if (chdir("/") == 0 && std::getenv("XALBENCH_KEEP") == nullptr) {
        std::string cmd = "rm -rf '" + base + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", base.c_str());
    }
    return ok ? 0 : 1;
}
