// Installs a PostScript printer of Wine's own driver in the current Wine prefix, printing to a
// file, without CUPS. Built and run by scripts/wine-printer.
//   wine-printer-setup.exe PRINTER_NAME OUTPUT_FILE
// Idempotent: a printer of that name on that file is left as it is; one on another file is
// made again. Exit status 0 when the printer is there and answers the pass-through query.
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <cstring>

namespace {

// The driver environment of the process's own architecture.
#if defined(_WIN64)
char kEnvironment[] = "Windows x64";
#else
char kEnvironment[] = "Windows NT x86";
#endif
char kDriverName[] = "PX8EPS Wine PostScript";
char kDriverFile[] = "wineps.drv";
char kDataType[] = "RAW";
char kPrintProcessor[] = "winprint";

// Writes the generic PPD that winspool.drv carries (resource 1 of type "PPDFILE") into the
// printer driver directory; returns false when it cannot.
bool writePpd(char* path, size_t room) {
    char directory[MAX_PATH];
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryA(nullptr, kEnvironment, 1, reinterpret_cast<LPBYTE>(directory),
                                    sizeof directory, &needed)) {
        std::fprintf(stderr, "no printer driver directory (error %lu)\n", GetLastError());
        return false;
    }
    std::snprintf(path, room, "%s\\px8eps-generic.ppd", directory);
    HMODULE spooler = LoadLibraryExA("winspool.drv", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC resource = spooler ? FindResourceA(spooler, MAKEINTRESOURCEA(1), "PPDFILE") : nullptr;
    const void* bytes = resource ? LockResource(LoadResource(spooler, resource)) : nullptr;
    if (bytes == nullptr) {
        std::fprintf(stderr, "winspool.drv carries no PPD (error %lu)\n", GetLastError());
        return false;
    }
    const DWORD size = SizeofResource(spooler, resource);
    FILE* file = std::fopen(path, "wb");
    const bool written = file != nullptr && std::fwrite(bytes, 1, size, file) == size;
    if (file != nullptr) std::fclose(file);
    if (!written) std::fprintf(stderr, "cannot write %s\n", path);
    return written;
}

// True when a printer `name` exists and prints to `port` with our driver.
bool alreadyInstalled(const char* name, const char* port) {
    HANDLE printer = nullptr;
    if (!OpenPrinterA(const_cast<char*>(name), &printer, nullptr)) return false;
    DWORD needed = 0;
    GetPrinterA(printer, 2, nullptr, 0, &needed);
    bool same = false;
    if (needed > 0) {
        BYTE* buffer = new BYTE[needed];
        if (GetPrinterA(printer, 2, buffer, needed, &needed)) {
            const PRINTER_INFO_2A* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer);
            same = info->pPortName && _stricmp(info->pPortName, port) == 0 && info->pDriverName &&
                   std::strcmp(info->pDriverName, kDriverName) == 0;
        }
        delete[] buffer;
    }
    if (!same) DeletePrinter(printer);
    ClosePrinter(printer);
    return same;
}

bool install(const char* name, const char* port) {
    char ppd[MAX_PATH];
    if (!writePpd(ppd, sizeof ppd)) return false;
    DRIVER_INFO_3A driver = {};
    driver.cVersion = 3;
    driver.pName = kDriverName;
    driver.pEnvironment = kEnvironment;
    driver.pDriverPath = kDriverFile;
    driver.pDataFile = ppd;
    driver.pConfigFile = kDriverFile;
    driver.pDefaultDataType = kDataType;
    if (!AddPrinterDriverExA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver), APD_COPY_NEW_FILES)) {
        std::fprintf(stderr, "AddPrinterDriverExA failed (error %lu)\n", GetLastError());
        return false;
    }
    PRINTER_INFO_2A printer = {};
    printer.pPrinterName = const_cast<char*>(name);
    printer.pPortName = const_cast<char*>(port);
    printer.pDriverName = kDriverName;
    printer.pPrintProcessor = kPrintProcessor;
    printer.pDatatype = kDataType;
    HANDLE made = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
    if (made == nullptr) {
        std::fprintf(stderr, "AddPrinterA failed (error %lu)\n", GetLastError());
        return false;
    }
    ClosePrinter(made);
    return true;
}

// The printer's device context accepts PostScript pass-through data.
bool answersPassThrough(const char* name) {
    HDC dc = CreateDCA(nullptr, name, nullptr, nullptr);
    if (dc == nullptr) return false;
    int escape = POSTSCRIPT_PASSTHROUGH;
    const int answer = Escape(dc, QUERYESCSUPPORT, sizeof escape,
                              reinterpret_cast<LPCSTR>(&escape), nullptr);
    DeleteDC(dc);
    return answer != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wine-printer-setup.exe PRINTER_NAME OUTPUT_FILE\n");
        return 2;
    }
    const char* name = argv[1];
    const char* port = argv[2];
    if (!alreadyInstalled(name, port) && !install(name, port)) return 1;
    if (!answersPassThrough(name)) {
        std::fprintf(stderr, "printer \"%s\" does not accept PostScript pass-through\n", name);
        return 1;
    }
    return 0;
}
