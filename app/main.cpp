// The locker controller program; everything it does is assembled by the app library.

#include "app/frontend.h"

int main(int argc, char** argv)
{
    return runLockerProgram(argc, argv);
}
