// What the walls around a run cost, in microseconds, over many runs of a program that does
// nothing (/bin/true), so only the start is timed:
//   - making the rules in the viewer before the fork (the plan and the ruleset with its rules);
//   - entering them in the child after the fork (no new privileges, the network filter, then the
//     ruleset), timed by the child itself and reported through a pipe; and the same without the
//     ruleset (no new privileges and the network filter alone, as on a kernel without Landlock);
//   - the whole start, fork to exec done, with every wall and with the network filter alone;
//   - with a document named, Ghostscript's whole run of it at the viewer's resolution, fork to
//     exit, the same two ways in turn (what the ruleset costs while it works).
// Usage: sandbox_cost [runs] [document.ps]   (a cache folder of its own is made in /tmp)
#include "platform/Sandbox.h"
#include "platform/Spawn.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvaro;

namespace {

double Now()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

struct Stats {
    std::vector<double> v;
    void print(const char* what)
    {
        std::sort(v.begin(), v.end());
        std::printf("%-48s median %8.1f us   p10 %8.1f   p90 %8.1f   (%zu runs)\n", what, v[v.size() / 2],
                    v[v.size() / 10], v[v.size() * 9 / 10], v.size());
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    if (LandlockAbi() < 1) {
        std::fprintf(stderr, "sandbox_cost: %s\n", LandlockMissing().c_str());
        return 1;
    }
    char folder[] = "/tmp/kelvaro-sandbox-cost-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string doc = std::string(folder) + "/doc.ps";
    std::FILE* f = std::fopen(doc.c_str(), "w");
    if (!f)
        return 1;
    std::fputs("%!PS\nshowpage\n", f);
    std::fclose(f);

    SandboxRequest request;
    request.writable = {folder};
    request.readable = {doc};
    request.programs = {"/usr/bin/gs"};
    char truePath[] = "/bin/true";
    char* args[] = {truePath, nullptr};
    char* env[] = {nullptr};

    Stats make, enter, enterFilter, with, filterOnly;
    for (int i = 0; i < runs; ++i) {
        double t0 = Now();
        std::string why;
        const int ruleset = MakeRuleset(PlanSandbox(request, SystemPlaces(), LandlockAbi()), &why);
        make.v.push_back(Now() - t0);
        if (ruleset < 0) {
            std::fprintf(stderr, "sandbox_cost: %s\n", why.c_str());
            return 1;
        }
        // Entering, timed by the child: only async-signal-safe calls after the fork.
        for (const int r : {ruleset, -1}) {
            int pipeFds[2];
            if (::pipe(pipeFds) != 0)
                return 1;
            const pid_t pid = ::fork();
            if (pid == 0) {
                const double a = Now();
                const int e = EnterSandbox(r);
                const double spent = e == 0 ? Now() - a : -1;
                [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &spent, sizeof spent);
                ::_exit(0);
            }
            if (r >= 0)
                ::close(r);
            ::close(pipeFds[1]);
            double spent = -1;
            if (::read(pipeFds[0], &spent, sizeof spent) != sizeof spent || spent < 0) {
                std::fprintf(stderr, "sandbox_cost: the child could not enter its walls\n");
                return 1;
            }
            ::close(pipeFds[0]);
            ::waitpid(pid, nullptr, 0);
            (r >= 0 ? enter : enterFilter).v.push_back(spent);
        }

        // The whole start, the way every run starts, then without the ruleset.
        for (const bool walled : {true, false}) {
            int error = 0;
            t0 = Now();
            const int r = walled ? MakeRuleset(PlanSandbox(request, SystemPlaces(), LandlockAbi()), &why) : -1;
            const pid_t child = Spawn(args, env, nullptr, 0, &error, r);
            (walled ? with : filterOnly).v.push_back(Now() - t0);
            if (child > 0)
                ::waitpid(child, nullptr, 0);
        }
    }
    Stats gsWith, gsFilterOnly;
    if (argc > 2) {
        request.readable = {argv[2]};
        const std::string output = std::string("-sOutputFile=") + folder + "/%03d.pbm";
        const char* gsArgs[] = {"/usr/bin/gs", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r180",
                                output.c_str(), "-dSAFER", argv[2], nullptr};
        for (int i = 0; i < std::min(runs, 40); ++i)
            for (const bool walled : {i % 2 == 0, i % 2 != 0}) {
                std::string why;
                int error = 0;
                const double t0 = Now();
                const int r = walled ? MakeRuleset(PlanSandbox(request, SystemPlaces(), LandlockAbi()), &why) : -1;
                const pid_t child = Spawn(const_cast<char* const*>(gsArgs), env, nullptr, 0, &error, r);
                int status = 0;
                if (child <= 0 || ::waitpid(child, &status, 0) != child || status != 0) {
                    std::fprintf(stderr, "sandbox_cost: gs failed on %s\n", argv[2]);
                    return 1;
                }
                (walled ? gsWith : gsFilterOnly).v.push_back(Now() - t0);
            }
        for (int page = 1;; ++page) {
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.pbm", page);
            if (::unlink((std::string(folder) + name).c_str()) != 0)
                break;
        }
    }
    std::printf("Landlock ABI %d, %zu rules planned\n", LandlockAbi(),
                PlanSandbox(request, SystemPlaces(), LandlockAbi()).rules.size());
    make.print("rules made in the viewer, before the fork");
    enter.print("walls entered in the child, after the fork");
    enterFilter.print("the same without the ruleset");
    with.print("start to exec done, every wall");
    filterOnly.print("start to exec done, without the ruleset");
    if (!gsWith.v.empty()) {
        gsWith.print("Ghostscript's whole run, every wall");
        gsFilterOnly.print("Ghostscript's whole run, without the ruleset");
    }
    ::unlink(doc.c_str());
    ::rmdir(folder);
    return 0;
}
