/* A program that keeps its drivers in a container of static storage, built before the stand-ins'
   registries exist, and ends by returning from main: the drivers are destroyed after every static
   the stand-ins built meanwhile. The test is this program's exit status. */
#include <stdio.h>

#include <memory>
#include <vector>

#include "VeraVARaruri.h"
#include "asynPortDriverTest.h"
#include "errlogTest.h"

namespace {

/* Built at static initialisation, before main touches any registry. */
std::vector<std::unique_ptr<tvx::VeraVARaruri>> drivers;

}  // namespace

int main() {
    errlogSetConsole(0);
    asynTest::setTraceConsole(false);
    const char* const ports[] = {"EXIT0", "EXIT1"};
    for (unsigned int board = 0; board < 2; ++board) {
        drivers.push_back(std::make_unique<tvx::VeraVARaruri>(ports[board], board, 4, 0, 0, 0, 0));
        drivers.back()->init();
    }
    epicsInt32 state = -1;
    if (asynTest::readInt32(drivers.front().get(), "STATUS", &state) != asynSuccess ||
        state != ADStatusIdle) {
        fprintf(stderr, "the first driver is not idle (state %d)\n", static_cast<int>(state));
        return 1;
    }
    return 0;
}
