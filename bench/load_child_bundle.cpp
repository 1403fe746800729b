// One host-like load of the bundle's library in a process of its own: prints the nanoseconds
// dlopen took, the resident kilobytes it added and how many shared objects came with it.

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

long residentKilobytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int loadedObjects() {
    int count = 0;
    dl_iterate_phdr([](dl_phdr_info*, size_t, void* n) { return ++*static_cast<int*>(n), 0; }, &count);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_child_bundle LIBRARY\n");
        return 2;
    }
    const long residentBefore = residentKilobytes();
    const int objectsBefore = loadedObjects();
    const auto start = std::chrono::steady_clock::now();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto end = std::chrono::steady_clock::now();
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    std::printf("%lld %ld %d\n", static_cast<long long>(std::chrono::nanoseconds(end - start).count()),
                residentKilobytes() - residentBefore, loadedObjects() - objectsBefore);
    return 0;
}
