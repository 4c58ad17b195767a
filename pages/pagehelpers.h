#pragma once
// Small services the pages share: their log lines (component "gui"), a guard that keeps kernel
// failures inside a slot, tight layouts, and the breadth-first walk of the session's feature tree.
// GUI thread only.

#include <functional>

#include "loglevel.h"

class QBoxLayout;
class XalSession;
class XalFeatureTreeNode;

namespace PagesNS {

// One log line under "gui", formatted here with a bound; nothing when the kernel is not started.
void logGui(XalSession* session, const Orvex::LogLevel& level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Runs work and keeps every exception inside: a kernel failure is logged under "gui" as
// "<what> failed: <text>". Returns whether work ran through. For the bodies of slots that reach
// the kernel.
bool runGuarded(XalSession* session, const char* what, const std::function<void()>& work);

// The layout without spacing and with the given margins (none by default); returns it.
QBoxLayout* tight(QBoxLayout* layout, int left = 0, int top = 0, int right = 0, int bottom = 0);

// Visits the feature tree breadth-first from the root ("top"), each node once, children in the
// order the node lists them; nothing without a root.
void forEachFeatureNode(XalSession* session, const std::function<void(XalFeatureTreeNode*)>& visit);

} // namespace PagesNS
