// usrzero DIR: repair the lock registry "KESTRON.LOK" of a data base directory.
#include "host.h"
#include "usrzero.h"

int main(int argc, char** argv)
{
    // Descriptors 0 to 2 open before the registry is (a closed standard
    // output must not make the report land in it), and the report's pipe
    // unable to end the repair.
    if (host::start() != 0)
        host::exit_now(EXIT_REPORT_LOST);
    host::pipe_ignore();
    host::exit(usrzero(argc, argv));
}
