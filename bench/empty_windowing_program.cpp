// A program that does nothing but load the system's windowing and drawing libraries (which
// epsfilter.exe and the filters bind only on first use): under Wine, its start includes bringing
// up the desktop.
#include <windows.h>

int main() { return GetDesktopWindow() != nullptr && GetStockObject(WHITE_BRUSH) != nullptr ? 0 : 1; }
