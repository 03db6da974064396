/*
 * Walls in a child process with Landlock rules on files and, where the processor is known, a
 * seccomp filter on sockets. SystemPlaces lists what the system's programs need, PlanSandbox joins
 * that with one run's request into plain data, MakeRuleset turns the plan into a kernel
 * descriptor, and EnterSandbox puts the calling process behind it for good. The Landlock version
 * is asked once and shared by planning, messages and status. A ruleset may fail while the filter
 * still goes in, so the two are reported as separate facts.
 */
#include "platform/Sandbox.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Debian's headers know fewer of Landlock's calls and fields than the kernels it runs on.
#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#endif
#ifndef __NR_landlock_add_rule
#define __NR_landlock_add_rule 445
#endif
#ifndef __NR_landlock_restrict_self
#define __NR_landlock_restrict_self 446
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KELVARO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Tested in its own nested #if, since a preprocessor without __has_feature could not parse the
// call.
#define KELVARO_SANITIZED 1
#endif
#endif
#ifndef KELVARO_SANITIZED
#define KELVARO_SANITIZED 0
#endif

namespace kelvaro {

namespace {

using namespace sandbox;

// The kernel's structures, as of ABI 6; an older kernel is given only the part it knows.
struct RulesetAttr {
    // The kernel takes this structure by size, so the fields must stay in the order in which the
    // ABIs added them: a shorter size simply cuts off the later ones.
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};
// Packed because the kernel's own structure is: 12 bytes, without the padding that would make it
// 16.
struct PathBeneathAttr {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
} __attribute__((packed));
constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

// The rights that mean something on a single file; MakeRuleset cuts a rule to these when its path
// is no directory.
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
constexpr std::uint64_t kRead = kReadFile | kReadDir;
// Leaves out kExecute, and the making of links, sockets, pipes and devices, so a run gets none of
// these from its writable folder.
constexpr std::uint64_t kWrite = kRead | kWriteFile | kTruncate | kRemoveDir | kRemoveFile | kMakeDir | kMakeReg | kRefer;

std::uint64_t FsRights(int abi)
{
    // The first ABI's rights are every bit up to kMakeSym: with that at bit 12, (1 << 13) - 1 sets
    // bits 0 to 12. ABI 4 added only network rights, hence no step for it below.
    std::uint64_t rights = abi >= 1 ? (kMakeSym << 1) - 1 : 0;
    if (abi >= 2)
        rights |= kRefer;
    if (abi >= 3)
        rights |= kTruncate;
    if (abi >= 5)
        rights |= kIoctlDev;
    return rights;
}

// Tests simulate a kernel without Landlock through this variable; nothing else reads it.
long CreateRuleset(const RulesetAttr* attr, std::size_t size, unsigned flags)
{
    if (const char* off = std::getenv("KELVARO_TEST_NO_LANDLOCK"); off && *off) {
        // Fails just as the system call would, so callers read errno the same way in both cases.
        errno = ENOSYS;
        return -1;
    }
    return ::syscall(__NR_landlock_create_ruleset, attr, size, flags);
}

struct Abi {
    int version = 0;
    std::string missing;
};

const Abi& KernelAbi()
{
    // Filled on the first call and kept for the life of the process; a later change of the test
    // variable does not alter the version.
    static const Abi abi = [] {
        Abi a;
        // With the version flag the kernel wants a null structure of size 0 and returns its ABI
        // number, not a descriptor.
        const long v = CreateRuleset(nullptr, 0, kCreateRulesetVersion);
        if (v >= 1) {
            a.version = int(v);
        } else {
            const int e = errno;
            a.missing = std::string("this kernel offers no Landlock (") + std::strerror(e) + ")";
        }
        return a;
    }();
    return abi;
}

void Add(std::vector<std::string>& to, const std::string& path)
{
    // Environment values end up here, so empty and relative paths are dropped; a relative one
    // would depend on the current folder.
    if (!path.empty() && path.front() == '/')
        to.push_back(path);
}

void AddList(std::vector<std::string>& to, const char* list)
{
    // Null and empty lists add nothing. "/a::b:/c" yields "/a" and "/c": the empty item and the
    // relative "b" are dropped by Add.
    for (const char* p = list; p && *p;) {
        const char* end = std::strchr(p, ':');
        Add(to, end ? std::string(p, end) : std::string(p));
        p = end ? end + 1 : nullptr;
    }
}

std::string Under(const char* dir, const char* fallbackBase, const char* home, const char* leaf)
{
    // An unset or relative dir falls back to home: with home "/home/u", "/.config" and
    // "/fontconfig" give "/home/u/.config/fontconfig". With neither, the empty result is dropped
    // by Add.
    if (dir && *dir == '/')
        return std::string(dir) + leaf;
    if (home && *home == '/')
        return std::string(home) + fallbackBase + leaf;
    return {};
}

// No Internet sockets at all: Landlock walls in TCP only, and that from ABI 4, while a document
// could as well send what it read over UDP. Nothing the interpreter does needs the network. And
// no io_uring, whose requests make sockets without the call. The 32-bit calls a 64-bit process
// can make as well get the same filter, with socketcall, which multiplexes the socket calls there.
#if defined(__x86_64__)
#define KELVARO_NET_FILTER 1
constexpr std::uint32_t kNative = AUDIT_ARCH_X86_64;
constexpr std::uint32_t kSocket = 41;
// x32 calls report the same architecture as native ones and differ only by this bit in the number,
// so they need their own comparison.
constexpr std::uint32_t kSocketX32 = 0x40000000U | 41;
constexpr std::uint32_t kCompat = AUDIT_ARCH_I386;
constexpr std::uint32_t kCompatSocket = 359;
// Refused whatever the domain: its arguments lie in memory behind a pointer, which a seccomp
// filter cannot follow.
constexpr std::uint32_t kCompatSocketcall = 102;
#elif defined(__aarch64__)
#define KELVARO_NET_FILTER 1
constexpr std::uint32_t kNative = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t kSocket = 198;
// Equal to kSocket, so that one filter layout serves both processors; the second comparison then
// never matches.
constexpr std::uint32_t kSocketX32 = 198;
constexpr std::uint32_t kCompat = AUDIT_ARCH_ARM;
constexpr std::uint32_t kCompatSocket = 281;
constexpr std::uint32_t kCompatSocketcall = 102;
#else
#define KELVARO_NET_FILTER 0
#endif

#if KELVARO_NET_FILTER
constexpr std::uint32_t kIoUringSetup = 425; // the same number everywhere
constexpr std::uint32_t kNr = offsetof(seccomp_data, nr);
constexpr std::uint32_t kArchAt = offsetof(seccomp_data, arch);
// The domain is socket's first argument. A native socket(AF_INET6) runs through 0, 1, 3, 4, 5, 12,
// 13, 14 and ends at 16 with EACCES; AF_UNIX falls from 14 to 15 and is allowed. Inserting an
// instruction shifts every jump that crosses it.
constexpr std::uint32_t kDomain = offsetof(seccomp_data, args); // its low half on little-endian
// Jumps count the instructions skipped; the targets are named beside each.
sock_filter kNetFilter[] = {
    /*  0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArchAt),
    /*  1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNative, 1, 0),           // 3, 2
    /*  2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCompat, 5, 4),           // 8, allow (7)
    /*  3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
    /*  4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIoUringSetup, 11, 0),    // deny (16), 5
    /*  5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSocket, 6, 0),           // domain (12), 6
    /*  6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSocketX32, 5, 0),        // domain (12), 7
    /*  7 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    /*  8 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
    /*  9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCompatSocketcall, 6, 0), // deny (16), 10
    /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIoUringSetup, 5, 0),     // deny (16), 11
    /* 11 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCompatSocket, 0, 3),     // domain (12), allow (15)
    /* 12 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kDomain),
    /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 2, 0),           // deny (16), 14
    /* 14 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 1, 0),          // deny (16), allow (15)
    /* 15 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    /* 16 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
};
#endif

} // namespace

SandboxSystem SystemPlaces(const char* home, const char* xdgConfig, const char* xdgCache, const char* xdgData,
                           const char* fontconfigFile, const char* fontconfigPath)
{
    SandboxSystem s;
    // /opt too: software the system installs beside its own, as read-only for the user as /usr.
    s.programs = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt"};
    // The loader's cache, the time zone, the paper size, Ghostscript's font maps, fontconfig's
    // configuration and caches, and the libraries' own configuration.
    s.readable = {"/etc/ld.so.cache", "/etc/ld.so.preload", "/etc/ld.so.conf", "/etc/ld.so.conf.d",
                  "/etc/localtime", "/etc/papersize", "/etc/locale.alias", "/etc/gnutls", "/etc/fonts",
                  "/etc/ghostscript", "/var/lib/ghostscript", "/var/cache/fontconfig"};
    Add(s.readable, Under(xdgConfig, "/.config", home, "/fontconfig"));
    Add(s.readable, Under(xdgCache, "/.cache", home, "/fontconfig"));
    Add(s.readable, Under(xdgData, "/.local/share", home, "/fonts"));
    if (home && *home == '/') {
        for (const char* leaf : {"/.fonts", "/.fonts.conf", "/.fonts.conf.d"})
            s.readable.push_back(std::string(home) + leaf);
    }
    // Add takes a std::string, which must not be built from null; AddList below checks for null
    // itself.
    if (fontconfigFile)
        Add(s.readable, fontconfigFile);
    AddList(s.readable, fontconfigPath);
#if KELVARO_SANITIZED
    // A sanitized build's own programs read their memory map before main, and their options'
    // suppression files.
    s.readable.push_back("/proc");
    for (const char* options : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* o = std::getenv(options);
        const char* at = o ? std::strstr(o, "suppressions=") : nullptr;
        if (at) {
            at += std::strlen("suppressions=");
            // The options are separated by colons: "suppressions=/a/b:x=1" gives "/a/b".
            Add(s.readable, std::string(at, std::strcspn(at, ":")));
        }
    }
#endif
    s.devices = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"};
    return s;
}

SandboxSystem SystemPlaces()
{
    SandboxSystem s =
        SystemPlaces(std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_CACHE_HOME"),
                     std::getenv("XDG_DATA_HOME"), std::getenv("FONTCONFIG_FILE"), std::getenv("FONTCONFIG_PATH"));
    // Filled only here, so the overload with arguments leaves it empty.
    AddList(s.testFolders, std::getenv("KELVARO_TEST_SANDBOX_ALSO"));
    return s;
}

SandboxPlan PlanSandbox(const SandboxRequest& request, const SandboxSystem& system, int abi)
{
    SandboxPlan plan;
    if (abi < 1)
        return plan;
    plan.abi = abi;
    // Whatever is handled is denied unless a rule below grants it; an unhandled right stays
    // unrestricted.
    plan.handledFs = FsRights(abi);
    // No rule for a port is ever added, so handling these two denies TCP bind and connect
    // altogether.
    if (abi >= 4)
        plan.handledNet = kBindTcp | kConnectTcp;
    if (abi >= 6)
        plan.scoped = kScopeAbstractUnix | kScopeSignal;
    // The kernel refuses a rule that grants more than the ruleset handles, hence the mask: under
    // ABI 2, kWrite loses kTruncate.
    auto add = [&](const std::vector<std::string>& paths, std::uint64_t access) {
        for (const std::string& p : paths)
            if (!p.empty())
                plan.rules.push_back({p, access & plan.handledFs});
    };
    // Rights of several rules on one path add up, so the order of these calls does not matter and
    // a narrow rule takes nothing away from a wider one.
    add(system.programs, kRead | kExecute);
    add(system.readable, kRead);
    add(system.devices, kReadFile | kWriteFile | kTruncate);
    add(request.readable, kReadFile);
    add(request.programs, kReadFile | kExecute);
    add(request.writable, kWrite);
    // All bits, which the mask in add cuts down to every handled right.
    add(system.testFolders, ~std::uint64_t(0));
    return plan;
}

int LandlockAbi()
{
    return KernelAbi().version;
}

std::string LandlockMissing()
{
    return KernelAbi().missing;
}

// Returns a descriptor the caller must close or hand on, or -1 with the reason in *why, which must
// not be null.
int MakeRuleset(const SandboxPlan& plan, std::string* why)
{
    if (plan.abi < 1) {
        *why = LandlockMissing();
        return -1;
    }
    const RulesetAttr attr {plan.handledFs, plan.handledNet, plan.scoped};
    // An older kernel rejects set fields it does not know. ABI 3 gets 8 bytes, ABI 5 gets 16
    // (files and network), ABI 6 all 24.
    const std::size_t size = plan.abi >= 6 ? sizeof attr : plan.abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
    const int ruleset = int(CreateRuleset(&attr, size, 0));
    if (ruleset < 0) {
        *why = std::string("no Landlock ruleset could be made (") + std::strerror(errno) + ")";
        return -1;
    }
    for (const SandboxRule& rule : plan.rules) {
        // A place that is not there, or that we cannot reach either, needs no rule.
        const int fd = ::open(rule.path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        PathBeneathAttr beneath {rule.access, fd};
        // The kernel refuses directory rights on a plain file or device: kRead on /etc/localtime
        // shrinks to kReadFile.
        if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
            beneath.allowedAccess &= kFileRights;
        // A rule without rights is an error to the kernel, so it is skipped and counts as added.
        const long added = beneath.allowedAccess == 0
                               ? 0
                               : ::syscall(__NR_landlock_add_rule, ruleset, kRulePathBeneath, &beneath, 0);
        // Kept before close, which may overwrite errno.
        const int e = errno;
        ::close(fd);
        // One refused rule gives up the whole ruleset, so a caller never gets a partial one.
        if (added != 0) {
            *why = "no rule could be made for " + rule.path + " (" + std::strerror(e) + ")";
            ::close(ruleset);
            return -1;
        }
    }
    return ruleset;
}

// Acts on the calling process, cannot be undone and lasts across exec. Returns 0 or the errno of
// the first step that failed; it allocates nothing.
int EnterSandbox(int ruleset)
{
    // Without privileges the kernel accepts neither a filter nor a ruleset until this is set, so
    // it comes first and its failure ends the attempt.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    int fault = 0;
#if KELVARO_NET_FILTER
    const sock_fprog net {sizeof kNetFilter / sizeof kNetFilter[0], kNetFilter};
    // A failure is only remembered, so that the file rules are still tried.
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &net, 0, 0) != 0)
        fault = errno;
#endif
    if (ruleset < 0)
        return fault;
    // The system call must stay left of &&: it has to run even after a filter fault, while the
    // test on the right keeps the first errno.
    if (::syscall(__NR_landlock_restrict_self, ruleset, 0) != 0 && fault == 0)
        fault = errno;
    ::close(ruleset);
    return fault;
}

void NoteSandboxMissing(const std::string& why)
{
    // Atomic, so runs started from several threads still print one line; later reasons are
    // dropped.
    static std::atomic_flag said = ATOMIC_FLAG_INIT;
    if (said.test_and_set())
        return;
    std::fprintf(stderr, "kelvaro: the interpreter runs without its sandbox: %s\n", why.c_str());
}

std::string SandboxStatus()
{
    const int abi = LandlockAbi();
    // 0 means that the kernel knows seccomp and that this process is under no filter itself;
    // asking installs nothing.
    const bool netFilter = KELVARO_NET_FILTER && ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 0;
    if (abi < 1)
        return "Sandbox: not in force, " + LandlockMissing() +
               ":\nthe interpreter may reach whatever the user's own programs can" +
               std::string(netFilter ? ", but for the network." : ".");
    // Without the filter the ending depends on the ABI: 4 and up can claim no TCP, below that the
    // network goes unmentioned.
    return "Sandbox: in force (Landlock ABI " + std::to_string(abi) +
           "): the interpreter writes only in the document's cache folder,\n"
           "reads only the document and the system's files, runs only itself and the system's programs" +
           std::string(netFilter ? ",\nand has no network." : abi >= 4 ? ",\nand has no TCP." : ".");
}

} // namespace kelvaro
