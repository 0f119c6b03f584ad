// usrzero DIR: repair the lock registry "KESTRON.LOK" of a data base directory.
#include "host.h"
#include "usrzero.h"

int main(int argc, char** argv) { host::exit(usrzero(argc, argv)); }
