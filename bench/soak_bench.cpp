// The soak: the number that matters to a musician. Streams through the real
// driver library at 32, 64 and 256 frames at 48 kHz, one size after the other,
// each for a given time (10 minutes by default), with a background load that
// switches every 2 s between all cores busy and idle at normal priority, and a
// stall probe beside the stream. Per size it prints the session tool's report
// (skipped and late periods and their causes, the probe's figures, the unit
// clock's lateness, wake-up latency with and without the periods the probe saw
// a stall in, CPU per period, the loopback) and the lost periods split by the
// load's phase; at the end a table against the targets. Like the session tool,
// it takes the machine as it is; --latency-request holds a zero CPU wake latency
// request while it streams, as a machine set up for audio does.
// The targets:
//   0 periods lost that the machine's stalls do not explain, at every size;
//   wake-up p99 outside the probe's stalls under 100 us.
//
// The exit status says only whether every size streamed (0) or not (1): the
// figures depend on the machine, and CI runs the short mode as a smoke test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "report.h"
#include "session.h"

namespace {

using namespace session;

constexpr int64_t kPhaseNs = 2000000000;  // the load switches every 2 s

// All cores busy, then idle, in turns of 2 s, starting busy, at normal priority.
class SwitchingLoad {
public:
    void Start() {
        m_origin = SteadyNs();
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) m_threads.emplace_back([this] { Run(); });
    }
    void Stop() {
        m_quit.store(true);
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
    }
    unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }
    bool Running() const { return !m_threads.empty(); }
    bool BusyAt(int64_t ns) const { return Running() && ns >= m_origin && ((ns - m_origin) / kPhaseNs) % 2 == 0; }

private:
    void Run() {
        volatile uint64_t sink = 0;
        while (!m_quit.load(std::memory_order_relaxed)) {
            if (BusyAt(SteadyNs())) {
                for (int i = 0; i < 100000; ++i) sink = sink * 6364136223846793005ull + 1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    int64_t m_origin = 0;
    std::atomic<bool> m_quit{false};
    std::vector<std::thread> m_threads;
};

struct Options {
    std::string driver = MX_DRIVER_LIBRARY;
    double seconds = 600;
    std::vector<int> sizes{32, 64, 256};
    bool load = true;
    bool latencyRequest = false;
    long stallUs = kDefaultStallNs / 1000;
    std::string units;  // extra unit text, e.g. a clock mode
};

struct Row {
    int size = 0;
    bool streamed = false;
    StreamReport report;
    uint64_t unexplainedBusy = 0, unexplainedIdle = 0;
    uint64_t lostBusy = 0, lostIdle = 0;
};

double Us(int64_t ns) { return static_cast<double>(ns) / 1000.0; }

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--short") {
            o->seconds = 2;
        } else if (a == "--seconds" && (v = next()) != nullptr) {
            o->seconds = std::atof(v);
        } else if (a == "--driver" && (v = next()) != nullptr) {
            o->driver = v;
        } else if (a == "--no-load") {
            o->load = false;
        } else if (a == "--latency-request") {
            o->latencyRequest = true;
        } else if (a == "--stall-us" && (v = next()) != nullptr) {
            o->stallUs = std::atol(v);
        } else if (a == "--sizes" && (v = next()) != nullptr) {
            o->sizes.clear();
            for (const char* p = v; *p != '\0';) {
                o->sizes.push_back(std::atoi(p));
                p = std::strchr(p, ',');
                if (p == nullptr) break;
                ++p;
            }
        } else {
            std::fprintf(stderr,
                         "usage: soak_bench [--seconds S (default 600) | --short (2 s)] [--sizes 32,64,256]\n"
                         "                  [--no-load] [--latency-request] [--stall-us N] [--driver LIBRARY]\n");
            return false;
        }
    }
    return o->seconds > 0 && !o->sizes.empty() && o->stallUs > 0;
}

Row Soak(const Options& o, int size, const SwitchingLoad& load) {
    Row row;
    row.size = size;
    // The unit as the session tool would describe it from its command line.
    const std::string sizeText = std::to_string(size);
    const std::string secondsText = std::to_string(o.seconds);
    const std::string stallText = std::to_string(o.stallUs);
    std::vector<std::string> args{"soak",      "--driver",   o.driver,  "--rate",    "48000",  "--min",
                                  "32",        "--gran",     "32",      "--buffer",  sizeText, "--seconds",
                                  secondsText, "--stall-us", stallText, "--no-trial"};
    if (o.latencyRequest) args.push_back("--latency-request");
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line, &error)) {
        std::fprintf(stderr, "soak_bench: %s\n", error.c_str());
        return row;
    }
    std::printf("== %d frames (%.3f ms) at 48000 Hz for %.0f s, %s ==\n", size, size / 48.0, o.seconds,
                load.Running() ? "load switching every 2 s between all cores busy and idle" : "no load");
    std::fflush(stdout);
    Session session(line.session);
    if (!session.Load(&error) || !session.Query() || !session.CreateBuffers(&error)) {
        std::printf("  could not stream: %s\n\n", error.empty() ? session.Facts().errorMessage.c_str() : error.c_str());
        return row;
    }
    row.streamed = session.Start();
    if (row.streamed) session.Stream(nullptr);
    session.Stop();
    session.Close();
    row.report = session.Report();
    PrintReport(stdout, row.report);
    for (const LostPeriod& p : row.report.losses.periods) {
        const bool busy = load.BusyAt(p.dueNs);
        ++(busy ? row.lostBusy : row.lostIdle);
        if (!MachineExplains(p.cause)) ++(busy ? row.unexplainedBusy : row.unexplainedIdle);
    }
    if (load.Running())
        std::printf("  %-16sbusy phases %llu (%llu not explained by the machine), idle phases %llu (%llu)\n",
                    "lost by phase", static_cast<unsigned long long>(row.lostBusy),
                    static_cast<unsigned long long>(row.unexplainedBusy), static_cast<unsigned long long>(row.lostIdle),
                    static_cast<unsigned long long>(row.unexplainedIdle));
    std::printf("\n");
    std::fflush(stdout);
    return row;
}

void PrintTable(const std::vector<Row>& rows) {
    std::printf(
        "== summary (targets: 0 lost periods the machine does not explain; wake-up p99 outside stalls < 100 us) ==\n");
    std::printf("%6s %9s %8s %6s %7s %9s %9s %10s %10s %10s %10s %10s %9s %8s\n", "frames", "periods", "skipped",
                "late", "probe", "stalls/s", "longest", "unexpl.", "clk p99", "wake p99", "wake p999", "p99 ex.st",
                "drv CPU", "audio");
    for (const Row& r : rows) {
        const StreamReport& s = r.report;
        if (!r.streamed) {
            std::printf("%6d  did not stream\n", r.size);
            continue;
        }
        std::printf("%6d %9llu %8llu %6llu %7llu %9.1f %7.2fms %10llu %8.1fus %8.1fus %8.1fus %8.1fus %7.1fus %8s\n",
                    r.size, static_cast<unsigned long long>(s.unitPeriods),
                    static_cast<unsigned long long>(s.losses.skipped), static_cast<unsigned long long>(s.losses.late),
                    static_cast<unsigned long long>(s.probe.stalls),
                    s.probe.seconds > 0 ? static_cast<double>(s.probe.stalls) / s.probe.seconds : 0.0,
                    static_cast<double>(s.probe.longestNs) / 1e6,
                    static_cast<unsigned long long>(s.losses.NotExplainedByMachine()), Us(s.clockLateNs.p99),
                    Us(s.wakeNs.p99), Us(s.wakeNs.p999), Us(s.wakeOutsideStallsNs.p99), Us(s.driverCpuNs.median),
                    s.loopback.Intact() ? "intact" : "ALTERED");
    }
    for (const Row& r : rows)
        if (r.streamed && r.report.losses.positionBehind != 0)
            std::printf(
                "%d frames: POSITION BEHIND: %llu calls came for a period the unit had passed by a whole ring\n",
                r.size, static_cast<unsigned long long>(r.report.losses.positionBehind));
    // The figures above depend on it, so the table says it once more.
    for (const Row& r : rows) {
        if (!r.streamed) continue;
        std::printf("CPU idle: %s\n", CpuIdleText(r.report).c_str());
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) return 64;
    SwitchingLoad load;
    if (o.load) load.Start();
    std::vector<Row> rows;
    for (int size : o.sizes) rows.push_back(Soak(o, size, load));
    if (o.load) load.Stop();
    PrintTable(rows);
    for (const Row& r : rows)
        if (!r.streamed) return 1;
    return 0;
}
