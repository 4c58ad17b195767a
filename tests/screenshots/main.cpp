// The screenshot tool: a session over the sample photographs, then every registered shot.
// Usage: xal_screenshots <output folder> [shot name...]   (no names: every shot)

#include "screenshots.h"

#include "defaultasyncimageprovider.h"
#include "simpledeferredimageprovider.h"
#include "thumbnailcomputationthread.h"
#include "xaldialogs.h"
#include "xalfeaturetreenode.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

#include "oxpproject.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QFile>
#include <QFileInfo>

#include <clocale>
#include <cstdio>
#include <memory>

namespace {

// Answers every dialog without a user: the project's location, the sample photographs, Ok.
class ToolDialogs : public XalDialogs
{
public:
    // Returned by the save-file and folder choosers; prepareSession sets it to work/root-study
    // before the project is created.
    QString projectFolder;
    // Absolute paths of the sample photographs in name order, filled by prepareSession and handed
    // back whole to every path chooser.
    QStringList samples;

    QString getSaveFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        note("file chooser", caption);
        return projectFolder;
    }
    QString getOpenFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        note("file chooser", caption);
        // Answers every open-file request with an empty path.
        return QString();
    }
    QString getExistingDirectory(QWidget*, const QString& caption, const QString&) override
    {
        note("folder chooser", caption);
        return projectFolder;
    }
    QStringList getOpenPaths(QWidget*, const QString& title, const QString&, bool, const QString&) override
    {
        note("path chooser", title);
        return samples;
    }
    QMessageBox::StandardButton warning(QWidget*, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        return box("warning", title, text);
    }
    QMessageBox::StandardButton critical(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons) override
    {
        return box("critical", title, text);
    }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        return box("question", title, text);
    }
    QMessageBox::StandardButton information(QWidget*, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons) override
    {
        return box("information", title, text);
    }
    void about(QWidget*, const QString& title, const QString& text) override { box("about", title, text); }

private:
    static void note(const char* kind, const QString& title)
    {
        std::fprintf(stderr, "[screenshots] %s: %s\n", kind, qPrintable(title));
    }
    // Logs the box and answers Ok, whatever buttons the dialog offered.
    static QMessageBox::StandardButton box(const char* kind, const QString& title, const QString& text)
    {
        std::fprintf(stderr, "[screenshots] %s box: %s: %s\n", kind, qPrintable(title), qPrintable(text));
        return QMessageBox::Ok;
    }
};

// Logs the text and returns false, so bool helpers can end with return fail(...).
bool fail(const char* text)
{
    std::fprintf(stderr, "[screenshots] %s\n", text);
    return false;
}

// A scratch working folder laid out like the run folder: algorithms/ (links to the built
// plug-ins), info/ and samples/ (copies of runtime/).
bool layOutWorkFolder(const QString& work)
{
    // Clears what an earlier run left, since QFile::copy and QFile::link do not replace files that
    // already exist.
    QDir(work).removeRecursively();
    QDir root;
    if (!root.mkpath(work + "/algorithms") || !root.mkpath(work + "/info") || !root.mkpath(work + "/samples"))
        return fail("cannot make the working folder");
    const QDir plugins(QStringLiteral(XAL_REFERENCE_PLUGIN_DIR));
    for (const QFileInfo& library : plugins.entryInfoList({"*.so"}, QDir::Files))
        QFile::link(library.absoluteFilePath(), work + "/algorithms/" + library.fileName());
    for (const char* sub : {"info", "samples"}) {
        const QDir from(QStringLiteral(XAL_SOURCE_DIR) + "/runtime/" + sub);
        for (const QFileInfo& file : from.entryInfoList(QDir::Files))
            QFile::copy(file.absoluteFilePath(), work + "/" + sub + "/" + file.fileName());
    }
    return true;
}

bool prepareSession(XalSession& session, ToolDialogs& dialogs, xalshots::Context& ctx, const QString& work)
{
    // Any answer other than "ok" is the reason, and it is put into the message.
    const std::string started = session.initRuntime();
    if (started != "ok")
        return fail(("the kernel did not start: " + started).c_str());

    // Sorted by name so the import order, and with it rawIds and the two held images, is the same
    // from run to run.
    for (const QFileInfo& file : QDir(work + "/samples").entryInfoList({"*.jpg", "*.png", "*.tif"}, QDir::Files, QDir::Name))
        dialogs.samples << file.absoluteFilePath();
    if (dialogs.samples.isEmpty())
        return fail("no sample photographs in runtime/samples");
    dialogs.projectFolder = work + "/root-study";
    ctx.projectFolder = dialogs.projectFolder;

    session.handleCreateProject();
    if (session.getProject() == nullptr)
        return fail("the project was not created");
    session.handleUploadImages();
    // With three photographs the wait lasts until getSourceIds has three entries, or 120 seconds
    // have passed.
    const size_t expected = static_cast<size_t>(dialogs.samples.size());
    if (!xalshots::Context::waitUntil([&] { return session.getProject()->getSourceIds().size() == expected; }, 120000))
        return fail("the samples were not imported");

    for (const std::string& family : session.getProject()->getSourceIds())
        ctx.rawIds.push_back(session.getProject()->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod));

    // Every trait, computed on every sample.
    for (XalFeatureTreeNode* feature : session.getAllFeatures())
        session.selectFeature(feature->getNodeId());
    // Set only by a status that is not running with percent 1000 or more: (false, 1000) sets it,
    // (false, 400) leaves it false.
    bool finished = false;
    QObject::connect(&session, &XalSession::computationStatusChange, &session,
                     [&finished](bool running, int percent, int) { finished = !running && percent >= 1000; });
    // Started only after the connection above exists, so a status sent at once is not missed.
    session.handleRunStopComputation();
    if (!xalshots::Context::waitUntil([&] { return finished; }, 600000))
        return fail("the run did not finish");

    // Two held test images, and a thumbnail provider as the data page registers it.
    for (size_t i = 0; i < ctx.rawIds.size() && i < 2; ++i) {
        session.getProject()->trackData(ctx.rawIds[i]);
        ctx.heldIds.push_back(ctx.rawIds[i]);
    }
    // Never deleted, like the data page's provider: every page keeps using it.
    ctx.thumbnails = new SimpleDeferredImageProvider(&session, session.getThumbnailComputationThread());
    session.setThumbnailProvider(ctx.thumbnails);
    // Raised after the held images and the provider are in place, so listeners see both.
    session.raiseTrackedDataChanged();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Set after QApplication, which takes the locale from the environment, so numbers are read and
    // written with a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments().mid(1);
    // Without arguments the pictures go to "screenshots" under the launch folder; the path is made
    // absolute before the current folder changes.
    const QString output = QDir(args.value(0, QStringLiteral("screenshots"))).absolutePath();
    const QStringList wanted = args.mid(1);
    QDir().mkpath(output);

    // The pictures show the project's path (window title, recent projects) and the photographs':
    // a neutral folder under the system's temporary folder reads as a user's would. One run at a
    // time uses it.
    const QString work = QDir::tempPath() + "/xalmira-demo";
    // lock() waits until another run releases the lock and fails only on error; stale time 0 keeps
    // age alone from freeing it.
    QLockFile workLock(work + ".lock");
    workLock.setStaleLockTime(0);
    if (!workLock.lock()) {
        fail("cannot lock the working folder");
        return 2;
    }
    if (!layOutWorkFolder(work))
        return 2;
    // Relative paths resolved by the session now land inside the working folder.
    QDir::setCurrent(work);

    xalshots::Context ctx;
    ctx.outputFolder = output;
    int failures = 0;
    {
        // Scoped so the session is destroyed before the working folder is removed.
        XalSession session;
        auto dialogs = std::make_unique<ToolDialogs>();
        // Taken before ownership moves into the session; valid as long as the session lives.
        ToolDialogs& answers = *dialogs;
        session.setDialogs(std::move(dialogs));
        ctx.session = &session;
        // Exit codes: 2 when the working folder cannot be had, 3 when the session cannot be
        // prepared, 1 when any shot wrote nothing.
        if (!prepareSession(session, answers, ctx, work))
            return 3;

        for (const xalshots::Shot& shot : xalshots::registry()) {
            if (!wanted.isEmpty() && !wanted.contains(shot.name))
                continue;
            // A shot counts as failed when written has not grown, whether it threw or returned
            // quietly.
            const int before = ctx.written.size();
            // A shot of the data page registers its own provider and withdraws it when it goes:
            // every shot starts with the tool's own.
            session.setThumbnailProvider(ctx.thumbnails);
            // Caught so one failing shot does not stop the rest.
            try {
                shot.function(ctx);
            } catch (...) {
                std::fprintf(stderr, "[screenshots] %s: failed with an exception\n", qPrintable(shot.name));
            }
            if (ctx.written.size() == before) {
                ++failures;
                std::fprintf(stderr, "[screenshots] %s: no picture written\n", qPrintable(shot.name));
            }
        }
    }
    // Leaves the working folder before deleting it.
    QDir::setCurrent(output);
    QDir(work).removeRecursively();
    // Only the written paths go to standard output, one per line; all diagnostics go to standard
    // error.
    for (const QString& path : ctx.written)
        std::printf("%s\n", qPrintable(path));
    return failures == 0 ? 0 : 1;
}
