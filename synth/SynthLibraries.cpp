/*
 * Opens three shared libraries at run time and fills a table of function pointers for each.
 * Openmpt, Gme and Zlib each keep a function-local static, so the first call runs the loader and
 * later calls get the same result, a failure included. The first two throw a failed load's stored
 * reason, while Zlib answers null.
 */
#include "synth/SynthLibraries.h"

#include <dlfcn.h>
#include <string>

#include "synth/SynthSong.h"

namespace {

template <class tLibrary> struct Loaded {
    tLibrary mLibrary;
    std::string mError; // why it could not be loaded; empty when it was
};

// Records the first missing name only: later lookups still run but leave ioError as it is.
void* Symbol(void* iHandle, const char* iName, std::string& ioError)
{
    void* symbol = dlsym(iHandle, iName);
    if (!symbol && ioError.empty())
        ioError = std::string("no ") + iName;
    return symbol;
}

// Expands only where locals named library, handle and error exist; #name makes the string that
// dlsym looks up.
#define BRELVO_SYNTH_LOOKUP(name)                                                                  \
    library.name = reinterpret_cast<decltype(library.name)>(Symbol(handle, #name, error));

Loaded<OpenmptLibrary> LoadOpenmpt()
{
    OpenmptLibrary library;
    std::string error;
    void* handle = dlopen("libopenmpt.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {library, std::string("libopenmpt.so.0: ") + dlerror()};
    BRELVO_OPENMPT_FUNCTIONS(BRELVO_SYNTH_LOOKUP)
    return {library, error.empty() ? "" : "libopenmpt.so.0: " + error};
}

Loaded<GmeLibrary> LoadGme()
{
    GmeLibrary library;
    std::string error;
    void* handle = dlopen("libgme.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {library, std::string("libgme.so.0: ") + dlerror()};
    BRELVO_GME_FUNCTIONS(BRELVO_SYNTH_LOOKUP)
    // The type constants are variables of the library.
    const auto* vgm = static_cast<const gme_type_t*>(Symbol(handle, "gme_vgm_type", error));
    const auto* vgz = static_cast<const gme_type_t*>(Symbol(handle, "gme_vgz_type", error));
    // dlsym gives the addresses of the variables, so the values are read through them. If either
    // is missing, error is set and Gme throws.
    if (vgm && vgz) {
        library.mVgmType = *vgm;
        library.mVgzType = *vgz;
    }
    return {library, error.empty() ? "" : "libgme.so.0: " + error};
}

Loaded<ZlibLibrary> LoadZlib()
{
    ZlibLibrary library;
    std::string error;
    void* handle = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {library, std::string("libz.so.1: ") + dlerror()};
    // The error goes back without the library's name, as Zlib only tests whether it is empty.
    BRELVO_ZLIB_FUNCTIONS(BRELVO_SYNTH_LOOKUP)
    return {library, error};
}

#undef BRELVO_SYNTH_LOOKUP

} // namespace

const OpenmptLibrary& Openmpt(const std::string& iName)
{
    // Loaded once for the process, and never unloaded.
    static const Loaded<OpenmptLibrary> loaded = LoadOpenmpt();
    // iName comes from the present call, so each file is named in its own message although the
    // load ran once.
    if (!loaded.mError.empty())
        throw SynthException(ErrorKind::CantOpenSynthFile, {"module", iName, loaded.mError});
    return loaded.mLibrary;
}

const GmeLibrary& Gme(const std::string& iName)
{
    static const Loaded<GmeLibrary> loaded = LoadGme();
    if (!loaded.mError.empty())
        throw SynthException(ErrorKind::CantOpenSynthFile,
                             {"game music", iName, loaded.mError});
    return loaded.mLibrary;
}

const ZlibLibrary* Zlib()
{
    static const Loaded<ZlibLibrary> loaded = LoadZlib();
    return loaded.mError.empty() ? &loaded.mLibrary : nullptr;
}
