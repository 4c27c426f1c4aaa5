// Coregan's run in a process of its own, for the tests that kill a run at one of its
// renames as a power cut would (a test process that has used OpenMP cannot fork a child
// that uses it again: the child waits for the parent's worker threads):
//   coregan_run_child <mode> <nth> <path part> <key>=<value>...
// sets the parameter-store keys, arms a kill at the nth rename whose source or target
// path contains the path part (none for 0) and runs run_coregistration(mode) without a
// window. Exits 0 after the run and 2 with its error on stderr; the armed rename ends it
// by SIGKILL.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "coreg/coreg_run.h"
#include "foundation/param_store.h"
#include "tests/rename_faults.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <mode> <nth> <path part> <key>=<value>...\n", argv[0]);
        return 2;
    }
    std::setlocale(LC_NUMERIC, "C");
    for (int k = 4; k < argc; ++k) {
        const std::string item = argv[k];
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "not a key=value item: %s\n", argv[k]);
            return 2;
        }
        set_param(item.substr(0, eq), item.substr(eq + 1));
    }
    const int nth = std::atoi(argv[2]);
    if (nth > 0) testsupport::arm_rename_fault(nth, testsupport::RenameFault::Kill, argv[3]);
    try {
        run_coregistration(std::atoi(argv[1]), nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
