// PLACEHOLDER until the command lands.
#include "host.h"

int main(int argc, char** argv)
{
    (void)argv;
    if (argc != 2)
        host::eprint("Usage: %s datafile\n", "wipedat");
    return 1;
}
