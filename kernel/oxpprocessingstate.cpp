/*
 * Defines DataSetWrapper's virtual destructor out of line, as the compiler's default.
 */
#include "oxpprocessingstate.h"

namespace Orvex {

DataSetWrapper::~DataSetWrapper() = default;

} // namespace Orvex
