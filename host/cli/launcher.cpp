// pelmora-host itself: finds the library the tool lives in (beside the framework stand-in the
// plug-in is loaded with), loads it so that the plug-in sees the framework, and runs it. Kept
// apart from the framework so that a program copied without its lib/ directory can say, in
// one line, where it looked, instead of the dynamic loader's word that a library is missing.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/base/exit_status.h"
#include "host/cli/self_path.h"

namespace {

constexpr const char* kLibrary = "libpelmora-host.so";
constexpr const char* kEntry = "pelmora_host_main";

}  // namespace

int main(int argc, char** argv) {
    using namespace pelhost;
    const std::vector<std::string> candidates = tool_library_candidates();
    std::string library;
    for (const std::string& path : candidates)
        if (::access(path.c_str(), F_OK) == 0) {
            library = path;
            break;
        }
    if (library.empty()) {
        std::string error = std::string("no ") + kLibrary + " at " + tried_text(candidates);
        std::string plugin, why;
        if (!find_plugin("", plugin, why)) error += "; " + why.substr(0, why.find(" (--plugin"));
        std::fprintf(stderr, "pelmora-host: %s: the program needs the lib/ directory that cmake --install lays out\n",
                     error.c_str());
        return kExitBadUse;
    }
    // Global: the plug-in, loaded later, takes the framework's functions from the stand-in
    // that comes along as this library's dependency.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "pelmora-host: cannot load %s: %s\n", library.c_str(), ::dlerror());
        return kExitBadUse;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntry));
    if (!entry) {
        std::fprintf(stderr, "pelmora-host: %s has no %s: it is not this program's library\n", library.c_str(), kEntry);
        return kExitBadUse;
    }
    return entry(argc, argv);
}
