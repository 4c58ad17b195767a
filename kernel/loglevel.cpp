#include "loglevel.h"

namespace Orvex {

// Constant-initialised: usable from any static initialiser and from plug-ins.
const LogLevel LogLevel::LLFATAL(100, "FTL");
const LogLevel LogLevel::LLERROR(75, "ERR");
const LogLevel LogLevel::LLREPORT(60, "REP");
const LogLevel LogLevel::LLWARNING(50, "WRN");
const LogLevel LogLevel::LLINFO(25, "INF");
const LogLevel LogLevel::LLDEBUG(10, "DBG");
const LogLevel LogLevel::LLCONFIG(0, "CFG");

} // namespace Orvex
