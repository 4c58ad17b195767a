#pragma once
// The screenshot tool's framework (a developer's tool, not a test): main.cpp starts a session in
// a scratch working folder laid out like the program's run folder, creates a project of the
// sample photographs in runtime/samples/, imports them, runs every trait, holds the first two
// images as test images, and registers a thumbnail provider with the session. Then it calls every
// registered shot, which builds its widget over that session and saves a PNG.
//
// Each area registers its shots in its own file tests/screenshots/shots_<area>.cpp:
//
//   static void dataPage(xalshots::Context& ctx)
//   {
//       PageDatas page(ctx.session);
//       ctx.save(&page, "data_page", QSize(1000, 700));
//   }
//   XAL_SCREENSHOT(data_page, dataPage);
//
// Run it with scripts/screenshots [shot names...]; the PNGs go to build/screenshots/<name>.png.

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QWidget;
class XalSession;
class IAsyncImageProvider;

namespace xalshots {

struct Context
{
    XalSession* session = nullptr;
    QString outputFolder;            // where the PNGs go
    QString projectFolder;           // the sample project
    std::vector<std::string> rawIds; // raw image data ids of the samples, in family order
    std::vector<std::string> heldIds; // those held as test images
    IAsyncImageProvider* thumbnails = nullptr; // the session's thumbnail provider
    QStringList written;             // PNG paths saved so far

    // Shows the widget at that size offscreen, lets pending work settle (thumbnails, layouts;
    // at most settleMs, less when the session is idle) and saves it as <name>.png. Returns the
    // path, or an empty string when it could not be written.
    QString save(QWidget* widget, const QString& name, QSize size, int settleMs = 1500);

    // Processes events until ready() is true or timeoutMs has passed; returns ready().
    static bool waitUntil(const std::function<bool()>& ready, int timeoutMs);
    // Processes events for about ms milliseconds.
    static void pump(int ms);
};

using ShotFunction = void (*)(Context&);

struct Shot
{
    QString name;
    ShotFunction function;
};

// Every shot registered so far (filled by the static registrars before main runs).
std::vector<Shot>& registry();

struct Registrar
{
    Registrar(const char* name, ShotFunction function) { registry().push_back({QString::fromLatin1(name), function}); }
};

} // namespace xalshots

#define XAL_SCREENSHOT(name, function) static ::xalshots::Registrar xalScreenshot_##name(#name, function)
