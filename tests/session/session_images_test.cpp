// Images for display: the conversion of OpenCV images (a table of depths and channel counts),
// the image of a data item and the cropping rectangle of a family in a project made with the
// reference plug-ins, and the thumbnail of a real photograph against its full image.

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "oxpproject.h"
#include "session/sessiontestutil.h"
#include "sessionthreads.h"
#include "xalimages.h"
#include "xalruntime.h"
#include "xalstrings.h"

using xalsessiontest::SessionTestFolder;
using xalsessiontest::SessionUnderTest;

namespace {

const char* const kSample = "runtime/samples/B_osr_0091.jpg";

QString samplePath()
{
    return xalsessiontest::sourcePath(QString::fromLatin1(kSample));
}

// Mean absolute difference of the red, green and blue values of two images of one size.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

// A started session over the reference plug-ins; openWithSample() makes a project that holds the
// sample photograph.
struct SampleProject
{
    SessionTestFolder folder;
    SessionUnderTest s;
    std::string family;
    std::string raw; // the photograph's data id

    SampleProject()
    {
        folder.linkReferencePlugins();
        QCOMPARE(s.start(), QString("ok"));
    }
    void openWithSample()
    {
        Orvex::XalRuntime* runtime = s->getRuntime();
        QVERIFY(runtime->createProject(toKernel(folder.file("project"))));
        QVERIFY(runtime->uploadImages({toKernel(samplePath())}));
        family = toKernel(samplePath());
        raw = s->getProject()->getProperDataFromFamily(family, "rawimage", Orvex::dr_prod);
        QVERIFY(!raw.empty());
    }
};

} // namespace

class SessionImagesTest : public QObject
{
    Q_OBJECT

private slots:
    // ---- conversion -----------------------------------------------------------------------------

    // 8-bit grey: Indexed8 with a grey table, rows read with the Mat's step (width 5: 5 bytes in
    // the Mat, 8 in the QImage).
    void greyImage()
    {
        cv::Mat grey(3, 5, CV_8UC1);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                grey.at<uchar>(y, x) = static_cast<uchar>(y * 50 + x * 7);
        const QImage image = XalImages::convertMatToQImage(&grey);
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QCOMPARE(image.size(), QSize(5, 3));
        QCOMPARE(image.bytesPerLine(), 8);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const int v = y * 50 + x * 7;
                QCOMPARE(image.pixel(x, y), qRgba(v, v, v, 255));
            }
    }

    // Colour and scaled formats: the pixel each shows; formats that cannot be shown give null.
    void conversionTable_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<double>>("first");  // the first pixel's channel values
        QTest::addColumn<QList<double>>("second"); // the second pixel's channel values
        QTest::addColumn<int>("expectedFirst");    // QRgb (alpha 255), or 0 for a null image
        QTest::addColumn<int>("expectedSecond");
        using V = QList<double>;
        QTest::newRow("8U BGR") << int(CV_8UC3) << V{10, 20, 30} << V{0, 0, 255} << int(qRgb(30, 20, 10))
                                << int(qRgb(255, 0, 0));
        QTest::newRow("8U BGRA, alpha ignored")
            << int(CV_8UC4) << V{10, 20, 30, 0} << V{1, 2, 3, 200} << int(qRgb(30, 20, 10)) << int(qRgb(3, 2, 1));
        QTest::newRow("16U grey, full range") << int(CV_16UC1) << V{65535} << V{257 * 20} << int(qRgb(255, 255, 255))
                                              << int(qRgb(20, 20, 20));
        QTest::newRow("16U BGR") << int(CV_16UC3) << V{0, 257 * 100, 65535} << V{65535, 0, 0}
                                 << int(qRgb(255, 100, 0)) << int(qRgb(0, 0, 255));
        QTest::newRow("16U grey, rounded") << int(CV_16UC1) << V{257 * 20 + 128} << V{257 * 20 + 129}
                                           << int(qRgb(20, 20, 20)) << int(qRgb(21, 21, 21));
        QTest::newRow("32F grey, 0 to 1 times 255") << int(CV_32FC1) << V{0.0} << V{1.0} << int(qRgb(0, 0, 0))
                                                    << int(qRgb(255, 255, 255));
        QTest::newRow("32F BGR, rounded") << int(CV_32FC3) << V{0.5, 0.25, 0.2} << V{1.0, 0.0, 0.002}
                                          << int(qRgb(51, 64, 128)) << int(qRgb(1, 0, 255));
        QTest::newRow("32F grey, beyond 0 to 1") << int(CV_32FC1) << V{-1.0} << V{1.0} << 0 << 0;
        QTest::newRow("32F grey, NaN") << int(CV_32FC1) << V{std::numeric_limits<double>::quiet_NaN()} << V{0.5}
                                       << 0 << 0;
        QTest::newRow("64F grey, 0 to 1") << int(CV_64FC1) << V{0.2} << V{0.8} << int(qRgb(51, 51, 51))
                                          << int(qRgb(204, 204, 204));
        QTest::newRow("64F grey, beyond 0 to 1") << int(CV_64FC1) << V{1000.0} << V{3000.0} << 0 << 0;
        QTest::newRow("8U two channels") << int(CV_8UC2) << V{1, 2} << V{3, 4} << 0 << 0;
        QTest::newRow("16U two channels") << int(CV_16UC2) << V{1, 2} << V{3, 4} << 0 << 0;
        QTest::newRow("8S") << int(CV_8SC1) << V{1} << V{2} << 0 << 0;
        QTest::newRow("32S") << int(CV_32SC3) << V{1, 2, 3} << V{2, 3, 4} << 0 << 0;
    }
    void conversionTable()
    {
        QFETCH(int, type);
        QFETCH(QList<double>, first);
        QFETCH(QList<double>, second);
        QFETCH(int, expectedFirst);
        QFETCH(int, expectedSecond);
        cv::Mat mat(1, 2, type, cv::Scalar::all(0));
        cv::Scalar a, b;
        for (int c = 0; c < first.size(); ++c) {
            a[c] = first[c];
            b[c] = second[c];
        }
        mat.colRange(0, 1).setTo(a);
        mat.colRange(1, 2).setTo(b);
        const QImage image = XalImages::convertMatToQImage(&mat);
        if (expectedFirst == 0) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), QSize(2, 1));
        QCOMPARE(image.pixel(0, 0), QRgb(expectedFirst) | 0xFF000000u);
        QCOMPARE(image.pixel(1, 0), QRgb(expectedSecond) | 0xFF000000u);
    }

    // A region of a larger image (rows not contiguous), a deep copy, and the empty cases.
    void regionsCopiesAndEmptyImages()
    {
        cv::Mat whole(10, 10, CV_8UC3, cv::Scalar(1, 2, 3));
        whole(cv::Rect(2, 3, 4, 5)).setTo(cv::Scalar(40, 50, 60));
        cv::Mat region = whole(cv::Rect(2, 3, 4, 5));
        QVERIFY(!region.isContinuous());
        QImage image = XalImages::convertMatToQImage(&region);
        QCOMPARE(image.size(), QSize(4, 5));
        QCOMPARE(image.pixel(3, 4), qRgb(60, 50, 40));
        whole.setTo(cv::Scalar(0, 0, 0)); // the image owns its pixels
        QCOMPARE(image.pixel(3, 4), qRgb(60, 50, 40));

        cv::Mat empty;
        QVERIFY(XalImages::convertMatToQImage(&empty).isNull());
        QVERIFY(XalImages::convertMatToQImage(nullptr).isNull());
        QVERIFY(XalSession::convertMatToQImage(&empty).isNull());
    }

    // ---- data items of a project ----------------------------------------------------------------

    // The image of an imported photograph, nothing for other types, and no project at all.
    void dataImages()
    {
        SampleProject t;
        SessionUnderTest& s = t.s;
        QVERIFY(s->getDataImage("anything").isNull()); // no project
        t.openWithSample();
        const std::string raw = t.raw;
        const std::string rect = s->getProject()->getProperDataFromFamily(t.family, "croppingrect", Orvex::dr_prod);
        QVERIFY(!rect.empty());

        const QImage image = s->getDataImage(raw);
        QCOMPARE(image.size(), QSize(1916, 2500));
        const cv::Mat decoded = cv::imread(toKernel(samplePath()), cv::IMREAD_COLOR);
        const cv::Vec3b bgr = decoded.at<cv::Vec3b>(1200, 900);
        QCOMPARE(image.pixel(900, 1200), qRgb(bgr[2], bgr[1], bgr[0]));

        QVERIFY(s->getDataImage(rect).isNull()); // "croppingrect" is no image type
        QVERIFY(s->getDataImage("no_such_id").isNull());
    }

    // The family's rectangle is found with the production role, which also covers the
    // undetermined role of an imported one; a preview rectangle is not the family's.
    void croppingRectangle_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("as imported (undetermined)") << QString() << QRect(10, 20, 100, 50);
        QTest::newRow("after Apply (production)") << QString("dr_prod") << QRect(10, 20, 100, 50);
        QTest::newRow("preview") << QString("dr_preview") << QRect();
    }
    void croppingRectangle()
    {
        QFETCH(QString, role);
        QFETCH(QRect, expected);
        SampleProject t;
        SessionUnderTest& s = t.s;
        QVERIFY(s->getCroppingRect("x").isNull()); // no project
        t.openWithSample();
        Orvex::Kernel::OxProject* project = s->getProject();
        const std::string raw = t.raw;
        const std::string rect = project->getProperDataFromFamily(t.family, "croppingrect", Orvex::dr_unknown);
        QVERIFY(!rect.empty());
        auto header = project->getHeader(rect, false);
        header->properties["value"] = "10 20 100 50";
        if (!role.isEmpty())
            header->properties["data_type"] = toKernel(role);

        const QRect found = s->getCroppingRect(raw);
        QCOMPARE(found, expected);
        if (!expected.isNull()) {
            QCOMPARE(found.left(), 10);
            QCOMPARE(found.right(), 109);
            QCOMPARE(found.bottom(), 69);
        }
    }

    // ---- image files of every kind, read alike everywhere ------------------------------------------

    // Photographs as scanners and cameras save them: each kind of file is read into 8 bits the same
    // way by the analysis (the data object the kernel loads through the reference plug-in), the
    // full-size view and the thumbnail, or refused by all three with the same message.
    void imageKindsAreReadAlikeEverywhere_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<double>>("values"); // every pixel's channel values as stored
        QTest::addColumn<int>("expected");         // QRgb as shown and measured; 0 when refused
        QTest::addColumn<QString>("refusal");      // the message's end when refused
        using V = QList<double>;
        QTest::newRow("8-bit grey") << "grey8.png" << int(CV_8UC1) << V{100} << int(qRgb(100, 100, 100)) << "";
        QTest::newRow("8-bit colour") << "colour8.png" << int(CV_8UC3) << V{10, 20, 30} << int(qRgb(30, 20, 10))
                                      << "";
        QTest::newRow("8-bit colour with alpha") << "alpha8.png" << int(CV_8UC4) << V{10, 20, 30, 128}
                                                 << int(qRgb(30, 20, 10)) << "";
        QTest::newRow("16-bit grey (PNG)") << "grey16.png" << int(CV_16UC1) << V{257 * 100 + 100}
                                           << int(qRgb(100, 100, 100)) << "";
        QTest::newRow("16-bit grey (TIFF)") << "grey16.tif" << int(CV_16UC1) << V{257 * 200}
                                            << int(qRgb(200, 200, 200)) << "";
        QTest::newRow("16-bit colour (TIFF)") << "colour16.tif" << int(CV_16UC3) << V{257 * 10, 257 * 20, 65535}
                                              << int(qRgb(255, 20, 10)) << "";
        QTest::newRow("16-bit colour with alpha (PNG)")
            << "alpha16.png" << int(CV_16UC4) << V{257 * 10, 257 * 20, 257 * 30, 1000} << int(qRgb(30, 20, 10)) << "";
        QTest::newRow("float grey in [0, 1]") << "float.tif" << int(CV_32FC1) << V{0.4} << int(qRgb(102, 102, 102))
                                              << "";
        QTest::newRow("float colour in [0, 1]") << "floatcolour.tif" << int(CV_32FC3) << V{0.0, 0.2, 1.0}
                                                << int(qRgb(255, 51, 0)) << "";
        QTest::newRow("float out of range")
            << "floatwide.tif" << int(CV_32FC1) << V{3.5} << 0
            << ") holds floating-point values from 3.5 to 3.5; only values from 0 to 1 can be read";
        QTest::newRow("float NaN") << "nan.tif" << int(CV_32FC1) << V{std::numeric_limits<double>::quiet_NaN()} << 0
                                   << ") holds values that 8 bits cannot show unchanged";
    }
    void imageKindsAreReadAlikeEverywhere()
    {
        QFETCH(QString, file);
        QFETCH(int, type);
        QFETCH(QList<double>, values);
        QFETCH(int, expected);
        QFETCH(QString, refusal);
        SampleProject t;
        SessionUnderTest& s = t.s;
        cv::Scalar value;
        for (int c = 0; c < values.size(); ++c)
            value[c] = values[c];
        const QString path = t.folder.file(file);
        // Uncompressed: OpenCV would store floating-point colour in a lossy form by default.
        QVERIFY(cv::imwrite(toKernel(path), cv::Mat(30, 40, type, value), {cv::IMWRITE_TIFF_COMPRESSION, 1}));
        Orvex::XalRuntime* runtime = s->getRuntime();
        QVERIFY(runtime->createProject(toKernel(t.folder.file("project"))));
        QVERIFY(runtime->uploadImages({toKernel(path)}));
        const std::string raw = s->getProject()->getProperDataFromFamily(toKernel(path), "rawimage", Orvex::dr_prod);
        QVERIFY(!raw.empty());

        // Asked for as the pages ask: a thumbnail and the full-size image, through the thread.
        ThumbnailComputationThread* thread = s->getThumbnailComputationThread();
        QMap<bool, QImage> images;     // by thumbnail
        QMap<bool, QString> refusals;  // by thumbnail
        QObject context;
        connect(thread, &GenericImageProviderThread::imageComputed, &context,
                [&images](QString, QImage image, bool thumbnail) { images.insert(thumbnail, image); },
                Qt::QueuedConnection);
        connect(thread, &GenericImageProviderThread::imageRefused, &context,
                [&refusals](QString, QString message, bool thumbnail) { refusals.insert(thumbnail, message); },
                Qt::QueuedConnection);
        thread->computeImage(fromKernel(raw), true);
        thread->computeImage(fromKernel(raw), false);
        QTRY_COMPARE(images.size() + refusals.size(), 2);

        if (expected == 0) {
            const QString message = "Image file (" + path + refusal;
            QVERIFY(images.isEmpty());
            QCOMPARE(refusals.value(true), message);
            QCOMPARE(refusals.value(false), message);
            QVERIFY(s->getDataImage(raw).isNull()); // the analysis's data object is refused too
            return;
        }
        QVERIFY(refusals.isEmpty());
        const QImage full = images.value(false);
        const QImage thumbnail = images.value(true);
        QCOMPARE(full.size(), QSize(40, 30));
        QCOMPARE(thumbnail.size(), QSize(133, 100)); // small images are enlarged
        for (const QImage& shown : {full, thumbnail, s->getDataImage(raw)}) {
            const QRgb pixel = shown.pixel(shown.width() / 2, shown.height() / 2);
            QCOMPARE(pixel | 0xFF000000u, QRgb(expected) | 0xFF000000u);
        }
    }

    // The thumbnail of a photograph, decoded at a reduced size straight from its file, shows what
    // the full image scaled down shows, and lands in the project folder's cache file.
    void photographThumbnail()
    {
        SampleProject t;
        SessionUnderTest& s = t.s;
        t.openWithSample();
        const std::string raw = t.raw;

        ThumbnailComputationThread* thread = s->getThumbnailComputationThread();
        QList<QImage> thumbnails;
        QObject context;
        connect(thread, &GenericImageProviderThread::imageComputed, &context,
                [&thumbnails](QString, QImage image, bool) { thumbnails.append(image); }, Qt::QueuedConnection);
        thread->computeImage(fromKernel(raw), true);
        QTRY_COMPARE(thumbnails.size(), 1);
        QCOMPARE(thumbnails[0].size(), QSize(76, 100));

        const QImage reference =
            s->getDataImage(raw).scaled(QSize(76, 100), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY2(meanDifference(thumbnails[0], reference) < 6.0,
                 qPrintable(QString::number(meanDifference(thumbnails[0], reference))));
        const QString cacheFile = t.folder.file("project/_" + fromKernel(raw) + ".bmp");
        QCOMPARE(QImage(cacheFile).size(), QSize(76, 100));
    }

    // A record id the program never made ("mine", in a project file edited by hand) whose
    // photograph was replaced since: opening the project drops what was made from it, and the
    // user's own "_mine.bmp" beside the project file stays byte for byte. It is not removed with
    // the photograph's old thumbnails, not shown as the thumbnail, and not written over: the
    // thumbnail is made from the photograph and kept under the spare name.
    void aUsersFileNamedAsAThumbnailStays()
    {
        SampleProject t;
        SessionUnderTest& s = t.s;
        QVERIFY(QDir().mkpath(t.folder.file("photos")));
        QVERIFY(QFile::copy(samplePath(), t.folder.file("photos/plant.jpg")));
        const QByteArray photo = t.folder.file("photos/plant.jpg").toUtf8();
        t.folder.writeFile("project/project.xml",
                           "<?xml version=\"1.0\"?><orvex-project><data id=\"mine\"><data_type>dr_prod</data_type>"
                           "<file_size>1</file_size><file_modified>1</file_modified>"
                           "<metadata:tags>;image;input</metadata:tags><object_id>mine</object_id><source_id>"
                               + photo + "</source_id><type_name>rawimage</type_name><value>" + photo
                               + "</value></data></orvex-project>");
        QImage own(10, 10, QImage::Format_RGB32);
        own.fill(Qt::red);
        QVERIFY(own.save(t.folder.file("project/_mine.bmp"), "BMP"));
        const QByteArray before = t.folder.readFile("project/_mine.bmp");

        s->handleLoadProject(XalExternalRef{t.folder.file("project"), t.folder.file("project")});
        s->waitForProjectOpening();
        QTRY_VERIFY(std::any_of(s.dialogs->calls.begin(), s.dialogs->calls.end(),
                                [](const auto& call) { return call.title == "Photographs changed on disk"; }));
        QCOMPARE(t.folder.readFile("project/_mine.bmp"), before);

        ThumbnailComputationThread* thread = s->getThumbnailComputationThread();
        QList<QImage> thumbnails;
        QObject context;
        connect(thread, &GenericImageProviderThread::imageComputed, &context,
                [&thumbnails](QString, QImage image, bool) { thumbnails.append(image); }, Qt::QueuedConnection);
        for (int i = 1; i <= 2; ++i) {
            thread->computeImage(QStringLiteral("mine"), true);
            QTRY_COMPARE(thumbnails.size(), i);
            QCOMPARE(thumbnails.last().size(), QSize(76, 100)); // the photograph's, not the user's picture
        }
        QVERIFY(s->getRuntime()->saveChanges());
        QCOMPARE(t.folder.readFile("project/_mine.bmp"), before);
    }

    // A project as the version before the record left it: project.xml, the thumbnail it wrote
    // ("_<id>.bmp") and the data file of a result replaced since, and no written_files.txt. Opened
    // three times: the old files (and a note of the user's) stay byte for byte, in place, never
    // read as the thumbnail nor written over; the first opening keeps the thumbnail under the spare
    // name, and from the second the thumbnail comes from that file (the photograph cannot be
    // decoded any more: its pixel limit is set to 1), which stays as the first opening wrote it.
    void aProjectOfTheVersionBeforeTheRecordKeepsItsThumbnails()
    {
        SessionTestFolder folder;
        folder.linkReferencePlugins();
        QVERIFY(QDir().mkpath(folder.file("photos")));
        QVERIFY(QFile::copy(samplePath(), folder.file("photos/plant.jpg")));
        std::string raw;
        {
            SessionUnderTest s;
            QCOMPARE(s.start(), QString("ok"));
            QVERIFY(s->getRuntime()->createProject(toKernel(folder.file("project"))));
            QVERIFY(s->getRuntime()->uploadImages({toKernel(folder.file("photos/plant.jpg"))}));
            raw = s->getProject()->getProperDataFromFamily(toKernel(folder.file("photos/plant.jpg")), "rawimage",
                                                           Orvex::dr_prod);
            QVERIFY(!raw.empty());
            QVERIFY(s->getRuntime()->saveChanges());
            s->waitForProjectSaves();
        }
        // What the old version wrote beside project.xml, and a file of the user's.
        QFile::remove(folder.file("project/written_files.txt"));
        const QString oldThumbnail = "project/_" + fromKernel(raw) + ".bmp";
        const QString spare = "project/thumbnail_" + fromKernel(raw) + ".bmp";
        QImage old(76, 100, QImage::Format_RGB32);
        old.fill(Qt::blue);
        QVERIFY(old.save(folder.file(oldThumbnail), "BMP"));
        folder.writeFile("project/plant.jpg_rootmaskimage_sxk2rb001.png", QByteArray(3000, 'm'));
        folder.writeFile("project/notes.txt", "the user's notes");
        const QStringList kept{oldThumbnail, "project/plant.jpg_rootmaskimage_sxk2rb001.png", "project/notes.txt",
                               "photos/plant.jpg"};
        QMap<QString, QByteArray> bytes;
        QMap<QString, QString> identities;
        const auto identity = [&folder](const QString& relative) {
            struct stat st {};
            if (::lstat(folder.file(relative).toLocal8Bit().constData(), &st) != 0)
                return QString();
            return QStringLiteral("%1 %2 %3.%4")
                .arg(st.st_ino)
                .arg(st.st_size)
                .arg(st.st_mtim.tv_sec)
                .arg(st.st_mtim.tv_nsec);
        };
        for (const QString& file : kept) {
            bytes[file] = folder.readFile(file);
            identities[file] = identity(file);
        }

        QString spareWritten;
        for (int opening = 1; opening <= 3; ++opening) {
            SessionUnderTest s;
            QCOMPARE(s.start(), QString("ok"));
            if (opening > 1) {
                Orvex::XalRuntime* runtime = s->getRuntime();
                std::lock_guard<std::mutex> lock(runtime->getConfigurationMutex());
                runtime->getConfiguration()->setParameter("core", "max_image_pixels", std::string("1"));
            }
            s->handleLoadProject(XalExternalRef{folder.file("project"), folder.file("project")});
            s->waitForProjectOpening();
            QVERIFY(s->getProject() != nullptr);
            ThumbnailComputationThread* thread = s->getThumbnailComputationThread();
            QList<QImage> thumbnails;
            QStringList refused;
            QObject context;
            connect(thread, &GenericImageProviderThread::imageComputed, &context,
                    [&thumbnails](QString, QImage image, bool) { thumbnails.append(image); }, Qt::QueuedConnection);
            connect(thread, &GenericImageProviderThread::imageRefused, &context,
                    [&refused](QString, QString why, bool) { refused.append(why); }, Qt::QueuedConnection);
            thread->computeImage(fromKernel(raw), true);
            QTRY_COMPARE(thumbnails.size() + refused.size(), 1);
            QVERIFY2(refused.isEmpty(),
                     qPrintable(QStringLiteral("opening %1: %2").arg(opening).arg(refused.join(""))));
            QCOMPARE(thumbnails[0].size(), QSize(76, 100));
            QVERIFY(thumbnails[0].pixel(38, 50) != old.pixel(38, 50)); // the photograph's, not the old file
            QVERIFY(s->getRuntime()->saveChanges());
            s->waitForProjectSaves();
            for (const QString& file : kept) {
                QCOMPARE(folder.readFile(file), bytes[file]);
                QCOMPARE(identity(file), identities[file]);
            }
            QVERIFY(s->getProject()->ownFiles().holds(toKernel(QFileInfo(spare).fileName())));
            if (opening == 1)
                spareWritten = identity(spare);
            QCOMPARE(identity(spare), spareWritten);
        }
    }
};

QTEST_MAIN(SessionImagesTest)
#include "session_images_test.moc"
