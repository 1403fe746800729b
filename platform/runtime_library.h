#pragma once
// Linux: optional shared libraries opened by soname on first use instead of being linked, so a
// host loading the plug-in maps none of them and a system without one loses only the feature
// that needs it. An opened library is never closed: a thread still inside it keeps it mapped for
// the rest of the process.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ::Platform {

// One library, opened with its symbols local to it; not loaded when missing or broken.
class RuntimeLibrary {
public:
    explicit RuntimeLibrary(const std::string& soname);

    bool loaded() const { return handle != nullptr; }

    // Points `function` at the library's symbol `name`; false, and null, when there is none.
    template <typename F>
    bool bind(F*& function, const char* name) const {
        function = reinterpret_cast<F*>(symbol(name));
        return function != nullptr;
    }

private:
    void* symbol(const char* name) const;
    void* handle = nullptr;
};

// A backend's sonames and the function table bound from them, built once by the first thread
// that asks: `Table(sonames)` opens the libraries and binds what it calls. Until then the names
// can be replaced, as tests do to stand for a system without the libraries.
template <typename Table>
class RuntimeLibraries {
public:
    explicit RuntimeLibraries(std::vector<std::string> sonames) : names(std::move(sonames)) {}

    // False once the table is built: a built table keeps the names it was built from.
    bool replaceNames(std::vector<std::string> sonames) {
        const std::lock_guard lock(mutex);
        if (value) return false;
        names = std::move(sonames);
        return true;
    }

    const Table& table() {
        if (const Table* built = ready.load(std::memory_order_acquire)) return *built;
        const std::lock_guard lock(mutex);
        if (!value) {
            value.emplace(names);
            ready.store(&*value, std::memory_order_release);
        }
        return *value;
    }

private:
    std::mutex mutex;  // guards names and value until the table is built
    std::vector<std::string> names;
    std::optional<Table> value;
    std::atomic<const Table*> ready{nullptr};  // set once, by the thread that built the table
};

}  // namespace BrevaneQZ::Platform
