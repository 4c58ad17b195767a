#pragma once
// Writes the open project's changes into project.xml in a thread of its own, so that the interface
// thread never waits on the disk while a run reports its progress (a large project.xml takes
// about a second to rewrite). A request made while a save is running is folded into one further
// save, which writes everything that changed meanwhile: nothing is lost, and the file on disk is
// always whole (the storage writes a temporary file and renames it). A save is skipped while
// nothing changed since the last successful one.
//
// Paced requests (the progress reports of a run) wait until the previous save is some time past:
// at least minimumGap, ten times as long as that save took, and a second per 3 MB of project.xml,
// so that rewriting a large project.xml stays a small part of the run, and the bytes a run writes
// grow with its length, not with its length times the file's size. An ordinary request,
// waitUntilSaved and the end of the saver do not wait (a paced request that waits is then made at
// once).
//
// Threads: requestSave and waitUntilSaved are called from the interface thread; the saves run in
// the saver's thread. The project must not change (create, open, close, runtime deleted) while a
// save may run: call waitUntilSaved first.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Orvex {
class XalRuntime;
}

class XalProjectSaver
{
public:
    // After every save that was attempted (not the skipped ones), in the saver's thread: whether
    // it wrote the file, and the kernel's text when it did not.
    using Outcome = std::function<void(bool saved, const std::string& error)>;

    explicit XalProjectSaver(Orvex::XalRuntime* runtime, Outcome outcome = Outcome());
    // Finishes a requested save, then ends the thread.
    ~XalProjectSaver();

    XalProjectSaver(const XalProjectSaver&) = delete;
    XalProjectSaver& operator=(const XalProjectSaver&) = delete;

    // Asks for a save of the open project; returns at once. A paced one may be made later (above).
    void requestSave(bool paced = false);
    // The least time between the end of one save and a paced one (1 s unless set).
    void setMinimumGap(std::chrono::milliseconds gap);
    // Returns once no save is requested or running.
    void waitUntilSaved();
    // Saves written so far (skipped ones not counted).
    int savesWritten() const { return written.load(); }
    // Whether the last save that was attempted failed (the next one then writes in any case).
    bool lastSaveFailed() const { return failed.load(); }
    // The kernel's text for the last failed save; empty after a good one.
    std::string lastError();

private:
    void run();
    // False when it skipped the save (no project, nothing changed).
    bool saveOnce();

    Orvex::XalRuntime* runtime;
    Outcome outcome;
    std::mutex mutex;
    std::condition_variable wake;    // a request, or the end
    std::condition_variable settled; // nothing requested or running
    bool requested = false;          // guarded by mutex
    bool saving = false;             // guarded by mutex
    bool stopping = false;           // guarded by mutex
    bool urgent = false;             // guarded by mutex: a request that is not paced waits
    std::chrono::steady_clock::time_point notBefore{}; // guarded by mutex: for paced requests
    std::chrono::milliseconds minimumGap{1000};         // guarded by mutex
    std::atomic<bool> failed{false};
    std::string error; // guarded by mutex
    std::atomic<int> written{0};
    long long fileBytes = 0; // the saver's thread only: project.xml's size after the last save
    std::thread worker;
};
