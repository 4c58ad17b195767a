#pragma once
// What the pages' tests share: a started session in a temporary folder with a new project of
// reduced copies of the sample photographs.

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QSignalSpy>
#include <QTest>

#include <initializer_list>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "oxpproject.h"
#include "pageparameterswidget.h"
#include "simpledeferredimageprovider.h"
#include "thumbnailcomputationthread.h"
#include "session/sessiontestutil.h"
#include "xalruntime.h"

namespace pagestest {

using namespace xalsessiontest;

// Sanitizer builds run the plug-ins slowly.
constexpr int kRunTimeoutMs = 240000;

inline QString pagesPluginFolder()
{
    return testPluginFolder(QStringLiteral("pages_plugins"));
}

struct SampleProject
{
    SessionTestFolder folder;
    SessionUnderTest s;

    // Starts the session over the reference plug-ins (and those of `fixtures` from the pages'
    // fixture plug-ins), creates the project "project" and imports the sample photographs shrunk
    // by `scale` (none with `photos` false).
    bool open(const QStringList& fixtures = {}, double scale = 0.2, bool photos = true)
    {
        folder.linkReferencePlugins();
        if (!fixtures.isEmpty())
            folder.linkPlugins(pagesPluginFolder(), fixtures);
        folder.copyReferenceInfo();
        if (s.start() != QStringLiteral("ok"))
            return false;
        s.dialogs->answerFile(folder.file(QStringLiteral("project")));
        s->handleCreateProject();
        if (!s->getProject())
            return false;
        if (!photos)
            return true;
        QDir(folder.path()).mkpath(QStringLiteral("samples"));
        const QFileInfoList originals = QDir(sourcePath(QStringLiteral("runtime/samples")))
                                            .entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
        for (const QFileInfo& photo : originals) {
            cv::Mat image = cv::imread(photo.absoluteFilePath().toStdString(), cv::IMREAD_COLOR);
            cv::Mat small;
            cv::resize(image, small, cv::Size(), scale, scale, cv::INTER_AREA);
            if (!cv::imwrite(folder.file("samples/" + photo.fileName()).toStdString(), small))
                return false;
        }
        return s->getRuntime()->uploadImages({folder.file(QStringLiteral("samples")).toStdString()}) &&
               s->getProject()->getSourceIds().size() == size_t(originals.size());
    }

    XalSession* session() const { return s.session.get(); }
    Orvex::Kernel::OxProject* project() const { return s->getProject(); }
};

// A sample project with the parameters page over it and the shared image provider the data page
// would register, with the features whose roadmap the page shows.
struct ParametersPage
{
    SampleProject p;
    std::unique_ptr<SimpleDeferredImageProvider> provider;
    std::unique_ptr<PageParametersNS::PageParametersWidget> page;

    ~ParametersPage()
    {
        page.reset();
        if (provider)
            p.session()->setThumbnailProvider(nullptr);
    }

    bool open(const QStringList& fixtures, std::initializer_list<const char*> features, bool photos = true)
    {
        if (!p.open(fixtures, 0.2, photos))
            return false;
        provider = std::make_unique<SimpleDeferredImageProvider>(p.session(),
                                                                 p.session()->getThumbnailComputationThread());
        p.session()->setThumbnailProvider(provider.get());
        page = std::make_unique<PageParametersNS::PageParametersWidget>(p.session());
        page->resize(900, 700);
        for (const char* feature : features)
            p.session()->selectFeature(feature);
        return true;
    }

    XalSession* session() const { return p.session(); }
    Orvex::Kernel::OxProject* project() const { return p.project(); }
};

// The CSV table as rows of cells (each cell is followed by the delimiter; lines end in CRLF).
inline QList<QStringList> readTable(const QString& path)
{
    QFile file(path);
    QList<QStringList> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
        QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty())
            continue;
        QStringList cells = text.split(QLatin1Char(','));
        if (!cells.isEmpty() && cells.last().isEmpty())
            cells.removeLast();
        rows << cells;
    }
    return rows;
}

} // namespace pagestest
