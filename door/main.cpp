// quarv: the file-request door program.
#include "door/door.h"
#include "framework/framework.h"
#include "platform/pc.h"

int main(int argc, char** argv)
{
    startmachine(argc, argv);
    doorlogbegin();
    TDInitialize(argc, argv);
    startup();
    menuloop();
}
