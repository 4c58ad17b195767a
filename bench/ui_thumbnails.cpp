// Thumbnails through the session: 1,000 photographs (copies of the samples, 1916 x 2500 JPEG) are
// imported into a new project, then the session's one thumbnail thread makes every first
// thumbnail (decoded from the file, written to the cache file). Prints the rate of first
// thumbnails, the time per thumbnail served from its cache file and from the provider's memory,
// one full decode for comparison, the project's data cache and the peak memory of the process;
// then the time to write one cache file, as the program writes it, with every sync, and as a
// ".part" file renamed into place without a record (the way before the record; the target is at
// most 1.5 times that).
//
// Usage: bench_ui_thumbnails [count=1000]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "imageproviders.h"
#include "oxpownfiles.h"
#include "oxpproject.h"
#include "sessionthreads.h"
#include "uibench.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Counts the images a provider hands over.
class CountingConsumer : public IAsyncImageConsumer
{
public:
    int received = 0;
    void consumeImage(const QString&, QImage image) override
    {
        if (!image.isNull())
            ++received;
    }
};

// Runs the event loop until `done` holds or the time runs out; false on time-out.
template <typename Done>
bool waitFor(Done done, double timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (secondsSince(start) > timeoutSeconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    xalbench::useOffscreenQt();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;

    QTemporaryDir work;
    const QString root = xalbench::enterWorkFolder(work);
    if (root.isEmpty())
        return 1;
    QDir(root).mkpath("photos");

    const QStringList samples = QDir(QStringLiteral(XAL_SOURCE_DIR "/runtime/samples"))
                                    .entryList(QStringList{"*.jpg"}, QDir::Files, QDir::Name);
    if (samples.isEmpty())
        return 1;
    for (int i = 0; i < count; ++i) {
        const QString from = QStringLiteral(XAL_SOURCE_DIR "/runtime/samples/") + samples[i % samples.size()];
        QFile::copy(from, root + QStringLiteral("/photos/photo%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    }

    auto* session = new XalSession();
    const std::string started = session->initRuntime();
    if (started != "ok") {
        std::printf("kernel did not start: %s\n", started.c_str());
        return 1;
    }
    Orvex::XalRuntime* runtime = session->getRuntime();
    runtime->createProject(toKernel(root + "/project"));
    runtime->uploadImages({toKernel(root + "/photos")});
    Orvex::Kernel::OxProject* project = session->getProject();
    std::vector<std::string> ids;
    for (const std::string& family : project->getSourceIds())
        ids.push_back(project->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod));
    std::printf("photographs: %d (%s)\n", static_cast<int>(ids.size()), qPrintable(samples.join(", ")));

    ThumbnailComputationThread* thread = session->getThumbnailComputationThread();
    int computed = 0;
    QObject::connect(thread, &GenericImageProviderThread::imageComputed, &app,
                     [&computed](QString, QImage, bool) { ++computed; }, Qt::QueuedConnection);

    // First thumbnails: decoded and written to the cache files.
    auto start = std::chrono::steady_clock::now();
    for (const std::string& id : ids)
        thread->computeImage(fromKernel(id), true);
    if (!waitFor([&] { return computed == static_cast<int>(ids.size()); }, 600))
        std::printf("time-out: %d thumbnails\n", computed);
    const double first = secondsSince(start);
    std::printf("first thumbnails: %.2f s, %.1f per second\n", first, ids.size() / first);

    // Thumbnails read back from their cache files.
    computed = 0;
    start = std::chrono::steady_clock::now();
    for (const std::string& id : ids)
        thread->computeImage(fromKernel(id), true);
    waitFor([&] { return computed == static_cast<int>(ids.size()); }, 600);
    const double cachedFiles = secondsSince(start);
    std::printf("from the cache files: %.3f ms per thumbnail\n", 1000.0 * cachedFiles / ids.size());

    // Thumbnails held by the provider: handed over at once.
    SimpleDeferredImageProvider provider(session, thread);
    CountingConsumer consumer;
    for (const std::string& id : ids)
        provider.provideImage(fromKernel(id), &consumer, true);
    waitFor([&] { return consumer.received == static_cast<int>(ids.size()); }, 600);
    consumer.received = 0;
    start = std::chrono::steady_clock::now();
    for (const std::string& id : ids)
        provider.provideImage(fromKernel(id), &consumer, true);
    const double memory = secondsSince(start);
    std::printf("from the provider's memory: %.4f ms per thumbnail (%d served)\n", 1000.0 * memory / ids.size(),
                consumer.received);

    std::printf("project data cache: %.1f MB; peak memory of the process: %ld MB\n",
                project->getMemoryUsage() / 1e6, peakRssMb());

    // For comparison: one thumbnail made from the full image through the project.
    start = std::chrono::steady_clock::now();
    const int full = std::min<int>(10, static_cast<int>(ids.size()));
    int made = 0;
    for (int i = 0; i < full; ++i)
        made += session->getDataImage(ids[i])
                    .scaled(QSize(76, 100), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .isNull() ? 0 : 1;
    std::printf("through the full image (for comparison): %.1f ms per thumbnail (%d made)\n",
                1000.0 * secondsSince(start) / full, made);

    // Writing cache files alone (a thumbnail's bitmap each, into the project folder), three ways:
    // as the thumbnail thread writes them (on the record, without syncs), with every sync (the
    // record's line waited on, the file and the folder synced), and as before the record (a
    // ".part" file renamed into place, no sync).
    {
        QByteArray bitmap;
        QBuffer buffer(&bitmap);
        buffer.open(QIODevice::WriteOnly);
        QImage(76, 100, QImage::Format_RGB32).save(&buffer, "BMP");
        Orvex::Kernel::OwnFiles& record = project->ownFiles();
        const auto write = [&](int way, int i) {
            const std::string name = "bench" + std::to_string(way) + "_" + std::to_string(i) + ".bmp";
            const auto begun = std::chrono::steady_clock::now();
            std::string error;
            if (way < 2) {
                record.write("bench", name, bitmap.constData(), static_cast<std::size_t>(bitmap.size()), error,
                             way == 0);
            } else {
                const QString path = fromKernel(record.folder() + "/" + name);
                QFile file(path + ".part");
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(bitmap);
                    file.close();
                    std::rename(QFile::encodeName(path + ".part").constData(), QFile::encodeName(path).constData());
                }
            }
            return secondsSince(begun);
        };
        // The two ways without syncs take turns, file by file, so that the load of the computer
        // weighs on both alike; the synced way comes after.
        const int files = static_cast<int>(ids.size());
        double total[3] = {0, 0, 0};
        for (int i = 0; i < files; ++i) {
            total[0] += write(0, i);
            total[2] += write(2, i);
        }
        const int synced = std::min(files, 200);
        for (int i = 0; i < synced; ++i)
            total[1] += write(1, i);
        const double perFile[3] = {1000.0 * total[0] / files, 1000.0 * total[1] / synced, 1000.0 * total[2] / files};
        std::printf("writing a cache file: %.3f ms (the program's way), %.3f ms (with every sync), %.3f ms (a .part "
                    "file renamed, no record): %.2f times the last (target: at most 1.5)\n",
                    perFile[0], perFile[1], perFile[2], perFile[0] / perFile[2]);
    }

    delete session;
    return 0;
}
