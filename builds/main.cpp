/*
 * Connects the build's hooks, then runs the host through Sys_Main.
 */
#include "builds/wiring.h"
#include "core/sys.h"
#include "host/host.h"

int main(int argc, char** argv)
{
    Build_Connect();
    return Sys_Main(argc, argv, Host_Entry());
}
