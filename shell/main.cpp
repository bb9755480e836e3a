// The program: start-up, the main loop until it ends, and the orderly shut-down.
#include "shell/mainloop.h"
#include "shell/startup.h"

int main(int argc, char** argv)
{
    int code = 0;
    if (!startup_begin(argc, argv, &code)) return code;
    mainloop_run();
    return startup_shutdown();
}
