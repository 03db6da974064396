// The walls every interpreter run starts inside: a document that gets past the interpreter's own
// safety still cannot touch the user's files, the network, or the viewer. Built on Landlock, with a
// seccomp filter for the sockets Landlock does not cover; needs no Qt, since the launcher starts
// its early run before any of Qt is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvaro {

// What one run may touch beyond the system's own files.
struct SandboxRequest {
    std::vector<std::string> writable; // folders it may write and remove in: the cache folder
    std::vector<std::string> readable; // files it may read: the document
    std::vector<std::string> programs; // files it may run: the interpreter, the text program
};

// Where the system keeps what an interpreter reads; passed in so the rules need no real system.
struct SandboxSystem {
    std::vector<std::string> programs; // read-only folders of programs and libraries
    std::vector<std::string> readable; // configuration, fonts, font caches, locale data
    std::vector<std::string> devices;  // read and written: /dev/null
    // Folders the test suite's schedules and wrapper scripts work in, where a run may do anything;
    // named by KELVARO_TEST_SANDBOX_ALSO (":" between them), which only tests set.
    std::vector<std::string> testFolders;
};

// The system's places, with the user's font folders and fontconfig's files taken from the
// environment as the interpreter will see it. home, xdg* and fontconfig* may be null.
SandboxSystem SystemPlaces(const char* home, const char* xdgConfig, const char* xdgCache, const char* xdgData,
                           const char* fontconfigFile, const char* fontconfigPath);
// The same from this process's environment, with the tests' folders.
SandboxSystem SystemPlaces();

// Landlock's access rights, as this program uses them (the kernel's numbering).
namespace sandbox {
inline constexpr std::uint64_t kExecute = 1ULL << 0;
inline constexpr std::uint64_t kWriteFile = 1ULL << 1;
inline constexpr std::uint64_t kReadFile = 1ULL << 2;
inline constexpr std::uint64_t kReadDir = 1ULL << 3;
inline constexpr std::uint64_t kRemoveDir = 1ULL << 4;
inline constexpr std::uint64_t kRemoveFile = 1ULL << 5;
inline constexpr std::uint64_t kMakeChar = 1ULL << 6;
inline constexpr std::uint64_t kMakeDir = 1ULL << 7;
inline constexpr std::uint64_t kMakeReg = 1ULL << 8;
inline constexpr std::uint64_t kMakeSock = 1ULL << 9;
inline constexpr std::uint64_t kMakeFifo = 1ULL << 10;
inline constexpr std::uint64_t kMakeBlock = 1ULL << 11;
inline constexpr std::uint64_t kMakeSym = 1ULL << 12;
inline constexpr std::uint64_t kRefer = 1ULL << 13;    // ABI 2
inline constexpr std::uint64_t kTruncate = 1ULL << 14; // ABI 3
inline constexpr std::uint64_t kIoctlDev = 1ULL << 15; // ABI 5
inline constexpr std::uint64_t kBindTcp = 1ULL << 0;    // ABI 4, network
inline constexpr std::uint64_t kConnectTcp = 1ULL << 1; // ABI 4, network
inline constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0; // ABI 6, scope
inline constexpr std::uint64_t kScopeSignal = 1ULL << 1;       // ABI 6, scope
} // namespace sandbox

struct SandboxRule {
    std::string path;
    std::uint64_t access = 0;
    bool operator==(const SandboxRule&) const = default;
};

struct SandboxPlan {
    int abi = 0; // 0: no Landlock, nothing to apply
    std::uint64_t handledFs = 0;
    std::uint64_t handledNet = 0; // no rule for it: every TCP bind and connect denied
    std::uint64_t scoped = 0;
    std::vector<SandboxRule> rules;
};

// The rules for a run on a kernel offering Landlock ABI abi (0 for none). Paths are taken as
// given; one that does not exist is left out when the rules are made.
SandboxPlan PlanSandbox(const SandboxRequest& request, const SandboxSystem& system, int abi);

// The Landlock ABI this kernel offers, asked once; 0 when it has none, with the reason.
int LandlockAbi();
std::string LandlockMissing();

// A ruleset made from plan before the fork, as a close-on-exec descriptor for EnterSandbox; -1,
// with the reason in *why, when it could not be made (or plan.abi is 0).
int MakeRuleset(const SandboxPlan& plan, std::string* why);

// In the child after fork: no new privileges, no Internet sockets or io_uring, then the ruleset
// (when there is one), which is closed. 0, or errno's value from the first wall that could not be
// put up (the others still are). Async-signal-safe.
int EnterSandbox(int ruleset);

// "kelvaro: ..." on standard error, the first time in this process; later calls say nothing.
void NoteSandboxMissing(const std::string& why);

// Words for --version and --help: whether the interpreter runs walled in, and how.
std::string SandboxStatus();

} // namespace kelvaro
