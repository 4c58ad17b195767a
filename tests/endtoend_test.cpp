// One whole run through the runtime facade alone, with the reference plug-ins: start the kernel in
// a fresh folder, create a project, import a tree of generated root images, resolve root traits
// into a roadmap, run it on the thread pool while polling as the interface does, export the table
// and the image outputs, then open the project again with a new kernel and find the results.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "executionroadmap.h"
#include "oxphelper.h"
#include "oxpproject.h"
#include "oxpserializationinfo.h"
#include "testutil.h"
#include "xalruntime.h"

using namespace Orvex;

namespace {

const std::string kPluginDir = XAL_REFERENCE_PLUGIN_DIR;

bool exists(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

/// True when the folder holds at least one shared library.
bool holdsPlugins(std::string const& folder)
{
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
            found = true;
    }
    closedir(d);
    return found;
}

/// A root-like drawing: a main root from the top with a few side roots, dark on a light
/// background; `variant` moves and bends it so that every image differs.
cv::Mat rootImage(int variant)
{
    cv::Mat image(160, 120, CV_8UC3, cv::Scalar(225, 230, 228));
    int x = 40 + 8 * variant;
    cv::Scalar root(40, 45, 50);
    cv::line(image, {x, 5}, {x + 6, 150}, root, 3, cv::LINE_8);
    cv::line(image, {x + 2, 40}, {x + 40, 70 + 3 * variant}, root, 2, cv::LINE_8);
    cv::line(image, {x + 4, 90}, {x - 25, 120}, root, 2, cv::LINE_8);
    if (variant % 2 == 1)
        cv::line(image, {x + 5, 120}, {x + 35, 140}, root, 2, cv::LINE_8);
    return image;
}

std::vector<std::string> split(std::string const& text, std::string const& separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
}

class EndToEnd : public xaltest::TempDirTest {};

} // namespace

TEST_F(EndToEnd, ImportRunExportAndReopen)
{
    if (!holdsPlugins(kPluginDir))
        GTEST_SKIP() << "no reference plug-ins in " << kPluginDir;
    ASSERT_EQ(::symlink(kPluginDir.c_str(), "algorithms"), 0);

    // A tree of small images in two sequences (folders), PNG and JPG.
    std::vector<std::string> images;
    int variant = 0;
    for (char const* sequence : {"seqA", "seqB"}) {
        ::mkdir("images", 0770);
        ASSERT_EQ(::mkdir((std::string("images/") + sequence).c_str(), 0770), 0);
        for (char const* ext : {"png", "jpg"}) {
            std::string path = dir() + "/images/" + sequence + "/plant" + std::to_string(variant) + "." + ext;
            ASSERT_TRUE(cv::imwrite(path, rootImage(variant))) << path;
            images.push_back(path);
            ++variant;
        }
    }
    std::set<std::string> families; // as the import names them (set below)
    std::string const projectFolder = dir() + "/proj";
    std::vector<std::string> const goals = {"networkarea", "totalrootlength"};

    std::map<std::string, std::map<std::string, std::string>> values; // family -> goal -> value
    std::map<std::string, std::string> maskFiles;                      // family -> mask data file
    {
        std::unique_ptr<XalRuntime> rt(new XalRuntime());
        ASSERT_TRUE(rt->createProject(projectFolder)) << rt->getLastError();
        ASSERT_TRUE(rt->uploadImages({dir() + "/images"})) << rt->getLastError();
        Kernel::OxProject* project = rt->getProject();
        // Every image is a family of its own, named by its path as the folder listing gives it
        // (a doubled slash in front of each name below the first level).
        std::list<std::string> sources = project->getSourceIds();
        families.insert(sources.begin(), sources.end());
        std::set<std::string> plain;
        for (std::string family : families) {
            size_t at;
            while ((at = family.find("//")) != std::string::npos)
                family.erase(at, 1);
            plain.insert(family);
        }
        ASSERT_EQ(plain, std::set<std::string>(images.begin(), images.end()));

        std::unique_ptr<Kernel::OxExecutionRoadMap> roadmap(rt->createRoadmap());
        roadmap->setScopeAll();
        roadmap->compute(std::list<std::string>(goals.begin(), goals.end()), {});
        ASSERT_FALSE(roadmap->getSteps().empty());
        std::string ticket = rt->registerRoadmap(roadmap.get());
        ASSERT_FALSE(ticket.empty());
        ASSERT_TRUE(rt->computeOutput(*roadmap)) << rt->getLastError();

        // Poll as the interface's monitor does, collecting the finished families on the way.
        std::set<std::string> completed;
        auto collect = [&] {
            std::list<std::pair<std::string, std::string>> pairs;
            rt->getCompletedFamilyIds(pairs);
            for (auto const& pair : pairs) {
                EXPECT_EQ(pair.first, ticket);
                EXPECT_TRUE(completed.insert(pair.second).second) << "reported twice: " << pair.second;
            }
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (rt->getCoreJobsRunning() > 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not finish";
            collect();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        collect();
        EXPECT_EQ(completed, families);

        // Every family holds its results: the goal values (positive) and a root mask.
        for (std::string const& family : families) {
            std::list<std::string> ids;
            rt->getResults(ticket, family, ids);
            std::set<std::string> types;
            for (std::string const& id : ids)
                types.insert(project->getTypeName(id));
            for (char const* type : {"croppedimage", "rootmaskimage", "skeletonimage", "networkarea",
                                            "totalrootlength"})
                EXPECT_EQ(types.count(type), 1u) << family << " lacks " << type;
            for (std::string const& goal : goals) {
                std::string id = project->getProperDataFromFamily(family, goal, dr_prod);
                ASSERT_FALSE(id.empty()) << family << " " << goal;
                auto object = project->getDataWrapper(id, false);
                ASSERT_TRUE(object && object->getData()) << family << " " << goal;
                EXPECT_GT(*static_cast<double*>(object->getData()), 0.0) << family << " " << goal;
            }
        }
        ASSERT_TRUE(rt->saveChanges()) << rt->getLastError();

        // The table: one complete row per family, every goal in a column of its own.
        std::string csvPath = dir() + "/results.csv";
        ASSERT_TRUE(rt->exportResults(csvPath, {}, "query=all", {{"source_id", "Image"}})) << rt->getLastError();
        std::string table = xaltest::readFile(csvPath);
        ASSERT_GE(table.size(), 2u);
        EXPECT_EQ(table.substr(table.size() - 2), "\r\n");
        std::vector<std::string> lines = split(table.substr(0, table.size() - 2), "\r\n");
        ASSERT_EQ(lines.size(), families.size() + 1) << table;
        std::vector<std::string> header = split(lines[0], ",");
        ASSERT_EQ(header.front(), "Image");
        EXPECT_EQ(header.back(), "") << "every cell ends with the delimiter";
        std::map<std::string, size_t> column;
        for (size_t i = 0; i < header.size(); ++i)
            column[header[i]] = i;
        for (std::string const& goal : goals)
            ASSERT_EQ(column.count(goal), 1u) << goal << " missing in " << lines[0];
        EXPECT_EQ(column.count("rootmaskimage"), 0u);
        std::set<std::string> rowFamilies;
        for (size_t l = 1; l < lines.size(); ++l) {
            std::vector<std::string> cells = split(lines[l], ",");
            ASSERT_EQ(cells.size(), header.size()) << lines[l];
            rowFamilies.insert(cells[0]);
            for (std::string const& goal : goals) {
                EXPECT_FALSE(cells[column[goal]].empty()) << lines[l];
                values[cells[0]][goal] = cells[column[goal]];
            }
        }
        EXPECT_EQ(rowFamilies, families);

        // The image outputs: the root masks are copied into the chosen folder, byte for byte.
        std::string exported = dir() + "/exported/";
        ASSERT_EQ(::mkdir(exported.c_str(), 0770), 0);
        EXPECT_TRUE(rt->exportResultsImg(exported, {"rootmaskimage"}, "query=all"));
        for (std::string const& family : families) {
            std::string id = project->getProperDataFromFamily(family, "rootmaskimage", dr_prod);
            ASSERT_FALSE(id.empty());
            std::string file = rt->getDataImageFilename(id);
            ASSERT_EQ(file.compare(0, projectFolder.size() + 1, projectFolder + "/"), 0) << file;
            std::string value = file.substr(projectFolder.size() + 1);
            maskFiles[family] = value;
            // In the folder of its image's sequence, as the image's label names it.
            std::string const label = Kernel::OxHelper::imageLabel(family, project->getSourceIds());
            std::string const copy = exported + label.substr(0, label.rfind('/') + 1) + value;
            ASSERT_TRUE(exists(copy)) << copy;
            EXPECT_EQ(xaltest::readFile(copy), xaltest::readFile(file));
            cv::Mat mask = cv::imread(copy, cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(mask.empty());
            EXPECT_GT(cv::countNonZero(mask), 0);
        }
        rt.reset(); // waits for the jobs, saves the project, unloads the plug-ins
    }

    // A new kernel (started where the first one was) opens the project and finds the results.
    ASSERT_EQ(::chdir(dir().c_str()), 0);
    XalRuntime rt;
    ASSERT_TRUE(rt.loadProject(projectFolder)) << rt.getLastError();
    Kernel::OxProject* project = rt.getProject();
    std::list<std::string> sources = project->getSourceIds();
    EXPECT_EQ(std::set<std::string>(sources.begin(), sources.end()), families);
    for (std::string const& family : families) {
        for (std::string const& goal : goals) {
            std::string id = project->getProperDataFromFamily(family, goal, dr_prod);
            ASSERT_FALSE(id.empty()) << family << " " << goal;
            auto header = project->getHeader(id, false);
            ASSERT_TRUE(header);
            // The table shows each kept value at ten significant digits.
            EXPECT_EQ(Kernel::OxHelper::valueText(header->getProperty<std::string>("value")), values[family][goal])
                << family << " " << goal;
        }
        std::string maskId = project->getProperDataFromFamily(family, "rootmaskimage", dr_prod);
        ASSERT_FALSE(maskId.empty()) << family;
        EXPECT_EQ(rt.getDataImageFilename(maskId), projectFolder + "/" + maskFiles[family]);
        auto mask = project->getDataWrapper(maskId, false);
        ASSERT_TRUE(mask && mask->getData()) << family;
        EXPECT_FALSE(static_cast<cv::Mat*>(mask->getData())->empty());
    }
}
