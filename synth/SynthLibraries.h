/*
 * Names the functions taken from each library once, in a list macro that applies X to every name.
 * Each list is expanded here into a struct with one pointer per function, and again by the loaders
 * into one lookup per function, so the two cannot drift apart. Callers get a filled table from
 * Openmpt, Gme or Zlib and call through its members, which bear the functions' own names.
 */
#pragma once
// libopenmpt and libgme (and zlib), loaded when the first module or game music file is
// opened: linked in, their loading (and that of their own libraries) cost
// every start of the exporter about 0.9 ms, also when it writes WAV songs only.
#include <gme/gme.h>
#include <libopenmpt/libopenmpt.h>
#include <string>
#include <zlib.h>

// A name added here gets both its pointer and its lookup. It must be declared in the library's
// header and exported under the same name: a single failed lookup makes the whole library count as
// not loaded.
#define BRELVO_OPENMPT_FUNCTIONS(X)                                                                \
    X(openmpt_free_string)                                                                         \
    X(openmpt_error_string)                                                                        \
    X(openmpt_module_create_from_memory2)                                                          \
    X(openmpt_module_destroy)                                                                      \
    X(openmpt_module_error_get_last)                                                               \
    X(openmpt_module_error_get_last_message)                                                       \
    X(openmpt_module_get_num_subsongs)                                                             \
    X(openmpt_module_get_subsong_name)                                                             \
    X(openmpt_module_get_metadata)                                                                 \
    X(openmpt_module_select_subsong)                                                               \
    X(openmpt_module_set_repeat_count)                                                             \
    X(openmpt_module_get_duration_seconds)                                                         \
    X(openmpt_module_get_current_order)                                                            \
    X(openmpt_module_get_current_row)                                                              \
    X(openmpt_module_read_interleaved_stereo)                                                      \
    X(openmpt_module_read_interleaved_float_stereo)                                                \
    X(openmpt_module_set_position_seconds)

// Functions only: the two type constants are variables, so GmeLibrary declares them by hand and
// LoadGme reads them apart from this list.
#define BRELVO_GME_FUNCTIONS(X)                                                                    \
    X(gme_identify_extension)                                                                      \
    X(gme_identify_header)                                                                         \
    X(gme_new_emu)                                                                                 \
    X(gme_load_data)                                                                               \
    X(gme_load_m3u_data)                                                                           \
    X(gme_delete)                                                                                  \
    X(gme_track_count)                                                                             \
    X(gme_track_info)                                                                              \
    X(gme_free_info)                                                                               \
    X(gme_set_autoload_playback_limit)                                                             \
    X(gme_ignore_silence)                                                                          \
    X(gme_start_track)                                                                             \
    X(gme_play)

// inflateInit2 is a macro in zlib.h, so the list takes the function behind it, inflateInit2_,
// which also wants the zlib version and the size of z_stream from the caller.
#define BRELVO_ZLIB_FUNCTIONS(X) X(inflateInit2_) X(inflate) X(inflateEnd)

// X(gme_delete) becomes a member gme_delete with the type of a pointer to the global function,
// null at first. The :: tells that function from the member of the same name, and decltype does
// not evaluate its operand, so no link to the library arises.
#define BRELVO_SYNTH_POINTER(name) decltype(&::name) name = nullptr;

struct OpenmptLibrary {
    BRELVO_OPENMPT_FUNCTIONS(BRELVO_SYNTH_POINTER)
};

struct GmeLibrary {
    BRELVO_GME_FUNCTIONS(BRELVO_SYNTH_POINTER)
    gme_type_t mVgmType = nullptr;
    gme_type_t mVgzType = nullptr;
};

// Reached through a pointer that may be null, so a caller must test it first; ReadVgmLength gives
// no length for a gzip file in that case.
struct ZlibLibrary {
    BRELVO_ZLIB_FUNCTIONS(BRELVO_SYNTH_POINTER)
};

#undef BRELVO_SYNTH_POINTER

// The library, loaded at the first call; raises SynthException
// "Can't open FILE-KIND(iName): LIBRARY: REASON." when it cannot be loaded.
const OpenmptLibrary& Openmpt(const std::string& iName);
const GmeLibrary& Gme(const std::string& iName);
// zlib (which libgme loads too), or null when it cannot be loaded.
const ZlibLibrary* Zlib();
