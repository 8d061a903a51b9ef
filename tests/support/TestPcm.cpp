/*
 * Opens ALSA playback devices from configuration text held in memory, so tests need no sound
 * hardware or system configuration.
 */
#include "support/TestPcm.h"

int OpenConfiguredPcm(snd_pcm_t** oPcm, const std::string& iConfig, const std::string& iName)
{
    snd_input_t* input = nullptr;
    snd_config_t* config = nullptr;
    int err = snd_input_buffer_open(&input, iConfig.data(), ssize_t(iConfig.size()));
    if (err < 0)
        return err;
    if ((err = snd_config_top(&config)) >= 0)
        err = snd_config_load(config, input);
    snd_input_close(input);
    if (err >= 0)
        err = snd_pcm_open_lconf(oPcm, iName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK,
                                 config);
    // Still null if snd_config_top failed; otherwise freed only after the open has used it,
    // whatever err holds.
    if (config)
        snd_config_delete(config);
    return err;
}

int OpenNullPcm(snd_pcm_t** oPcm)
{
    return OpenConfiguredPcm(oPcm, "pcm.nowhere { type null }\n", "nowhere");
}
