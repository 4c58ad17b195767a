#ifndef ORVEX_LOGLEVEL_H
#define ORVEX_LOGLEVEL_H

#include <string>

namespace Orvex {

/// A log severity: an integer level (larger is more severe) and a short label.
/// A plain value type, copied wherever it is passed. The seven constants are constant-initialised
/// data, so plug-ins may use them (and copy them) at any time, also during static initialisation.
class LogLevel {
public:
    constexpr LogLevel(int level, char const* label) : level_(level), label_{}
    {
        int i = 0;
        if (label != nullptr) {
            for (; i < 99 && label[i] != '\0'; ++i)
                label_[i] = label[i];
        }
        label_[i] = '\0';
    }
    ~LogLevel() = default;

    int getLevel() const { return level_; }
    std::string getLabel() const { return std::string(label_); }
    /// True when this level is at least as severe as `other`.
    bool encompasses(LogLevel other) const { return level_ >= other.level_; }

    static const LogLevel LLFATAL;   // 100 "FTL"
    static const LogLevel LLERROR;   //  75 "ERR"
    static const LogLevel LLREPORT;  //  60 "REP"
    static const LogLevel LLWARNING; //  50 "WRN"
    static const LogLevel LLINFO;    //  25 "INF"
    static const LogLevel LLDEBUG;   //  10 "DBG"
    static const LogLevel LLCONFIG;  //   0 "CFG"

private:
    int level_;
    char label_[100];
};

} // namespace Orvex

#endif
