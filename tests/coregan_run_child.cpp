// Coregan's run in a process of its own, for the tests that kill a run at one of its
// file calls as a power cut would (a test process that has used OpenMP cannot fork a
// child that uses it again: the child waits for the parent's worker threads):
//   coregan_run_child <mode> <calls> <nth> <path part> <key>=<value>...
// sets the parameter-store keys, arms a kill at the nth file call of the kinds `calls`
// whose path contains the path part (none for 0) and runs run_coregistration(mode)
// without a window. `calls` names the kinds, joined by commas: rename, link, delete,
// sync, or any for all four. Exits 0 after the run and 2 with its error on stderr; the
// armed call ends it by SIGKILL.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "coreg/coreg_run.h"
#include "foundation/param_store.h"
#include "tests/rename_faults.h"

namespace {

// The kinds of call named in `text` ("rename,sync"); 0 when a name is none of them.
unsigned file_calls(const std::string& text)
{
    unsigned calls = 0;
    std::istringstream names(text);
    std::string name;
    while (std::getline(names, name, ',')) {
        if (name == "rename")
            calls |= testsupport::kRenameCall;
        else if (name == "link")
            calls |= testsupport::kLinkCall;
        else if (name == "delete")
            calls |= testsupport::kDeleteCall;
        else if (name == "sync")
            calls |= testsupport::kSyncCall;
        else if (name == "any")
            calls |= testsupport::kAnyFileCall;
        else
            return 0;
    }
    return calls;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <mode> <calls> <nth> <path part> <key>=<value>...\n", argv[0]);
        return 2;
    }
    std::setlocale(LC_NUMERIC, "C");
    const unsigned calls = file_calls(argv[2]);
    if (calls == 0) {
        std::fprintf(stderr, "not a list of rename, link, delete, sync or any: %s\n", argv[2]);
        return 2;
    }
    for (int k = 5; k < argc; ++k) {
        const std::string item = argv[k];
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "not a key=value item: %s\n", argv[k]);
            return 2;
        }
        set_param(item.substr(0, eq), item.substr(eq + 1));
    }
    const int nth = std::atoi(argv[3]);
    if (nth > 0) testsupport::arm_file_fault(calls, nth, testsupport::RenameFault::Kill, argv[4]);
    try {
        run_coregistration(std::atoi(argv[1]), nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
