#pragma once
// Every entry below a folder, to see that a call changed only what it should: a file's contents,
// "<folder>", or "-> " and a link's target (links are never followed).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace BrevaneQZ::Testing {

inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string key = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            tree[key] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[key] = "<folder>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[key] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

}  // namespace BrevaneQZ::Testing
