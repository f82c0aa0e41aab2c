#include "core/global_objects.h"

#include <cstring>

#include "core/console.h"
#include "core/random.h"

namespace {

// Fixed storage: the registry is filled before the allocator has any reason to exist and
// must not itself need constructing or destroying.
constexpr int kMaxSteps = 256;

struct Step {
    int order;
    int sequence;  // registration order, breaks ties between equal orders
    const char* name;
    GlobalObjectStep construct;
    GlobalObjectStep exit;
    bool armed;
};

Step g_Steps[kMaxSteps];
int g_StepCount = 0;
int g_ConstructedCount = 0;  // steps [0, g_ConstructedCount) have finished constructing
bool g_Started = false;

bool Before(const Step& a, const Step& b) {
    return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
}

// Insertion sort: stable, no allocation, and the list is short.
void SortSteps() {
    for (int i = 1; i < g_StepCount; ++i) {
        Step s = g_Steps[i];
        int j = i - 1;
        while (j >= 0 && Before(s, g_Steps[j])) {
            g_Steps[j + 1] = g_Steps[j];
            --j;
        }
        g_Steps[j + 1] = s;
    }
}

// The generator's state is already constant-initialised as by seed 0; the step makes the
// starting state a fact of the construction order rather than of the data, and leaves the
// stored seed as it was.
void RandomConstruct() {
    uint32_t seed = g_RandomState.seed;
    Random_SetSeed(0);
    g_RandomState.seed = seed;
}

// The consoles are static objects; their exit step closes the output targets, so lines
// logged by later exit steps (which run first) still reach them and nothing is held after.
void ConsolesExit() { Console_ResetOutputs(); }

}  // namespace

bool GlobalObjects_Register(int order, const char* name, GlobalObjectStep construct, GlobalObjectStep exit) {
    if (g_Started || g_StepCount >= kMaxSteps || !name) return false;
    for (int i = 0; i < g_StepCount; ++i)
        if (std::strcmp(g_Steps[i].name, name) == 0) return false;
    g_Steps[g_StepCount] = Step{order, g_StepCount, name, construct, exit, false};
    ++g_StepCount;
    return true;
}

void GlobalObjects_ConstructAll() {
    if (g_Started) return;
    g_Started = true;
    SortSteps();
    for (int i = 0; i < g_StepCount; ++i) {
        if (g_Steps[i].construct) g_Steps[i].construct();
        g_Steps[i].armed = true;
        g_ConstructedCount = i + 1;
    }
}

void GlobalObjects_DestroyAll() noexcept {
    // An exit step that throws ends the process (noexcept): half-released globals are not
    // something to carry on with.
    for (int i = g_ConstructedCount - 1; i >= 0; --i) {
        Step& s = g_Steps[i];
        if (!s.armed) continue;
        s.armed = false;
        if (s.exit) s.exit();
    }
    g_StepCount = 0;
    g_ConstructedCount = 0;
    g_Started = false;
}

int GlobalObjects_RegisteredCount() { return g_StepCount; }

bool GlobalObjects_Constructed() { return g_Started; }

void Foundation_RegisterGlobals() {
    GlobalObjects_Register(kGlobalOrder_Random, "random", RandomConstruct, nullptr);
    GlobalObjects_Register(kGlobalOrder_LogConsole, "consoles", nullptr, ConsolesExit);
}
