#include "xalprojectsaver.h"

#include <algorithm>
#include <utility>

#include <sys/stat.h>

#include "oxerror.h"
#include "oxpproject.h"
#include "xalruntime.h"

namespace {

// Bytes of project.xml per second that paced saves write at most, on average. Above a few MB this,
// not the least gap, sets the pace, so a run's writing grows with its length (a crash loses about
// the time one file's worth of this rate takes: 8 s at 2,000 photographs).
const long long kPacedRate = 3000000;

} // namespace

XalProjectSaver::XalProjectSaver(Orvex::XalRuntime* runtime, Outcome outcome)
    : runtime(runtime), outcome(std::move(outcome))
{
    worker = std::thread([this] { run(); });
}

XalProjectSaver::~XalProjectSaver()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void XalProjectSaver::requestSave(bool paced)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        requested = true;
        if (!paced)
            urgent = true;
    }
    wake.notify_all();
}

void XalProjectSaver::setMinimumGap(std::chrono::milliseconds gap)
{
    std::lock_guard<std::mutex> lock(mutex);
    minimumGap = gap;
}

void XalProjectSaver::waitUntilSaved()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (requested) {
        urgent = true;
        wake.notify_all();
    }
    settled.wait(lock, [this] { return !requested && !saving; });
}

std::string XalProjectSaver::lastError()
{
    std::lock_guard<std::mutex> lock(mutex);
    return error;
}

void XalProjectSaver::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return requested || stopping; });
        if (!requested) // stopping, nothing left to write
            break;
        // A paced request waits for its time, unless something asks for the save now.
        wake.wait_until(lock, notBefore, [this] { return urgent || stopping; });
        requested = false;
        urgent = false;
        saving = true;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        const bool attempted = saveOnce();
        const auto end = std::chrono::steady_clock::now();
        lock.lock();
        if (attempted) {
            // A large project.xml is rewritten less often: on average no more than kPacedRate of
            // it per second of a run, so that a run writes it in step with its length.
            const auto bySize = std::chrono::milliseconds(fileBytes / (kPacedRate / 1000));
            notBefore = end + std::max<std::chrono::steady_clock::duration>(
                                  std::max<std::chrono::steady_clock::duration>(minimumGap, bySize), 10 * (end - start));
        }
        saving = false;
        if (!requested)
            settled.notify_all();
    }
    settled.notify_all();
}

bool XalProjectSaver::saveOnce()
{
    // Nothing leaves the thread: a failure is kept and makes the next save write in any case.
    bool attempted = false;
    bool ok = false;
    std::string text;
    try {
        Orvex::Kernel::OxProject* project = runtime ? runtime->getProject() : nullptr;
        if (!project)
            return false;
        // Rewriting a large project.xml costs far more than asking whether anything changed.
        if (!failed.load() && project->getModifiedIds(false).empty())
            return false;
        attempted = true;
        ok = runtime->saveChanges();
        struct stat st;
        fileBytes = ::stat(project->getConnectionString().c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        if (!ok)
            text = runtime->getLastError();
    } catch (...) {
        attempted = true;
        ok = false;
        if (!Orvex::currentErrorText(text))
            text = "General core error";
    }
    if (!attempted)
        return false;
    if (!ok && text.empty())
        text = "General core error";
    {
        std::lock_guard<std::mutex> lock(mutex);
        error = text;
    }
    failed.store(!ok);
    if (ok)
        ++written;
    if (outcome) {
        try {
            outcome(ok, text);
        } catch (...) {
            // the listener is told nothing more; the state above stays readable
        }
    }
    return true;
}
