// Kelvaro: a small, fast viewer for PostScript documents.
//
// This is its launcher. It loads none of Qt: for a document named on the command line it starts
// the interpreter within a few milliseconds of exec (Qt's core library alone takes longer than
// that to load), then loads the window's library and hands it the running conversion.
#include "shell/QuickStart.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace {

// Beside the program in a build, in lib/kelvaro/ beside bin/ once installed; never through a
// search path, so nothing else can be loaded in its place.
void* LoadWindowLibrary(const std::string& exeDir, std::string& why)
{
    const std::string name = "libkelvaro_window.so";
    const std::string places[] = {exeDir + name, exeDir + KELVARO_WINDOW_LIBRARY_FROM_BIN "/" + name};
    for (const std::string& place : places) {
        struct stat st {};
        if (::stat(place.c_str(), &st) != 0)
            continue;
        if (void* library = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL))
            return library;
        why = ::dlerror();
        return nullptr;
    }
    why = name + " is in neither " + places[0] + " nor " + places[1];
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const kelvaro::QuickInputs inputs = kelvaro::QuickInputsOf(argc, argv, environ);
    kelvaro::QuickStart quick = kelvaro::StartQuick(inputs);

    std::string why;
    void* library = LoadWindowLibrary(inputs.exeDir, why);
    auto entry = library ? reinterpret_cast<kelvaro::WindowEntry>(::dlsym(library, kelvaro::kWindowEntry)) : nullptr;
    if (!entry) {
        if (library)
            why = ::dlerror();
        std::fprintf(stderr, "kelvaro: cannot load the window's library: %s\n", why.c_str());
        kelvaro::EndQuick(quick);
        return 1;
    }
    return entry(argc, argv, &quick);
}
