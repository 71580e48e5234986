// Finds the resources that source code names with literals: string keys, image names, layout
// names and bundle files. Used by the resources test, whose file starts with the pattern table.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace resscan {

enum class Kind { String, Image, Layout, BundleFile };
const char* kindName(Kind k);

// One way the code looks a resource up. `re` is tried only where `anchor` (plain text) occurs and
// must match from there (it may look one character back, for \b). Group 1 of `re` is the name;
// for BundleFile, group 2 is the extension.
struct Pattern {
    Kind kind;
    const char* anchor;
    std::regex re;
};

struct Use {
    Kind kind;
    std::string name;  // for BundleFile: "name.ext" (or the name alone when ext is empty)
    std::string where; // "file:line"
};

// The text with // and /* */ comments and the insides of raw string literals blanked out (other
// string and character literals are kept, line breaks too, so that positions still give line
// numbers).
std::string stripComments(const std::string& source);

// The uses found in one file's text.
std::vector<Use> scanText(const std::vector<Pattern>& patterns, const std::string& source,
                          const std::string& fileName);
// The uses found in every .cpp and .h file under `dir` (recursively); nothing when it is absent.
std::vector<Use> scanTree(const std::vector<Pattern>& patterns, const std::string& dir,
                          const std::string& shownPrefix);

// Image names set by layout resources ("image", "backgroundImage", ... properties, either one
// name or an object of state -> name), with "layouts/FILE.json" as where. A file that is not JSON
// adds a line to `errors`.
std::vector<Use> imagesOfLayouts(const std::vector<std::string>& imageProperties,
                                 const std::string& layoutsDir, std::vector<std::string>& errors);

}  // namespace resscan
