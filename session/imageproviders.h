#pragma once
// The image interfaces and providers, in one include.

#include "defaultasyncimageprovider.h"
#include "iasyncimageconsumer.h"
#include "iasyncimageprovider.h"
#include "simpledeferredimageprovider.h"
