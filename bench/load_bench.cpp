// What loading costs a host: the bundle's library loaded once in each of 20 fresh processes (the
// time dlopen takes, the resident memory and the shared objects it adds), and the codec
// preview's first start in a fresh process, from spawn to exit. The medians are the figures.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ChildRun {
    bool ok = false;
    std::string output;
    double seconds = 0.0;  // spawn to exit
};

ChildRun runChild(std::vector<std::string> arguments) {
    ChildRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // FFmpeg logs to stderr; a failure shows as the run's error.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned == 0) {
        char buffer[256];
        ssize_t n = 0;
        while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(n));
        int status = 0;
        waitpid(pid, &status, 0);
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(pipeEnds[0]);
    return run;
}

void BM_LoadBundle(benchmark::State& state) {
    for (auto _ : state) {
        const ChildRun run = runChild({LOAD_CHILD_BUNDLE, BREVANEQZ_BUNDLE "/Contents/x86_64-linux/BrevaneQZ.so"});
        long long nanoseconds = 0;
        long kilobytes = 0;
        int objects = 0;
        if (!run.ok || std::sscanf(run.output.c_str(), "%lld %ld %d", &nanoseconds, &kilobytes, &objects) != 3) {
            state.SkipWithError("the bundle's library did not load");
            return;
        }
        state.SetIterationTime(double(nanoseconds) * 1e-9);
        state.counters["added_MB"] = double(kilobytes) / 1024.0;
        state.counters["libraries"] = objects;
    }
}
BENCHMARK(BM_LoadBundle)->Iterations(1)->Repetitions(20)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

void BM_FirstCodecStart(benchmark::State& state) {
    for (auto _ : state) {
        const ChildRun run = runChild({LOAD_CHILD_CODEC});
        if (!run.ok) {
            state.SkipWithError("the codec session did not open");
            return;
        }
        state.SetIterationTime(run.seconds);
    }
}
BENCHMARK(BM_FirstCodecStart)->Iterations(1)->Repetitions(20)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
