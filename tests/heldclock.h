#ifndef XAL_TESTS_HELDCLOCK_H
#define XAL_TESTS_HELDCLOCK_H

// Object ids made with the clock held still, as by programs started within one second.

#include <ctime>
#include <string>

#include "oxphelper.h"

namespace xaltest {

inline std::time_t& heldSeconds()
{
    static std::time_t seconds = 0;
    return seconds;
}

inline std::time_t readHeldSeconds()
{
    return heldSeconds();
}

/// While it lives, ids are made at `now` whatever the time, and they start as in a program just
/// started; afterwards again with the system's clock, as in a new program.
struct HeldIdClock {
    explicit HeldIdClock(std::time_t now)
    {
        heldSeconds() = now;
        Orvex::Kernel::OxHelper::setIdClock(readHeldSeconds);
        Orvex::Kernel::OxHelper::restartObjectIds();
    }
    ~HeldIdClock()
    {
        Orvex::Kernel::OxHelper::setIdClock(nullptr);
        Orvex::Kernel::OxHelper::restartObjectIds();
    }
    HeldIdClock(HeldIdClock const&) = delete;
    HeldIdClock& operator=(HeldIdClock const&) = delete;
};

/// The nine generated digits of an id made at `time` with counter value `counter`.
inline std::string idDigits(std::time_t time, int counter)
{
    std::string digits(9, '0');
    unsigned long long key = static_cast<unsigned long long>(time) % 2176782336ULL * 46656ULL
                             + static_cast<unsigned long long>(counter);
    for (int i = 8; i >= 0; --i, key /= 36)
        digits[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[key % 36];
    return digits;
}

} // namespace xaltest

#endif
