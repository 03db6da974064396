/*
 * Works out a device pixel ratio from environment strings and the X server's Xft.dpi, with no Qt
 * and nothing kept between calls. ScreenRatioFor is plain arithmetic on what it is given;
 * XftDpiOfDisplay fetches the resource text through libxcb, loaded at run time, and XftDpiIn picks
 * the number out of it. GuessScreenRatio joins them and connects to the display only if the dpi
 * could change the result. Whatever cannot be worked out travels as nullopt and becomes 1 at the
 * end.
 */
#include "shell/ScreenScale.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kelvaro {

namespace {
// The "=" is part of the prefix, so QT_SCALE_FACTOR does not match
// QT_SCALE_FACTOR_ROUNDING_POLICY. A variable set to nothing gives "", not nullopt; callers that
// treat the two alike say so themselves.
std::optional<std::string> Value(const std::vector<std::string>& environment, const char* name)
{
    const std::string prefix = std::string(name) + "=";
    for (const std::string& e : environment)
        if (e.compare(0, prefix.size(), prefix) == 0)
            return e.substr(prefix.size());
    return std::nullopt;
}

std::string Trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A number as a whole, or none.
std::optional<double> Number(const std::string& text)
{
    const std::string t = Trimmed(text);
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old value would be taken for a
    // failure. The end check refuses "1.5x", and isfinite refuses "inf" and "nan", which strtod
    // accepts.
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v))
        return std::nullopt;
    return v;
}
} // namespace

std::optional<double> ScreenRatioFor(const std::vector<std::string>& environment, std::optional<int> xftDpi)
{
    const std::string platform = Value(environment, "QT_QPA_PLATFORM").value_or("");
    // A platform named outright wins over the session type, and a missing session type counts as
    // X11. Only the first three letters are compared, so "xcb" followed by options still matches.
    const bool x11 = platform.empty() ? Value(environment, "XDG_SESSION_TYPE").value_or("") != "wayland"
                                      : platform.compare(0, 3, "xcb") == 0;
    // These two skip the Xft.dpi step below and start from 1, but QT_SCALE_FACTOR still applies to
    // them.
    const bool logical96 = platform == "offscreen" || platform == "minimal";
    if (!x11 && !logical96)
        return std::nullopt;
    if (Value(environment, "QT_SCREEN_SCALE_FACTORS").value_or("") != "" ||
        Value(environment, "QT_USE_PHYSICAL_DPI").value_or("") != "")
        return std::nullopt;

    double factor = 1;
    const std::optional<std::string> enable = Value(environment, "QT_ENABLE_HIGHDPI_SCALING");
    // Only a value that reads as zero turns scaling off; unset, empty or unreadable text leaves it
    // on.
    const bool platformFactor = !enable || enable->empty() || Number(*enable).value_or(1) != 0;
    if (platformFactor && x11 && xftDpi && *xftDpi > 0) {
        // 96 dpi is a factor of 1, so 144 gives 1.5. From there Round and Ceil make 2, Floor and
        // RoundPreferFloor make 1, and PassThrough keeps 1.5; an unknown policy gives up.
        factor = *xftDpi / 96.0;
        const std::string policy = Value(environment, "QT_SCALE_FACTOR_ROUNDING_POLICY").value_or("PassThrough");
        if (policy == "Round")
            factor = std::round(factor);
        else if (policy == "Ceil")
            factor = std::ceil(factor);
        else if (policy == "Floor")
            factor = std::floor(factor);
        else if (policy == "RoundPreferFloor")
            factor = factor - std::floor(factor) <= 0.5 ? std::floor(factor) : std::ceil(factor);
        else if (policy != "PassThrough" && !policy.empty())
            return std::nullopt;
        // A low dpi does not shrink the window: 72 gives 0.75, or 0 under Floor, and both become
        // 1.
        factor = std::max(1.0, factor);
    }
    // Multiplied in after the rounding and the lower bound, so the result may be fractional or
    // below 1: 1.5 with a factor of 0.5 ends as 0.75.
    if (const std::optional<std::string> global = Value(environment, "QT_SCALE_FACTOR"); global && !global->empty()) {
        const std::optional<double> g = Number(*global);
        if (!g || *g <= 0)
            return std::nullopt;
        factor *= *g;
    }
    return factor;
}

// The first line named exactly Xft.dpi decides: if its value is bad the answer is none, and later
// lines are not tried.
std::optional<int> XftDpiIn(const std::string& resources)
{
    std::size_t at = 0;
    while (at < resources.size()) {
        std::size_t end = resources.find('\n', at);
        if (end == std::string::npos)
            end = resources.size();
        const std::string line = resources.substr(at, end - at);
        at = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string::npos || Trimmed(line.substr(0, colon)) != "Xft.dpi")
            continue;
        const std::string v = Trimmed(line.substr(colon + 1));
        char* stop = nullptr;
        const long dpi = std::strtol(v.c_str(), &stop, 10);
        // The upper bound also catches strtol's clamped result on overflow and keeps the cast to
        // int exact. "144.5" is refused because parsing stops at the point.
        if (v.empty() || *stop != '\0' || dpi <= 0 || dpi > 10000)
            return std::nullopt;
        return int(dpi);
    }
    return std::nullopt;
}

std::optional<int> XftDpiOfDisplay(const std::string& display)
{
    if (display.empty())
        return std::nullopt;
    // Through the library Qt's own X11 platform loads anyway; the launcher links nothing of X.
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return std::nullopt;
    // These types pass by value to and from libxcb, so their size and field order must match the
    // library's own.
    struct Cookie {
        unsigned int sequence;
    };
    struct ScreenIterator {
        const std::uint32_t* data; // xcb_screen_t, whose first field is the root window
        int rem;
        int index;
    };
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using GetSetup = const void* (*)(void*);
    using Roots = ScreenIterator (*)(const void*);
    using Next = void (*)(ScreenIterator*);
    using GetProperty = Cookie (*)(void*, std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t);
    using Reply = void* (*)(void*, Cookie, void**);
    using ValueOf = void* (*)(const void*);
    using LengthOf = int (*)(const void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto getSetup = reinterpret_cast<GetSetup>(::dlsym(xcb, "xcb_get_setup"));
    const auto roots = reinterpret_cast<Roots>(::dlsym(xcb, "xcb_setup_roots_iterator"));
    const auto next = reinterpret_cast<Next>(::dlsym(xcb, "xcb_screen_next"));
    const auto getProperty = reinterpret_cast<GetProperty>(::dlsym(xcb, "xcb_get_property"));
    const auto reply = reinterpret_cast<Reply>(::dlsym(xcb, "xcb_get_property_reply"));
    const auto valueOf = reinterpret_cast<ValueOf>(::dlsym(xcb, "xcb_get_property_value"));
    const auto lengthOf = reinterpret_cast<LengthOf>(::dlsym(xcb, "xcb_get_property_value_length"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    std::optional<int> dpi;
    // Every symbol must be there before the first is called; otherwise dpi stays empty and only
    // the library is closed.
    if (connect && hasError && getSetup && roots && next && getProperty && reply && valueOf && lengthOf && disconnect) {
        int screen = 0;
        void* c = connect(display.c_str(), &screen);
        // xcb_connect hands back an object even when connecting fails, so the error has to be
        // asked for, and disconnect below is due in both cases.
        if (c && !hasError(c)) {
            ScreenIterator it = roots(getSetup(c));
            // Steps to the screen the display name asks for, 1 in ":0.1"; rem runs out if there
            // are fewer screens.
            for (int i = 0; i < screen && it.rem > 0; ++i)
                next(&it);
            if (it.rem > 0 && it.data) {
                constexpr std::uint32_t kResourceManager = 23, kString = 31;
                // The length is counted in units of four bytes, so this asks for up to 4 MiB. The
                // first 0 leaves the property in place.
                const Cookie cookie = getProperty(c, 0, it.data[0], kResourceManager, kString, 0, 1 << 20);
                if (void* r = reply(c, cookie, nullptr)) {
                    const int length = lengthOf(r);
                    if (length > 0)
                        dpi = XftDpiIn(std::string(static_cast<const char*>(valueOf(r)), std::size_t(length)));
                    // The caller owns the reply; its text was copied into a string of the given
                    // length before this.
                    std::free(r);
                }
            }
        }
        if (c)
            disconnect(c);
    }
    ::dlclose(xcb);
    return dpi;
}

double GuessScreenRatio(const std::vector<std::string>& environment)
{
    // The display is asked only where the answer counts: an answer that Xft.dpi changes.
    const std::optional<double> without = ScreenRatioFor(environment, std::nullopt);
    if (!without)
        return 1;
    // 192 dpi is a factor of exactly 2 under each rounding policy, so an equal result means
    // Xft.dpi plays no part and no connection is needed.
    if (ScreenRatioFor(environment, 192) == without)
        return *without;
    return ScreenRatioFor(environment, XftDpiOfDisplay(Value(environment, "DISPLAY").value_or(""))).value_or(1);
}

double GuessScreenRatio()
{
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e)
        environment.emplace_back(*e);
    return GuessScreenRatio(environment);
}

} // namespace kelvaro
