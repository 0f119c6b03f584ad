// PLACEHOLDER until the command lands.
#include "host.h"

int main(int argc, char** argv)
{
    (void)argv;
    if (argc < 2)
        host::oprint("USAGE: usrzero [database path to fix] \n");
    return 9;
}
