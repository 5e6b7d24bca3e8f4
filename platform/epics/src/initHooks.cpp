/*
 * Keeps a process-wide list of functions that are called, in the order of their registration, with
 * each state announced. One mutex guards the list, but the functions run without it.
 */
#include "initHooks.h"

#include <mutex>
#include <vector>

#include "neverDestroyed.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<initHookFunction> functions;
};

Registry& registry() {
    static NeverDestroyed<Registry> instance;
    return instance.get();
}

// Indexed by the numeric value of the state, so the order has to follow initHookState.
const char* const stateNames[] = {"initHookAtIocBuild",           "initHookAtBeginning",
                                  "initHookAfterCallbackInit",    "initHookAfterCaLinkInit",
                                  "initHookAfterInitDrvSup",      "initHookAfterInitRecSup",
                                  "initHookAfterInitDevSup",      "initHookAfterInitDatabase",
                                  "initHookAfterFinishDevSup",    "initHookAfterScanInit",
                                  "initHookAfterInitialProcess",  "initHookAfterCaServerInit",
                                  "initHookAfterIocBuilt",        "initHookAtIocRun",
                                  "initHookAfterDatabaseRunning", "initHookAfterCaServerRunning",
                                  "initHookAfterIocRunning"};

}  // namespace

int initHookRegister(initHookFunction func) {
    // Null is dropped but still answered with 0, so initHookAnnounce can call each entry
    // unchecked.
    if (func == nullptr) {
        return 0;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.functions.push_back(func);
    return 0;
}

void initHookAnnounce(initHookState state) {
    std::vector<initHookFunction> functions;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        // The copy lets a hook call initHookRegister or initHookFree without deadlock on the
        // mutex; what it changes takes effect from the next announcement.
        functions = r.functions;
    }
    for (initHookFunction func : functions) {
        func(state);
    }
}

const char* initHookName(int state) {
    const int count = static_cast<int>(sizeof(stateNames) / sizeof(stateNames[0]));
    // With 17 names, 16 is the last valid state; -1 and 17 get the fallback text.
    return state >= 0 && state < count ? stateNames[state] : "Not an initHookState";
}

void initHookFree(void) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.functions.clear();
}
