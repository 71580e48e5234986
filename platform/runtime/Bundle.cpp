/*
 * Answers the bundle's display name, which is mutex-guarded and can change at run time, its build
 * version and the paths of its resources. pathForResource refuses names that could leave the
 * resource folders, then returns the first regular file found in searchFolders' order.
 */
#include "kry/BuildPaths.h"
#include "kry/Version.h"
#include "platform/runtime/Bundle.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#ifndef KRY_BINARY_DIR
#define KRY_BINARY_DIR ""
#endif

namespace rt {

Bundle& Bundle::main() {
    // Created on the first call and never destroyed.
    static Bundle* b = new Bundle;
    return *b;
}

std::string Bundle::displayName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_displayName;
}

std::string Bundle::version() { return KRY_VERSION; }

void Bundle::setDisplayName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_displayName = name;
}

std::vector<std::string> Bundle::searchFolders() const {
    std::vector<std::string> out;
    // Order: the resources root, then its five sub-folders, then the same for the build folder's
    // resources, for at most twelve folders.
    for (const std::string& root : {Paths::resources(), Files::join(KRY_BINARY_DIR, "resources")}) {
        // An empty root and a bare relative "resources" are left out.
        if (root.empty() || root == "resources") continue;
        out.push_back(root);
        for (const char* sub : {"strings", "layouts", "images", "sounds", "databases"})
            out.push_back(Files::join(root, sub));
    }
    return out;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& ext) const {
    if (name.empty() || name[0] == '/') return std::nullopt;
    std::string file = ext.empty() ? name : name + "." + ext;
    // No component may climb out of the resource folders.
    size_t start = 0;
    // Using <= also checks the component after the last '/'. "a/../b" splits into "a", "..", "b"
    // and is refused, while "..x" passes.
    while (start <= file.size()) {
        size_t end = file.find('/', start);
        if (end == std::string::npos) end = file.size();
        if (file.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
        start = end + 1;
    }
    for (auto& dir : searchFolders()) {
        std::string p = Files::join(dir, file);
        if (Files::isRegularFile(p)) return p;
    }
    return std::nullopt;
}

} // namespace rt
