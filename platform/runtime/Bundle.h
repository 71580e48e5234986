// The application bundle: its display name, version and its resources by name and extension. Resources
// live in the resources folder (Paths::resources()) and its sub-folders strings/, layouts/,
// images/, sounds/ and databases/; generated resources (the database templates) are also looked
// for under the build's own resources/ folder.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rt {

class Bundle {
public:
    static Bundle& main();

    std::string displayName() const;
    void setDisplayName(const std::string& name);
    // The program's version ("1.0.0"), as the build set it.
    static std::string version();

    // The path of "name.ext" (or of `name` itself when ext is empty); nothing when absent or when
    // the name would leave the resources folders ("..", an absolute path).
    std::optional<std::string> pathForResource(const std::string& name, const std::string& ext) const;
    // The folders searched, in order.
    std::vector<std::string> searchFolders() const;

private:
    mutable std::mutex m_mutex;
    std::string m_displayName = "KRYMobile";
};

} // namespace rt
