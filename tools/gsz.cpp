// gsz PORT sz -m F: sends F to the caller with Zmodem on standard input and
// output.
#include "tools/driver.h"

int main(int argc, char** argv)
{
    return driver::dszMain("gsz", argc, argv);
}
