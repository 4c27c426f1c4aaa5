/*
 * Hands the arguments after the program name, and the standard streams, to snaphu_main.
 */
#include <iostream>
#include <string>
#include <vector>

#include "apps/snaphu/snaphu_cli.h"

int main(int argc, char** argv)
{
    return snaphu_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
