#pragma once
// The session test harness (Qt Test, offscreen).
//
//   SessionTestFolder folder;             // a temporary working folder; the process enters it
//   folder.linkReferencePlugins();        // algorithms/ with the reference plug-ins
//   folder.copyReferenceInfo();           // info/ with the shipped metadata files
//   folder.writeFile("settings.xml", ...);
//   SessionUnderTest s;                   // a session made in that folder with scripted dialogs
//   QCOMPARE(s.start(), QString("ok"));   // initRuntime
//   s.dialogs->answerFile("/tmp/x.xml");  // queued answers; every call is recorded
//
// Destroy the session before the folder (declare the folder first). The folder puts the previous
// working directory back and removes itself, whatever the kernel did to the working directory.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "oxplogger.h"
#include "xalalgorithmtreenode.h"
#include "xaldialogs.h"
#include "xalfeaturetreenode.h"
#include "xalsession.h"
#include "testlog.h"

namespace xalsessiontest {

// The laid-out run folder (build/run) that ctest names in XAL_RUN_DIR.
inline QString runFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("XAL_RUN_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QFileInfo(QStringLiteral(XAL_PLUGIN_DIR)).path();
}

// Folder of one group of test-only plug-ins ("engine_plugins", "session_plugins", ...).
inline QString testPluginFolder(const QString& group)
{
    return QStringLiteral(XAL_TEST_PLUGIN_ROOT) + "/" + group;
}

inline QString sourcePath(const QString& relative)
{
    return QStringLiteral(XAL_SOURCE_DIR) + "/" + relative;
}

class SessionTestFolder
{
public:
    SessionTestFolder() : previous(QDir::currentPath())
    {
        QVERIFY(dir.isValid());
        root = QDir(dir.path()).canonicalPath();
        QDir(root).mkpath(QStringLiteral("algorithms"));
        QDir(root).mkpath(QStringLiteral("info"));
        QVERIFY(QDir::setCurrent(root));
    }
    ~SessionTestFolder() { QDir::setCurrent(previous); }

    SessionTestFolder(const SessionTestFolder&) = delete;
    SessionTestFolder& operator=(const SessionTestFolder&) = delete;

    // Absolute path of the folder (no trailing slash), and of a file in it.
    QString path() const { return root; }
    QString file(const QString& relative) const { return root + "/" + relative; }

    // Links the plug-in libraries of `from` into algorithms/ (all of them, or those whose file
    // names contain one of `names`).
    void linkPlugins(const QString& from, const QStringList& names = {})
    {
        const QFileInfoList libraries = QDir(from).entryInfoList(QStringList{QStringLiteral("*.so")}, QDir::Files);
        QVERIFY2(!libraries.isEmpty(), qPrintable("no plug-ins in " + from));
        for (const QFileInfo& library : libraries) {
            bool wanted = names.isEmpty();
            for (const QString& name : names)
                wanted = wanted || library.fileName().contains(name);
            if (wanted)
                QVERIFY(QFile::link(library.absoluteFilePath(), file("algorithms/" + library.fileName())));
        }
    }
    // The reference plug-ins only: the libraries the program ships, from the build's own copy of
    // them. A lab's library installed in the run folder stays out of the tests.
    void linkReferencePlugins() { linkPlugins(QStringLiteral(XAL_REFERENCE_PLUGIN_DIR)); }

    // Copies every metadata file of `from` into info/.
    void copyInfo(const QString& from)
    {
        const QFileInfoList files = QDir(from).entryInfoList(QStringList{QStringLiteral("*")}, QDir::Files);
        for (const QFileInfo& info : files)
            QVERIFY(QFile::copy(info.absoluteFilePath(), file("info/" + info.fileName())));
    }
    void copyReferenceInfo() { copyInfo(sourcePath(QStringLiteral("runtime/info"))); }

    void writeFile(const QString& relative, const QByteArray& content)
    {
        QDir(root).mkpath(QFileInfo(file(relative)).path());
        QFile out(file(relative));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(content), content.size());
    }

    QByteArray readFile(const QString& relative) const
    {
        QFile in(file(relative));
        if (!in.open(QIODevice::ReadOnly))
            return QByteArray();
        return in.readAll();
    }

private:
    QString previous;
    QTemporaryDir dir;
    QString root;
};

// Dialogs that answer from queues and record every call. Without a queued answer a chooser is
// cancelled (null string, empty list) and a message box answers `fallbackButton`.
class ScriptedDialogs : public XalDialogs
{
public:
    struct Call
    {
        QString kind; // "getSaveFileName", "warning", ...
        QString title;
        QString text;   // message text, or the proposed directory/name of a chooser
        QString filter; // file choosers only
        QWidget* parent = nullptr;
        QString dir; // choosers only: the folder (or proposed file) the chooser starts at
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton; // message boxes that name one
        QString details = QString(); // a box with details (withDetails): what its details hold
    };

    std::vector<Call> calls;
    QStringList fileAnswers;         // getSaveFileName, getOpenFileName, getExistingDirectory
    QList<QStringList> pathsAnswers; // getOpenPaths
    QList<QMessageBox::StandardButton> buttonAnswers;
    QMessageBox::StandardButton fallbackButton = QMessageBox::Ok;
    // Told each box as it is shown (after it is recorded), when set.
    std::function<void(const Call&)> onBox;

    void answerFile(const QString& path) { fileAnswers.append(path); }
    void answerPaths(const QStringList& paths) { pathsAnswers.append(paths); }
    void answerButton(QMessageBox::StandardButton button) { buttonAnswers.append(button); }

    int count(const QString& kind) const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.kind == kind ? 1 : 0;
        return n;
    }
    const Call* last(const QString& kind) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override
    {
        calls.push_back({QStringLiteral("getSaveFileName"), caption, dir, filter, parent, dir});
        return nextFile();
    }
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override
    {
        calls.push_back({QStringLiteral("getOpenFileName"), caption, dir, filter, parent, dir});
        return nextFile();
    }
    QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override
    {
        calls.push_back({QStringLiteral("getExistingDirectory"), caption, dir, QString(), parent, dir});
        return nextFile();
    }
    QStringList getOpenPaths(QWidget* parent, const QString& title, const QString& dir, bool filesOnly,
                             const QString& filter) override
    {
        calls.push_back({QStringLiteral("getOpenPaths"), title, filesOnly ? QStringLiteral("files") : QStringLiteral("folder"),
                         filter, parent, dir});
        return pathsAnswers.isEmpty() ? QStringList() : pathsAnswers.takeFirst();
    }
    QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton defaultButton) override
    {
        return box(QStringLiteral("warning"), parent, title, text, defaultButton);
    }
    QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons) override
    {
        return box(QStringLiteral("critical"), parent, title, text);
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton defaultButton) override
    {
        return box(QStringLiteral("question"), parent, title, text, defaultButton);
    }
    QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons) override
    {
        return box(QStringLiteral("information"), parent, title, text);
    }
    void about(QWidget* parent, const QString& title, const QString& text) override
    {
        box(QStringLiteral("about"), parent, title, text);
    }
    // Recorded as "confirm" with the accepting button's text as `filter`; Ok or Yes accepts.
    bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& acceptText) override
    {
        const QMessageBox::StandardButton answer = box(QStringLiteral("confirm"), parent, title, text);
        calls.back().filter = acceptText;
        return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
    }

    // Recorded as the kind of box its icon makes ("warning", "information", ...), with its details.
    QMessageBox::StandardButton withDetails(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, const QString& details,
                                            QMessageBox::StandardButtons) override
    {
        QString kind = QStringLiteral("warning");
        if (icon == QMessageBox::Information || icon == QMessageBox::NoIcon)
            kind = QStringLiteral("information");
        else if (icon == QMessageBox::Critical)
            kind = QStringLiteral("critical");
        else if (icon == QMessageBox::Question)
            kind = QStringLiteral("question");
        const QMessageBox::StandardButton answer = box(kind, parent, title, text);
        calls.back().details = details;
        return answer;
    }

private:
    QString nextFile() { return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst(); }
    QMessageBox::StandardButton box(const QString& kind, QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
    {
        calls.push_back({kind, title, text, QString(), parent, QString(), defaultButton});
        if (onBox)
            onBox(calls.back());
        return buttonAnswers.isEmpty() ? fallbackButton : buttonAnswers.takeFirst();
    }
};

// Scripted dialogs that let something happen while a warning box is open.
class BusyDialogs : public ScriptedDialogs
{
public:
    std::function<void()> whileAsking;
    QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        if (whileAsking)
            whileAsking();
        return ScriptedDialogs::warning(parent, title, text, buttons, defaultButton);
    }
};

// A session made in the current folder, with scripted dialogs, that does not quit the
// application (it counts the requests instead).
class TestSession : public XalSession
{
public:
    int quitRequests = 0;

protected:
    void quitApplication() override { ++quitRequests; }
};

struct SessionUnderTest
{
    std::unique_ptr<TestSession> session;
    ScriptedDialogs* dialogs = nullptr; // owned by the session

    SessionUnderTest() : session(std::make_unique<TestSession>())
    {
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        session->setDialogs(std::move(scripted));
    }

    // initRuntime; then the log lines are collected (xaltest::countLog) from here on.
    QString start()
    {
        const QString result = QString::fromStdString(session->initRuntime());
        if (Orvex::Kernel::OxLogger* logger = session->getLogger()) {
            xaltest::clearLog();
            logger->subscribe(xaltest::collectLog, Orvex::LogLevel::LLDEBUG);
        }
        return result;
    }

    XalSession* operator->() const { return session.get(); }
};

// Ids as a list of Qt strings, for comparisons.
inline QStringList stringList(const std::list<std::string>& items)
{
    QStringList out;
    for (const std::string& item : items)
        out << QString::fromStdString(item);
    return out;
}
inline QStringList algorithmIds(const QList<XalAlgorithmTreeNode*>& nodes)
{
    QStringList out;
    for (const XalAlgorithmTreeNode* node : nodes)
        out << (node ? QString::fromStdString(node->id) : QString());
    return out;
}
inline QStringList featureChildIds(const XalFeatureTreeNode* node)
{
    QStringList out;
    for (const XalFeatureTreeNode* child : node->getChildren())
        out << QString::fromStdString(child->getNodeId());
    return out;
}

// Whether a log line collected since start() holds `a` (and `b`).
inline int logged(const std::string& a, const std::string& b = "")
{
    return xaltest::countLog(a, b);
}

} // namespace xalsessiontest
