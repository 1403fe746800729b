#pragma once
// File URLs for absolute paths: what the browser is pointed at and what the file manager is
// asked to show.

#include <string>

namespace BrevaneQZ::Platform {

// A file URL for an absolute path (UTF-8), every byte outside the unreserved characters and the
// separators percent-encoded: quotes, "$", back-quotes, commas, blanks and line ends are all
// escaped, so the URL is also one plain token for a command's own argument syntax.
std::string fileUrl(const std::string& path);

}  // namespace BrevaneQZ::Platform
