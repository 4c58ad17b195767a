// The export of a large experiment through the export page, as a click on Export starts it: N
// generated small photographs (default 2,000) in 40 folders, four traits computed on all of them
// with the reference plug-ins, then "All Data" (the table and every image file) exported into a
// fresh folder, and again into the same folder (replacing the first export's files). For each
// export it prints the time from the click until the export is told done, and the longest hold of
// the interface thread meanwhile (a timer ticks every 2 ms in that thread; the longest gap between
// two ticks). A second click on Export comes 300 ms into each export: while the export runs, it
// should start nothing. Then twice again with a journal of a killed export left in the project
// folder: one of 100 MB (not read), and one of 60 MB of lines naming temporary files (read and
// followed on the export's thread).
// Target: the interface thread held under 1 s at any time (under 100 ms with the journals).
//
// Usage: bench_ui_export [photographs=2000]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>

#include "exportnames.h"
#include "generatedplates.h"
#include "oxphelper.h"
#include "oxplogger.h"
#include "pageexport.h"
#include "session/sessiontestutil.h"
#include "uibench.h"
#include "xalruntime.h"
#include "xalsession.h"
#include "xalstrings.h"

namespace {

int filesBelow(const QString& folder)
{
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(toKernel(folder), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (it->is_regular_file(error))
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    xalbench::RunBench bench(argc, argv);
    const size_t families = bench.families;
    if (families == 0)
        return 1;
    xalsessiontest::SessionUnderTest& under = bench.experiment.under;
    std::unique_ptr<xalsessiontest::TestSession>& session = under.session;
    bool ran = false;
    QObject::connect(session.get(), &XalSession::busyStatusChanged, [&](bool busy, int) {
        if (!busy)
            ran = true;
    });
    QElapsedTimer clock;
    clock.start();
    session->handleRunStopComputation();
    while (!ran && clock.elapsed() < 3600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    session->waitForProjectSaves();
    std::printf("%zu photographs in 40 folders, 4 traits computed in %.1f s\n", families, clock.elapsed() / 1000.0);

    PageExport page(session.get());
    page.handleProjectLoaded();
    page.getItem(QStringLiteral("all"))->setCheckState(0, Qt::Checked);
    auto* button = page.findChild<QPushButton*>(QStringLiteral("exportButton"));
    int exported = 0;
    QObject::connect(session.get(), &XalSession::statusMessage, [&](const QString& text) {
        if (text.startsWith(QStringLiteral("Exported")))
            ++exported;
    });

    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    int status = 0;
    const QString projectFolder =
        fromKernel(Orvex::Kernel::OxHelper::extractPath(session->getProject()->getConnectionString()));
    // A journal of a killed export of this project, `bytes` long: lines naming temporary files
    // that are not there, or one long line that is no line of a journal.
    auto leaveJournal = [&](qint64 bytes, bool lines) {
        const PageExportNS::ExportOwner owner = PageExportNS::exportOwner(projectFolder);
        QByteArray text = QByteArray("{\"owner\":{\"device\":\"") + QByteArray::number(owner.device) +
                          "\",\"folder\":\"" + owner.folder.toUtf8() + "\",\"inode\":\"" +
                          QByteArray::number(owner.inode) + "\"}}\n";
        if (lines) {
            for (int i = 0; text.size() < bytes; ++i)
                text += "{\"path\":\"f" + QByteArray::number(i % 40) + "/p" + QByteArray::number(i) +
                        ".png\",\"t\":\"abcdef\"}\n";
        } else {
            text += QByteArray(bytes - text.size() - 1, 'x') + '\n';
        }
        QFile file(PageExportNS::exportJournalPath(projectFolder));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    };
    for (const char* what : {"into a fresh folder", "again into the same folder", "again, a journal of 100 MB left",
                             "again, a journal of 60 MB of lines left"}) {
        if (std::string(what).find("100 MB") != std::string::npos)
            leaveJournal(qint64(100) << 20, false);
        else if (std::string(what).find("60 MB") != std::string::npos)
            leaveJournal(qint64(60) << 20, true);
        exported = 0;
        under.dialogs->calls.clear();
        bool done = false;
        qint64 doneAt = 0;
        const qint64 start = clock.elapsed();
        lastTick = start;
        longest = 0;
        ticker.start();
        // The click, and a second one 300 ms later, each through the event loop as the user's are.
        QTimer::singleShot(0, [&] {
            button->click();
            done = true;
            doneAt = clock.elapsed();
        });
        QTimer::singleShot(300, [&] { button->click(); });
        while ((!done || clock.elapsed() - start < 400) && clock.elapsed() - start < 3600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = (doneAt - start) / 1000.0;
        // What a second export would have done comes after the first.
        xalbench::pumpFor(200);
        ticker.stop();
        for (const auto& call : under.dialogs->calls)
            std::printf("box: %s: %s\n", qPrintable(call.title), qPrintable(call.text.left(300)));
        std::printf("export %s: %.2f s until told done (%d files in the folder); interface thread held at most "
                    "%lld ms (target: under 1000 ms: %s); exports run by the two clicks: %d\n",
                    what, seconds, filesBelow(page.getExportFolder()), static_cast<long long>(longest),
                    longest < 1000 ? "met" : "NOT met", exported);
        // A second click after the first export was done is one more export, rightly; one made
        // while it ran (300 ms in) starts nothing.
        if (longest >= 1000 || (doneAt - start > 300 && exported != 1))
            status = 2;
    }
    // The project opened again, as from the menu: the time until the session tells it is open, and
    // the longest hold of the interface thread meanwhile (the record of the program's files read).
    {
        const QString folder = projectFolder;
        const qint64 recordBytes = QFileInfo(folder + QStringLiteral("/written_files.txt")).size();
        bool opened = false;
        const QMetaObject::Connection loaded =
            QObject::connect(session.get(), &XalSession::projectLoaded, [&](bool) { opened = true; });
        const qint64 start = clock.elapsed();
        qint64 openedAt = 0;
        lastTick = start;
        longest = 0;
        ticker.start();
        QTimer::singleShot(0, [&] { session->handleLoadProject(XalExternalRef{folder, folder}); });
        while (!opened && clock.elapsed() - start < 3600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        openedAt = clock.elapsed();
        xalbench::pumpFor(200);
        ticker.stop();
        QObject::disconnect(loaded);
        std::printf("opening the project again (record of its files: %.1f MB): %.2f s until open; interface "
                    "thread held at most %lld ms\n",
                    recordBytes / 1e6, (openedAt - start) / 1000.0, static_cast<long long>(longest));
    }
    session.reset();
    return status;
}
