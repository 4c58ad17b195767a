#pragma once
// The session's worker threads, in one include.

#include "coremonitorthread.h"
#include "defaultsessionthread.h"
#include "genericimageproviderthread.h"
#include "imageuploadthread.h"
#include "thumbnailcomputationthread.h"
