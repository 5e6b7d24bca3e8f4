/* talvixApp: runs the start-up script named on the command line, then the IOC shell on stdin
   until its end or exit. */

#include <epicsExit.h>
#include <iocsh.h>

int main(int argc, char* argv[]) {
    if (argc >= 2) {
        iocsh(argv[1]);
    }
    iocsh(nullptr);
    epicsExit(0);
    return 0;
}
