#pragma once
#include <alsa/asoundlib.h>
#include <string>

// Opens the PCM iName of an ALSA configuration given as text, in non-blocking
// mode like the program's own open; an ALSA error code when it fails.
int OpenConfiguredPcm(snd_pcm_t** oPcm, const std::string& iConfig, const std::string& iName);

// A sound device that accepts everything and plays nowhere.
int OpenNullPcm(snd_pcm_t** oPcm);
