#pragma once
// A started session with a small project of generated images, for view tests that need held
// (tracked) items: the reference plug-ins, a project in the test's working folder and a few
// imported images, whose raw image data ids are listed in import order.

#include "session/sessiontestutil.h"
#include "xalruntime.h"

#include "oxpproject.h"

#include <QColor>
#include <QImage>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace xalviewstest {

struct SessionWithProject
{
    xalsessiontest::SessionTestFolder folder;
    std::unique_ptr<xalsessiontest::SessionUnderTest> s;
    std::vector<std::string> rawIds; // one per image, in family order

    explicit SessionWithProject(int images = 3)
    {
        folder.linkReferencePlugins();
        folder.copyReferenceInfo();
        s = std::make_unique<xalsessiontest::SessionUnderTest>();
        QCOMPARE(s->start(), QString("ok"));
        QDir(folder.path()).mkpath("images");
        std::list<std::string> paths;
        for (int i = 0; i < images; ++i) {
            QImage image(120 + 10 * i, 90, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(40 * i, 200, 220));
            const QString path = folder.file(QString("images/img%1.png").arg(i));
            QVERIFY(image.save(path));
            paths.push_back(path.toStdString());
        }
        QVERIFY(runtime()->createProject(folder.file("project").toStdString()));
        QVERIFY(runtime()->uploadImages(paths));
        for (const std::string& family : project()->getSourceIds())
            rawIds.push_back(project()->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod));
        QCOMPARE(int(rawIds.size()), images);
    }
    ~SessionWithProject() { s.reset(); }

    XalSession* session() const { return s->session.get(); }
    Orvex::XalRuntime* runtime() const { return s->session->getRuntime(); }
    Orvex::Kernel::OxProject* project() const { return s->session->getProject(); }
};

} // namespace xalviewstest
