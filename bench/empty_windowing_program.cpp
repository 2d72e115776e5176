// A program that does nothing but load the system's windowing and drawing libraries, as
// epsfilter.exe and PX8EPS.dll do: under Wine, its start includes bringing up the desktop.
#include <windows.h>

int main() { return GetDesktopWindow() != nullptr && GetStockObject(WHITE_BRUSH) != nullptr ? 0 : 1; }
