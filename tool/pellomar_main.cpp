#include <cstdio>
#include <cstdlib>

#include "tool/pellomar.h"

int main(int argc, char** argv)
{
    // Line by line, so that progress and errors keep their order on a shared console.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::exit(pellomar_main(argc, argv));
}
