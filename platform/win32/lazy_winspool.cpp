// The printing library's functions that the command-line host calls, bound on first use
// (lazy_imports.h).
#include "platform/win32/lazy_imports.h"

#include <winspool.h>

namespace {
lazy::Library winspool = {"winspool.drv", nullptr};
}

PX_LAZY_IMPORT(winspool, EnumPrintersA, 28)
PX_LAZY_IMPORT(winspool, GetDefaultPrinterA, 8)
