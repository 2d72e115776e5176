#include "tests/support/filter_fixture.h"

#include <cstdlib>

const FilterEntries& filter() {
    static FilterEntries entries = [] {
        FilterEntries e;
        std::string error;
        if (!bindFilter(PX_MODULE_NAME, &e, &error)) {
            ADD_FAILURE() << error;
            // Without its entries no test could go on, and returning would leave callers with
            // unbound ones.
            std::abort();
        }
        return e;
    }();
    return entries;
}

std::vector<StubCall> Companion::calls() const {
    std::vector<StubCall> out;
    const int32_t n = callCount();
    for (int32_t i = 0; i < n; ++i) {
        StubCall call;
        callAt(i, &call);
        out.push_back(call);
    }
    return out;
}

Companion loadCompanion() {
    Companion c = {};
    c.module = LoadLibraryA(STUB_MODULE_PATH);
    if (c.module == nullptr) {
        ADD_FAILURE() << "cannot load " STUB_MODULE_NAME;
        // The function pointers are still null here, so callers must check module first.
        return c;
    }
    auto bind = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(c.module, name));
    };
    c.reset = reinterpret_cast<StubResetFn>(bind(STUB_RESET_NAME));
    c.script = reinterpret_cast<StubScriptOfFn>(bind(STUB_SCRIPT_NAME));
    c.callCount = reinterpret_cast<StubCallCountFn>(bind(STUB_CALL_COUNT_NAME));
    c.callAt = reinterpret_cast<StubCallAtFn>(bind(STUB_CALL_AT_NAME));
    c.openStreams = reinterpret_cast<StubOpenStreamsFn>(bind(STUB_OPEN_STREAMS_NAME));
    c.script();
    // A module that was already loaded keeps its old script and log; this clears both.
    c.reset();
    return c;
}

void unloadCompanion(Companion* c) {
    if (c->module != nullptr) FreeLibrary(c->module);
    // Makes a second unload do nothing.
    c->module = nullptr;
}

std::string errorText() {
    char buffer[256];
    filter().PXDLerror_string(buffer, sizeof buffer);
    return buffer;
}

Opened openDocument(const std::vector<uint8_t>& bytes, uint32_t padding) {
    // Puts the document at a base offset, which the filter gets as its third number: with padding
    // 100 the first document byte is at 100. The stream itself is handed over at position 0, not
    // at the base.
    std::vector<uint8_t> stored(padding, 'x');
    stored.insert(stored.end(), bytes.begin(), bytes.end());
    Opened o = {};
    o.source = memstream::addDocument(stored);
    o.stream = memstream::openHandle(o.source);
    o.status = filter().PXDLinit_image(o.source, &o.handle, o.stream, padding, 0x77,
                                       memstream::procs());
    return o;
}

Opened openDocument(const std::string& bytes, uint32_t padding) {
    return openDocument(std::vector<uint8_t>(bytes.begin(), bytes.end()), padding);
}

void releaseHeaderBlock(const void* header) {
    // The entry hands over only the locked pointer, so the handle must be found from it before the
    // block can be unlocked and freed.
    HGLOBAL block = GlobalHandle(header);
    GlobalUnlock(block);
    GlobalFree(block);
}
