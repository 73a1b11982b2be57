#include "host/cli/self_path.h"

#include <unistd.h>

#include <climits>

namespace pelhost {

namespace {

std::string first_existing(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates)
        if (::access(path.c_str(), F_OK) == 0) return path;
    return candidates.front();
}

}  // namespace

std::string executable_dir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    const std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

std::string default_plugin_path() {
    const std::string here = executable_dir();
    // The build tree, an installed tree moved as a whole, then where `cmake --install` put it:
    // a copied program still finds it.
    return first_existing(
        {here + "/../lib/pelmora.so", here + "/../" PELMORA_PLUGIN_SUBDIR "/pelmora.so", PELMORA_INSTALLED_PLUGIN});
}

std::string default_simulator_path() {
    return first_existing({executable_dir() + "/pelmora-upssim", PELMORA_INSTALLED_SIMULATOR});
}

std::string signals_program_path() {
    return first_existing({executable_dir() + "/pelmora-signals", PELMORA_INSTALLED_SIGNALS});
}

}  // namespace pelhost
