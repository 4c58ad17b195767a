#pragma once
// Small services the pages share: their log lines (component "gui"), tight layouts, and the
// breadth-first walk of the session's feature tree. The guard that keeps kernel failures inside a
// slot is the session's (xalguard.h). GUI thread only.

#include <functional>

#include "loglevel.h"

class QBoxLayout;
class XalSession;
class XalFeatureTreeNode;

namespace PagesNS {

// One log line under "gui", formatted here with a bound; nothing when the kernel is not started.
void logGui(XalSession* session, const Orvex::LogLevel& level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The layout without spacing and with the given margins (none by default); returns it.
QBoxLayout* tight(QBoxLayout* layout, int left = 0, int top = 0, int right = 0, int bottom = 0);

// Visits the feature tree breadth-first from the root ("top"), each node once, children in the
// order the node lists them; nothing without a root.
void forEachFeatureNode(XalSession* session, const std::function<void(XalFeatureTreeNode*)>& visit);

} // namespace PagesNS
