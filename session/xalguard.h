#pragma once
// The guard of the slots of pages and views that reach the kernel: no exception leaves them.
// GUI thread only.

#include <functional>

class XalSession;

// Runs work and keeps every exception inside: a kernel failure is logged under "gui" as
// "<what> failed: <text>" (nothing is logged before the kernel is started). Returns whether work
// ran through.
bool runGuarded(XalSession* session, const char* what, const std::function<void()>& work);
