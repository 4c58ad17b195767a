#include "xalprojectsaver.h"

#include <utility>

#include "oxerror.h"
#include "oxpproject.h"
#include "xalruntime.h"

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

void XalProjectSaver::requestSave()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        requested = true;
    }
    wake.notify_all();
}

void XalProjectSaver::waitUntilSaved()
{
    std::unique_lock<std::mutex> lock(mutex);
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
        requested = false;
        saving = true;
        lock.unlock();
        saveOnce();
        lock.lock();
        saving = false;
        if (!requested)
            settled.notify_all();
    }
    settled.notify_all();
}

void XalProjectSaver::saveOnce()
{
    // Nothing leaves the thread: a failure is kept and makes the next save write in any case.
    bool attempted = false;
    bool ok = false;
    std::string text;
    try {
        Orvex::Kernel::OxProject* project = runtime ? runtime->getProject() : nullptr;
        if (!project)
            return;
        // Rewriting a large project.xml costs far more than asking whether anything changed.
        if (!failed.load() && project->getModifiedIds(false).empty())
            return;
        attempted = true;
        ok = runtime->saveChanges();
        if (!ok)
            text = runtime->getLastError();
    } catch (...) {
        attempted = true;
        ok = false;
        if (!Orvex::currentErrorText(text))
            text = "General core error";
    }
    if (!attempted)
        return;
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
}
