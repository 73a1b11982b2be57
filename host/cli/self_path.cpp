/*
 * Finds the files the host needs by combining the running executable's directory with paths fixed
 * at compile time, then asking the file system which of them exist. Each candidate list starts
 * from executable_dir(), and the order of a list is its priority. Nothing is cached, so a call
 * reads the link and the disk afresh.
 */
#include "host/cli/self_path.h"

#include <unistd.h>

#include <climits>

namespace pelhost {

namespace {

// Falls back to the first candidate when none exists, so a result is no proof of existence. The
// list must not be empty, since front() would then be undefined.
std::string first_existing(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates)
        if (::access(path.c_str(), F_OK) == 0) return path;
    return candidates.front();
}

}  // namespace

std::string executable_dir() {
    char path[PATH_MAX];
    // readlink() adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    const std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    // For "/opt/bin/x" this gives "/opt/bin"; for "/x" the slash itself is kept, giving "/".
    return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> plugin_candidates() {
    const std::string here = executable_dir();
    // The build tree, an installed tree moved as a whole, then where `cmake --install` put it:
    // a copied program still finds it.
    return {here + "/../lib/pelmora.so", here + "/../" PELMORA_PLUGIN_SUBDIR "/pelmora.so", PELMORA_INSTALLED_PLUGIN};
}

bool find_plugin(const std::string& named, std::string& path, std::string& error) {
    if (!named.empty()) {
        path = named;
        return true;
    }
    const std::vector<std::string> candidates = plugin_candidates();
    path = first_existing(candidates);
    // Checked again because first_existing() also returns a path when nothing was found.
    if (::access(path.c_str(), F_OK) == 0) return true;
    error = "no plug-in pelmora.so at " + tried_text(candidates) + " (--plugin names one)";
    return false;
}

std::string tried_text(const std::vector<std::string>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == paths.size() ? " or " : ", ") + paths[i];
    return text;
}

std::vector<std::string> tool_library_candidates() {
    const std::string here = executable_dir();
    return {here + "/../lib/libpelmora-host.so", here + "/../" PELMORA_PLUGIN_SUBDIR "/libpelmora-host.so",
            PELMORA_INSTALLED_LIBRARY_DIR "/libpelmora-host.so"};
}

std::string default_simulator_path() {
    return first_existing({executable_dir() + "/pelmora-upssim", PELMORA_INSTALLED_SIMULATOR});
}

std::string signals_program_path() {
    return first_existing({executable_dir() + "/pelmora-signals", PELMORA_INSTALLED_SIGNALS});
}

}  // namespace pelhost
